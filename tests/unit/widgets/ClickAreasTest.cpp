// Click areas, model selectors and transformer pictures, driven with synthetic
// mouse and wheel events on Velmar's own parameter table.
#include "WidgetTestSupport.h"
#include "gui/widgets/ClickAreas.h"
#include "gui/widgets/VelmarButton.h"
#include "gui/widgets/VelmarSelector.h"
#include "gui/widgets/VelmarTransformerVisual.h"

namespace
{
using namespace velmar;
using namespace velmar::gui;
using test::elementOf;
using test::mouseAt;

// Press and release, as a click reaches the component.
void click (juce::Component& c)
{
    // (2, 2) lies inside any component of the sizes used here; calling the handlers directly
    // delivers the same event for press and release without a real mouse.
    const auto e = mouseAt (c, { 2.0f, 2.0f });
    c.mouseDown (e);
    c.mouseUp (e);
}

// getValue is normalised 0..1, unlike host.raw, which gives plain values such as a choice index.
float normalised (test::ParameterHost& host, const char* id) { return host.parameters.getParameter (id)->getValue(); }
} // namespace

TEST (ClickAreas, EachElementNameFindsItsRule)
{
    struct Case
    {
        const char* element;
        ClickMode mode;
        const char* parameter;
        int index;
    };
    // Toggle and cycle rules have no choice index of their own and report 0; select rules name the
    // choice they pick.
    const Case cases[] {
        { "input-enable-button", ClickMode::toggle, "input-enable", 0 },
        { "output-autogain-click-area", ClickMode::toggle, "output-autogain", 0 },
        { "compressor-link-button", ClickMode::toggle, "compressor-link", 0 },
        { "input-circuit-amok-click-area", ClickMode::select, "input-circuit-selector", 2 },
        { "input-truerail-A-button", ClickMode::select, "input-truerail", 0 },
        { "output-gui-size-4x-led", ClickMode::select, "output-gui-size", 3 },
        { "eq-model-pultey-click-area", ClickMode::select, "eq-model", 3 },
        { "hfcomp-model-nevy-click-area", ClickMode::select, "hfcomp-model", 0 },
        { "hfsoftclip-model-switch", ClickMode::cycle, "hfsoftclip-model", 0 },
    };
    for (const auto& c : cases)
    {
        // The lookup is by element name and returns an empty optional for names with no rule, such
        // as a knob or the faceplate.
        const auto rule = clickAreaRuleFor (c.element);
        ASSERT_TRUE (rule.has_value()) << c.element;
        EXPECT_EQ (rule->mode, c.mode) << c.element;
        EXPECT_EQ (rule->parameterId, c.parameter) << c.element;
        EXPECT_EQ (rule->choiceIndex, c.index) << c.element;
    }
    // These rules run an editor action instead of changing a parameter; the optional is
    // dereferenced directly, so these names must have a rule.
    EXPECT_EQ (clickAreaRuleFor ("output-handle-bonus-skin-click-area")->action, EditorAction::toggleSkin);
    EXPECT_EQ (clickAreaRuleFor ("output-guide-click-area")->action, EditorAction::toggleGuide);
    EXPECT_FALSE (clickAreaRuleFor ("input-gain-knob").has_value());
    EXPECT_FALSE (clickAreaRuleFor ("faceplate").has_value());

    // Every parameter a rule or a selector names exists, and the selectors' angles
    // cover their choices.
    test::ParameterHost host;
    // For every selector: its parameter must be a choice parameter, it needs one angle per choice,
    // and looking up its element name must return this very table entry, so no earlier entry
    // shares the name.
    for (const auto& spec : selectorTable())
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*> (host.parameters.getParameter (spec.parameterId));
        ASSERT_NE (choice, nullptr) << spec.parameterId;
        EXPECT_EQ ((int) spec.angles.size(), choice->choices.size()) << spec.parameterId;
        EXPECT_EQ (findSelectorSpec (spec.elementName), &spec);
    }
}

TEST (ClickAreas, ClicksToggleSelectCycleAndRunActions)
{
    test::ParameterHost host;
    const auto area = elementOf ("area", { 0, 0, 20, 20 });

    // A switch flips on each click, and the gesture ends on mouse up.
    VelmarButton sharp (host.parameters, area, ClickMode::toggle, "eq-sharp");
    // A boolean parameter is read as on when its plain value is above 0.5.
    const bool before = host.raw ("eq-sharp") > 0.5f;
    click (sharp);
    EXPECT_EQ (host.raw ("eq-sharp") > 0.5f, ! before);
    click (sharp);
    EXPECT_EQ (host.raw ("eq-sharp") > 0.5f, before);

    // "input-circuit-amok-click-area" sends 1.0: index 2 of 3.
    VelmarButton amok (host.parameters, area, ClickMode::select, "input-circuit-selector", 2);
    click (amok);
    // With three choices, index 2 normalises to 2 / (3 - 1) = 1.0.
    EXPECT_EQ (normalised (host, "input-circuit-selector"), 1.0f);
    EXPECT_EQ (host.raw ("input-circuit-selector"), 2.0f);

    // The soft clipper's two models alternate 0, 1, 0.
    host.set ("hfsoftclip-model", 0.0f);
    VelmarButton model (host.parameters, area, ClickMode::cycle, "hfsoftclip-model");
    std::vector<float> seen;
    for (int i = 0; i < 3; ++i)
    {
        click (model);
        seen.push_back (host.raw ("hfsoftclip-model"));
    }
    // With two choices, each click advances by one and wraps from the last back to the first.
    EXPECT_EQ (seen, (std::vector<float> { 1.0f, 0.0f, 1.0f }));

    // Select and cycle need a choice parameter; a missing one does nothing.
    const float gain = host.raw ("input-gain");
    VelmarButton notAChoice (host.parameters, area, ClickMode::cycle, "input-gain");
    click (notAChoice);
    // Cycle on a float parameter leaves its value unchanged.
    EXPECT_EQ (host.raw ("input-gain"), gain);
    VelmarButton missing (host.parameters, area, ClickMode::toggle, "no-such-parameter");
    // A toggle on an unknown id is only required to return without effect or crash.
    click (missing);

    int actions = 0;
    // This constructor takes a callback instead of a parameter.
    VelmarButton action (area, [&] { ++actions; });
    click (action);
    EXPECT_EQ (actions, 1) << "actions run on mouse down only";
    VelmarButton emptyAction (area, nullptr);
    // A null callback must not be called when clicked.
    click (emptyAction);
}

TEST (Selectors, DragsStepPerFiftyPixelsClampingOnAnArcAndWrappingOnACircle)
{
    test::ParameterHost host;
    // Drag down by 120 pixels after grabbing the right half: +1 twice.
    auto dragDown = [] (VelmarSelector& s, float pixels) {
        // Three quarters of the width lies in the right half, where dragging down steps forward.
        const juce::Point<float> start { s.getWidth() * 0.75f, 10.0f };
        s.mouseDown (mouseAt (s, start));
        // Drags in 10 px steps from y = 10 to 10 + pixels; for 120 that is 13 events ending at
        // 130, two whole 50 px steps.
        for (float y = 10.0f; y <= 10.0f + pixels; y += 10.0f)
            s.mouseDrag (mouseAt (s, { start.x, y }));
        s.mouseUp (mouseAt (s, { start.x, 10.0f + pixels }));
    };

    // Three angles: the input circuit stops at its last choice.
    host.set ("input-circuit-selector", 1.0f);
    VelmarSelector circuit (host.parameters, *findSelectorSpec ("input-circuit-selector"), elementOf ("input-circuit-selector", { 0, 0, 40, 40 }));
    circuit.setSize (80, 64);
    dragDown (circuit, 120.0f);
    EXPECT_EQ (host.raw ("input-circuit-selector"), 2.0f);
    // Two steps up from choice 1 would be choice 3, but three choices end at 2, and the angle
    // shown follows the clamped choice.
    EXPECT_EQ (circuit.currentAngle(), 50.0f);

    // Four angles: the filter model wraps from the last choice to the first.
    host.set ("filter-model", 2.0f);
    VelmarSelector filter (host.parameters, *findSelectorSpec ("filter-model-selector"), elementOf ("filter-model-selector", { 0, 0, 40, 40 }));
    filter.setSize (80, 64);
    dragDown (filter, 120.0f);
    EXPECT_EQ (host.raw ("filter-model"), 0.0f);

    // Grabbed on the left half, dragging down steps back; under 50 pixels nothing moves.
    host.set ("filter-model", 1.0f);
    filter.mouseDown (mouseAt (filter, { 5.0f, 10.0f }));
    // From y = 10 to y = 59 is 49 px, one short of a step, so the value stays 1.
    filter.mouseDrag (mouseAt (filter, { 5.0f, 59.0f }));
    EXPECT_EQ (host.raw ("filter-model"), 1.0f);
    // At y = 60 the drag reaches 50 px, and on the left half one step goes back from 1 to 0.
    filter.mouseDrag (mouseAt (filter, { 5.0f, 60.0f }));
    filter.mouseUp (mouseAt (filter, { 5.0f, 60.0f }));
    EXPECT_EQ (host.raw ("filter-model"), 0.0f);
}

TEST (Selectors, TheWheelAlwaysWrapsAndAZeroDeltaStepsBack)
{
    test::ParameterHost host;
    VelmarSelector circuit (host.parameters, *findSelectorSpec ("input-circuit-selector"), elementOf ("input-circuit-selector", { 0, 0, 40, 40 }));
    circuit.setSize (80, 64);
    struct Step
    {
        float deltaY;
        float expected;
    };
    host.set ("input-circuit-selector", 0.0f);
    // From 0 on three choices: a zero delta steps back and wraps to 2, +1 wraps forward to 0, +0.5
    // goes to 1, -0.2 back to 0, so only the sign matters, with zero counted as back.
    for (const auto& s : { Step { 0.0f, 2.0f }, Step { 1.0f, 0.0f }, Step { 0.5f, 1.0f }, Step { -0.2f, 0.0f } })
    {
        circuit.mouseWheelMove (mouseAt (circuit, { 10.0f, 10.0f }), test::wheelOf (s.deltaY));
        EXPECT_EQ (host.raw ("input-circuit-selector"), s.expected) << "delta " << s.deltaY;
    }
}

TEST (Selectors, ThePictureTurnsToTheChoicesAngleAboutItsPivot)
{
    test::ParameterHost host;
    host.set ("compressor-model", 3.0f); // 135 degrees
    auto element = elementOf ("compressor-model-selector", { 0, 0, 40, 40 }, test::knobPicture (40, 0.0f));
    VelmarSelector selector (host.parameters, *findSelectorSpec ("compressor-model-selector"), element);
    selector.setSize (80, 64); // the element with its margin: 40 + 2 * 20 wide, 40 + 2 * 12 high

    // The picture's centre stays at the margin-shifted centre; its top turns 135 degrees.
    const auto t = selector.pictureTransform();
    // The picture's centre (20, 20) maps to the element's centre shifted by the margins: (20 + 20,
    // 20 + 12) = (40, 32).
    const auto centre = juce::Point<float> (20.0f, 20.0f).transformedBy (t);
    EXPECT_NEAR (centre.x, 40.0f, 1e-4f);
    EXPECT_NEAR (centre.y, 32.0f, 1e-4f);
    // The top centre is 20 px above the pivot; turned by 135 degrees it lands at about (40 +
    // 14.14, 32 + 14.14) = (54.14, 46.14).
    const auto top = juce::Point<float> (20.0f, 0.0f).transformedBy (t);
    EXPECT_NEAR (top.x, 40.0f + 20.0f * std::sin (juce::degreesToRadians (135.0f)), 1e-3f);
    EXPECT_NEAR (top.y, 32.0f - 20.0f * std::cos (juce::degreesToRadians (135.0f)), 1e-3f);

    // The pointer is drawn down and to the right.
    const auto image = test::snapshot (selector, "selector-compressor-model-amok");
    // A point 4 px below the picture's top, 16 px from the pivot, turned with the picture, must
    // hold the red pointer.
    const auto p = juce::Point<float> (20.0f, 4.0f).transformedBy (t).roundToInt();
    EXPECT_TRUE (test::isReddish (image.getPixelAt (p.x, p.y))) << image.getPixelAt (p.x, p.y).toString();
    // (40, 16) is where that point would sit unturned, so it must not be red.
    EXPECT_FALSE (test::isReddish (image.getPixelAt (40, 16)));
}

TEST (TransformerPictures, TheDriveMovesThePictureFromColdThroughWarmToHot)
{
    using Heat = VelmarTransformerVisual::Heat;
    struct Case
    {
        float drive;
        float coldOpacity, warmOpacity, hotOpacity;
    };
    for (const auto& c : { Case { 50.0f, 1.0f, 0.5f, 0.0f }, Case { 100.0f, 1.0f, 1.0f, 0.0f }, Case { 150.0f, 0.0f, 1.0f, 0.5f },
                           Case { 200.0f, 0.0f, 1.0f, 1.0f } })
    {
        // With the first and third arguments equal, cold is full up to 100 % drive and clear by
        // 150 %, warm is half at 50 % and full from 100 %, and hot is clear at 100 %, half at 150
        // %, full at 200 %.
        EXPECT_FLOAT_EQ (VelmarTransformerVisual::targetOpacityFor (1, Heat::cold, 1, c.drive), c.coldOpacity) << c.drive;
        EXPECT_FLOAT_EQ (VelmarTransformerVisual::targetOpacityFor (1, Heat::warm, 1, c.drive), c.warmOpacity) << c.drive;
        EXPECT_FLOAT_EQ (VelmarTransformerVisual::targetOpacityFor (1, Heat::hot, 1, c.drive), c.hotOpacity) << c.drive;
        for (auto h : { Heat::cold, Heat::warm, Heat::hot })
            EXPECT_EQ (VelmarTransformerVisual::targetOpacityFor (0, h, 1, c.drive), 0.0f) << "another model's picture is clear";
    }

    // Live: at 150 % the selected model's warm picture eases to full, the hot to half.
    test::ParameterHost host;
    host.set ("inputtransformer-model", 2.0f);
    // Model 2 matches the index given to the warm and hot pictures below, and at 100 % drive the
    // hot picture's target is 0.
    host.set ("inputtransformer-drive", 100.0f);
    const auto picture = test::solidPicture (30, 40, juce::Colours::orange);
    VelmarTransformerVisual warm (host.parameters, elementOf ("inputtransformer-k1166-warm-visual", { 0, 0, 30, 40 }, picture),
                                  "inputtransformer-model", "inputtransformer-drive", 2, Heat::warm);
    VelmarTransformerVisual hot (host.parameters, elementOf ("inputtransformer-k1166-hot-visual", { 0, 0, 30, 40 }, picture),
                                 "inputtransformer-model", "inputtransformer-drive", 2, Heat::hot);
    VelmarTransformerVisual other (host.parameters, elementOf ("inputtransformer-m1166-warm-visual", { 0, 0, 30, 40 }, picture),
                                   "inputtransformer-model", "inputtransformer-drive", 0, Heat::warm);
    EXPECT_EQ (hot.getOpacityNow(), 0.0f) << "starts where it should be, without a fade";

    host.set ("inputtransformer-drive", 150.0f);
    // timerCallback is called directly 120 times instead of waiting on a real timer, so the eased
    // opacity reaches its target within the test.
    for (int tick = 0; tick < 120; ++tick)
        for (auto* v : { &warm, &hot, &other })
            v->timerCallback();
    EXPECT_FLOAT_EQ (warm.getOpacityNow(), 1.0f);
    EXPECT_FLOAT_EQ (hot.getOpacityNow(), 0.5f);
    EXPECT_EQ (other.getOpacityNow(), 0.0f);

    // The picture has to be sized before it can be drawn into the snapshot.
    hot.setSize (30, 40);
    const auto image = test::snapshot (hot, "transformer-hot-at-150");
    // The solid picture drawn at the hot picture's opacity of 0.5 gives a centre alpha of about
    // 0.5.
    EXPECT_NEAR (image.getPixelAt (15, 20).getFloatAlpha(), 0.5f, 0.02f);
}
