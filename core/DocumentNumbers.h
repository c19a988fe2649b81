// Numbers in documents a user or a host hands us (state blobs, preset files).
// JUCE reads a number's text with int arithmetic that overflows on a long run of
// digits ("1e9999999999" as a value, "99999999999" as an index): undefined, and
// found by the preset fuzzer. Before anything converts them, such numbers are read
// here with std::from_chars instead and stored as numbers: the values JUCE would
// give without the overflow.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <charconv>
#include <cmath>
#include <limits>

namespace velmar::documents
{

// The number at the start of `text` (after white space and an optional '+'), as
// JUCE's conversion reads it: 0 when there is none; out of range is +-inf or 0.
inline double parseDouble (const juce::String& text)
{
    const auto utf8 = text.trimStart().toStdString();
    const char* first = utf8.data();
    const char* last = first + utf8.size();
    if (first != last && *first == '+')
        ++first;
    double value = 0.0;
    const auto [end, error] = std::from_chars (first, last, value);
    if (error == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone here: tell huge from tiny by the exponent's sign.
        const juce::String parsed (first, (size_t) (end - first));
        const bool tiny = parsed.containsIgnoreCase ("e-");
        const bool negative = *first == '-';
        return tiny ? 0.0 : (negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity());
    }
    return error == std::errc() ? value : 0.0;
}

// A whole number, limited to int's range instead of overflowing it.
inline int parseInt (const juce::String& text)
{
    const double value = parseDouble (text.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("e", false, true));
    if (! std::isfinite (value))
        return value > 0 ? std::numeric_limits<int>::max() : std::numeric_limits<int>::min();
    return (int) juce::jlimit ((double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), value);
}

// True when JUCE's own reading of `text` would overflow: more than nine significant
// digits in a run it adds up in an int (the exponent of a decimal, or a whole number).
inline bool overflowsJuceReading (const juce::String& text, bool wholeNumber)
{
    auto p = text.getCharPointer();
    if (! wholeNumber)
    {
        while (! p.isEmpty() && *p != 'e' && *p != 'E')
            ++p;
        if (p.isEmpty())
            return false;
        ++p;
    }
    p = p.findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    while (*p == '0')
        ++p;
    int digits = 0;
    while (p.isDigit())
    {
        ++digits;
        ++p;
    }
    return digits > 9;
}

// The numbers a load reads ("value", "index", "occupied", "version", "presetModified"),
// everywhere in the tree: text JUCE would overflow on becomes the number read safely,
// and a value that is not finite becomes 0. Other text stays as it was written.
inline void readNumbersSafely (juce::ValueTree tree)
{
    static const juce::Identifier value ("value");
    if (tree.hasProperty (value))
    {
        const auto v = tree.getProperty (value);
        const double d = v.isString() && overflowsJuceReading (v.toString(), false) ? parseDouble (v.toString()) : static_cast<double> (v);
        if (! std::isfinite (d))
            tree.setProperty (value, 0.0, nullptr);
        else if (v.isString() && overflowsJuceReading (v.toString(), false))
            tree.setProperty (value, d, nullptr);
    }
    for (const juce::Identifier& whole : { juce::Identifier ("index"), juce::Identifier ("occupied"), juce::Identifier ("version"),
                                          juce::Identifier ("presetModified") })
        if (tree.hasProperty (whole) && tree.getProperty (whole).isString() && overflowsJuceReading (tree.getProperty (whole).toString(), true))
            tree.setProperty (whole, parseInt (tree.getProperty (whole).toString()), nullptr);
    // The depth check before any parse keeps this recursion short.
    for (auto child : tree)
        readNumbersSafely (child);
}

} // namespace velmar::documents
