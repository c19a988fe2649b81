// velmar-skingen: draws both of Velmar's skins and writes, for each, its
// "gui_layout.json" and its pictures. One layout, two finishes: every element
// sits at the same place in "nevy" and "amok". Knob scales are drawn from the
// knob table with the angles of gui_controls.json, so the pointers line up.
//
//     velmar-skingen RESOURCES_FOLDER
#include "SkinArt.h"

#include "gui/skin/ControlsConfig.h"
#include "gui/skin/KnobTable.h"

#include <cmath>
#include <map>
#include <optional>

namespace velmar::skins
{
namespace
{
namespace Colours = juce::Colours;
using juce::Graphics;
using juce::Justification;

// Canvas size in pixels. The faceplate is made at this size, every absolute coordinate in
// buildUnit assumes it, and writeSkin repeats it as the layout's canvas.
constexpr int kWidth = 2776, kHeight = 1372;

// A knob parameter's value range. The scale numbers are placed linearly between min and max.
struct Range
{
    float min, max;
};

// Parameter ranges of the knobs, for the numbers on their scales.
const std::map<String, Range> kKnobRanges {
    { "input-gain", { -12, 12 } },           { "output-gain", { -12, 12 } },          { "inputtransformer-drive", { 0, 200 } },
    { "outputtransformer-drive", { 0, 200 } }, { "filter-highcut", { 16000, 22000 } }, { "filter-lowcut", { 15, 200 } },
    { "subcomp-threshold", { -18, 6 } },     { "subcomp-xover", { 40, 250 } },        { "subcomp-attack", { 1, 500 } },
    { "subcomp-release", { 1, 1000 } },      { "subcomp-makeup", { -12, 12 } },       { "subcomp-parallel", { 0, 100 } },
    { "hfcomp-threshold", { -18, 6 } },      { "hfcomp-xover", { 6000, 20000 } },     { "hfcomp-attack", { 1, 500 } },
    { "hfcomp-release", { 1, 1000 } },       { "hfcomp-makeup", { -12, 12 } },        { "hfcomp-parallel", { 0, 100 } },
    { "hfsoftclip-threshold", { -18, 6 } },  { "hfsoftclip-xover", { 6000, 22000 } }, { "hfsoftclip-makeup", { -12, 12 } },
    { "hfsoftclip-parallel", { 0, 100 } },   { "compressor-threshold", { -18, 6 } },  { "compressor-xover", { 20, 400 } },
    { "compressor-attack", { 1, 500 } },     { "compressor-release", { 1, 1000 } },   { "compressor-makeup", { -12, 12 } },
    { "compressor-parallel", { 0, 100 } },   { "eq-hi-freq", { 4000, 18000 } },       { "eq-hi-gain", { -12, 12 } },
    { "eq-mid-freq", { 200, 12000 } },       { "eq-mid-gain", { -12, 12 } },          { "eq-low-freq", { 20, 400 } },
    { "eq-low-gain", { -12, 12 } },          { "width-width", { -100, 100 } },        { "width-space", { -100, 100 } },
    { "width-monosum", { 20, 200 } },        { "output-parallel-mix", { 0, 100 } },
};

// Formats one scale value. If its magnitude is 1000 or more it is shown in thousands with a "k":
// 16000 gives "16k", and the middle of 200..12000 (6100) gives "6.1k". Smaller values are rounded
// to whole numbers. A plus sign appears only on signed ranges, and negatives get their own prefix.
String scaleNumber (float v, bool signedRange)
{
    // For thousands, k = v / 1000. If k lies within 0.05 of a whole number it prints as that
    // integer, otherwise with one decimal: 6100 gives k = 6.1, which is 0.1 from 6, so the result
    // is "6.1k".
    if (std::abs (v) >= 1000.0f)
    {
        const auto k = v / 1000.0f;
        const auto text = std::abs (k - std::round (k)) < 0.05f ? String (juce::roundToInt (k)) : String (k, 1);
        return text + "k";
    }
    // Half-way values of odd ranges read better rounded down (250, not 251).
    const auto rounded = static_cast<int> (v >= 0 ? std::floor (v + 0.499f) : std::ceil (v - 0.499f));
    // Only ranges that start below zero get the "+". So 0..100 reads "100", while the top of
    // -12..12 reads "+12". Zero never gets a sign.
    if (signedRange && rounded > 0)
        return "+" + String (rounded);
    // Negatives are not printed with String's own '-'. Instead the escaped UTF-8 sequence is
    // placed in front of the magnitude, so -12 becomes that prefix followed by "12".
    if (rounded < 0)
        return String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) + String (-rounded);
    return String (rounded);
}

// The painted-grain style: blue-grey satin panel, light engraving, dark caps on aluminium grips,
// and warm amber lamps for enable buttons.
Style nevyStyle()
{
    Style s;
    s.name = "nevy";
    s.finish = Finish::paintedGrain;
    s.panel = Colour (92, 109, 126);
    // Sub-panels are shaded by laying translucent black over the panel colour. The brushed style
    // uses translucent white here instead.
    s.panelShade = Colours::black.withAlpha (0.07f);
    s.texture = 1.0f;
    s.legend = Colour (238, 236, 226);
    s.title = Colour (250, 248, 240);
    s.accent = Colour (226, 176, 84);
    s.engraveShadow = 0.55f;
    s.engraveLight = 0.22f;
    s.bezel = Colour (176, 180, 186);
    s.knobLook = KnobLook::capAndGrip;
    s.knobCap = Colour (52, 60, 72);
    s.knobGrip = Colour (168, 172, 178);
    s.pointer = Colour (246, 244, 236);
    s.selectorBody = Colour (34, 36, 40);
    s.selectorLine = Colour (246, 244, 236);
    s.meterFace = Colour (238, 228, 198);
    s.meterInk = Colour (28, 24, 22);
    s.meterRed = Colour (186, 38, 28);
    s.meterGlow = Colour (255, 206, 120);
    s.lampEnable = Colour (255, 168, 48);
    s.lampChoice = Colour (255, 232, 180);
    s.lampGreen = Colour (90, 235, 96);
    s.lampYellow = Colour (250, 222, 64);
    s.lampRed = Colour (255, 52, 40);
    s.lampAmber = Colour (255, 158, 40);
    s.lampCorrelation = Colour (110, 236, 130);
    s.switchPlate = Colour (150, 156, 164);
    // Fixed seed for this style's noise, so each run draws the same grain. The other style uses a
    // different seed, so the two finishes do not share a pattern.
    s.seed = 0x6e657679u;
    return s;
}

// The brushed-anodised style: near-black panel, orange titles and selector lines, all-steel knobs,
// and blue enable and choice lamps.
Style amokStyle()
{
    Style s;
    s.name = "amok";
    s.finish = Finish::brushedAnodised;
    s.panel = Colour (34, 34, 37);
    s.panelShade = Colours::white.withAlpha (0.025f);
    s.texture = 1.0f;
    s.legend = Colour (210, 212, 216);
    s.title = Colour (236, 122, 44);
    s.accent = Colour (236, 122, 44);
    s.engraveShadow = 0.75f;
    s.engraveLight = 0.10f;
    s.bezel = Colour (196, 198, 202);
    s.knobLook = KnobLook::allSteel;
    s.knobCap = Colour (168, 171, 176);
    s.knobGrip = Colour (128, 131, 136);
    // The pointer is dark because these steel caps are light, which is the reverse of the painted
    // style.
    s.pointer = Colour (22, 22, 24);
    s.selectorBody = Colour (170, 173, 178);
    s.selectorLine = Colour (236, 122, 44);
    s.meterFace = Colour (248, 196, 104);
    s.meterInk = Colour (24, 18, 10);
    s.meterRed = Colour (176, 30, 18);
    s.meterGlow = Colour (255, 176, 70);
    s.lampEnable = Colour (110, 196, 255);
    s.lampChoice = Colour (160, 222, 255);
    s.lampGreen = Colour (70, 240, 130);
    s.lampYellow = Colour (240, 230, 80);
    s.lampRed = Colour (255, 40, 40);
    s.lampAmber = Colour (255, 140, 30);
    s.lampCorrelation = Colour (120, 210, 255);
    s.switchPlate = Colour (58, 58, 62);
    s.seed = 0x616d6f6bu;
    return s;
}

//==============================================================================
struct Element
{
    // writeSkin puts the style name and "-" in front of this name, both for the JSON "name" and
    // for the PNG file name.
    String name; // without the skin prefix
    // Position and size in canvas pixels, the same coordinates that are drawn on the face.
    Rectangle<int> bounds;
    // Rotation pivot as a fraction of the bounds. add() sets both to 0.5 for knobs and selectors.
    // When both stay 0, writeSkin leaves the pivot keys out of the JSON.
    float pivotX = 0, pivotY = 0;
    // The type is the string the layout reports, for example "knob", "button", "led", "switch" or
    // "visual". An empty parameter is left out of the JSON.
    String type, parameter;
    // Left empty for click areas and the faceplate. writeSkin writes a PNG only for valid pictures
    // and substitutes the builder's face for the faceplate.
    Image picture; // none for click areas
};

// Paints everything static straight onto one faceplate image and records each moving or clickable
// part as an Element, in the order it was added. That order becomes the order of the JSON element
// list.
class SkinBuilder
{
public:
    // Members are initialised in declaration order: st, then face (the whole panel finish), then g
    // drawing into face. g must come after face. The faceplate is registered first with no picture
    // of its own.
    explicit SkinBuilder (const Style& s) : st (s), face (makePanel (s, kWidth, kHeight)), g (face)
    {
        // Pictures drawn onto the face, such as the parts of engraved art, use high-quality
        // resampling.
        g.setImageResamplingQuality (Graphics::highResamplingQuality);
        elements.push_back ({ "faceplate", { 0, 0, kWidth, kHeight }, 0, 0, "faceplate", {}, {} });
    }

    // Held by reference, so the Style must outlive the builder. In writeSkin it is the caller's
    // argument.
    const Style& st;
    Image face;
    // Every fixed drawing call goes through this Graphics. Because of that, what is already on the
    // face when toggle() copies a region ends up in the switch picture.
    Graphics g;
    std::vector<Element> elements;

    // A single pivot value is used for both axes. The default of 0 means "no pivot" in the JSON.
    void add (const String& name, Rectangle<int> r, const String& type, const String& parameter, Image picture, float pivot = 0)
    {
        elements.push_back ({ name, r, pivot, pivot, type, parameter, std::move (picture) });
    }
    // A float rectangle is rounded outward to whole pixels. The click area carries no picture, so
    // no PNG is written for it.
    void clickArea (const String& name, Rectangle<float> r, const String& parameter = {})
    {
        add (name, r.getSmallestIntegerContainer(), "button", parameter, {});
    }

    //==========================================================================
    // Legends
    void text (const String& t, Rectangle<float> r, float size, int weight = 600, Justification j = Justification::centred,
               std::optional<Colour> paint = {})
    {
        // When no paint is given, the engraving uses the style's legend colour.
        engraveText (g, st, t, interFont (size, weight), r, j, paint.value_or (st.legend));
    }
    // Centres the legend in a box 260 px wide and 1.3 font heights tall. For example, size 22
    // gives a 260 × 28.6 box around the point.
    void textAt (const String& t, Point<float> centre, float size, int weight = 600)
    {
        text (t, Rectangle<float> (260, size * 1.3f).withCentre (centre), size, weight);
    }

    // Draws one module's sub-panel, inset 8 px from its grid cell so neighbouring panels show a
    // gap. The bold title sits at the top left, 20 px in and 10 px down.
    void panel (Rectangle<float> cell, const String& title, float titleSize = 27)
    {
        // This 8 px inset is the same one buildUnit's inner lambda applies. That way, control
        // offsets measured from inner(cell) line up with the drawn panel.
        const auto p = cell.reduced (8);
        drawSectionPanel (g, st, p);
        text (title, { p.getX() + 20, p.getY() + 10, p.getWidth() - 40, 36 }, titleSize, 700, Justification::centredLeft, st.title);
    }

    //==========================================================================
    void knob (const String& parameter, Point<float> c, float radius, const String& legend, bool large = false, float legendOffset = -1)
    {
        // The knob table gives the pointer angles and the picture's rest angle. The parameter must
        // also be in kKnobRanges, because std::map::at throws for a missing key.
        const auto* spec = gui::findKnobSpec (parameter);
        jassert (spec != nullptr);
        const auto range = kKnobRanges.at (parameter);
        // A range that starts below zero shows plus signs on its positive numbers.
        const auto signedRange = range.min < 0;

        // The knob's shadow first: the scale stays legible where it falls.
        drawKnobSeat (g, st, c, radius);

        // Scale: eleven marks at p = 0, 0.1 ... 1 (and the twentieths on the
        // large knobs), numbers at the ends and the middle.
        const auto inner = radius + 7, outerMinor = radius + 14, outerMajor = radius + 20, numbers = radius + (large ? 36 : 32);
        // Steps through twentieths of the travel. Small knobs skip the odd steps and keep 11
        // marks. Large knobs keep all 21 marks, with majors at 0, 0.25, 0.5, 0.75 and 1.
        for (int i = 0; i <= 20; ++i)
        {
            const auto p = static_cast<double> (i) / 20.0;
            const auto major = i % 10 == 0 || (large && i % 5 == 0);
            if (i % 2 == 1 && ! large)
                continue;
            // The angle comes from the same knob-table function as the pointer, so a mark sits
            // exactly where the pointer points at that value.
            const auto a = juce::degreesToRadians (gui::pointerAngleFor (*spec, p));
            // 0° points straight up and angles grow clockwise, because screen y grows downward.
            // For example, 90° gives (1, 0), pointing right.
            const auto dir = Point<float> (std::sin (a), -std::cos (a));
            juce::Path tick;
            tick.startNewSubPath (c + dir * inner);
            // Majors reach outerMajor and even minors reach outerMinor. The odd twentieths, which
            // only large knobs draw, are short: they end at inner + 5.
            tick.lineTo (c + dir * (major ? outerMajor : (i % 2 == 1 ? inner + 5 : outerMinor)));
            engraveLine (g, st, tick, major ? 3.0f : 2.0f, st.legend);
            const auto labelled = i % 10 == 0;
            if (labelled)
            {
                // Linear position inside the range. At p = 0.5, the range 1..500 gives 250.5,
                // which scaleNumber prints as "250".
                const auto v = range.min + static_cast<float> (p) * (range.max - range.min);
                const auto label = scaleNumber (v, signedRange);
                // Numbers appear only at p = 0, 0.5 and 1. Each is centred in a 70 × 26 box placed
                // 6 px beyond the number radius.
                text (label, Rectangle<float> (70, 26).withCentre (c + dir * (numbers + 6.0f)), 21, 600);
            }
        }
        // The picture is the knob's diameter plus 2 px, rounded up. Radius 40 gives 82 and radius
        // 56 gives 114.
        const auto size = static_cast<int> (std::ceil (radius * 2 + 2));
        // The knob is drawn with its pointer at the table's image angle. The editor rotates the
        // picture from there.
        const auto picture = renderKnob (st, size, spec->imageAngle, large);
        // The picture is centred on the rounded knob centre, with a pivot of 0.5 so it turns about
        // its middle.
        add (parameter + "-knob", Rectangle<int> (size, size).withCentre (c.roundToInt()), "knob", parameter, picture, 0.5f);
        // A legendOffset of zero or less (the default is -1) puts the legend radius + 56 below the
        // centre.
        if (legend.isNotEmpty())
            textAt (legend, c.translated (0, legendOffset > 0 ? legendOffset : radius + 56), 22, 600);
    }

    // A rotary model switch: labels at the positions the editor turns it to,
    // each label also a click area.
    void selector (const String& element, const String& parameter, Point<float> c, float radius, const std::vector<float>& angles,
                   const juce::StringArray& labels, const juce::StringArray& clickNames)
    {
        // labels and clickNames are read with the same index as angles. StringArray's operator[]
        // returns an empty string for a missing index, so short lists give empty labels and empty
        // click names.
        for (size_t i = 0; i < angles.size(); ++i)
        {
            const auto a = juce::degreesToRadians (angles[i]);
            const auto dir = Point<float> (std::sin (a), -std::cos (a));
            juce::Path tick;
            // Each position gets a 10 px engraved tick, from radius + 5 to radius + 15.
            tick.startNewSubPath (c + dir * (radius + 5));
            tick.lineTo (c + dir * (radius + 15));
            engraveLine (g, st, tick, 3.0f, st.legend);

            const auto label = labels[static_cast<int> (i)];
            const auto font = interFont (21, 700);
            // The label box is as wide as the text plus 6 px, at the same font the label is drawn
            // with.
            const auto w = font.getStringWidthFloat (label) + 6;
            // The label anchor sits 26 px beyond the radius, in the direction of the position.
            auto anchor = c + dir * (radius + 26);
            Rectangle<float> r (w, 26);
            // Near-vertical directions (|x| < 0.3) centre the label on the anchor. Right-hand
            // labels start 4 px inside the anchor, and left-hand labels end 4 px inside it. All
            // labels shift 6 px along dir.y. At 45°, for example, the box starts at anchor.x − 4
            // and its top is about 17 px above the anchor.
            if (std::abs (dir.x) < 0.3f)
                r = r.withCentre (anchor.translated (0, dir.y * 6));
            else if (dir.x > 0)
                r = r.withPosition (anchor.x - 4, anchor.y - 13 + dir.y * 6);
            else
                r = r.withPosition (anchor.x - w + 4, anchor.y - 13 + dir.y * 6);
            text (label, r, 21, 700);
            // Each label's box, grown by 4 px sideways and 3 px vertically, becomes a click area
            // that sets the selector's parameter.
            clickArea (clickNames[static_cast<int> (i)], r.expanded (4, 3), parameter);
        }
        // The seat is drawn after the labels, but at 0.62 of the radius, so it stays inside the
        // tick ring, which starts at radius + 5.
        drawKnobSeat (g, st, c, radius * 0.62f);
        const auto size = static_cast<int> (std::ceil (radius * 2 + 2));
        // Uses the same size rule as knobs, with a 0.5 pivot, so the editor turns the body about
        // its centre.
        add (element, Rectangle<int> (size, size).withCentre (c.roundToInt()), "selector", parameter, renderSelector (st, size), 0.5f);
    }

    //==========================================================================
    // Lamps
    void roundLamp (const String& name, Point<float> c, float lensRadius, Colour glass, const String& parameter = {})
    {
        // The lens is a square of side 2 × lensRadius around the centre.
        const auto lens = Rectangle<float> (lensRadius * 2, lensRadius * 2).withCentre (c);
        // The dark lamp is painted into the face. The lit picture registered below is shown over
        // it.
        drawLampOff (g, st, lens, LampShape::round, glass, {});
        // The element is 3.8 lens radii square, which leaves room around the lens. Radius 10 gives
        // 38 and radius 9 gives 35.
        const auto side = static_cast<int> (std::ceil (lensRadius * 3.8f));
        const auto element = Rectangle<int> (side, side).withCentre (c.roundToInt());
        // Both the element rectangle and the lens are given in canvas coordinates, and
        // renderLampLit receives the two.
        add (name, element, "led", parameter, renderLampLit (st, element, lens, LampShape::round, glass, {}));
    }

    // An illuminated push button: the cap is the lamp.
    void lampButton (const String& name, Rectangle<float> cap, Colour glass, const String& capLabel, const String& parameter,
                     const String& clickName = {})
    {
        // The unlit cap, with its label, is painted into the face.
        drawLampOff (g, st, cap, LampShape::square, glass, capLabel);
        // The element is the cap grown by 6 px on every side and rounded outward to whole pixels.
        const auto element = cap.expanded (6).getSmallestIntegerContainer();
        add (name, element, "led", parameter, renderLampLit (st, element, cap, LampShape::square, glass, capLabel));
        // The optional click area is a separate "button" element with the same bounds and
        // parameter as the lamp.
        if (clickName.isNotEmpty())
            add (clickName, element, "button", parameter, {});
    }

    void toggle (const String& name, Point<float> c, const String& legend, const String& parameter, const String& upLabel = {},
                 const String& downLabel = {})
    {
        // The picture is the panel under the switch with the lever thrown up,
        // so it covers the lever drawn down on the panel without a seam.
        const auto area = Rectangle<int> (48, 84).withCentre (c.roundToInt());
        // Copies the face region before the lever-down switch is painted. Copying afterwards would
        // put the down lever inside the up picture. createCopy detaches the pixels from the face,
        // because getClippedImage shares them.
        auto picture = face.getClippedImage (area).createCopy().convertedToFormat (Image::ARGB);
        {
            // This scope ends the Graphics before the picture is stored.
            Graphics pg (picture);
            // The plate centre is moved into picture coordinates. The 40 × 70 plate sits inside
            // the 48 × 84 area.
            drawToggle (pg, st, Rectangle<float> (40, 70).withCentre (c - area.getPosition().toFloat()), true);
        }
        // The face shows the lever down and the picture shows it up.
        drawToggle (g, st, Rectangle<float> (40, 70).withCentre (c), false);
        // The labels below are painted after the copy, but they fall outside the 48 × 84 area.
        // Side labels start at c.x + 26, while the area ends at c.x + 24. The legend box starts
        // about 44 px below c, while the area ends at 42 px.
        add (name, area, "switch", parameter, picture);
        if (legend.isNotEmpty())
            textAt (legend, c.translated (0, 58), 21, 600);
        if (upLabel.isNotEmpty())
            text (upLabel, { c.x + 26, c.y - 36, 80, 24 }, 20, 700, Justification::centredLeft);
        if (downLabel.isNotEmpty())
            text (downLabel, { c.x + 26, c.y + 12, 80, 24 }, 20, 700, Justification::centredLeft);
    }

    // The button has a 15 px radius and a 44 × 44 click area centred on it. The legend goes either
    // to the right or 38 px below.
    void pushButton (const String& clickName, Point<float> c, const String& legend, const String& parameter, bool legendRight = false)
    {
        drawPushButton (g, st, c, 15);
        clickArea (clickName, Rectangle<float> (44, 44).withCentre (c), parameter);
        if (legendRight)
            text (legend, { c.x + 26, c.y - 13, 110, 26 }, 21, 600, Justification::centredLeft);
        else
            textAt (legend, c.translated (0, 38), 21, 600);
    }

    //==========================================================================
    // A module's header: title at the left, clip lamp and stage switch at the right.
    void stageHeader (const String& stage, Rectangle<float> p, bool labelClip = true)
    {
        // The stage switch is 68 × 34, placed 20 px in from the panel's right edge and 12 px down.
        const auto button = Rectangle<float> (68, 34).withPosition (p.getRight() - 20 - 68, p.getY() + 12);
        // Each stage's names follow one pattern: stage-enable-led and stage-enable-button, both
        // tied to stage-enable.
        lampButton (stage + "-enable-led", button, st.lampEnable, "IN", stage + "-enable", stage + "-enable-button");
        // The clip lamp sits 26 px left of the switch, level with its centre.
        clipLamp (stage, { button.getX() - 26, button.getCentreY() }, labelClip);
    }
    void clipLamp (const String& stage, Point<float> c, bool label = true)
    {
        // Clip lamps are red with a 10 px lens and have no parameter.
        roundLamp (stage + "-clip-led", c, 10, st.lampRed);
        if (label)
            text ("CLIP", { c.x - 78, c.y - 13, 58, 26 }, 20, 700, Justification::centredRight);
    }

    // Draws six pairs of gain-reduction lamps, L at x and R at x + 38, with row centres 48 px
    // apart from y + 30 to y + 270. Each row's number is engraved to its right.
    void reductionLadder (const String& stage, float x, float y)
    {
        text ("GR", { x - 24, y - 40, 90, 26 }, 20, 700);
        text ("L", { x - 20, y - 14, 40, 24 }, 20, 700);
        text ("R", { x + 18, y - 14, 40, 24 }, 20, 700);
        for (int n = 1; n <= 6; ++n)
        {
            const auto cy = y + 30 + static_cast<float> (n - 1) * 48;
            roundLamp (stage + "-" + String (n) + "-led-L", { x, cy }, 9, st.lampAmber);
            roundLamp (stage + "-" + String (n) + "-led-R", { x + 38, cy }, 9, st.lampAmber);
            text (String (n), { x + 56, cy - 12, 30, 24 }, 20, 600);
        }
    }

    // Draws two rows (L, then R, 34 px lower) of six lamps, 48 px apart, for 24, 18, 12, 6, 3 and
    // 0. Names follow prefix-side-threshold-led, for example prefix-L-24-led.
    void levelLadder (const String& prefix, float x, float y)
    {
        const int thresholds[] { 24, 18, 12, 6, 3, 0 };
        for (int row = 0; row < 2; ++row)
        {
            const auto side = row == 0 ? "L" : "R";
            const auto cy = y + static_cast<float> (row) * 34;
            text (side, { x - 52, cy - 13, 30, 26 }, 20, 700);
            for (int i = 0; i < 6; ++i)
            {
                const auto t = thresholds[i];
                // The lamp colour depends on the threshold: 0 is red, 3 and 6 are yellow, and 12
                // to 24 are green.
                const auto glass = t == 0 ? st.lampRed : t <= 6 ? st.lampYellow : st.lampGreen;
                roundLamp (prefix + "-" + side + "-" + String (t) + "-led", { x + static_cast<float> (i) * 48, cy }, 10, glass);
            }
        }
        // Labels sit 64 px under the first row. The thresholds are negated and passed as unsigned,
        // so 24 prints as scaleNumber's negative prefix plus "24", and 0 prints as "0".
        for (int i = 0; i < 6; ++i)
            text (scaleNumber (static_cast<float> (-thresholds[i]), false), Rectangle<float> (50, 24).withCentre ({ x + static_cast<float> (i) * 48, y + 64 }),
                  20, 600);
    }

    void meter (const String& prefix, Rectangle<float> window, const String& caption)
    {
        MeterGeometry m;
        m.window = window;
        // The needle pivot is at the window's horizontal centre, 8 px above its bottom.
        m.pivot = { window.getCentreX(), window.getBottom() - 8 };
        // The swing angles depend on the style name, so the two skins can differ. The needle
        // lengths (50 and 178) replace MeterGeometry's defaults.
        const auto vu = gui::vuAnglesFor (st.name);
        m.minAngle = vu.minAngle;
        m.maxAngle = vu.maxAngle;
        m.needleStart = 50;
        m.needleEnd = 178;
        drawMeter (g, st, m, caption);

        // The editor turns the needle about its rectangle's centre + (25, 7).
        const int w = 60, h = 380;
        // With w = 60 and h = 380, this point is (55, 197).
        const Point<float> pivotInPicture (w * 0.5f + 25, h * 0.5f + 7);
        // Subtracting that point from the meter pivot places the picture so its pivot lands on the
        // meter's pivot. The element gets no pivot fields.
        const auto origin = (m.pivot - pivotInPicture).roundToInt();
        add (prefix + "-vuneedle-meter", { origin.x, origin.y, w, h }, "needle", {},
             renderNeedle (st, w, h, pivotInPicture, m.needleStart, m.needleEnd));

        // The cover is 120 × 58, with the pivot 60 px from its left and 50 px from its top,
        // matching the (60, 50) given to renderNeedleCover.
        const auto cover = Rectangle<int> (120, 58).withPosition (juce::roundToInt (m.pivot.x) - 60, juce::roundToInt (m.pivot.y) - 50);
        add (prefix + "-vuneedlecover-visualfix", cover, "cover", {}, renderNeedleCover (st, 120, 58, { 60, 50 }, 46));
    }

    // Paints the empty window into the face and registers twelve pictures, four models by three
    // heats. All twelve share the window's bounds and the prefix-model parameter.
    void transformer (const String& prefix, Rectangle<float> window)
    {
        drawTransformerWindow (g, st, window);
        const char* models[] { "m1166", "c9049", "k1166", "l1544" };
        const char* heats[] { "cold", "warm", "hot" };
        for (int m = 0; m < 4; ++m)
            for (int h = 0; h < 3; ++h)
                add (prefix + "-" + models[m] + "-" + heats[h] + "-visual", window.getSmallestIntegerContainer(), "visual", prefix + "-model",
                     renderTransformer (st, juce::roundToInt (window.getWidth()), juce::roundToInt (window.getHeight()), m,
                                        static_cast<Heat> (h)));
    }
};

//==============================================================================
// The unit, left to right: input, the processing modules in two rows, output;
// a system strip along the bottom.
void buildUnit (SkinBuilder& b)
{
    // This is the builder's style, so every part of the unit uses one palette.
    const auto& st = b.st;

    // Rack ears with handles and screws.
    b.g.setColour (Colours::black.withAlpha (0.18f));
    // Thin dark lines at x = 121 and x = 2653 separate the rack ears from the modules.
    b.g.fillRect (Rectangle<float> (121, 0, 2, kHeight));
    b.g.fillRect (Rectangle<float> (2653, 0, 2, kHeight));
    // Each ear gets a screw 150 px from the top and another 150 px from the bottom (1222 = 1372 −
    // 150), with different slot angles.
    for (auto x : { 59.0f, 2717.0f })
    {
        drawScrew (b.g, st, { x, 150 }, 15, 20);
        drawScrew (b.g, st, { x, 1222 }, 15, 65);
    }
    drawHandle (b.g, st, { 34, 250, 50, 872 });
    drawHandle (b.g, st, { 2692, 250, 50, 872 });
    // This click area is slightly larger than the right handle: x 2680 to 2754, compared with the
    // handle's 2692 to 2742.
    b.clickArea ("output-handle-bonus-skin-click-area", { 2680, 240, 74, 892 });

    // Section panels first, so every control sits on top of its panel.
    const Rectangle<float> input (130, 112, 400, 700), inputTx (130, 812, 400, 476);
    const Rectangle<float> output (2246, 112, 400, 700), outputTx (2246, 812, 400, 476);
    // Top row widths: 290 + 560 + 560 + 306, filling x 530 to 2246.
    const Rectangle<float> filter (530, 112, 290, 588), sub (820, 112, 560, 588), hf (1380, 112, 560, 588), width (1940, 112, 306, 588);
    // Bottom row widths: 500 + 560 + 656, also filling x 530 to 2246.
    const Rectangle<float> clip (530, 700, 500, 588), comp (1030, 700, 560, 588), eq (1590, 700, 656, 588);
    b.panel (input, "INPUT");
    b.panel (inputTx, "INPUT TRANSFORMER", 23);
    b.panel (output, "OUTPUT");
    b.panel (outputTx, "OUTPUT TRANSFORMER", 23);
    b.panel (filter, "FILTER");
    b.panel (sub, "LOW BAND COMP");
    b.panel (hf, "HIGH BAND COMP");
    b.panel (width, "WIDTH");
    b.panel (clip, "HF SOFT CLIP");
    b.panel (comp, "COMPRESSOR");
    b.panel (eq, "EQUALISER");

    // The same 8 px inset that panel() draws, so offsets below are measured from each panel's own
    // edge.
    const auto inner = [] (Rectangle<float> cell) { return cell.reduced (8); };

    // Input and output: meter, level ladders, gain.
    for (auto side : { 0, 1 })
    {
        // Input and output share a meter window (340 × 220), a level ladder, and a clip lamp 30 px
        // in from the top-right corner.
        const auto p = inner (side == 0 ? input : output);
        const String prefix = side == 0 ? "input" : "output";
        b.meter (prefix, { p.getX() + 22, p.getY() + 80, 340, 220 }, side == 0 ? "INPUT LEVEL" : "OUTPUT LEVEL");
        b.levelLadder (prefix, p.getX() + 82, p.getY() + 342);
        b.clipLamp (prefix, { p.getRight() - 30, p.getY() + 29 });
    }
    {
        const auto p = inner (input);
        // The switch sits 150 px in from the right edge, so it clears the clip lamp already placed
        // 30 px from that edge.
        const auto button = Rectangle<float> (68, 34).withPosition (p.getRight() - 150 - 68, p.getY() + 12);
        b.lampButton ("input-enable-led", button, st.lampEnable, "ON", "input-enable", "input-enable-button");
        // A three-position selector at −50°, 0° and 50°.
        b.selector ("input-circuit-selector", "input-circuit-selector", { p.getX() + 75, p.getY() + 535 }, 34, { -50, 0, 50 },
                    { "SLL", "NEVY", "AMOK" }, { "input-circuit-sll-click-area", "input-circuit-nevy-click-area", "input-circuit-amok-click-area" });
        b.textAt ("CIRCUIT", { p.getX() + 75, p.getY() + 598 }, 22);
        b.knob ("input-gain", { p.getX() + 268, p.getY() + 535 }, 56, "GAIN", true, 112);
        const char* rails[] { "A", "B", "C" };
        // All three buttons set input-truerail and get no separate click areas.
        for (int i = 0; i < 3; ++i)
            b.lampButton (String ("input-truerail-") + rails[i] + "-button", { p.getX() + 22 + 52.0f * static_cast<float> (i), p.getY() + 620, 42, 34 },
                          st.lampChoice, rails[i], "input-truerail");
        b.text ("TRUERAIL", { p.getX() + 10, p.getY() + 662, 170, 26 }, 21, 700);
    }
    {
        const auto p = inner (output);
        b.knob ("output-gain", { p.getX() + 110, p.getY() + 535 }, 56, "GAIN", true, 112);
        b.knob ("output-parallel-mix", { p.getX() + 300, p.getY() + 500 }, 40, "MIX", false, 88);
        // The auto-gain cap doubles as its own click area.
        b.lampButton ("output-autogain-led", { p.getX() + 250, p.getY() + 624, 100, 34 }, st.lampChoice, "AUTO", "output-autogain",
                      "output-autogain-click-area");
        b.text ("AUTO GAIN", { p.getX() + 220, p.getY() + 662, 160, 26 }, 21, 700);
    }

    // The two transformers: window, model buttons, drive, stage switch, clip.
    for (auto side : { 0, 1 })
    {
        const auto p = inner (side == 0 ? inputTx : outputTx);
        const String prefix = side == 0 ? "inputtransformer" : "outputtransformer";
        // The transformer switch is 50 px down, not stageHeader's 12, but it uses the same naming
        // pattern.
        const auto button = Rectangle<float> (68, 34).withPosition (p.getRight() - 20 - 68, p.getY() + 50);
        b.lampButton (prefix + "-enable-led", button, st.lampEnable, "IN", prefix + "-enable", prefix + "-enable-button");
        b.clipLamp (prefix, { button.getX() - 26, button.getCentreY() });
        const auto window = Rectangle<float> (p.getX() + 24, p.getY() + 100, 184, 220);
        b.transformer (prefix, window);
        b.text ("COLD  WARM  HOT", { window.getX() - 10, window.getBottom() + 18, window.getWidth() + 20, 26 }, 20, 600);
        const char* models[] { "m1166", "c9049", "k1166", "l1544" };
        const char* labels[] { "M1166", "C9049", "K1166", "L1544" };
        // The four model buttons, 124 × 38 and 46 px apart, all set prefix-model. They get no
        // click areas.
        for (int i = 0; i < 4; ++i)
            b.lampButton (prefix + "-" + models[i] + "-button", { p.getX() + 236, p.getY() + 96 + 46.0f * static_cast<float> (i), 124, 38 },
                          st.lampChoice, labels[i], prefix + "-model");
        // A small drive knob with its legend 74 px below the centre.
        b.knob (prefix + "-drive", { p.getX() + 298, p.getY() + 370 }, 38, "DRIVE", false, 74);
    }

    // Filter.
    {
        const auto p = inner (filter);
        // In this narrow panel the clip lamp is drawn without its word.
        b.stageHeader ("filter", p, false);
        b.knob ("filter-highcut", { p.getX() + 80, p.getY() + 140 }, 40, "HIGH CUT");
        b.knob ("filter-lowcut", { p.getX() + 80, p.getY() + 335 }, 40, "LOW CUT");
        b.toggle ("filter-sharp-button", { p.getX() + 222, p.getY() + 130 }, "SHARP", "filter-sharp");
        b.toggle ("filter-pretx-button", { p.getX() + 222, p.getY() + 320 }, "PRE TX", "filter-pretx");
        // Four positions on the diagonals, clockwise from the upper right.
        b.selector ("filter-model-selector", "filter-model", { p.getX() + 132, p.getY() + 510 }, 32, { -45, 45, 135, -135 },
                    { "PULTEY", "MANEY", "SLLAMOK", "NEVY" },
                    { "filter-model-pultey-click-area", "filter-model-maney-click-area", "filter-model-sllamok-click-area",
                      "filter-model-nevy-click-area" });
    }

    // The band compressors and the main compressor share one arrangement.
    struct Dynamics
    {
        // stage is the parameter prefix and cell the grid rectangle. angles, labels and choices
        // run in parallel: choices[i] names the click area for labels[i] at angles[i].
        String stage;
        Rectangle<float> cell;
        std::vector<float> angles;
        juce::StringArray labels, choices;
    };
    // Each compressor lists the same four models, but places them at different angles around its
    // dial.
    const Dynamics dynamics[] {
        { "subcomp", sub, { -45, 45, 135, -135 }, { "SLL", "NEVY", "AMOK", "MANEY" }, { "sll", "nevy", "amok", "maney" } },
        { "hfcomp", hf, { 45, 135, -135, -45 }, { "NEVY", "AMOK", "MANEY", "SLL" }, { "nevy", "amok", "maney", "sll" } },
        { "compressor", comp, { -135, -45, 45, 135 }, { "MANEY", "SLL", "NEVY", "AMOK" }, { "maney", "sll", "nevy", "amok" } },
    };
    for (const auto& d : dynamics)
    {
        const auto p = inner (d.cell);
        b.stageHeader (d.stage, p);
        // Each pair is a parameter suffix and its legend. The first three knobs go in a row at y +
        // 140 and the last three at y + 335, 130 px apart.
        const String ids[][2] { { "threshold", "THRESHOLD" }, { "attack", "ATTACK" }, { "release", "RELEASE" },
                                { "xover", "XOVER" },         { "makeup", "MAKEUP" }, { "parallel", "PARALLEL" } };
        for (int i = 0; i < 6; ++i)
            b.knob (d.stage + "-" + ids[i][0], { p.getX() + 72 + 130.0f * static_cast<float> (i % 3), p.getY() + (i < 3 ? 140.0f : 335.0f) }, 40,
                    ids[i][1]);
        b.reductionLadder (d.stage, p.getX() + 448, p.getY() + 96);
        juce::StringArray clicks;
        for (const auto& c : d.choices)
            clicks.add (d.stage + "-model-" + c + "-click-area");
        b.selector (d.stage + "-model-selector", d.stage + "-model", { p.getX() + 132, p.getY() + 510 }, 33, d.angles, d.labels, clicks);
        b.toggle (d.stage + "-soft-button", { p.getX() + 290, p.getY() + 498 }, "SOFT", d.stage + "-soft");
        // Only the band stages get a post-comp switch.
        if (d.stage != "compressor")
            b.toggle (d.stage + "-postcomp-button", { p.getX() + 392, p.getY() + 498 }, "POST COMP", d.stage + "-postcomp");
        b.pushButton (d.stage + "-link-button", { p.getX() + 490, p.getY() + 492 }, "LINK", d.stage + "-link");
    }
    // HF soft clip: four knobs, the Tube / DPX switch.
    {
        const auto p = inner (clip);
        b.stageHeader ("hfsoftclip", p);
        // Four knobs in a 2 × 2 grid, 140 px apart.
        const String ids[][2] { { "threshold", "THRESHOLD" }, { "xover", "XOVER" }, { "makeup", "MAKEUP" }, { "parallel", "PARALLEL" } };
        for (int i = 0; i < 4; ++i)
            b.knob ("hfsoftclip-" + ids[i][0], { p.getX() + 80 + 140.0f * static_cast<float> (i % 2), p.getY() + (i < 2 ? 140.0f : 335.0f) }, 40,
                    ids[i][1]);
        b.reductionLadder ("hfsoftclip", p.getX() + 330, p.getY() + 96);
        // The model switch labels its up position DPX and its down position TUBE.
        b.toggle ("hfsoftclip-model-switch", { p.getX() + 60, p.getY() + 498 }, "MODEL", "hfsoftclip-model", "DPX", "TUBE");
        b.toggle ("hfsoftclip-soft-button", { p.getX() + 200, p.getY() + 498 }, "SOFT", "hfsoftclip-soft");
        b.toggle ("hfsoftclip-postcomp-button", { p.getX() + 300, p.getY() + 498 }, "POST COMP", "hfsoftclip-postcomp");
        b.pushButton ("hfsoftclip-link-button", { p.getX() + 410, p.getY() + 492 }, "LINK", "hfsoftclip-link");
    }

    // Equaliser: three bands, frequency over gain.
    {
        const auto p = inner (eq);
        b.stageHeader ("eq", p);
        // Each band pairs its parameter id with its legend word, so "hi" is shown as "HIGH".
        const String bands[][2] { { "low", "LOW" }, { "mid", "MID" }, { "hi", "HIGH" } };
        for (int i = 0; i < 3; ++i)
        {
            const auto x = p.getX() + 100 + 200.0f * static_cast<float> (i);
            b.knob ("eq-" + bands[i][0] + "-freq", { x, p.getY() + 140 }, 40, bands[i][1] + " FREQ");
            b.knob ("eq-" + bands[i][0] + "-gain", { x, p.getY() + 335 }, 40, bands[i][1] + " GAIN");
        }
        b.selector ("eq-model-selector", "eq-model", { p.getX() + 140, p.getY() + 510 }, 33, { 45, 135, -135, -45 },
                    { "MANEY", "SLLAMOK", "NEVY", "PULTEY" },
                    { "eq-model-maney-click-area", "eq-model-sllamok-click-area", "eq-model-nevy-click-area", "eq-model-pultey-click-area" });
        b.toggle ("eq-sharp-button", { p.getX() + 360, p.getY() + 498 }, "SHARP", "eq-sharp");
        b.toggle ("eq-precomp-button", { p.getX() + 490, p.getY() + 498 }, "PRE COMP", "eq-precomp");
    }

    // Width: two knobs over the mono-sum corner, the correlation row below.
    {
        const auto p = inner (width);
        b.stageHeader ("width", p);
        b.knob ("width-width", { p.getX() + 76, p.getY() + 140 }, 40, "WIDTH");
        b.knob ("width-space", { p.getX() + 214, p.getY() + 140 }, 40, "SPACE");
        b.knob ("width-monosum", { p.getX() + 145, p.getY() + 335 }, 40, "MONO SUM");
        b.text ("CORRELATION", { p.getX(), p.getY() + 458, p.getWidth(), 26 }, 21, 700);
        // Nine lamps, 30 px apart. The scale labels sit under the first (x + 25), fifth (x + 145)
        // and ninth (x + 265).
        const char* leds[] { "width-180-led", "width-157half-led", "width-135-led", "width-112half-led", "width-90-led",
                             "width-67half-led", "width-45-led", "width-22-5-led", "width-0-led" };
        for (int i = 0; i < 9; ++i)
            b.roundLamp (leds[i], { p.getX() + 25 + 30.0f * static_cast<float> (i), p.getY() + 505 }, 9, st.lampCorrelation);
        // The same escaped UTF-8 sequence that scaleNumber puts before negative numbers.
        const auto minus = String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
        b.textAt (minus + "1", { p.getX() + 25, p.getY() + 538 }, 20);
        b.textAt ("0", { p.getX() + 145, p.getY() + 538 }, 20);
        b.textAt ("+1", { p.getX() + 265, p.getY() + 538 }, 20);
    }

    // System strip: maker's mark, oversampling, window size, noise, guide.
    {
        // The strip's baseline is 42 px above the canvas bottom.
        const auto y = 1330.0f;
        b.text ("VELMAR", { 150, y - 28, 260, 56 }, 48, 700, Justification::centredLeft, st.title);
        b.text ("STEREO MASTER BUS PROCESSOR", { 410, y - 13, 360, 26 }, 21, 600, Justification::centredLeft);
        b.text ("OVERSAMPLING", { 760, y - 13, 170, 26 }, 21, 700, Justification::centredRight);
        const char* os[] { "2x", "4x", "8x", "16x" };
        for (int i = 0; i < 4; ++i)
        {
            const auto x = 960 + 86.0f * static_cast<float> (i);
            // All four lamps share one parameter, and the lamp name carries the factor. The
            // caption swaps "x" for the escaped UTF-8 sequence.
            b.roundLamp (String ("output-oversampling-") + os[i] + "-led", { x, y }, 10, st.lampChoice, "output-oversampling");
            b.text (String (os[i]).replace ("x", juce::CharPointer_UTF8 ("\xc3\x97")), { x + 16, y - 13, 50, 26 }, 21, 600,
                    Justification::centredLeft);
        }
        b.text ("SIZE", { 1300, y - 13, 80, 26 }, 21, 700, Justification::centredRight);
        const char* sizes[] { "1x", "2x", "3x", "4x" };
        for (int i = 0; i < 4; ++i)
        {
            const auto x = 1410 + 80.0f * static_cast<float> (i);
            b.roundLamp (String ("output-gui-size-") + sizes[i] + "-led", { x, y }, 10, st.lampChoice, "output-gui-size");
            b.text (String (sizes[i]).replace ("x", juce::CharPointer_UTF8 ("\xc3\x97")), { x + 16, y - 13, 50, 26 }, 21, 600,
                    Justification::centredLeft);
        }
        b.pushButton ("output-noise-enabled-button", { 1780, y }, "NOISE", "output-noise-enabled", true);
        // This button has no parameter, so its JSON entry has no parameter key.
        b.pushButton ("output-guide-click-area", { 1940, y }, "GUIDE", {}, true);
        b.text ("CORVANE AUDIO", { 2240, y - 13, 400, 26 }, 21, 700, Justification::centredRight);
    }
}

//==============================================================================
bool writePng (const Image& image, const juce::File& file)
{
    // The file is deleted first because FileOutputStream writes at the end of an existing file.
    // Without this, the PNG would be appended to the old one.
    file.deleteFile();
    juce::FileOutputStream out (file);
    // Returns false if the stream could not open or the PNG could not be written.
    return out.openedOk() && juce::PNGImageFormat().writeImageToStream (image, out);
}

// Builds the whole unit, gives the faceplate and switch pictures a final finish, then empties the
// folder. It writes each picture as a PNG and the layout as JSON, and returns false at the first
// failure.
bool writeSkin (const Style& st, const juce::File& folder)
{
    SkinBuilder b (st);
    buildUnit (b);

    // The finish is applied after everything is drawn, so all parts painted into the face share
    // it.
    applyPhotoFinish (st, b.face, {}, kWidth, kHeight);
    // Switch pictures were cut from the face before the finish, so they get the same pass at their
    // canvas offset to blend with the finished panel. No other picture gets this pass.
    for (auto& e : b.elements)
        if (e.type == "switch")
            applyPhotoFinish (st, e.picture, e.bounds.getPosition(), kWidth, kHeight);

    // Start clean: pictures of elements that no longer exist must not linger.
    folder.deleteRecursively();
    // Returns false if the folder could not be recreated.
    if (! folder.createDirectory())
        return false;

    juce::Array<juce::var> list;
    for (const auto& e : b.elements)
    {
        // For example, the input gain knob in a style named S becomes "S-input-gain-knob".
        const auto raw = st.name + "-" + e.name;
        auto* o = new juce::DynamicObject();
        o->setProperty ("name", raw);
        o->setProperty ("x", e.bounds.getX());
        o->setProperty ("y", e.bounds.getY());
        o->setProperty ("width", e.bounds.getWidth());
        o->setProperty ("height", e.bounds.getHeight());
        // The pivot is written only for elements that have one.
        if (e.pivotX != 0 || e.pivotY != 0)
        {
            o->setProperty ("pivotX", e.pivotX);
            o->setProperty ("pivotY", e.pivotY);
        }
        o->setProperty ("type", e.type);
        if (e.parameter.isNotEmpty())
            o->setProperty ("parameter", e.parameter);
        // The var takes a reference-counted hold on the DynamicObject created above.
        list.add (juce::var (o));

        // The faceplate element has no picture of its own, so the finished face is written in its
        // place.
        const auto& picture = e.name == "faceplate" ? b.face : e.picture;
        // The file name is the element name plus "_1.png". Click areas have no valid picture and
        // write nothing. The first failed write aborts the whole skin.
        if (picture.isValid() && ! writePng (picture, folder.getChildFile (raw + "_1.png")))
            return false;
    }

    auto* root = new juce::DynamicObject();
    root->setProperty ("skin", st.name);
    auto* canvas = new juce::DynamicObject();
    canvas->setProperty ("width", kWidth);
    canvas->setProperty ("height", kHeight);
    root->setProperty ("canvas", juce::var (canvas));
    root->setProperty ("elements", list);
    // The document holds the skin name, the canvas size and the element list, followed by a
    // trailing newline. The result is replaceWithText's success.
    return folder.getChildFile ("gui_layout.json").replaceWithText (juce::JSON::toString (juce::var (root)) + "\n");
}

} // namespace
} // namespace velmar::skins

int main (int argc, char** argv)
{
    // Sets up JUCE's GUI subsystems, which fonts and images need, for the whole run.
    juce::ScopedJuceInitialiser_GUI juce;
    // Checked before the two-argument folder case, so "--parts" is never taken as a folder name.
    if (argc == 2 && juce::String (argv[1]) == "--parts")
    {
        // A sheet of parts at four times their size, for looking at while tuning.
        using namespace velmar::skins;
        using velmar::skins::Image;
        // An 800 px column for each style, each filled with that style's panel colour.
        Image sheet (Image::RGB, 1600, 800, true);
        juce::Graphics g (sheet);
        int column = 0;
        for (const auto& style : { nevyStyle(), amokStyle() })
        {
            g.setColour (style.panel);
            g.fillRect (column * 800, 0, 800, 800);
            // Knobs are rendered with the pointer at 0°. The 82 px knob and the 62 px selector are
            // drawn at four times their size. The 114 px knob is drawn into 400 px.
            const auto knob = renderKnob (style, 82, 0, false);
            g.drawImage (knob, { column * 800.0f + 20, 20, 328, 328 });
            const auto big = renderKnob (style, 114, 0, true);
            g.drawImage (big, { column * 800.0f + 380, 20, 400, 400 });
            const auto selector = renderSelector (style, 62);
            g.drawImage (selector, { column * 800.0f + 20, 420, 248, 248 });
            ++column;
        }
        // The sheet is written to the current directory as parts.png, and the program exits.
        writePng (sheet, juce::File::getCurrentWorkingDirectory().getChildFile ("parts.png"));
        return 0;
    }
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: velmar-skingen RESOURCES_FOLDER\n");
        // Exit code 2 means a usage error, and 1 means a missing or unwritable file.
        return 2;
    }
    // The folder is resolved against the current working directory.
    const juce::File resources = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    const auto controls = resources.getChildFile ("configs").getChildFile (velmar::gui::kControlsFileName);
    if (! controls.existsAsFile())
    {
        std::fprintf (stderr, "skins: %s not found\n", controls.getFullPathName().toRawUTF8());
        return 1;
    }
    // The controls file is loaded before any skin is drawn, so knob marks and image angles use its
    // values.
    velmar::gui::applyControlsFile (controls);

    // Draws both styles into skins/<name>, stopping with exit code 1 at the first one that fails.
    for (const auto& style : { velmar::skins::nevyStyle(), velmar::skins::amokStyle() })
    {
        const auto folder = resources.getChildFile ("skins").getChildFile (style.name);
        if (! velmar::skins::writeSkin (style, folder))
        {
            std::fprintf (stderr, "skins: could not write %s\n", folder.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("skins: wrote %s\n", folder.getFullPathName().toRawUTF8());
    }
    return 0;
}
