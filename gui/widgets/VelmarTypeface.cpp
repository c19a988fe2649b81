#include "VelmarTypeface.h"

namespace velmar::gui
{

const juce::String& velmarTypefaceName()
{
    // Listing the installed families is slow (it walks the font folders), so
    // the answer is kept for the life of the process.
    static const juce::String name = [] {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* candidate : { "SF Pro Display", "Helvetica Neue", "Inter" })
            if (installed.contains (candidate))
                return juce::String (candidate);
        return juce::Font::getDefaultSansSerifFontName();
    }();
    return name;
}

juce::Font velmarBoldFont (float height)
{
    return juce::Font (velmarTypefaceName(), height, juce::Font::bold);
}

} // namespace velmar::gui
