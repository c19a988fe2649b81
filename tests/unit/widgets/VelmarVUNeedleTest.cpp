// VelmarVUNeedle: ballistics, the clamped sweep, the per-skin angles and the
// drawn needle.
#include "gui/widgets/VelmarVUNeedle.h"

#include "TempFolder.h"
#include "WidgetTestSupport.h"

namespace velmar::gui
{
namespace
{
// A needle picture for a 200 x 100 element: a red needle standing straight up
// from the spindle, which sits 25 and 7 pixels right of and below the centre.
juce::Image needlePicture()
{
    juce::Image image (juce::Image::ARGB, 200, 100, true);
    juce::Graphics g (image);
    g.setColour (juce::Colours::red);
    g.drawLine (125.0f, 57.0f, 125.0f, 7.0f, 4.0f);
    return image;
}

std::unique_ptr<VelmarVUNeedle> makeNeedle (std::function<float()> source, const juce::String& skin = {})
{
    auto needle = std::make_unique<VelmarVUNeedle> (test::elementOf ("output-vuneedle-meter", { 80, 80, 200, 100 }, needlePicture()),
                                                    std::move (source), skin);
    // Turns off the needle's own timer so the only ticks are the tests' explicit timerCallback
    // calls, which keeps every reading deterministic.
    needle->stopTimer(); // ticks are driven by hand
    // The component is 360 x 260: the 200 x 100 element plus 80 on each side. This puts the
    // element's top-left at (80, 80) in component pixels.
    needle->setBounds (0, 0, 360, 260); // the element widened by 80 on each side, at scale 1
    return needle;
}

void settle (VelmarVUNeedle& needle)
{
    // Each tick closes 35% of the gap, so 200 ticks leave 0.65^200 of the start, far below the
    // 1e-4 tolerance used by the checks.
    for (int i = 0; i < 200; ++i)
        needle.timerCallback();
}

TEST (VUNeedle, RestsAtTheBottomWithoutASource)
{
    auto needle = makeNeedle ({});
    settle (*needle);
    EXPECT_FLOAT_EQ (needle->getLevel(), -20.0f);
    EXPECT_FLOAT_EQ (needle->getAngle(), 0.0f);
}

TEST (VUNeedle, ClampsTheReadingToMinus20PlusThree)
{
    struct Case
    {
        float reading, level, angle;
    };
    // The sweep is linear from -20 dB at 0 degrees to +3 dB at 135 degrees. -8.5 is 11.5 of the 23
    // dB span, half of it, so 67.5 degrees. A +6 reading is held at +3 and -60 at -20.
    const Case cases[] { { 6.0f, 3.0f, 135.0f }, { 3.0f, 3.0f, 135.0f }, { -8.5f, -8.5f, 67.5f }, { -60.0f, -20.0f, 0.0f } };
    for (const auto& c : cases)
    {
        auto needle = makeNeedle ([r = c.reading] { return r; });
        settle (*needle);
        EXPECT_NEAR (needle->getLevel(), c.level, 1.0e-4) << c.reading;
        EXPECT_NEAR (needle->getAngle(), c.angle, 1.0e-3) << c.reading;
    }
}

TEST (VUNeedle, MovesThirtyFivePercentOfTheWayPerTick)
{
    float reading = 3.0f;
    auto needle = makeNeedle ([&] { return reading; });
    needle->timerCallback();
    // The needle starts at -20, so the first tick moves 0.35 × 23 = 8.05 dB toward +3, ending at
    // -11.95.
    EXPECT_FLOAT_EQ (needle->getLevel(), -20.0f + 23.0f * 0.35f);
}

TEST (VUNeedle, SweepComesFromTheEditorConfigurationPerSkin)
{
    const auto folder = test::uniqueTempFolder ("velmar-vu");
    ASSERT_TRUE (folder.createDirectory());
    const auto file = folder.getChildFile ("gui_controls.json");
    ASSERT_TRUE (file.replaceWithText (R"({"vu_per_skin": {"amok": {"minAngleDeg": -50, "maxAngleDeg": 40}}})"));
    applyControlsFile (file);

    auto amok = makeNeedle ([] { return 6.0f; }, "amok");
    auto nevy = makeNeedle ([] { return 6.0f; }, "nevy");
    settle (*amok);
    settle (*nevy);
    EXPECT_FLOAT_EQ (amok->getAngle(), 40.0f);
    // angleFor maps the bottom of the scale to the minAngleDeg that the file sets for amok.
    EXPECT_FLOAT_EQ (VelmarVUNeedle::angleFor (amok->getVuAngles(), -20.0f), -50.0f);
    EXPECT_FLOAT_EQ (nevy->getAngle(), 135.0f) << "a skin the file does not name keeps 0..135";

    ASSERT_TRUE (file.replaceWithText ("{}"));
    applyControlsFile (file); // leaves the process as it found it
    folder.deleteRecursively();
}

TEST (VUNeedle, NeedleIsDrawnTurnedAboutTheSpindle)
{
    struct Case
    {
        float reading;
        float angle;
        const char* name;
    };
    const Case cases[] { { -20.0f, 0.0f, "vu-needle-bottom" }, { 6.0f, 135.0f, "vu-needle-clamped-top" }, { -8.5f, 67.5f, "vu-needle-middle" } };
    // The spindle in component pixels is the element offset (80, 80) plus the picture's spindle
    // (125, 57).
    const juce::Point<float> spindle { 80.0f + 125.0f, 80.0f + 57.0f };
    for (const auto& c : cases)
    {
        auto needle = makeNeedle ([r = c.reading] { return r; });
        settle (*needle);
        const auto image = test::snapshot (*needle, c.name);
        const auto along = [&] (float degrees, float radius) {
            const auto a = juce::degreesToRadians (degrees);
            // Zero degrees points up and angles turn clockwise. Screen y grows downward, so x adds
            // sin and y subtracts cos.
            return image.getPixelAt (juce::roundToInt (spindle.x + std::sin (a) * radius),
                                     juce::roundToInt (spindle.y - std::cos (a) * radius));
        };
        EXPECT_TRUE (test::isReddish (along (c.angle, 35.0f))) << c.reading;
        // A point a quarter turn away must not be red. This proves the drawing was rotated to the
        // angle, not merely that some red was drawn.
        EXPECT_FALSE (test::isReddish (along (c.angle + 90.0f, 35.0f))) << c.reading;
    }
}

TEST (VUNeedle, HalfScaleKeepsTheSpindleInPlace)
{
    auto needle = makeNeedle ([] { return 3.0f; });
    // Half of 360 x 260 gives scale 0.5, so the element and its spindle shrink toward the
    // component origin.
    needle->setBounds (0, 0, 180, 130);
    settle (*needle);
    const auto image = test::snapshot (*needle, "vu-needle-half-scale");
    // Spindle at (205, 137) / 2; the needle points 135 degrees, down and right.
    const auto a = juce::degreesToRadians (135.0f);
    // 17 px is about half of the 35 used at full scale. sin 135° × 17 ≈ 12.02, which samples near
    // (114.5, 80.5) and rounds to (115, 81).
    EXPECT_TRUE (test::isReddish (image.getPixelAt (juce::roundToInt (102.5f + std::sin (a) * 17.0f),
                                                    juce::roundToInt (68.5f - std::cos (a) * 17.0f))));
}

} // namespace
} // namespace velmar::gui
