/*
 * Loads a VST3 bundle through JUCE's hosting and maps the plug-in's string parameter IDs to the
 * numeric IDs its VST3 wrapper exposes. load resolves the path, instantiates the first description
 * found, then pumps messages so the instance can report its latency.
 */
#include "PluginHost.h"

#include <filesystem>

namespace velmar::host
{

void pumpMessages (int milliseconds)
{
    // Does nothing when no MessageManager exists, and never creates one.
    if (auto* mm = juce::MessageManager::getInstanceWithoutCreating())
        mm->runDispatchLoopUntil (milliseconds);
}

std::unique_ptr<PluginHost> PluginHost::load (const juce::String& bundlePath, double sampleRate, int blockSize, juce::String& error)
{
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical (bundlePath.toStdString(), ec);
    // If canonicalisation fails, the path is used exactly as given.
    const juce::String path = ec ? bundlePath : juce::String (canonical.string());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, path);

    if (found.isEmpty())
    {
        error = "no VST3 plug-in found in " + path;
        return nullptr;
    }

    auto host = std::unique_ptr<PluginHost> (new PluginHost());
    host->desc = *found[0];
    host->instance = format.createInstanceFromDescription (host->desc, sampleRate, blockSize, error);
    if (host->instance == nullptr)
        return nullptr;

    // The VST3 host reads the latency only after the plug-in had a chance to post it.
    pumpMessages (50);
    return host;
}

juce::String PluginHost::vst3ParameterIdFor (const juce::String& stringId)
{
    // JUCE's wrapper publishes the string ID's hash with the sign bit cleared.
    const auto hash = static_cast<juce::uint32> (stringId.hashCode()) & 0x7fffffffu;
    return juce::String (hash);
}

juce::AudioProcessorParameter* PluginHost::findParameter (const juce::String& stringId) const
{
    const auto wanted = vst3ParameterIdFor (stringId);
    // Linear scan over the hosted parameters; null when none carries the wanted ID.
    for (auto* p : instance->getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted)
                return p;
    return nullptr;
}

} // namespace velmar::host
