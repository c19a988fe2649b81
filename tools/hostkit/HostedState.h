// The plug-in's own state, reached through a JUCE VST3 host: the host wraps the
// plug-in's blob ("VELMAR_STATE" XML in JUCE's binary wrapper, plus the VST3
// wrapper's private tail) as base64 inside its "VST3PluginState" XML.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace velmar::host
{

// The plug-in's component state exactly as a VST3 host stores it; empty on failure.
juce::MemoryBlock readComponentState (juce::AudioPluginInstance& plugin);
bool writeComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState);

// The "VELMAR_STATE" tree as XML; null when the plug-in's state cannot be read.
std::unique_ptr<juce::XmlElement> readPluginXml (juce::AudioPluginInstance& plugin);

// Replaces the plug-in's state with this XML, keeping the wrapper's private tail.
bool writePluginXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml);

// "velmarInstanceSeed": lower-case hex without leading zeros; 0 is not a seed.
std::optional<std::uint64_t> parseSeed (const juce::String& hex);
juce::String formatSeed (std::uint64_t seed);

// A state file: a blob written by --save-state (or any host's component state)
// or the state XML as text. Error text on failure.
bool loadStateFile (juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error);

// A ".vlmrpreset" file (or a bare state XML): its parameters replace the
// current ones, except the personal preferences (oversampling, editor size);
// the unit seed stays. Error text on failure.
bool loadPresetFile (juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error);

} // namespace velmar::host
