// The face every editor text is set in, chosen once per process.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velmar::gui
{

// The first installed of "SF Pro Display", "Helvetica Neue" and "Inter", else
// the platform's default sans-serif name.
const juce::String& velmarTypefaceName();

// Bold, in that face, `height` pixels high.
juce::Font velmarBoldFont (float height);

} // namespace velmar::gui
