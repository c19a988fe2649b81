/*
 * Formats knob values for the tooltip and the typed entry, and screens typed text before it is
 * parsed. All three functions depend only on their arguments.
 */
#include "KnobText.h"

namespace velmar::gui
{

juce::String knobDisplayText (const KnobSpec& spec, double value)
{
    if (spec.frequency)
    {
        // The unit follows the unrounded value: 999.6 Hz still reads in hertz,
        // as "1000 Hz".
        if (value < 1000.0)
            return juce::String (juce::roundToInt (value)) + " Hz";
        // Kilohertz with two decimals, so 1234.5 reads "1.23 kHz".
        return juce::String (value * 0.001, 2) + " kHz";
    }
    return juce::String (value, spec.decimals) + spec.suffix;
}

juce::String knobEntryText (const KnobSpec& spec, double value)
{
    if (spec.frequency)
        return juce::String (juce::roundToInt (value));
    return juce::String (value, spec.decimals);
}

bool isAcceptableEntryText (const juce::String& text)
{
    if (text.isEmpty() || text == "-" || text == "." || text == "-.")
        return false;
    return text.containsAnyOf ("0123456789");
}

} // namespace velmar::gui
