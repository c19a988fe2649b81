#include "VelmarTypeface.h"

#include <VelmarFonts.h>

namespace velmar::gui
{
namespace
{
// The installed preferred family, or empty. Listing the installed families is
// slow (it walks the font folders), so the answer is kept for the process.
const juce::String& installedPreferredFamily()
{
    static const juce::String name = [] {
        const auto installed = juce::Font::findAllTypefaceNames();
        for (const char* candidate : { "SF Pro Display", "Helvetica Neue", "Inter" })
            if (installed.contains (candidate))
                return juce::String (candidate);
        return juce::String();
    }();
    return name;
}
} // namespace

juce::Typeface::Ptr embeddedBoldTypeface()
{
    static const auto typeface = juce::Typeface::createSystemTypefaceFor (VelmarFonts::InterBold_otf, VelmarFonts::InterBold_otfSize);
    return typeface;
}

const juce::String& velmarTypefaceName()
{
    static const juce::String inter ("Inter");
    const auto& installed = installedPreferredFamily();
    return installed.isNotEmpty() ? installed : inter;
}

juce::Font velmarBoldFont (float height)
{
    // The same face on every machine: the embedded one where none is installed.
    if (installedPreferredFamily().isEmpty())
        if (auto typeface = embeddedBoldTypeface())
            return juce::Font (typeface).withHeight (height);
    return juce::Font (velmarTypefaceName(), height, juce::Font::bold);
}

} // namespace velmar::gui
