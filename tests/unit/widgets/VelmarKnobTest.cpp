// VelmarKnob and its tooltip and typed entry, driven by synthetic mouse, wheel
// and key events on a real parameter tree.
#include "gui/widgets/KnobText.h"
#include "gui/widgets/VelmarKnob.h"

#include "core/QuietWindow.h"

#include "WidgetTestSupport.h"

#include <map>

namespace velmar::gui
{
namespace
{
using test::mouseAt;

// Stands in for the editor: the knobs' outermost parent, where tooltips go.
struct Faceplate final : juce::Component
{
    // Fills the editor with a solid dark colour, so snapshots of tooltips and entries have an even
    // background to be seen against.
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (18, 18, 18)); }
};

// Each test gets its own parameter host, an 800 by 500 editor, an empty previous-value memory and
// an empty record log. Knobs made by makeKnob are children of that editor, so tooltips and clicks
// on the whole editor reach them.
class KnobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Closes the quiet window before each test. A window armed by an earlier test would
        // otherwise block double clicks and tooltips in this one.
        QuietWindow::closeForTesting();
        editor.setSize (800, 500);
    }
    void TearDown() override { QuietWindow::closeForTesting(); }

    // The first hook answers "what was the value before": it gives the remembered value if there
    // is one, else the parameter's current raw value. The second logs every (id, value) the knob
    // reports and also stores it in memory. A later Alt-click therefore reads back the last value
    // reported.
    PreviousValueHooks hooks()
    {
        return { [this] (const juce::String& id) {
                    const auto it = memory.find (id);
                    return it != memory.end() ? it->second : host.raw (id);
                },
                 [this] (const juce::String& id, float value) {
                     recorded.push_back ({ id, value });
                     memory[id] = value;
                 } };
    }

    // A knob laid out at scale 1: the knob is the element widened by 30 and 8
    // pixels on each side.
    std::unique_ptr<VelmarKnob> makeKnob (const juce::String& id, juce::Rectangle<int> layout = { 200, 200, 100, 100 },
                                          bool withHooks = true)
    {
        // The spec gives the angle at which the picture draws its pointer. The fake picture is
        // drawn at that same angle, so it looks like the real artwork.
        const auto* spec = findKnobSpec (id);
        EXPECT_NE (spec, nullptr) << id;
        auto element = test::elementOf (id + "-knob", layout, test::knobPicture (layout.getWidth(), spec->imageAngle));
        auto knob = std::make_unique<VelmarKnob> (host.parameters, *spec, element, withHooks ? hooks() : PreviousValueHooks {});
        // With the default layout {200, 200, 100, 100} the knob bounds are {170, 192, 160, 116}.
        // In knob coordinates the picture then covers x 30 to 129 and y 8 to 107, which the
        // hit-test case relies on.
        knob->setBounds (layout.getX() - 30, layout.getY() - 8, layout.getWidth() + 60, layout.getHeight() + 16);
        editor.addAndMakeVisible (*knob);
        return knob;
    }

    // Counts log entries for one id only. A Shift-drag or Shift-wheel on a gain knob can also log
    // the other gain.
    int recordsOf (const juce::String& id) const
    {
        return (int) std::count_if (recorded.begin(), recorded.end(), [&] (const auto& r) { return r.first == id; });
    }

    // Centre of the picture rectangle, in the knob's own coordinates. Every drag and click starts
    // here, so it always lands on the picture.
    static juce::Point<float> centreOf (VelmarKnob& knob) { return knob.getGeometry().picture.getCentre(); }

    // Makes a single drag step. A positive pixelsUp moves the mouse up the screen, which is
    // negative y. The same modifier keys are sent with the down, drag and up events.
    static void drag (VelmarKnob& knob, int pixelsUp, juce::ModifierKeys mods = {})
    {
        const auto start = centreOf (knob);
        knob.mouseDown (mouseAt (knob, start, mods));
        knob.mouseDrag (mouseAt (knob, start.translated (0.0f, (float) -pixelsUp), mods));
        knob.mouseUp (mouseAt (knob, start.translated (0.0f, (float) -pixelsUp), mods));
    }

    // Sends each character as a key press whose key code and text character are both that
    // character. This lets the entry's input filter decide whether the character is kept.
    static void type (juce::TextEditor& entry, const juce::String& text)
    {
        for (auto c : text)
            entry.keyPressed (juce::KeyPress ((int) c, {}, c));
    }

    // Return and Escape only take effect once the message queue has been run. Checks placed after
    // press therefore see the entry already closed.
    static void press (juce::TextEditor& entry, int keyCode)
    {
        entry.keyPressed (juce::KeyPress (keyCode));
        test::runPendingMessages(); // return and escape arrive as posted messages
    }

    test::ParameterHost host;
    Faceplate editor;
    // Previous values by parameter id, written by the hooks and set directly by the Alt-click
    // test.
    std::map<juce::String, float> memory;
    // Every (id, value) the knob reported, in order, so tests can check how often and with which
    // value.
    std::vector<std::pair<juce::String, float>> recorded;
};

//==============================================================================
struct AngleCase
{
    const char* id;
    float value;
    float pointerAngle; // degrees, 0 = up
};

// The pointer angle follows the two linear halves; the rendered picture is
// checked too: the red pointer must lie along the expected angle.
TEST_F (KnobTest, PointerIsDrawnAtTheAngleOfTheValue)
{
    // The pointer angle is zero at a chosen middle value, not at the centre of the range.
    // Threshold: -18 to -6 dB spans 160 degrees and -6 to 6 dB spans 140 degrees. Highcut: 16000
    // to 19000 Hz spans 155 degrees and 19000 to 22000 Hz spans 135 degrees. Input gain is
    // symmetric at ±130 degrees.
    const AngleCase cases[] {
        { "input-gain", -12.0f, -130.0f },   { "input-gain", 0.0f, 0.0f },        { "input-gain", 12.0f, 130.0f },
        { "subcomp-threshold", -18.0f, -160.0f }, { "subcomp-threshold", -6.0f, 0.0f }, { "subcomp-threshold", 6.0f, 140.0f },
        { "filter-highcut", 16000.0f, -155.0f }, { "filter-highcut", 19000.0f, 0.0f }, { "filter-highcut", 22000.0f, 135.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.value));
        host.set (c.id, c.value);
        auto knob = makeKnob (c.id);
        EXPECT_NEAR (knob->getPointerAngle(), c.pointerAngle, 1.0e-3);

        // Renders the knob and stores the image under a name holding the id and value, so each
        // case has its own picture to look at.
        const auto picture = test::snapshot (*knob, juce::String ("knob-") + c.id + "-" + juce::String (c.value));
        const auto centre = centreOf (*knob);
        // Samples a pixel at a given angle, measured clockwise from straight up: x = centre +
        // sin·r and y = centre − cos·r, because screen y grows downward. For example, 90 degrees
        // at a radius of 30 samples (centre.x + 30, centre.y).
        const auto along = [&] (float degrees, float radius) {
            const auto a = juce::degreesToRadians (degrees);
            return picture.getPixelAt (juce::roundToInt (centre.x + std::sin (a) * radius),
                                       juce::roundToInt (centre.y - std::cos (a) * radius));
        };
        EXPECT_TRUE (test::isReddish (along (c.pointerAngle, 30.0f)));
        // The opposite side must not be red, so a pointer drawn 180 degrees off fails even if the
        // first sample happens to pass.
        EXPECT_FALSE (test::isReddish (along (c.pointerAngle + 180.0f, 30.0f)));
        // Where the picture file draws its pointer is not where it ends up,
        // unless the two angles agree.
        if (std::abs (c.pointerAngle - findKnobSpec (c.id)->imageAngle) > 30.0f)
        {
            // The red mark must have left the spot where the picture file drew it. This shows the
            // picture is turned, not drawn as it is.
            EXPECT_FALSE (test::isReddish (along (findKnobSpec (c.id)->imageAngle, 30.0f)));
        }
    }
}

TEST_F (KnobTest, HighcutAtItsLowestValueTurnsThePicture290DegreesBack)
{
    host.set ("filter-highcut", 16000.0f);
    auto knob = makeKnob ("filter-highcut");
    // At 16000 Hz the pointer sits at -155 degrees. A difference of -290 therefore puts the
    // picture's own pointer at 135 degrees, the top end of the sweep.
    EXPECT_FLOAT_EQ (knob->getPointerAngle() - knob->getSpec().imageAngle, -290.0f);
}

TEST_F (KnobTest, OnlyThePictureReactsToTheMouse)
{
    auto knob = makeKnob ("input-gain");
    // These are the picture's corners at the default layout, (30, 8) and (129, 107), so both
    // should be hit. The next points sit one pixel outside the picture to the left, right and
    // bottom, then in the margin corner.
    EXPECT_TRUE (knob->hitTest (30, 8));
    EXPECT_TRUE (knob->hitTest (129, 107));
    EXPECT_FALSE (knob->hitTest (29, 50));
    EXPECT_FALSE (knob->hitTest (130, 50));
    EXPECT_FALSE (knob->hitTest (80, 108));
    EXPECT_FALSE (knob->hitTest (5, 5));
}

//==============================================================================
struct DragCase
{
    const char* id;
    float from;
    int pixelsUp;
    bool shift;
    float expected;
};

// A full-range drag takes 250 pixels, or 2500 with Shift. Attack runs from 1 to 500 ms, so 250
// pixels with Shift is a tenth of 499 ms: 1 + 49.9 = 50.9, which becomes 51 on the 1 ms grid. On
// highcut, 125 pixels is half of 16000 to 22000 Hz, so 16000 + 3000 = 19000. On eq-mid-gain, 300
// pixels overshoots the 24 dB range and the value stops at 12.
TEST_F (KnobTest, DragCoversTheRangeIn250PixelsOr2500WithShift)
{
    const DragCase cases[] {
        { "subcomp-attack", 1.0f, 250, false, 500.0f },
        { "subcomp-attack", 500.0f, -250, false, 1.0f },
        { "subcomp-attack", 1.0f, 2500, true, 500.0f },
        { "subcomp-attack", 1.0f, 250, true, 51.0f },     // a tenth of the way (50.9, on the 1 ms grid)
        { "filter-highcut", 16000.0f, 125, false, 19000.0f },
        { "filter-highcut", 16000.0f, 1250, true, 19000.0f },
        { "eq-mid-gain", -12.0f, 300, false, 12.0f },     // clamped at the top
        { "input-gain", -12.0f, 250, true, 12.0f },       // on the gain knobs Shift is not fine
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " by " + juce::String (c.pixelsUp) + (c.shift ? " with Shift" : ""));
        host.set (c.id, c.from);
        // The log is shared across loop passes, so it is cleared before each case is counted.
        recorded.clear();
        auto knob = makeKnob (c.id);
        drag (*knob, c.pixelsUp, c.shift ? test::shiftKey : juce::ModifierKeys {});
        EXPECT_NEAR (host.raw (c.id), c.expected, 1.0e-3);
        // ASSERT ends the case here, so recorded.front() on the next line is never read from an
        // empty log.
        ASSERT_EQ (recordsOf (c.id), 1) << "the value before the drag is recorded once";
        EXPECT_FLOAT_EQ (recorded.front().second, c.from);
    }
}

TEST_F (KnobTest, ShiftDragOnAGainMovesTheOtherGainTheOppositeWayUntilShiftIsReleased)
{
    auto input = makeKnob ("input-gain");
    auto output = makeKnob ("output-gain", { 400, 200, 100, 100 });
    const auto start = centreOf (*input);

    // The press carries no Shift. Shift arrives only with the drag event, so the coupling is
    // decided on each drag event.
    input->mouseDown (mouseAt (*input, start));
    input->mouseDrag (mouseAt (*input, start.translated (0, -31), test::shiftKey)); // 2.976 dB, on the 0.1 grid
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 3.0f);
    // The other gain moves by the same amount in the opposite direction: +3 on input gives -3 on
    // output.
    EXPECT_FLOAT_EQ (host.raw ("output-gain"), -3.0f);
    EXPECT_FLOAT_EQ (output->getValue(), -3.0f) << "the other knob follows through its attachment";
    EXPECT_EQ (memory["input-gain"], 0.0f);
    EXPECT_EQ (memory["output-gain"], 0.0f);

    // After Shift is released, 62 pixels gives 5.952, which becomes 6.0 dB on input. Output keeps
    // the -3 it had when Shift was let go; it does not spring back.
    input->mouseDrag (mouseAt (*input, start.translated (0, -62))); // Shift released
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 6.0f);
    EXPECT_FLOAT_EQ (host.raw ("output-gain"), -3.0f);
    input->mouseUp (mouseAt (*input, start.translated (0, -62)));

    // The other gain stops at its own end.
    host.set ("input-gain", 0.0f);
    // From -10, a 3 dB opposite move would reach -13, past the -12 end. Output stops at -12 while
    // input still makes its full 3 dB.
    host.set ("output-gain", -10.0f);
    drag (*input, 31, test::shiftKey);
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 3.0f);
    EXPECT_FLOAT_EQ (host.raw ("output-gain"), -12.0f);

    // And it works the other way round.
    host.set ("input-gain", 0.0f);
    host.set ("output-gain", 0.0f);
    // Coupling works from either knob: dragging output down by 31 pixels raises input by the same
    // 3 dB.
    drag (*output, -31, test::shiftKey);
    EXPECT_FLOAT_EQ (host.raw ("output-gain"), -3.0f);
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 3.0f);
}

TEST_F (KnobTest, AltClickBringsBackThePreviousValue)
{
    auto knob = makeKnob ("eq-hi-gain");
    // The value is set after the knob exists, and the knob follows it through its attachment. The
    // Alt-click below must then replace 2 with the remembered -4.
    host.set ("eq-hi-gain", 2.0f);
    memory["eq-hi-gain"] = -4.0f;
    knob->mouseDown (mouseAt (*knob, centreOf (*knob), test::altKey));
    knob->mouseUp (mouseAt (*knob, centreOf (*knob), test::altKey));
    EXPECT_FLOAT_EQ (host.raw ("eq-hi-gain"), -4.0f);

    memory["eq-hi-gain"] = 40.0f; // out of range: clamped
    knob->mouseDown (mouseAt (*knob, centreOf (*knob), test::altKey));
    // The remembered 40 is above eq-hi-gain's top of 12 and is clamped. The press alone applies
    // the value; no mouse-up is needed.
    EXPECT_FLOAT_EQ (host.raw ("eq-hi-gain"), 12.0f);

    // Without hooks there is nothing to read back, so an Alt-click leaves 1.5 untouched.
    auto withoutHooks = makeKnob ("eq-low-gain", { 400, 200, 100, 100 }, false);
    host.set ("eq-low-gain", 1.5f);
    withoutHooks->mouseDown (mouseAt (*withoutHooks, centreOf (*withoutHooks), test::altKey));
    EXPECT_FLOAT_EQ (host.raw ("eq-low-gain"), 1.5f);
}

//==============================================================================
TEST_F (KnobTest, TypedEntryAcceptsOnlyNumbers)
{
    host.set ("input-gain", 2.5f);
    auto knob = makeKnob ("input-gain");
    // The last argument of mouseAt is the click count. A count of 2 makes this a double click,
    // which opens the entry.
    knob->mouseDoubleClick (mouseAt (*knob, centreOf (*knob), {}, 2));
    auto* entry = knob->getValueEditor();
    ASSERT_NE (entry, nullptr);
    EXPECT_EQ (entry->getText(), "2.5");
    EXPECT_EQ (entry->getHighlightedText(), "2.5") << "the text starts selected, so typing replaces it";
    // The entry is centred on the knob's whole bounds, not only on its picture.
    EXPECT_EQ (entry->getBounds().getCentre(), knob->getLocalBounds().getCentre());

    // In "a-b" the letters are filtered out as they are typed. Only the minus sign reaches the
    // text.
    type (*entry, "a-b");
    EXPECT_EQ (entry->getText(), "-") << "letters never reach the entry";
    // The text "-" has no digit and is refused on Return. The entry still closes, the value stays
    // 2.5, and nothing is logged.
    press (*entry, juce::KeyPress::returnKey);
    EXPECT_EQ (knob->getValueEditor(), nullptr) << "the entry closes anyway";
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 2.5f);
    EXPECT_TRUE (recorded.empty());

    // Each of these texts has no digit. setText below skips the key filter, so only the commit
    // check stands between them and the parameter.
    for (const auto* text : { "", ".", "-.", "--" })
    {
        knob->openValueEditor();
        knob->getValueEditor()->setText (text);
        press (*knob->getValueEditor(), juce::KeyPress::returnKey);
        EXPECT_FLOAT_EQ (host.raw ("input-gain"), 2.5f) << text;
    }

    knob->openValueEditor();
    // Twenty digits are typed but only 16 are kept, so the entry has a 16-character limit.
    type (*knob->getValueEditor(), "12345678901234567890");
    EXPECT_EQ (knob->getValueEditor()->getText().length(), 16);
    // Cancelling closes the entry without committing, and the next test starts with it closed.
    knob->cancelValueEditor();
}

TEST_F (KnobTest, TypedEntryCommitsOnReturnOrAClickElsewhereAndCancelsOnEscape)
{
    host.set ("input-gain", 2.5f);
    auto knob = makeKnob ("input-gain");
    auto other = makeKnob ("output-gain", { 400, 200, 100, 100 });

    knob->openValueEditor();
    type (*knob->getValueEditor(), "-3.5");
    press (*knob->getValueEditor(), juce::KeyPress::returnKey);
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), -3.5f);
    ASSERT_EQ (recorded.size(), 1u);
    // The logged value is the one before the commit, 2.5, not the typed -3.5.
    EXPECT_FLOAT_EQ (recorded[0].second, 2.5f);

    knob->openValueEditor();
    type (*knob->getValueEditor(), "7");
    // The typed "7" replaced the selected text, but Escape throws it away and the value stays
    // -3.5.
    press (*knob->getValueEditor(), juce::KeyPress::escapeKey);
    EXPECT_EQ (knob->getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), -3.5f);

    // While the entry is open the knob hears clicks on the whole editor.
    knob->openValueEditor();
    type (*knob->getValueEditor(), "99");
    // The last argument makes the other knob the event's origin. The open entry's knob still
    // receives it, commits 99 (clamped to 12), and the other knob's value is not changed.
    knob->mouseDown (mouseAt (*knob, { 10.0f, 10.0f }, {}, 1, other.get()));
    EXPECT_EQ (knob->getValueEditor(), nullptr);
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 12.0f) << "clamped to the range";
    EXPECT_FLOAT_EQ (host.raw ("output-gain"), 0.0f) << "the click did not reach the other knob's rules";

    // A click inside the entry only places the caret.
    knob->openValueEditor();
    auto* entry = knob->getValueEditor();
    // A click whose origin is the entry itself leaves the same entry open instead of committing.
    knob->mouseDown (mouseAt (*knob, { 2.0f, 2.0f }, {}, 1, entry));
    EXPECT_EQ (knob->getValueEditor(), entry);
    knob->cancelValueEditor();
}

TEST_F (KnobTest, FrequencyEntryShowsWholeHertz)
{
    host.set ("filter-highcut", 18500.0f);
    auto knob = makeKnob ("filter-highcut");
    knob->openValueEditor();
    // Frequencies are entered in whole hertz: 18500 is shown with no decimals and no kHz. The
    // typed 17000 replaces the selected text.
    EXPECT_EQ (knob->getValueEditor()->getText(), "18500");
    type (*knob->getValueEditor(), "17000");
    press (*knob->getValueEditor(), juce::KeyPress::returnKey);
    EXPECT_FLOAT_EQ (host.raw ("filter-highcut"), 17000.0f);
}

TEST_F (KnobTest, DoubleClickDoesNothingRightAfterAStateLoad)
{
    auto knob = makeKnob ("input-gain");
    // While the quiet window is armed, a double click does not open the entry. Once it is closed,
    // the same double click does.
    QuietWindow::arm();
    knob->mouseDoubleClick (mouseAt (*knob, centreOf (*knob), {}, 2));
    EXPECT_EQ (knob->getValueEditor(), nullptr);
    QuietWindow::closeForTesting();
    knob->mouseDoubleClick (mouseAt (*knob, centreOf (*knob), {}, 2));
    EXPECT_NE (knob->getValueEditor(), nullptr);
    knob->cancelValueEditor();
}

//==============================================================================
struct WheelBurstCase
{
    double gapMs;
    int expectedRecords;
};

TEST_F (KnobTest, WheelRecordsThePreviousValueOncePerBurst)
{
    // Two wheel moves 300 ms apart make two bursts, each logged once. At 100 ms or 250 ms they
    // count as one burst. A gap of 250 ms still continues a burst.
    const WheelBurstCase cases[] { { 300.0, 2 }, { 100.0, 1 }, { 250.0, 1 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.gapMs) + " ms apart");
        recorded.clear();
        host.set ("input-gain", 0.0f);
        auto knob = makeKnob ("input-gain");
        double now = 5000.0;
        // The knob reads time from this clock in milliseconds. The lambda holds now by reference,
        // so advancing now moves the knob's clock.
        knob->setClock ([&now] { return now; });

        knob->mouseWheelMove (mouseAt (*knob, centreOf (*knob)), test::wheelOf (0.5f));
        const auto afterFirst = host.raw ("input-gain");
        now += c.gapMs;
        knob->mouseWheelMove (mouseAt (*knob, centreOf (*knob)), test::wheelOf (0.5f));

        EXPECT_EQ (recordsOf ("input-gain"), c.expectedRecords);
        EXPECT_FLOAT_EQ (recorded.front().second, 0.0f);
        if (c.expectedRecords == 2)
        {
            // A new burst logs the value it started from, which is the value the first move left
            // behind.
            EXPECT_FLOAT_EQ (recorded.back().second, afterFirst);
        }
    }
}

struct WheelStepCase
{
    const char* id;
    float from;
    float deltaY;
    float expected;
};

TEST_F (KnobTest, WheelStepsGrowWithTheTurnAndAreCapped)
{
    // Reading from the cases' own numbers, a turn of d moves (|d|·0.038 + 0.02)·|d| of the range,
    // capped at 0.1. Only whole steps are taken. For d = 1 that is 0.058 of 240 steps, or 13.9
    // steps, so 13 steps of 0.1 dB. For d = 10 it is capped at 24 steps, which is 2.4 dB. For
    // highcut, 0.058 of 6000 Hz gives 16348.
    const WheelStepCase cases[] {
        { "input-gain", 0.0f, 1.0f, 1.3f },        // 0.058 of 24 dB = 13.9 steps of 0.1
        { "input-gain", 0.0f, -1.0f, -1.3f },
        { "input-gain", 0.0f, 10.0f, 2.4f },       // capped at a tenth of the range
        { "input-gain", 0.0f, 0.0f, 0.0f },        // no vertical turn, nothing
        { "input-gain", 11.9f, 1.0f, 12.0f },      // stops at the end
        { "filter-highcut", 16000.0f, 1.0f, 16348.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " turned by " + juce::String (c.deltaY));
        recorded.clear();
        host.set (c.id, c.from);
        auto knob = makeKnob (c.id);
        knob->mouseWheelMove (mouseAt (*knob, centreOf (*knob)), test::wheelOf (c.deltaY));
        EXPECT_NEAR (host.raw (c.id), c.expected, 1.0e-3);
        // A value is logged only when the wheel actually turned vertically. A zero turn logs
        // nothing.
        EXPECT_EQ (recordsOf (c.id), c.deltaY != 0.0f ? 1 : 0);
    }
}

TEST_F (KnobTest, SmallWheelTurnsAddUp)
{
    auto knob = makeKnob ("input-gain");
    double now = 0.0;
    knob->setClock ([&now] { return now; });
    // (0.1 * 0.038 + 0.02) * 0.1 of 240 steps = 0.57 of a step per turn.
    knob->mouseWheelMove (mouseAt (*knob, centreOf (*knob)), test::wheelOf (0.1f));
    // The first turn is worth 0.57 of a step, so no step is taken yet.
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 0.0f);
    now += 20.0;
    knob->mouseWheelMove (mouseAt (*knob, centreOf (*knob)), test::wheelOf (0.1f));
    // The 0.57 left over is kept. Twenty milliseconds later the total reaches 1.14 steps, so one
    // 0.1 dB step is taken.
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), 0.1f);
}

TEST_F (KnobTest, ShiftWheelOnAGainMovesTheOtherGainTheOppositeWay)
{
    auto knob = makeKnob ("output-gain");
    knob->mouseWheelMove (mouseAt (*knob, centreOf (*knob), test::shiftKey), test::wheelOf (1.0f));
    // Shift does not make the wheel finer on a gain either. It moves the other gain the opposite
    // way by the same 1.3 dB.
    EXPECT_FLOAT_EQ (host.raw ("output-gain"), 1.3f);
    EXPECT_FLOAT_EQ (host.raw ("input-gain"), -1.3f);
}

//==============================================================================
struct TextCase
{
    KnobSpec spec;
    double value;
    const char* display;
    // display is the label text with its unit. entry is the text the typed entry starts with,
    // which has no unit.
    const char* entry;
};

TEST (KnobText, FormatsFollowTheKnobTable)
{
    // The three specs differ in unit, decimals and the final flag. The flagged one switches to kHz
    // at 1000. 999.6 stays "1000 Hz" because the switch is decided before rounding. From 1000
    // upward it shows kHz with two decimals.
    const KnobSpec hz { "f", 0, 0, 0, "", 2, true };
    const KnobSpec db { "g", 0, 0, 0, " dB", 1, false };
    const KnobSpec percent { "d", 0, 0, 0, " %", 0, false };
    const TextCase cases[] {
        { hz, 999.6, "1000 Hz", "1000" },
        { hz, 1000.0, "1.00 kHz", "1000" },
        { hz, 440.4, "440 Hz", "440" },
        { hz, 16384.0, "16.38 kHz", "16384" },
        { db, -3.5, "-3.5 dB", "-3.5" },
        { db, 0.04, "0.0 dB", "0.0" },
        { percent, 110.0, "110 %", "110" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (knobDisplayText (c.spec, c.value), c.display);
        EXPECT_EQ (knobEntryText (c.spec, c.value), c.entry);
    }
}

// A text is accepted if it holds at least one digit. Where a minus or point sits is not checked,
// so "1-" and "12." are accepted.
TEST (KnobText, EntryTextNeedsADigit)
{
    for (const auto* rejected : { "", "-", ".", "-.", "--", "-.-" })
        EXPECT_FALSE (isAcceptableEntryText (rejected)) << rejected;
    for (const auto* accepted : { "0", "-3", ".5", "-.5", "12.", "1-" })
        EXPECT_TRUE (isAcceptableEntryText (accepted)) << accepted;
}

//==============================================================================
TEST_F (KnobTest, TooltipSitsAboveThePictureOrBelowWhenThereIsNoRoom)
{
    auto middle = makeKnob ("input-gain");
    middle->mouseEnter (mouseAt (*middle, centreOf (*middle)));
    auto* tip = middle->getTooltip();
    ASSERT_NE (tip, nullptr);
    // The label is a child of the outermost parent, the editor, not of the knob. This lets it
    // reach outside the knob's own bounds.
    EXPECT_EQ (tip->getParentComponent(), &editor);
    EXPECT_EQ (tip->getText(), "0.0 dB");
    // The picture's top is at 200, so the label's bottom sits at 192. Its centre matches the
    // picture's centre at x = 200 + 100 / 2 = 250.
    EXPECT_EQ (tip->getBottom() + 8, 200) << "8 pixels above the picture";
    EXPECT_NEAR (tip->getBounds().getCentreX(), 250, 1);

    auto top = makeKnob ("output-gain", { 400, 10, 100, 100 });
    top->mouseEnter (mouseAt (*top, centreOf (*top)));
    // A picture at the top of the editor, with its top at 10, leaves no room above. The label goes
    // 8 pixels below the picture's bottom at 110.
    EXPECT_EQ (top->getTooltip()->getY(), 110 + 8) << "flipped below the picture";

    auto edge = makeKnob ("eq-hi-gain", { 760, 200, 40, 40 });
    edge->mouseEnter (mouseAt (*edge, centreOf (*edge)));
    // The picture ends at the editor's right edge of 800. The label is shifted left so it does not
    // stick out.
    EXPECT_EQ (edge->getTooltip()->getRight(), 800) << "kept inside the editor";

    test::snapshot (editor, "knob-tooltips");
}

TEST_F (KnobTest, TooltipFollowsHoverAndDrag)
{
    auto knob = makeKnob ("input-gain");
    const auto centre = centreOf (*knob);
    knob->mouseEnter (mouseAt (*knob, centre));
    EXPECT_TRUE (knob->isTooltipShowing());
    knob->mouseExit (mouseAt (*knob, { 0, 0 }));
    EXPECT_FALSE (knob->isTooltipShowing());

    knob->mouseEnter (mouseAt (*knob, centre));
    knob->mouseDown (mouseAt (*knob, centre));
    knob->mouseDrag (mouseAt (*knob, centre.translated (0, -20)));
    // A 20-pixel drag is 20/250 of 24 dB, which is 1.92 and shows as 1.9 dB.
    EXPECT_EQ (knob->getTooltip()->getText(), "1.9 dB");
    knob->mouseExit (mouseAt (*knob, { 0, 0 }));
    EXPECT_TRUE (knob->isTooltipShowing()) << "a drag keeps the label";
    knob->mouseDrag (mouseAt (*knob, centre.translated (0, -200)));
    // 200 pixels would be 19.2 dB, so the value stops at the 12 dB top.
    EXPECT_EQ (knob->getTooltip()->getText(), "12.0 dB");
    knob->mouseUp (mouseAt (*knob, centre.translated (0, -200)));
    EXPECT_FALSE (knob->isTooltipShowing()) << "released away from the knob";

    // Outside changes refresh a label on screen but do not pop one up.
    host.set ("input-gain", -2.0f);
    // A change from outside does not bring up a label while none is showing.
    EXPECT_FALSE (knob->isTooltipShowing());
    knob->mouseEnter (mouseAt (*knob, centre));
    host.set ("input-gain", -4.0f);
    EXPECT_EQ (knob->getTooltip()->getText(), "-4.0 dB");
    QuietWindow::arm(); // a preset loaded under the mouse: the label still tells the truth
    host.set ("input-gain", -5.0f);
    EXPECT_EQ (knob->getTooltip()->getText(), "-5.0 dB");
    QuietWindow::closeForTesting();

    knob->mouseDoubleClick (mouseAt (*knob, centre, {}, 2));
    EXPECT_FALSE (knob->isTooltipShowing()) << "the entry replaces the label";
    knob->cancelValueEditor();
}

TEST_F (KnobTest, AKnobTakesItsLabelAndEntryWithItWhenItGoes)
{
    auto knob = makeKnob ("input-gain");
    knob->mouseEnter (mouseAt (*knob, centreOf (*knob)));
    auto other = makeKnob ("output-gain", { 400, 200, 100, 100 });
    other->openValueEditor();
    const auto childrenWithLabel = editor.getNumChildComponents();
    knob.reset();
    other.reset();
    // Destroying the knobs removes three editor children: two knobs and one label. No label is
    // left behind on the editor once its knob is gone.
    EXPECT_EQ (editor.getNumChildComponents(), childrenWithLabel - 3) << "two knobs and one label";
}

TEST_F (KnobTest, NoTooltipRightAfterAStateLoad)
{
    auto knob = makeKnob ("input-gain");
    QuietWindow::arm();
    knob->mouseEnter (mouseAt (*knob, centreOf (*knob)));
    // While the quiet window is armed, hovering over the knob shows no label.
    EXPECT_FALSE (knob->isTooltipShowing());
}

TEST_F (KnobTest, TooltipShowsFrequenciesInHertzBelow1000)
{
    // A frequency parameter without a step, so that 999.6 Hz can be set.
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "eq-mid-freq", 1 }, "EQ Mid Freq",
                                                             juce::NormalisableRange<float> (200.0f, 12000.0f), 999.6f));
    // This host uses its own stepless layout, so the 999.6 Hz set in the range above is kept as it
    // is, not moved onto a step.
    test::ParameterHost freeHost (std::move (layout));
    auto element = test::elementOf ("eq-mid-freq-knob", { 200, 200, 100, 100 }, test::knobPicture (100, 0.0f));
    VelmarKnob knob (freeHost.parameters, *findKnobSpec ("eq-mid-freq"), element);
    // These are the bounds makeKnob would give to a {200, 200, 100, 100} layout, so the picture
    // sits at the same spot.
    knob.setBounds (170, 192, 160, 116);
    editor.addAndMakeVisible (knob);

    knob.mouseEnter (mouseAt (knob, centreOf (knob)));
    // 999.6 is below 1000, so the label stays in hertz and rounds to "1000 Hz". Only an actual
    // 1000 switches to kHz.
    EXPECT_EQ (knob.getTooltip()->getText(), "1000 Hz");
    freeHost.set ("eq-mid-freq", 1000.0f);
    EXPECT_EQ (knob.getTooltip()->getText(), "1.00 kHz");
}

TEST_F (KnobTest, SnapshotOfKnobsLabelAndEntry)
{
    // For a person to look at: three knobs at the ends and middle of their
    // ranges, one with its label, one with the entry open, at half scale.
    host.set ("subcomp-threshold", -18.0f);
    host.set ("filter-highcut", 22000.0f);
    auto a = makeKnob ("subcomp-threshold", { 60, 120, 80, 80 });
    auto b = makeKnob ("input-gain", { 260, 120, 80, 80 });
    auto c = makeKnob ("filter-highcut", { 460, 120, 80, 80 });
    b->mouseEnter (mouseAt (*b, centreOf (*b)));
    // Opening the entry on c while b shows its label puts both kinds of overlay in one image.
    c->openValueEditor();
    const auto image = test::snapshot (editor, "knob-label-and-entry");
    EXPECT_TRUE (image.isValid());
    // The entry is closed before the knob is destroyed.
    c->cancelValueEditor();
}

} // namespace
} // namespace velmar::gui
