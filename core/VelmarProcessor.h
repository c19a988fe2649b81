// The object the host creates for every Velmar instance.
#pragma once

#include "../circuits/UnitVariation.h"
#include "../gui/EditorHooks.h"
#include "HostBypass.h"
#include "ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <unordered_map>

namespace velmar
{

class VelmarProcessor final : public juce::AudioProcessor,
                              private juce::AudioProcessorValueTreeState::Listener,
                              private juce::ValueTree::Listener
{
public:
    VelmarProcessor();
    ~VelmarProcessor() override;

    //==============================================================================
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlock (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<double>&, juce::MidiBuffer&) override;

    //==============================================================================
    const juce::String getName() const override { return "Velmar"; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool supportsDoublePrecisionProcessing() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    //==============================================================================
    int getNumPrograms() override;
    int getCurrentProgram() override { return currentProgram; }
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}

    //==============================================================================
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    UnitVariation& getUnitVariation() noexcept { return unitVariation; }

    gui::SkinHooks makeSkinHooks();
    gui::PreviousValueHooks makePreviousValueHooks();
    gui::PresetBarHooks makePresetBarHooks();

    bool isPresetModified() const noexcept { return presetModified.load(); }
    void setPresetModified (bool modified) noexcept { presetModified.store (modified); }

    // Carries out master-switch changes decided in parameterChanged. Runs on the
    // message thread: hosts ignore parameter edits made from inside their own
    // parameter callback, so the edits are made right after it instead.
    void applyPendingSwitchChanges();

private:
    class LatencyNotifier;
    struct FavouriteSlot
    {
        bool occupied = false;
        juce::String name;
        juce::ValueTree state;
    };
    static constexpr int kNumFavouriteSlots = 5;

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    template <typename T>
    void processWithBypass (juce::AudioBuffer<T>& buffer, bool hostBypassed);

    template <typename T>
    void processChain (juce::AudioBuffer<T>& buffer, int start, int numSamples);

    float rawValue (const char* id) const;
    void requestSwitchChange (const char* id, bool on);
    void snapshotPreviousValues();
    static int oversamplingExponentFor (float rawChoice) noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    UnitVariation unitVariation;
    HostBypass hostBypass;

    int currentProgram = 0;
    double hostRate = 48000.0;
    int maxBlock = 0;
    bool prepared = false;
    std::atomic<int> osRequested { 2 };

    // Master switch memory: the nine stage switches as they were when the unit went off.
    std::array<bool, kStageSwitchIds.size()> stageEnableMemory {};
    bool stageEnableMemorySaved = false;
    std::atomic<bool> listenerBusy { false };

    // Switch edits waiting for the message thread: -1 none, else 0 / 1.
    std::array<std::atomic<int>, kStageSwitchIds.size() + 1> pendingSwitchTargets;
    std::atomic<bool> switchChangesPending { false };

    // Data saved beside the parameters, each with its own lock.
    juce::CriticalSection skinLock, presetInfoLock, previousValuesLock, favouritesLock;
    juce::String selectedSkin { "nevy" };
    juce::String lastPresetName, lastPresetSource;
    std::atomic<bool> presetModified { false };
    std::unordered_map<juce::String, float> previousValues;
    std::array<FavouriteSlot, kNumFavouriteSlots> favouriteSlots;

    std::unique_ptr<LatencyNotifier> latencyNotifier;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarProcessor)
};

} // namespace velmar
