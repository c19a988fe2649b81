// Calls a hosted VST3 plug-in's IAudioProcessor::process directly, the way a
// DAW's audio engine does, with every host-side object the call touches
// (channel buffers, bus buffers, parameter queues, process context) made in
// advance: on the audio thread only the plug-in's own code runs.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmar::host
{

class Vst3ProcessDriver
{
public:
    struct Setup
    {
        double sampleRate = 48000.0;
        int maxBlock = 512;
        int channels = 2; // 1 or 2, on the main input and output bus
        bool doublePrecision = false;
    };

    // Fixed capacities of the input parameter changes of one process call.
    static constexpr int kMaxQueues = 128;
    static constexpr int kMaxPointsPerQueue = 64;

    // Drives the plug-in behind a JUCE-hosted VST3 instance, which must outlive the driver.
    explicit Vst3ProcessDriver (juce::AudioPluginInstance& vst3Plugin);
    ~Vst3ProcessDriver();

    // Message thread, as a host does: bus arrangement, setupProcessing,
    // bus activation, setActive, setProcessing. Error text on failure.
    bool start (const Setup& setup, juce::String& error);
    void stop();
    const Setup& setup() const noexcept { return current; }

    //==============================================================================
    // Audio thread. A change for the next process call (offsets in order per
    // parameter); false when the fixed capacity is used up.
    bool queueChange (juce::uint32 parameterId, int sampleOffset, double normalisedValue) noexcept;
    int queuedParameterCount() const noexcept;
    juce::uint32 queuedParameterId (int queueIndex) const noexcept;

    // Input to fill before, output to read after a process call (numSamples ≤ maxBlock).
    float* floatInput (int channel) noexcept;
    double* doubleInput (int channel) noexcept;
    const float* floatOutput (int channel) const noexcept;
    const double* doubleOutput (int channel) const noexcept;

    // The project time of the next call; each call advances it by its length.
    void setProjectTime (juce::int64 samples) noexcept;
    juce::int64 projectTime() const noexcept;

    // One process call; the queued changes are consumed. False unless the plug-in returned kResultTrue.
    bool process (int numSamples) noexcept;

    // Parameter changes the plug-in reported back in the last call.
    int reportedChangeCount() const noexcept;

    //==============================================================================
    // Message thread: the component state, straight through IComponent.
    // setState reads the block in place: the host side allocates nothing.
    juce::MemoryBlock getState();
    bool setState (const juce::MemoryBlock& state);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
    Setup current;
};

} // namespace velmar::host
