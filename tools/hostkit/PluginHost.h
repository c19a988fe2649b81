// Loads the built Velmar.vst3 the way a DAW does, through JUCE's VST3 hosting.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmar::host
{

// Runs the message loop for a while: the plug-in tells the host about
// latency and parameter changes from its message thread.
void pumpMessages (int milliseconds);

class PluginHost
{
public:
    // Loads the first plug-in class found in the bundle; error text on failure.
    static std::unique_ptr<PluginHost> load (const juce::String& bundlePath, double sampleRate, int blockSize, juce::String& error);

    juce::AudioPluginInstance& plugin() noexcept { return *instance; }
    const juce::PluginDescription& description() const noexcept { return desc; }

    // The hosted parameter whose plug-in side ID is this string ID (VST3 carries a hash of it).
    juce::AudioProcessorParameter* findParameter (const juce::String& stringId) const;

    static juce::String vst3ParameterIdFor (const juce::String& stringId);

private:
    juce::PluginDescription desc;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

} // namespace velmar::host
