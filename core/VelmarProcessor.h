// The object the host creates for every Velmar instance.
#pragma once

#include "../circuits/BandCompressorStage.h"
#include "../circuits/ChannelCrosstalk.h"
#include "../circuits/CutFilterStage.h"
#include "../circuits/EQStage.h"
#include "../circuits/InputCircuitStage.h"
#include "../circuits/MainCompressorStage.h"
#include "../circuits/PowerSupply.h"
#include "../circuits/SoftClipStage.h"
#include "../circuits/ThermalDrift.h"
#include "../circuits/TransformerStage.h"
#include "../circuits/UnitVariation.h"
#include "../circuits/WidthStage.h"
#include "../circuits/dsp/Smoothers.h"
#include "../gui/EditorHooks.h"
#include "../gui/skin/SkinCache.h"
#include "HostBypass.h"
#include "LockFreeQueue.h"
#include "Metering.h"
#include "ParameterTable.h"
#include "ParameterValues.h"
#include "QuietWindow.h"
#include "Transitions.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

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

    // Makes `tree` the parameter tree's state (presets and file programs), inside
    // the quiet window so that the load is not taken for an edit.
    void replaceParameterState (const juce::ValueTree& tree)
    {
        QuietWindow::arm();
        parameters.replaceState (tree);
        putParametersExactlyOnTheTree();
    }

    UnitVariation& getUnitVariation() noexcept { return unitVariation; }
    const Metering& getMetering() const noexcept { return metering; }
    gui::MeteringTaps makeMeteringTaps() const { return metering.makeTaps(); }

    // Latency in host samples for the current settings.
    int computeLatency() const;
    int getOversamplingExponent() const noexcept { return osOrder; }

    // The parallel-mix wet scale and the dry-trim target of the last block (diagnostics).
    double getWetScale() const noexcept { return wetScale; }
    double getDryTrimTarget() const noexcept { return dryTrim.targetValue(); }

    gui::SkinHooks makeSkinHooks();
    gui::PreviousValueHooks makePreviousValueHooks();
    gui::PresetBarHooks makePresetBarHooks();

    bool isPresetModified() const noexcept { return presetModified.load(); }
    void setPresetModified (bool modified) noexcept { presetModified.store (modified); }

    // Carries out the master-switch logic for the switch changes parameterChanged
    // queued, in the order they came. Runs on the message thread: hosts ignore
    // parameter edits made from inside their own parameter callback, so the edits
    // are made right after it instead.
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

    // The road of one chunk of at most maxBlock host samples.
    template <typename T>
    void processChain (juce::AudioBuffer<T>& buffer);

    template <typename T>
    void beginBlock (const juce::AudioBuffer<T>& buffer, int numChannels);

    template <typename T>
    void runStages (juce::AudioBuffer<T>& buffer, int numChannels);

    template <typename T>
    void finishBlock (juce::AudioBuffer<T>& buffer, int numChannels, bool processedThisBlock);

    template <typename T>
    std::array<std::unique_ptr<juce::dsp::Oversampling<T>>, 4>& oversamplersFor();

    void pushParameters (int hostSamples);
    void prepareStages (int exponent);
    void applyCircuit (int circuit);
    void applyVariation();
    void runWarmUp();
    void pollTimeline();
    int currentBlockLength = 0;

    float rawValue (const char* id) const;
    struct SwitchEvent
    {
        int slot = 0; // index into kStageSwitchIds, or kMasterSlot
        bool on = false;
    };
    static constexpr int kMasterSlot = static_cast<int> (kStageSwitchIds.size());
    static int switchSlotOf (const juce::String& parameterID) noexcept;
    void applySwitchEvent (SwitchEvent event);
    void setSwitchThroughHost (const char* id, bool on);
    void putParametersExactlyOnTheTree();
    static juce::ValueTree withoutSavedExtras (const juce::ValueTree& state);
    void snapshotPreviousValues();
    static int oversamplingExponentFor (float rawChoice) noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;
    ParameterValues values { parameters };

    // The stages, in chain order, and the shared services they draw on.
    UnitVariation unitVariation;
    TransformerStage inputTransformer;
    InputCircuitStage inputCircuit;
    CutFilterStage cutFilter;
    BandCompressorStage lowBand { BandCompressorStage::Band::low };
    BandCompressorStage highBand { BandCompressorStage::Band::high };
    SoftClipStage softClip;
    MainCompressorStage mainCompressor;
    EQStage eq;
    WidthStage width;
    TransformerStage outputTransformer;
    PowerSupply powerSupply;
    ChannelCrosstalk crosstalk;
    ThermalDrift thermal;

    Metering metering;
    Transitions transitions;
    HostBypass hostBypass;

    std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 4> floatOversamplers;
    std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, 4> doubleOversamplers;
    bool oversamplersReady = false;

    int currentProgram = 0;
    double hostRate = 48000.0;
    int maxBlock = 0;
    bool prepared = false;
    bool warmingUp = false;
    bool processingOn = true;
    int osOrder = 2;
    std::atomic<int> osRequested { 2 };
    int latencySamples = 0, publishedLatency = 0;
    std::atomic<int> pendingLatency { 0 };
    // What the host was last told, for the bypass delay: the framework's own
    // copy is a plain int the message thread writes while audio runs.
    std::atomic<int> reportedLatency { 0 };
    void reportLatency (int samples)
    {
        reportedLatency = samples;
        setLatencySamples (samples);
    }

    double mixFraction = 0.0, mixCoeff = 1.0, wetScale = 1.0;
    int mixCoeffSamples = 0; // the chunk length mixCoeff was computed for
    // Per 256 host samples, in host samples per second: a 20 ms glide.
    static constexpr double kMixGlideRate = 12800.004576821339;
    dsp::LinearSmoother inputGain, outputGain;
    dsp::MultiplicativeSmoother dryTrim;
    std::array<double, 3> circuitTrimDb { 0.0, 0.5, 0.0 };
    double humLowPass = 0.0, humCoeff = 1.0;
    int appliedCircuit = -1, appliedRail = -1;
    bool pushedNoise = true;
    double meanPower = 0.0;

    // Per-sample records of the input side, for the supply and the output transformer.
    std::vector<double> loadBuffer, signedLoadBuffer, coreMagL, coreMagR;

    // Switch changes from any thread, waiting in order for the message thread. Nothing
    // is dropped while that thread is busy; 1024 is far more than a host can send
    // between two of its ticks.
    LockFreeQueue<SwitchEvent, 1024> switchEvents;
    // The thread making a master-switch edit, while it makes it: the edit's own
    // callback must not start the logic again. Callbacks from other threads meanwhile
    // are queued as usual.
    std::atomic<juce::Thread::ThreadID> switchEditThread { nullptr };
    int switchEditSlot = -1; // the edit being made; read only on switchEditThread
    bool switchEditOn = false;

    // Master switch memory (message thread only): the nine stage switches as they
    // were when the unit went off.
    std::array<bool, kStageSwitchIds.size()> stageEnableMemory {};
    bool stageEnableMemorySaved = false;

    // Data saved beside the parameters, each with its own lock.
    juce::CriticalSection skinLock, presetInfoLock, previousValuesLock, favouritesLock;
    juce::String selectedSkin { "nevy" };
    // Parsed skins shared by every instance; held so they outlive our editors.
    std::shared_ptr<gui::SkinCache> skinCache;
    juce::String lastPresetName, lastPresetSource;
    std::atomic<bool> presetModified { false };
    std::unordered_map<juce::String, float> previousValues;
    std::array<FavouriteSlot, kNumFavouriteSlots> favouriteSlots;

    std::unique_ptr<LatencyNotifier> latencyNotifier;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarProcessor)
};

} // namespace velmar
