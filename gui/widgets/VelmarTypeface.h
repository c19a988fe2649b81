// The face every editor text is set in, chosen once per process.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace velmar::gui
{

// The first installed of "SF Pro Display", "Helvetica Neue" and "Inter"; where
// none is, "Inter" all the same, from the copy compiled into the binary.
const juce::String& velmarTypefaceName();

// Bold, in that face, `height` pixels high.
juce::Font velmarBoldFont (float height);

// Inter Bold as compiled into the binary (OFL), for machines without the faces above.
juce::Typeface::Ptr embeddedBoldTypeface();

} // namespace velmar::gui
