// The editor's text face: one of the preferred installed families, or the Inter
// compiled into the binary, so every machine shows the same letters.
#include "gui/widgets/VelmarTypeface.h"

#include <gtest/gtest.h>

TEST (VelmarTypeface, TheEmbeddedFaceLoadsAndTheEditorFontIsAPreferredFamily)
{
    auto embedded = velmar::gui::embeddedBoldTypeface();
    ASSERT_NE (embedded, nullptr);
    EXPECT_EQ (embedded->getName(), "Inter");
    EXPECT_GT (juce::Font (embedded).withHeight (20.0f).getStringWidthFloat ("VELMAR"), 20.0f) << "it has glyphs";

    const auto& family = velmar::gui::velmarTypefaceName();
    EXPECT_TRUE (family == "SF Pro Display" || family == "Helvetica Neue" || family == "Inter") << family;
    EXPECT_TRUE (velmar::gui::velmarBoldFont (14.0f).isBold() || velmar::gui::velmarBoldFont (14.0f).getTypefaceName() == "Inter");
}
