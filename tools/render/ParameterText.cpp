/*
 * Turns text typed for a hosted plug-in's parameter into the normalised value the host sets, and
 * finds that parameter by string ID or by displayed name. Switches and short discrete lists are
 * matched against the plug-in's own step texts. Every other parameter is parsed as a number with
 * an optional unit and passed through the plug-in's text-to-value conversion. The result is
 * accepted only if its printed text reads back within half a displayed digit and, when both range
 * ends print as numbers, lies inside them.
 */
#include "ParameterText.h"

#include <cmath>
#include <cstdlib>

namespace velmar::render
{
namespace
{
// Choices and switches have a handful of steps; stepped continuous values have hundreds.
constexpr int kMaxChoiceSteps = 16;

// Boolean parameters, and discrete ones with 2 to kMaxChoiceSteps steps, are matched by their text
// rather than parsed as numbers.
bool isChoice (const juce::AudioProcessorParameter& p)
{
    const int steps = p.getNumSteps();
    return p.isBoolean() || (p.isDiscrete() && steps >= 2 && steps <= kMaxChoiceSteps);
}

// Normalised value of a step index: with 3 steps, indices 0, 1 and 2 give 0, 0.5 and 1, and a
// single step gives 0.
float stepValue (int index, int steps) { return steps > 1 ? (float) index / (float) (steps - 1) : 0.0f; }

// A number, optionally followed by the parameter's unit or one of ours ("-3.5 dB").
bool parseNumber (juce::String text, const juce::String& unit, double& result)
{
    text = text.trim();
    // Only the first matching suffix is removed, trying the parameter's own label first and
    // skipping it when empty.
    for (const auto& u : { unit, juce::String ("dB"), juce::String ("Hz"), juce::String ("ms"), juce::String ("%") })
        if (u.isNotEmpty() && text.endsWithIgnoreCase (u))
        {
            text = text.dropLastCharacters (u.length()).trim();
            break;
        }
    if (text.isEmpty())
        return false;
    const auto utf8 = text.toStdString();
    char* end = nullptr;
    result = std::strtod (utf8.c_str(), &end);
    // strtod must consume every remaining character, so "3x" fails, and infinities and NaN are
    // rejected.
    return end != nullptr && *end == '\0' && std::isfinite (result);
}

// Half a unit of the last digit the plug-in prints: "12.0" allows 0.05.
double displayTolerance (const juce::String& text)
{
    const int dot = text.indexOfChar ('.');
    int decimals = 0;
    if (dot >= 0)
        for (int i = dot + 1; i < text.length() && juce::CharacterFunctions::isDigit (text[i]); ++i)
            ++decimals;
    // Text without a dot allows 0.5. The tiny factor and offset keep a difference of exactly half
    // a digit inside the limit despite floating-point rounding.
    return 0.5 * std::pow (10.0, -decimals) * (1.0 + 1.0e-6) + 1.0e-9;
}

juce::String choiceList (const juce::AudioProcessorParameter& p)
{
    juce::StringArray texts;
    for (int i = 0; i < p.getNumSteps(); ++i)
        texts.add (p.getText (stepValue (i, p.getNumSteps()), 64));
    return texts.joinIntoString (", ");
}
} // namespace

juce::AudioProcessorParameter* findParameterByIdOrName (juce::AudioPluginInstance& plugin, const juce::String& idOrName)
{
    // VST3 carries a hash of the string ID: compare with the hash JUCE's wrapper publishes.
    const auto hash = juce::String ((juce::uint32) idOrName.hashCode() & 0x7fffffffu);
    // IDs are compared with the decimal text of the hash masked to 31 bits, taken from idOrName as
    // given; the name pass below trims it first and ignores case. Returns nullptr when neither
    // pass matches.
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == hash)
                return p;

    for (auto* p : plugin.getParameters())
        if (p->getName (128).equalsIgnoreCase (idOrName.trim()))
            return p;
    return nullptr;
}

float normalisedValueForText (const juce::AudioProcessorParameter& p, const juce::String& rawText, juce::String& error)
{
    const auto text = rawText.trim();
    const auto name = p.getName (128);

    if (isChoice (p))
    {
        const int steps = p.getNumSteps();
        // Exact step texts win, compared trimmed and case-insensitively.
        for (int i = 0; i < steps; ++i)
            if (p.getText (stepValue (i, steps), 64).trim().equalsIgnoreCase (text))
                return stepValue (i, steps);

        // Two-step parameters also accept common off/on words, in any case.
        if (steps == 2)
        {
            const juce::StringArray offWords { "off", "false", "no", "0" }, onWords { "on", "true", "yes", "1" };
            if (offWords.contains (text, true))
                return 0.0f;
            if (onWords.contains (text, true))
                return 1.0f;
        }
        error = "\"" + text + "\" is not a value of " + name + " (one of " + choiceList (p) + ")";
        // A negative result signals failure; on success error is left untouched.
        return -1.0f;
    }

    const auto unit = p.getLabel().trim();
    const auto lowText = p.getText (0.0f, 64), highText = p.getText (1.0f, 64);
    double low = 0.0, high = 0.0, wanted = 0.0;
    // The range counts as known only when both end texts parse. A parameter that prints its larger
    // value at 0 has its ends swapped so that low ≤ high.
    const bool rangeKnown = parseNumber (lowText, unit, low) && parseNumber (highText, unit, high);
    if (low > high)
        std::swap (low, high);
    const auto range = rangeKnown ? " (" + lowText + " .. " + highText + (unit.isNotEmpty() ? " " + unit : juce::String()) + ")" : juce::String();

    if (! parseNumber (text, unit, wanted))
    {
        error = "\"" + text + "\" is not a number for " + name + range;
        return -1.0f;
    }

    // The number goes back to the plug-in as text with 10 decimal places, so the plug-in's own
    // parser decides the normalised value.
    const float value = p.getValueForText (juce::String (wanted, 10));
    const auto backText = p.getText (value, 64);
    double back = 0.0;
    const double tolerance = displayTolerance (backText);
    const double slack = 1.0e-9 * std::max (1.0, std::max (std::abs (low), std::abs (high)));
    // Rejects the value when the read-back text is not a number, when wanted lies outside a known
    // range by more than a slack of 1e-9 of its largest end, or when it differs from the read-back
    // by more than half the last printed digit. For example, wanting 30 from a parameter that
    // clamps and prints "12.0" fails, since 18 > 0.05.
    if (! parseNumber (backText, unit, back) || (rangeKnown && (wanted < low - slack || wanted > high + slack))
        || std::abs (back - wanted) > tolerance)
    {
        error = text + " is out of range for " + name + range;
        return -1.0f;
    }
    return value;
}

} // namespace velmar::render
