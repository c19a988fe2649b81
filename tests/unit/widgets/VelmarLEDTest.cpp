// VelmarLED: every kind's brightness rule, the easing, dimming, parameter
// changes from any thread and the clickable lamps.
#include "gui/widgets/VelmarLED.h"

#include "WidgetTestSupport.h"

#include <thread>

namespace velmar::gui
{
namespace
{
using test::mouseAt;

// Each test gets its own parameter host. Lamps are made at 20 by 20 and their timers are stopped,
// so brightness changes only on the ticks a test drives.
class LedTest : public ::testing::Test
{
protected:
    std::unique_ptr<VelmarLED> makeLed (const juce::String& name, const LedSpec& spec,
                                        juce::Image picture = test::solidPicture (20, 20, juce::Colours::orange))
    {
        auto led = std::make_unique<VelmarLED> (host.parameters, test::elementOf (name, { 0, 0, 20, 20 }, picture), spec);
        led->stopTimer(); // ticks are driven by hand
        led->setBounds (0, 0, 20, 20);
        return led;
    }

    // Four hundred ticks is enough for even the slowest rule, 8 % per tick, to reach its target.
    // The last step snaps exactly onto it.
    static void settle (VelmarLED& led)
    {
        for (int i = 0; i < 400; ++i)
            led.timerCallback();
    }

    // A spec with only its kind set and every other field left at its default.
    static LedSpec kind (LedKind k)
    {
        LedSpec spec;
        spec.kind = k;
        return spec;
    }

    test::ParameterHost host;
};

//==============================================================================
struct TargetCase
{
    LedSpec spec;
    float input;
    float expected;
};

// A correlation lamp at one of nine positions, where position 0 is the -1 end and position 8 the
// +1 end.
LedSpec correlationAt (int position)
{
    LedSpec spec;
    spec.kind = LedKind::correlation;
    spec.position = position;
    return spec;
}

LedSpec gainReductionStep (int step)
{
    LedSpec spec;
    spec.kind = LedKind::gainReduction;
    spec.step = step;
    return spec;
}

// Gain-reduction step 3 ramps from 0 at 2 dB to full at 3 dB, so 2.5 gives 0.5. Clip is full from
// 0 down to -3, then falls linearly to dark at -5, so -4 gives 0.5. The third argument is 0 here
// for every case.
TEST (LedTargets, MeterLampsFollowTheirRules)
{
    LedSpec clip;
    clip.kind = LedKind::clip;
    const TargetCase cases[] {
        { gainReductionStep (3), 2.0f, 0.0f },
        { gainReductionStep (3), 2.5f, 0.5f },
        { gainReductionStep (3), 3.0f, 1.0f },
        { gainReductionStep (3), 9.0f, 1.0f },
        { gainReductionStep (0), 0.0f, 1.0f }, // a step-0 lamp is lit from no reduction at all
        { clip, 0.0f, 1.0f },
        { clip, -3.0f, 1.0f },
        { clip, -4.0f, 0.5f },
        { clip, -5.0f, 0.0f },
        { clip, -120.0f, 0.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (VelmarLED::targetForInput (c.spec, c.input, 0.0f), c.expected)
            << "kind " << (int) c.spec.kind << " step " << c.spec.step << " at " << c.input;
}

TEST (LedTargets, CorrelationLightsItsLampAndHalfOfEachNeighbour)
{
    struct Case
    {
        float correlation;
        std::array<float, 9> byPosition; // position 8 is "width-0-led", 4 "width-90-led", 0 "width-180-led"
    };
    // Each correlation maps to position (c + 1)·4: 1 gives 8, 0 gives 4, -1 gives 0, and 0.125
    // gives 4.5. The lamp at that position is full and its neighbours are half. A value of -2,
    // below the -1 end, means no signal and leaves every lamp dark.
    const Case cases[] {
        { 1.0f, { 0, 0, 0, 0, 0, 0, 0, 0.5f, 1 } },
        { 0.0f, { 0, 0, 0, 0.5f, 1, 0.5f, 0, 0, 0 } },
        { -1.0f, { 1, 0.5f, 0, 0, 0, 0, 0, 0, 0 } },
        { 0.125f, { 0, 0, 0, 0, 1, 1, 0, 0, 0 } },     // between two lamps: 4.5 lights 4 and 5 fully
        { -2.0f, { 0, 0, 0, 0, 0, 0, 0, 0, 0 } },   // no signal
    };
    for (const auto& c : cases)
        for (int position = 0; position < 9; ++position)
            EXPECT_FLOAT_EQ (VelmarLED::targetForInput (correlationAt (position), c.correlation, 0.0f), c.byPosition[(size_t) position])
                << "correlation " << c.correlation << ", position " << position;
}

TEST (LedTargets, LevelLampsTakeTheirThresholdFromTheName)
{
    // The last number before "-led" is read and made negative. In "output-R-3a-6-led" that number
    // is 6. A name with no number gives NaN.
    EXPECT_FLOAT_EQ (VelmarLED::thresholdFromName ("input-L-18-led"), -18.0f);
    EXPECT_FLOAT_EQ (VelmarLED::thresholdFromName ("output-R-0-led"), 0.0f);
    EXPECT_FLOAT_EQ (VelmarLED::thresholdFromName ("output-R-3a-6-led"), -6.0f);
    EXPECT_TRUE (std::isnan (VelmarLED::thresholdFromName ("input-L-led")));

    LedSpec level;
    level.kind = LedKind::level;
    // A level lamp ramps over the 3 dB below its threshold. With a threshold of -18: -18 gives 1,
    // -19.5 gives 0.5, -21 gives 0.
    EXPECT_FLOAT_EQ (VelmarLED::targetForInput (level, -18.0f, -18.0f), 1.0f);
    EXPECT_FLOAT_EQ (VelmarLED::targetForInput (level, -19.5f, -18.0f), 0.5f);
    EXPECT_FLOAT_EQ (VelmarLED::targetForInput (level, -21.0f, -18.0f), 0.0f);
    EXPECT_FLOAT_EQ (VelmarLED::targetForInput (level, 0.0f, std::nanf ("")), 0.0f) << "no number, never lit";
}

//==============================================================================
TEST_F (LedTest, MeterLampsEaseQuicklyOnAndSlowlyOff)
{
    auto led = makeLed ("compressor-clip-led", kind (LedKind::clip));
    EXPECT_FLOAT_EQ (led->getBrightness(), 0.0f) << "dark until the first reading";

    led->setInput (-3.0f);
    led->timerCallback();
    // A rising meter lamp covers 22 % of the gap per tick: 0 + 0.22·(1 − 0) = 0.22.
    EXPECT_FLOAT_EQ (led->getBrightness(), 0.22f);
    settle (*led);
    EXPECT_FLOAT_EQ (led->getBrightness(), 1.0f) << "the last step snaps onto the target";

    // A stage switched off reads -120: the lamp lets go by 8 % a tick.
    led->setInput (-120.0f);
    led->timerCallback();
    EXPECT_FLOAT_EQ (led->getBrightness(), 0.92f);
    led->timerCallback();
    EXPECT_NEAR (led->getBrightness(), 0.92f * 0.92f, 1.0e-6);
    settle (*led);
    EXPECT_FLOAT_EQ (led->getBrightness(), 0.0f);
}

TEST_F (LedTest, SwitchLampsStartAtTheirValueAndEaseFast)
{
    LedSpec spec;
    spec.parameterId = "eq-enable";
    spec.fast = true;
    auto led = makeLed ("eq-enable-led", spec);
    EXPECT_FLOAT_EQ (led->getBrightness(), 1.0f) << "no fade-in when the editor opens";

    host.set ("eq-enable", 0.0f);
    led->timerCallback();
    // A fast lamp falling from 1 to 0 covers 45 % of the gap per tick, ending at 0.55. Rising
    // back, it covers 55 % of the remaining 0.45, ending at 0.7975.
    EXPECT_FLOAT_EQ (led->getBrightness(), 0.55f);
    host.set ("eq-enable", 1.0f);
    led->timerCallback();
    EXPECT_FLOAT_EQ (led->getBrightness(), 0.55f + 0.45f * 0.55f);
}

TEST_F (LedTest, DimmedSwitchLampsSettleAtAFifthWhateverTheirParameterSays)
{
    LedSpec enable;
    enable.parameterId = "filter-enable";
    enable.fast = enable.clickable = true;
    LedSpec choice;
    choice.kind = LedKind::choice;
    choice.parameterId = "output-oversampling";
    choice.choiceIndex = 0;

    auto on = makeLed ("filter-enable-led", enable);
    // width-enable is set to 0 before its lamp is made, so that lamp starts dark while
    // filter-enable's lamp starts lit.
    host.set ("width-enable", 0.0f);
    // The spec is reused with a new id. The first lamp was already built from the old id.
    enable.parameterId = "width-enable";
    auto off = makeLed ("width-enable-led", enable);
    auto chosen = makeLed ("output-oversampling-2x-led", choice);

    for (auto* led : { on.get(), off.get(), chosen.get() })
        led->setDimmed (true);
    for (auto* led : { on.get(), off.get(), chosen.get() })
        settle (*led);
    EXPECT_FLOAT_EQ (on->getBrightness(), 0.2f);
    EXPECT_FLOAT_EQ (off->getBrightness(), 0.2f);
    EXPECT_FLOAT_EQ (chosen->getBrightness(), 1.0f) << "dimming is for switch lamps only";

    // A parameter change while dimmed still leaves the lamp at a fifth.
    host.set ("filter-enable", 0.0f); // still dimmed
    settle (*on);
    EXPECT_FLOAT_EQ (on->getBrightness(), 0.2f);

    on->setDimmed (false);
    off->setDimmed (false);
    settle (*on);
    settle (*off);
    // Once undimmed, both lamps follow their parameters, which are now both 0.
    EXPECT_FLOAT_EQ (on->getBrightness(), 0.0f);
    EXPECT_FLOAT_EQ (off->getBrightness(), 0.0f);
}

TEST_F (LedTest, ChoiceLampsLightForTheirIndex)
{
    std::vector<std::unique_ptr<VelmarLED>> leds;
    for (int index = 0; index < 4; ++index)
    {
        LedSpec spec;
        spec.kind = LedKind::choice;
        spec.parameterId = "output-oversampling";
        spec.choiceIndex = index;
        spec.fast = true;
        leds.push_back (makeLed ("output-oversampling-led", spec));
    }
    // The raw value 2 is a choice index. Only the lamp whose choiceIndex is 2 lights, and the
    // other three go dark.
    host.set ("output-oversampling", 2.0f);
    for (int index = 0; index < 4; ++index)
    {
        settle (*leds[(size_t) index]);
        EXPECT_FLOAT_EQ (leds[(size_t) index]->getBrightness(), index == 2 ? 1.0f : 0.0f) << index;
    }
}

TEST_F (LedTest, AParameterChangeOnAnotherThreadIsPickedUpByTheNextTick)
{
    LedSpec spec;
    spec.parameterId = "hfcomp-enable";
    auto led = makeLed ("hfcomp-enable-led", spec);
    ASSERT_FLOAT_EQ (led->getTargetBrightness(), 1.0f);

    // The set runs on another thread and is joined first, so it has finished before the checks.
    // The target changes only on the next timerCallback, on this thread.
    std::thread audio ([this] { host.set ("hfcomp-enable", 0.0f); });
    audio.join();
    EXPECT_FLOAT_EQ (led->getTargetBrightness(), 1.0f) << "nothing is done on the calling thread";
    led->timerCallback();
    EXPECT_FLOAT_EQ (led->getTargetBrightness(), 0.0f);
}

TEST_F (LedTest, AMissingParameterKeepsTheLampAsItWas)
{
    LedSpec spec;
    spec.parameterId = "no-such-parameter";
    spec.clickable = true;
    auto led = makeLed ("no-such-led", spec);
    led->mouseDown (mouseAt (*led, { 5, 5 }));
    led->mouseUp (mouseAt (*led, { 5, 5 }));
    settle (*led);
    // With no such parameter, the click changes nothing and the target keeps its starting 0.
    EXPECT_FLOAT_EQ (led->getTargetBrightness(), 0.0f);
}

//==============================================================================
// Counts the gestures a host would see.
struct GestureCounter final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { (starting ? begins : ends)++; }
    int begins = 0, ends = 0;
};

// Reads only whether the component itself takes clicks. The flag for its children is ignored.
bool takesClicks (juce::Component& component)
{
    bool self = false, children = false;
    component.getInterceptsMouseClicks (self, children);
    return self;
}

TEST_F (LedTest, ClickableLampsSwitchTheirParameterInOneGesture)
{
    LedSpec spec;
    spec.parameterId = "output-autogain";
    spec.fast = spec.clickable = true;
    auto led = makeLed ("output-autogain-led", spec);
    EXPECT_TRUE (takesClicks (*led));

    GestureCounter gestures;
    auto* parameter = host.parameters.getParameter ("output-autogain");
    parameter->addListener (&gestures);

    // The press flips the switch from 0 to 1 and starts a gesture. The release ends the gesture
    // without changing the value again.
    led->mouseDown (mouseAt (*led, { 5, 5 }));
    EXPECT_FLOAT_EQ (host.raw ("output-autogain"), 1.0f);
    EXPECT_EQ (gestures.begins, 1);
    EXPECT_EQ (gestures.ends, 0);
    led->mouseUp (mouseAt (*led, { 5, 5 }));
    EXPECT_EQ (gestures.ends, 1);
    EXPECT_FLOAT_EQ (host.raw ("output-autogain"), 1.0f);

    // A second click flips it back to 0.
    led->mouseDown (mouseAt (*led, { 5, 5 }));
    led->mouseUp (mouseAt (*led, { 5, 5 }));
    EXPECT_FLOAT_EQ (host.raw ("output-autogain"), 0.0f);
    parameter->removeListener (&gestures);

    LedSpec size;
    size.kind = LedKind::choice;
    size.parameterId = "output-gui-size";
    size.choiceIndex = 3;
    size.clickable = true;
    auto sizeLed = makeLed ("output-gui-size-4x-led", size);
    // A clickable choice lamp sets its parameter to its own index, 3, rather than flipping it.
    sizeLed->mouseDown (mouseAt (*sizeLed, { 5, 5 }));
    sizeLed->mouseUp (mouseAt (*sizeLed, { 5, 5 }));
    EXPECT_FLOAT_EQ (host.raw ("output-gui-size"), 3.0f);

    // The same spec with clicks turned off. The lamp then ignores clicks, and a direct mouseDown
    // leaves the value at 0.
    spec.clickable = false;
    auto plain = makeLed ("output-autogain-led", spec);
    EXPECT_FALSE (takesClicks (*plain));
    plain->mouseDown (mouseAt (*plain, { 5, 5 }));
    EXPECT_FLOAT_EQ (host.raw ("output-autogain"), 0.0f);
}

//==============================================================================
TEST_F (LedTest, PictureIsBlendedByBrightness)
{
    auto led = makeLed ("input-L-6-led", kind (LedKind::level), test::solidPicture (8, 8, juce::Colours::white));
    // The threshold from the name is -6. At -7.5 the input is 1.5 dB below it, half of the 3 dB
    // ramp, so the opaque white picture is drawn at about alpha 128 at the lamp's centre.
    led->setInput (-7.5f); // half lit
    settle (*led);
    const auto half = led->createComponentSnapshot (led->getLocalBounds(), true, 1.0f);
    EXPECT_NEAR (half.getPixelAt (10, 10).getAlpha(), 128, 2);

    led->setInput (-60.0f);
    settle (*led);
    const auto dark = led->createComponentSnapshot (led->getLocalBounds(), true, 1.0f);
    EXPECT_EQ (dark.getPixelAt (10, 10).getAlpha(), 0);

    // An empty picture still gets a brightness from its input, but nothing is drawn.
    auto blank = makeLed ("input-L-6-led", kind (LedKind::level), juce::Image());
    blank->setInput (0.0f);
    settle (*blank);
    EXPECT_FLOAT_EQ (blank->getBrightness(), 1.0f) << "runs without a picture";
    EXPECT_EQ (blank->createComponentSnapshot (blank->getLocalBounds(), true, 1.0f).getPixelAt (10, 10).getAlpha(), 0);
}

TEST_F (LedTest, SnapshotOfALadderAndTheCorrelationArc)
{
    // For a person to look at: a level ladder at -7 dB and the arc at +0.5.
    struct Strip final : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (18, 18, 18)); }
    } strip;
    strip.setSize (420, 120);

    // A radial gradient from yellow in the middle to transparent red at the rim, so the lamps look
    // round in the snapshot.
    juce::Image lamp (juce::Image::ARGB, 24, 24, true);
    {
        juce::Graphics g (lamp);
        g.setGradientFill (juce::ColourGradient (juce::Colours::yellow, 12, 12, juce::Colours::red.withAlpha (0.0f), 24, 12, true));
        g.fillEllipse (0, 0, 24, 24);
    }

    std::vector<std::unique_ptr<VelmarLED>> leds;
    // At -7 dB the lamps from -18 to -9 are fully lit. The -6 lamp is 1 dB short and shows 1 − 1/3
    // of its brightness, while -3 and 0 stay dark.
    const int thresholds[] { 18, 15, 12, 9, 6, 3, 0 };
    for (int i = 0; i < 7; ++i)
    {
        // The threshold comes from the name "input-L-<n>-led", so each lamp's name gives its own
        // threshold.
        auto led = std::make_unique<VelmarLED> (host.parameters,
            test::elementOf ("input-L-" + juce::String (thresholds[i]) + "-led", { 0, 0, 24, 24 }, lamp), kind (LedKind::level));
        led->stopTimer();
        led->setBounds (20 + i * 40, 20, 24, 24);
        led->setInput (-7.0f);
        settle (*led);
        strip.addAndMakeVisible (*led);
        leds.push_back (std::move (led));
    }
    for (int position = 0; position < 9; ++position)
    {
        auto led = std::make_unique<VelmarLED> (host.parameters, test::elementOf ("width-led", { 0, 0, 24, 24 }, lamp),
                                                correlationAt (position));
        led->stopTimer();
        led->setBounds (20 + position * 40, 70, 24, 24);
        // A correlation of 0.5 maps to position 6, which is fully lit, while lamps 5 and 7 are lit
        // at half.
        led->setInput (0.5f);
        settle (*led);
        strip.addAndMakeVisible (*led);
        leds.push_back (std::move (led));
    }
    EXPECT_TRUE (test::snapshot (strip, "led-ladder-and-arc").isValid());
}

} // namespace
} // namespace velmar::gui
