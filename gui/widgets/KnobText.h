// How a knob's value reads: in its tooltip, in the typed entry, and which
// typed texts count as a number at all. Pure functions, so the formats can be
// checked without a component.
#pragma once

#include "../skin/KnobTable.h"

namespace velmar::gui
{

// The only characters the typed entry lets through.
inline constexpr const char* kValueEntryCharacters = "0123456789.-";
inline constexpr int kValueEntryMaxLength = 16;

// "440 Hz", "1.00 kHz", "-3.5 dB", "110 %".
juce::String knobDisplayText (const KnobSpec& spec, double value);

// What the entry starts with: the number alone, frequencies as whole hertz.
juce::String knobEntryText (const KnobSpec& spec, double value);

// A trimmed entry text worth parsing: not empty, not a lone sign or point,
// and holding at least one digit.
bool isAcceptableEntryText (const juce::String& trimmedText);

} // namespace velmar::gui
