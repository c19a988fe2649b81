// Loads a Velmar.vst3 bundle through JUCE's VST3 hosting, as a DAW would, and
// prints its identity, buses, latency, programs and parameter list.
#include "PluginHost.h"

#include <iostream>

// Exits with 2 on a wrong argument count or a failed load, and with 0 otherwise. The rate and
// block size are fixed at 48 kHz and 512 frames, and no audio is ever processed.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velmar-info PATH/TO/Velmar.vst3\n";
        return 2;
    }

    // JUCE's message and GUI machinery must exist before any plug-in is loaded, and this object
    // keeps it alive until main returns.
    juce::ScopedJuceInitialiser_GUI juce;

    juce::String error;
    auto host = velmar::host::PluginHost::load (argv[1], 48000.0, 512, error);
    if (host == nullptr)
    {
        std::cerr << "velmar-info: " << error << "\n";
        return 2;
    }

    auto& plugin = host->plugin();
    const auto& d = host->description();
    // The plug-in is prepared and messages are pumped before anything is read, so that values it
    // reports from the message thread, such as latency, are current.
    plugin.prepareToPlay (48000.0, 512);
    velmar::host::pumpMessages (100);

    std::cout << d.name << " " << d.version << " by " << d.manufacturerName << " (" << d.pluginFormatName << ", " << d.category << ")\n"
              << "buses: " << plugin.getBusesLayout().getMainInputChannelSet().getDescription() << " in, "
              << plugin.getBusesLayout().getMainOutputChannelSet().getDescription() << " out; double precision "
              << (plugin.supportsDoublePrecisionProcessing() ? "yes" : "no") << "; latency " << plugin.getLatencySamples()
              << " samples\n";

    std::cout << "programs:";
    // A plug-in with no programs gives a bare "programs:" line. Otherwise the first name follows a
    // space and later names follow ", ".
    for (int i = 0; i < plugin.getNumPrograms(); ++i)
        std::cout << (i ? ", " : " ") << plugin.getProgramName (i);
    std::cout << "\n";

    const auto& params = plugin.getParameters();
    std::cout << "parameters (" << params.size() << "):\n";
    for (auto* p : params)
    {
        juce::String line;
        // The index is shown 1-based in a 3-wide column. The name and the current value's text are
        // each cut at 64 characters, then padded to 22 and 8 columns.
        line << juce::String (p->getParameterIndex() + 1).paddedLeft (' ', 3) << "  " << p->getName (64).paddedRight (' ', 22)
             << p->getText (p->getValue(), 64).paddedRight (' ', 8);
        if (! p->isAutomatable())
            line << "  (not automatable)";
        std::cout << line << "\n";
    }

    // Balances the prepareToPlay above before the host is destroyed.
    plugin.releaseResources();
    return 0;
}
