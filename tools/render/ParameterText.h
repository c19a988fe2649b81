// Parameters of a hosted plug-in set from text in their own units: "-3.5",
// "SLL", "on". The host only knows normalised values, so text goes through
// the plug-in's own conversion and is checked by converting back.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmar::render
{

// By string ID ("input-gain") or by the name the host shows ("Input Gain").
juce::AudioProcessorParameter* findParameterByIdOrName (juce::AudioPluginInstance& plugin, const juce::String& idOrName);

// The normalised value for this text, or a negative number with the reason in `error`.
float normalisedValueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text, juce::String& error);

} // namespace velmar::render
