// The two skins Velmar ships: every element the editor recognises is there,
// every drawn element has a picture of its rectangle's shape, and a composite
// of each skin (faceplate plus every picture in its default state) is written
// beside the test binary for people to look at.
#include "gui/skin/ControlsConfig.h"
#include "gui/skin/KnobTable.h"
#include "gui/skin/SkinLayout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

namespace velmar::gui
{
namespace
{
// Both folders come from the build macros VELMAR_RESOURCES_DIR and VELMAR_COMPOSITE_DIR.
const juce::File kResources { VELMAR_RESOURCES_DIR };
const juce::File kCompositeFolder { VELMAR_COMPOSITE_DIR };

// Each TEST_P below runs once for every name here.
const char* const kSkins[] { "nevy", "amok" };

//==============================================================================
// Every element name the editor recognises, and whether it shows a picture.

// The 38 knobs, each named after its parameter plus "-knob".
const char* const kKnobParameters[] {
    "input-gain", "output-gain", "inputtransformer-drive", "outputtransformer-drive", "filter-highcut", "filter-lowcut",
    "subcomp-threshold", "subcomp-xover", "subcomp-attack", "subcomp-release", "subcomp-makeup", "subcomp-parallel",
    "hfcomp-threshold", "hfcomp-xover", "hfcomp-attack", "hfcomp-release", "hfcomp-makeup", "hfcomp-parallel",
    "hfsoftclip-threshold", "hfsoftclip-xover", "hfsoftclip-makeup", "hfsoftclip-parallel", "compressor-threshold",
    "compressor-xover", "compressor-attack", "compressor-release", "compressor-makeup", "compressor-parallel", "eq-hi-freq",
    "eq-hi-gain", "eq-mid-freq", "eq-mid-gain", "eq-low-freq", "eq-low-gain", "width-width", "width-space", "width-monosum",
    "output-parallel-mix",
};

// Every stage gets a clip lamp, and every stage but output also gets an enable lamp and an enable
// button (see recognisedElements).
const char* const kStages[] { "input",  "inputtransformer", "filter", "subcomp", "hfcomp",           "hfsoftclip",
                              "compressor", "eq",           "width",  "outputtransformer", "output" };
// The stages with gain-reduction ladders, named as in "subcomp-3-led-L".
const char* const kCompressorStages[] { "subcomp", "hfcomp", "hfsoftclip", "compressor" };

// Lamps: stage switches, choices, the level ladders (threshold in the name),
// clip lamps, gain-reduction ladders (step in the name) and correlation.
struct ChoiceLed
{
    // The layout name of the lamp.
    const char* element;
    // The choice parameter the lamp shows.
    const char* parameter;
    // The choice value at which lampBrightness lights the lamp in the unlit composite.
    int index;
};
const ChoiceLed kChoiceLeds[] {
    { "input-truerail-A-button", "input-truerail", 0 },
    { "input-truerail-B-button", "input-truerail", 1 },
    { "input-truerail-C-button", "input-truerail", 2 },
    { "inputtransformer-m1166-button", "inputtransformer-model", 0 },
    { "inputtransformer-c9049-button", "inputtransformer-model", 1 },
    { "inputtransformer-k1166-button", "inputtransformer-model", 2 },
    { "inputtransformer-l1544-button", "inputtransformer-model", 3 },
    { "outputtransformer-m1166-button", "outputtransformer-model", 0 },
    { "outputtransformer-c9049-button", "outputtransformer-model", 1 },
    { "outputtransformer-k1166-button", "outputtransformer-model", 2 },
    { "outputtransformer-l1544-button", "outputtransformer-model", 3 },
    { "output-oversampling-2x-led", "output-oversampling", 0 },
    { "output-oversampling-4x-led", "output-oversampling", 1 },
    { "output-oversampling-8x-led", "output-oversampling", 2 },
    { "output-oversampling-16x-led", "output-oversampling", 3 },
    { "output-gui-size-1x-led", "output-gui-size", 0 },
    { "output-gui-size-2x-led", "output-gui-size", 1 },
    { "output-gui-size-3x-led", "output-gui-size", 2 },
    { "output-gui-size-4x-led", "output-gui-size", 3 },
};
// Level ladder steps, named per side as in "input-L-24-led".
const int kLevelThresholds[] { 24, 18, 12, 6, 3, 0 };
// Gain-reduction steps, one left and one right lamp each per compressor stage.
const int kReductionSteps[] { 1, 2, 3, 4, 5, 6 };
const char* const kCorrelationLeds[] { "width-0-led",       "width-22-5-led", "width-45-led",      "width-67half-led", "width-90-led",
                                       "width-112half-led", "width-135-led",  "width-157half-led", "width-180-led" };

// Pictures shown only while their parameter is at or above 0.5. The parameter is the name minus
// "-button", except for hfsoftclip-model-switch.
const char* const kSwitchPictures[] { "filter-sharp-button",     "filter-pretx-button",        "subcomp-soft-button",
                                      "subcomp-postcomp-button", "hfcomp-soft-button",         "hfcomp-postcomp-button",
                                      "hfsoftclip-soft-button",  "hfsoftclip-postcomp-button", "compressor-soft-button",
                                      "eq-sharp-button",         "eq-precomp-button",          "hfsoftclip-model-switch" };

// A rotating selector and the angle it is turned to for each choice value.
struct Selector
{
    const char* element;
    const char* parameter;
    // Indexed by the parameter's choice value; filter-model's default of 0, for example, turns its
    // selector to -45.
    std::vector<float> angles;
};
const Selector kSelectors[] {
    { "input-circuit-selector", "input-circuit-selector", { -50, 0, 50 } },
    { "filter-model-selector", "filter-model", { -45, 45, 135, -135 } },
    { "subcomp-model-selector", "subcomp-model", { -45, 45, 135, -135 } },
    { "hfcomp-model-selector", "hfcomp-model", { 45, 135, -135, -45 } },
    { "compressor-model-selector", "compressor-model", { -135, -45, 45, 135 } },
    { "eq-model-selector", "eq-model", { 45, 135, -135, -45 } },
};

// Index order matches the transformer model choice values: inputtransformer-model's default of 2
// selects k1166.
const char* const kTransformerModels[] { "m1166", "c9049", "k1166", "l1544" };
// Heats combine with prefix and model into names such as "outputtransformer-l1544-hot-visual".
const char* const kHeats[] { "cold", "warm", "hot" };

// Invisible click areas over the faceplate (no picture of their own).
const char* const kClickAreas[] {
    "output-handle-bonus-skin-click-area", "output-guide-click-area", "output-autogain-click-area", "output-noise-enabled-button",
    "subcomp-link-button", "hfcomp-link-button", "hfsoftclip-link-button", "compressor-link-button",
    "input-circuit-sll-click-area", "input-circuit-nevy-click-area", "input-circuit-amok-click-area",
    "filter-model-pultey-click-area", "filter-model-maney-click-area", "filter-model-sllamok-click-area",
    "filter-model-nevy-click-area", "subcomp-model-sll-click-area", "subcomp-model-nevy-click-area",
    "subcomp-model-amok-click-area", "subcomp-model-maney-click-area", "hfcomp-model-nevy-click-area",
    "hfcomp-model-amok-click-area", "hfcomp-model-maney-click-area", "hfcomp-model-sll-click-area",
    "compressor-model-maney-click-area", "compressor-model-sll-click-area", "compressor-model-nevy-click-area",
    "compressor-model-amok-click-area", "eq-model-maney-click-area", "eq-model-sllamok-click-area", "eq-model-nevy-click-area",
    "eq-model-pultey-click-area",
};

// How the compositor treats an element and what the shape checks require of it. Click areas need
// only a rectangle, and any name not in the map is treated as one.
enum class Role
{
    faceplate,
    knob,
    lamp,
    needle,
    needleCover,
    switchPicture,
    selector,
    transformer,
    clickArea
};

// Builds the full map from every element name the editor recognises to its role, from the tables
// above. std::map operator[] keeps each name once, which the element-count test relies on.
std::map<juce::String, Role> recognisedElements()
{
    std::map<juce::String, Role> names { { "faceplate", Role::faceplate } };
    for (auto* p : kKnobParameters)
        names[juce::String (p) + "-knob"] = Role::knob;
    for (auto* stage : kStages)
    {
        names[juce::String (stage) + "-clip-led"] = Role::lamp;
        if (juce::String (stage) != "output")
        {
            names[juce::String (stage) + "-enable-led"] = Role::lamp;
            // The stage enable buttons have no picture of their own and are checked as click
            // areas.
            names[juce::String (stage) + "-enable-button"] = Role::clickArea;
        }
    }
    names["output-autogain-led"] = Role::lamp;
    for (const auto& c : kChoiceLeds)
        names[c.element] = Role::lamp;
    for (auto* side : { "input-L-", "input-R-", "output-L-", "output-R-" })
        for (auto t : kLevelThresholds)
            names[side + juce::String (t) + "-led"] = Role::lamp;
    for (auto* stage : kCompressorStages)
        for (auto n : kReductionSteps)
            for (auto* side : { "-led-L", "-led-R" })
                names[juce::String (stage) + "-" + juce::String (n) + side] = Role::lamp;
    for (auto* n : kCorrelationLeds)
        names[n] = Role::lamp;
    for (auto* side : { "input-", "output-" })
    {
        names[juce::String (side) + "vuneedle-meter"] = Role::needle;
        names[juce::String (side) + "vuneedlecover-visualfix"] = Role::needleCover;
    }
    for (auto* n : kSwitchPictures)
        names[n] = Role::switchPicture;
    for (const auto& s : kSelectors)
        names[s.element] = Role::selector;
    for (auto* prefix : { "inputtransformer-", "outputtransformer-" })
        for (auto* model : kTransformerModels)
            for (auto* heat : kHeats)
                names[juce::String (prefix) + model + "-" + heat + "-visual"] = Role::transformer;
    for (auto* n : kClickAreas)
        names[n] = Role::clickArea;
    return names;
}

//==============================================================================
// Defaults of the parameters a picture depends on (range for the knobs).

struct Knob
{
    float min, max, def;
};
// Minimum, maximum and default of each knob in parameter units; the composite turns the default
// into a pointer position with normalised.
const std::map<juce::String, Knob> kKnobRanges {
    { "input-gain", { -12, 12, 0 } },          { "output-gain", { -12, 12, 0 } },
    { "inputtransformer-drive", { 0, 200, 110 } }, { "outputtransformer-drive", { 0, 200, 120 } },
    { "filter-highcut", { 16000, 22000, 22000 } }, { "filter-lowcut", { 15, 200, 15 } },
    { "subcomp-threshold", { -18, 6, -7.5f } },    { "subcomp-xover", { 40, 250, 80 } },
    { "subcomp-attack", { 1, 500, 50 } },          { "subcomp-release", { 1, 1000, 20 } },
    { "subcomp-makeup", { -12, 12, 1.2f } },       { "subcomp-parallel", { 0, 100, 90 } },
    { "hfcomp-threshold", { -18, 6, -7.5f } },     { "hfcomp-xover", { 6000, 20000, 6000 } },
    { "hfcomp-attack", { 1, 500, 5 } },            { "hfcomp-release", { 1, 1000, 50 } },
    { "hfcomp-makeup", { -12, 12, 0.5f } },        { "hfcomp-parallel", { 0, 100, 90 } },
    { "hfsoftclip-threshold", { -18, 6, -1.5f } }, { "hfsoftclip-xover", { 6000, 22000, 6000 } },
    { "hfsoftclip-makeup", { -12, 12, 0.2f } },    { "hfsoftclip-parallel", { 0, 100, 80 } },
    { "compressor-threshold", { -18, 6, -8.5f } }, { "compressor-xover", { 20, 400, 120 } },
    { "compressor-attack", { 1, 500, 80 } },       { "compressor-release", { 1, 1000, 30 } },
    { "compressor-makeup", { -12, 12, 0.4f } },    { "compressor-parallel", { 0, 100, 90 } },
    { "eq-hi-freq", { 4000, 18000, 5000 } },       { "eq-hi-gain", { -12, 12, 0.7f } },
    { "eq-mid-freq", { 200, 12000, 3150 } },       { "eq-mid-gain", { -12, 12, -0.2f } },
    { "eq-low-freq", { 20, 400, 100 } },           { "eq-low-gain", { -12, 12, 0.3f } },
    { "width-width", { -100, 100, 10 } },          { "width-space", { -100, 100, 10 } },
    { "width-monosum", { 20, 200, 75 } },          { "output-parallel-mix", { 0, 100, 100 } },
};

// Defaults of the choice and switch parameters that decide which picture or lamp is drawn.
const std::map<juce::String, float> kOtherDefaults {
    { "input-circuit-selector", 0 }, { "input-truerail", 2 },    { "inputtransformer-model", 2 }, { "outputtransformer-model", 3 },
    { "filter-model", 0 },           { "subcomp-model", 0 },     { "hfcomp-model", 1 },           { "compressor-model", 1 },
    { "eq-model", 0 },               { "hfsoftclip-model", 1 },  { "output-oversampling", 0 },    { "output-gui-size", 1 },
    { "output-autogain", 0 },        { "filter-sharp", 0 },      { "filter-pretx", 0 },           { "subcomp-soft", 1 },
    { "subcomp-postcomp", 0 },       { "hfcomp-soft", 1 },       { "hfcomp-postcomp", 0 },        { "hfsoftclip-soft", 1 },
    { "hfsoftclip-postcomp", 0 },    { "compressor-soft", 0 },   { "eq-sharp", 0 },               { "eq-precomp", 0 },
};

// Looks up the knob table first, then the other defaults, and otherwise returns 1. The only names
// left, the stage switches, are on by default.
float defaultOf (const juce::String& id)
{
    if (const auto k = kKnobRanges.find (id); k != kKnobRanges.end())
        return k->second.def;
    if (const auto o = kOtherDefaults.find (id); o != kOtherDefaults.end())
        return o->second;
    return 1.0f; // the stage switches are on
}

//==============================================================================
// Compositing, the way the editor places each kind of picture at scale 1.

float lampBrightness (const juce::String& name, bool everyLampLit)
{
    // The lit composite shows every lamp at full brightness.
    if (everyLampLit)
        return 1.0f;
    // Stage switches default to on, so their enable lamps are lit.
    if (name.endsWith ("-enable-led"))
        return 1.0f;
    // A choice lamp is lit when its index equals the default: input-truerail's default of 2 lights
    // the C button, and output-gui-size's default of 1 lights the 2x lamp.
    for (const auto& c : kChoiceLeds)
        if (name == c.element)
            return static_cast<int> (defaultOf (c.parameter)) == c.index ? 1.0f : 0.0f;
    return 0.0f; // meters at rest, autogain off
}

// A linear position within the range: inputtransformer-drive's default of 110 on 0 to 200 gives
// 0.55.
double normalised (const Knob& k, float v) { return (v - k.min) / (k.max - k.min); }

// A small compositor of our own (bilinear sampling, "over" blending), so the
// composites do not depend on a renderer's resampling choices.
class Canvas
{
public:
    // Opaque RGB canvas with three floats per pixel, filled with the background colour.
    Canvas (int w, int h, juce::Colour background) : width (w), height (h), pixels (static_cast<size_t> (w * h) * 3)
    {
        for (size_t i = 0; i < pixels.size(); i += 3)
        {
            pixels[i] = background.getFloatRed();
            pixels[i + 1] = background.getFloatGreen();
            pixels[i + 2] = background.getFloatBlue();
        }
    }

    // Draws `image` with `transform` (picture pixels to canvas pixels).
    void draw (const juce::Image& image, const juce::AffineTransform& transform, float opacity)
    {
        // Premultiplies once per draw so that bilinear taps of transparent pixels add no colour,
        // and so that "over" becomes one multiply-add per channel.
        const auto source = premultiplied (image);
        const auto iw = image.getWidth(), ih = image.getHeight();
        // Only pixels inside the transformed picture's bounding box, rounded out to whole pixels
        // and clipped to the canvas, are visited.
        const auto area = juce::Rectangle<float> (static_cast<float> (iw), static_cast<float> (ih))
                              .transformedBy (transform)
                              .getSmallestIntegerContainer()
                              .getIntersection ({ width, height });
        const auto inverse = transform.inverted();
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                // The canvas pixel centre is mapped back into the picture, then shifted by 0.5 so
                // that integer source coordinates fall on pixel centres.
                auto sx = static_cast<float> (x) + 0.5f, sy = static_cast<float> (y) + 0.5f;
                inverse.transformPoint (sx, sy);
                float rgba[4];
                if (! sample (source, iw, ih, sx - 0.5f, sy - 0.5f, rgba))
                    continue;
                auto* d = &pixels[static_cast<size_t> (y * width + x) * 3];
                // Premultiplied "over" blending: with alpha 0.5, opacity 1, a premultiplied red of
                // 0.4 and a canvas red of 0.2, the result is 0.4 + 0.2 × 0.5 = 0.5.
                const auto keep = 1.0f - rgba[3] * opacity;
                for (int c = 0; c < 3; ++c)
                    d[c] = rgba[c] * opacity + d[c] * keep;
            }
    }

    void drawStretched (const juce::Image& image, juce::Rectangle<int> r, float opacity)
    {
        // Scales the picture to the rectangle's size, then moves it to the rectangle's corner.
        draw (image, juce::AffineTransform::scale (r.getWidth() / (float) image.getWidth(), r.getHeight() / (float) image.getHeight())
                         .translated (r.getPosition().toFloat()),
              opacity);
    }

    // Area-averaged copy at w × h.
    juce::Image toImage (int w, int h) const
    {
        // A box filter: each output pixel averages the canvas pixels its footprint covers,
        // weighted by overlap area. With fx = 2.5, output column 1 spans 2.5 to 5.0, so canvas
        // column 2 counts half and columns 3 and 4 count fully.
        juce::Image out (juce::Image::RGB, w, h, false);
        juce::Image::BitmapData data (out, juce::Image::BitmapData::writeOnly);
        const auto fx = width / (double) w, fy = height / (double) h;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto x0 = x * fx, x1 = (x + 1) * fx, y0 = y * fy, y1 = (y + 1) * fy;
                double sum[3] {}, weight = 0;
                // The upper bounds are clamped to the canvas so a footprint running past the last
                // row or column reads nothing outside.
                for (auto sy = static_cast<int> (y0); sy < std::min (static_cast<int> (std::ceil (y1)), height); ++sy)
                    for (auto sx = static_cast<int> (x0); sx < std::min (static_cast<int> (std::ceil (x1)), width); ++sx)
                    {
                        const auto wgt = (std::min (x1, sx + 1.0) - std::max (x0, (double) sx)) * (std::min (y1, sy + 1.0) - std::max (y0, (double) sy));
                        const auto* p = &pixels[static_cast<size_t> (sy * width + sx) * 3];
                        for (int c = 0; c < 3; ++c)
                            sum[c] += p[c] * wgt;
                        weight += wgt;
                    }
                data.setPixelColour (x, y, juce::Colour::fromFloatRGBA ((float) (sum[0] / weight), (float) (sum[1] / weight),
                                                                        (float) (sum[2] / weight), 1.0f));
            }
        return out;
    }

private:
    // Converts the picture to RGBA floats with colour multiplied by alpha, the layout sample
    // reads.
    static std::vector<float> premultiplied (const juce::Image& image)
    {
        std::vector<float> out (static_cast<size_t> (image.getWidth() * image.getHeight()) * 4);
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto c = data.getPixelColour (x, y);
                auto* p = &out[static_cast<size_t> (y * image.getWidth() + x) * 4];
                const auto a = c.getFloatAlpha();
                p[0] = c.getFloatRed() * a;
                p[1] = c.getFloatGreen() * a;
                p[2] = c.getFloatBlue() * a;
                p[3] = a;
            }
        return out;
    }

    // Bilinear, transparent outside the picture.
    static bool sample (const std::vector<float>& source, int w, int h, float x, float y, float* rgba)
    {
        // Points up to one pixel outside still blend with the edge pixels, so picture edges fade
        // out. At x = -0.5 only column 0 contributes, with weight 0.5.
        if (x <= -1.0f || y <= -1.0f || x >= (float) w || y >= (float) h)
            return false;
        const auto x0 = static_cast<int> (std::floor (x)), y0 = static_cast<int> (std::floor (y));
        const auto tx = x - (float) x0, ty = y - (float) y0;
        for (int c = 0; c < 4; ++c)
            rgba[c] = 0;
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
            {
                const auto sx = x0 + i, sy = y0 + j;
                // Taps that fall outside the picture count as transparent and add nothing.
                if (sx < 0 || sy < 0 || sx >= w || sy >= h)
                    continue;
                const auto wgt = (i ? tx : 1 - tx) * (j ? ty : 1 - ty);
                const auto* p = &source[static_cast<size_t> (sy * w + sx) * 4];
                for (int c = 0; c < 4; ++c)
                    rgba[c] += p[c] * wgt;
            }
        // A fully transparent result returns false, and draw leaves that canvas pixel untouched.
        return rgba[3] > 0.0f;
    }

    int width, height;
    std::vector<float> pixels;
};

// Draws a skin at default settings in a fixed order: faceplate, switch pictures that are on,
// needle covers, then knobs, lamps, needles, selectors and transformer visuals in layout order.
// Later pictures cover earlier ones.
Canvas composite (const SkinLayout& layout, bool everyLampLit)
{
    // The same dark background the composite test checks the centre pixel against.
    Canvas canvas (layout.canvasWidth, layout.canvasHeight, juce::Colour (18, 18, 18));

    const auto roles = recognisedElements();
    const auto roleOf = [&] (const SkinElement& e) {
        const auto it = roles.find (e.name);
        return it != roles.end() ? it->second : Role::clickArea;
    };
    // Skips elements without a picture and lamps at near-zero brightness, and caps opacity at 1.
    const auto stretch = [&] (const SkinElement& e, float opacity = 1.0f) {
        if (e.image.isValid() && opacity > 0.001f)
            canvas.drawStretched (e.image, e.bounds(), std::min (opacity, 1.0f));
    };
    // As the editor turns a picture: scaled into its rectangle, rotated about
    // a point given relative to the rectangle's corner.
    const auto rotated = [&] (const SkinElement& e, float degrees, float px, float py) {
        // Scales the picture into the element's rectangle, moves it to the rectangle's corner,
        // then rotates it about the given offset from that corner.
        if (! e.image.isValid())
            return;
        const auto sx = static_cast<float> (e.width) / static_cast<float> (e.image.getWidth());
        const auto sy = static_cast<float> (e.height) / static_cast<float> (e.image.getHeight());
        canvas.draw (e.image,
                     juce::AffineTransform::scale (sx, sy)
                         .translated (static_cast<float> (e.x), static_cast<float> (e.y))
                         .rotated (juce::degreesToRadians (degrees), static_cast<float> (e.x) + px, static_cast<float> (e.y) + py),
                     1.0f);
    };

    for (const auto& e : layout.elements)
        if (roleOf (e) == Role::faceplate)
            stretch (e);
    for (const auto& e : layout.elements)
        if (roleOf (e) == Role::switchPicture)
        {
            // "filter-sharp-button" gives "filter-sharp", whose default of 0 leaves it undrawn;
            // "subcomp-soft" defaults to 1 and is drawn.
            const auto parameter = e.name == "hfsoftclip-model-switch" ? juce::String ("hfsoftclip-model")
                                                                       : e.name.upToLastOccurrenceOf ("-button", false, false);
            if (defaultOf (parameter) >= 0.5f)
                stretch (e);
        }
    for (const auto& e : layout.elements)
        if (roleOf (e) == Role::needleCover)
            stretch (e);

    for (const auto& e : layout.elements)
    {
        switch (roleOf (e))
        {
            // The picture already shows its pointer at the image angle, so it is turned by the
            // target angle minus that. The target is pointerAngleFor at the default position.
            case Role::knob:
            {
                const auto id = e.name.upToLastOccurrenceOf ("-knob", false, false);
                const auto* spec = findKnobSpec (id);
                const auto range = kKnobRanges.at (id);
                const auto angle = pointerAngleFor (*spec, normalised (range, range.def));
                rotated (e, angle - spec->imageAngle, e.width * e.pivotX, e.height * e.pivotY);
                break;
            }
            case Role::lamp: stretch (e, lampBrightness (e.name, everyLampLit)); break;
            case Role::needle:
            {
                // Rest level -20 maps to minAngle, and level 3 would reach maxAngle. With a 0 to
                // 135 sweep, the lit composite's level of 0 gives 135 × 20 / 23 ≈ 117.4 degrees.
                const auto vu = vuAnglesFor (layout.skinName);
                const auto level = everyLampLit ? 0.0f : -20.0f;
                const auto angle = vu.minAngle + (vu.maxAngle - vu.minAngle) * (level + 20.0f) / 23.0f;
                // The needle turns about a point offset from its rectangle's centre by 25 and 7
                // pixels.
                rotated (e, angle, e.width * 0.5f + 25.0f, e.height * 0.5f + 7.0f);
                break;
            }
            case Role::selector:
                // Turned to the angle listed for the parameter's default: hfcomp-model's default
                // of 1 gives 135.
                for (const auto& s : kSelectors)
                    if (e.name == s.element)
                        rotated (e, s.angles[(size_t) defaultOf (s.parameter)], e.width * e.pivotX, e.height * e.pivotY);
                break;
            case Role::transformer:
            {
                // Only the visuals of the default model are drawn, and their opacities come from
                // the drive default. For inputtransformer, drive 110 gives cold 0, warm 1 and hot
                // 0.1; for outputtransformer, drive 120 gives hot 0.2.
                const auto prefix = e.name.upToFirstOccurrenceOf ("-", false, false);
                const auto model = juce::String (kTransformerModels[(int) defaultOf (prefix + "-model")]);
                if (! e.name.contains ("-" + model + "-"))
                    break;
                const auto d = defaultOf (prefix + "-drive");
                const auto opacity = e.name.contains ("-cold-") ? (d <= 100 ? 1.0f : 0.0f)
                                   : e.name.contains ("-warm-") ? (d > 100 ? 1.0f : juce::jlimit (0.0f, 1.0f, d * 0.01f))
                                                                : juce::jlimit (0.0f, 1.0f, (d - 100) * 0.01f);
                stretch (e, opacity);
                break;
            }
            // These roles are drawn in the passes above, or never in the case of click areas.
            case Role::faceplate:
            case Role::needleCover:
            case Role::switchPicture:
            case Role::clickArea: break;
        }
    }
    return canvas;
}

void writePng (const juce::Image& image, const juce::File& file)
{
    // JUCE's FileOutputStream appends to an existing file, so the old picture is removed first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
}

//==============================================================================
class ShippedSkins : public ::testing::TestWithParam<const char*>
{
protected:
    // Runs once before the suite's tests and loads the shipped controls file into the shared knob
    // table and VU map, so angles match what the plugin ships with.
    static void SetUpTestSuite() { applyControlsFile (kResources.getChildFile ("configs").getChildFile (kControlsFileName)); }
};

// Every recognised element must be present and sit inside the canvas. Each one that is drawn must
// have a picture whose shape matches its rectangle to within 1%, no wider than the rectangle;
// knobs and selectors must pivot at their centre.
TEST_P (ShippedSkins, HasEveryRecognisedElementWithPicturesOfTheRightShape)
{
    const juce::String skin = GetParam();
    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (kResources.getChildFile ("skins").getChildFile (skin), layout));
    EXPECT_EQ (layout.skinName, skin);
    EXPECT_EQ (layout.canvasWidth, kDefaultCanvasWidth);
    EXPECT_EQ (layout.canvasHeight, kDefaultCanvasHeight);

    const auto canvas = juce::Rectangle<int> (layout.canvasWidth, layout.canvasHeight);
    for (const auto& [name, role] : recognisedElements())
    {
        const auto* e = layout.find (name);
        if (e == nullptr)
        {
            ADD_FAILURE() << skin << " lacks " << name;
            continue;
        }
        // find looks elements up by the name without the skin prefix, while rawName keeps it.
        EXPECT_TRUE (e->rawName.startsWith (skin + "-")) << name;
        EXPECT_FALSE (e->bounds().isEmpty()) << name;
        EXPECT_TRUE (canvas.contains (e->bounds())) << name;
        // Click areas need only a valid rectangle inside the canvas.
        if (role == Role::clickArea)
            continue;

        ASSERT_TRUE (e->image.isValid()) << skin << ": no picture for " << name;
        const auto pictureAspect = e->image.getWidth() / (double) e->image.getHeight();
        const auto elementAspect = e->width / (double) e->height;
        EXPECT_NEAR (pictureAspect / elementAspect, 1.0, 0.01) << skin << ": " << name;
        // The picture is only ever scaled up to its rectangle.
        EXPECT_LE (e->image.getWidth(), e->width) << name << " is larger than the canvas needs";

        if (role == Role::knob || role == Role::selector)
        {
            // The composite and the editor rotate knobs and selectors about pivotX and pivotY, so
            // these must be the centre.
            EXPECT_FLOAT_EQ (e->pivotX, 0.5f) << name;
            EXPECT_FLOAT_EQ (e->pivotY, 0.5f) << name;
        }
    }
}

TEST_P (ShippedSkins, DrawnElementsNotRecognisedAreFaceplateDecorOnly)
{
    // Anything else in the layout would be drawn by the editor's static pass;
    // keep that deliberate: no such extras.
    const juce::String skin = GetParam();
    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (kResources.getChildFile ("skins").getChildFile (skin), layout));
    const auto roles = recognisedElements();
    for (const auto& e : layout.elements)
        EXPECT_TRUE (roles.count (e.name) == 1) << skin << ": unexpected element " << e.rawName;
    // Together with the check above and the previous test's check that every recognised name is
    // present, equal counts mean each name appears exactly once.
    EXPECT_EQ (layout.elements.size(), roles.size()) << "each element once";
}

TEST_P (ShippedSkins, WritesCompositesForPeopleToLookAt)
{
    const juce::String skin = GetParam();
    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (kResources.getChildFile ("skins").getChildFile (skin), layout));
    ASSERT_TRUE (kCompositeFolder.createDirectory());

    // The unlit composite at default settings, with meters at rest.
    const auto canvas = composite (layout, false);
    const auto full = canvas.toImage (layout.canvasWidth, layout.canvasHeight);
    writePng (full, kCompositeFolder.getChildFile (skin + "-composite.png"));
    // The editor's smallest size: scale 0.375.
    const auto small = canvas.toImage (1041, 514);
    // Written beside the full-size image for comparison.
    writePng (small, kCompositeFolder.getChildFile (skin + "-composite-small.png"));
    // A full-size detail: the input section and the first modules.
    writePng (full.getClippedImage ({ 100, 100, 1300, 700 }), kCompositeFolder.getChildFile (skin + "-composite-detail.png"));
    // The same skin with every lamp lit and the needles at level 0.
    writePng (composite (layout, true).toImage (layout.canvasWidth, layout.canvasHeight),
              kCompositeFolder.getChildFile (skin + "-composite-lit.png"));

    // The composite is a picture of a unit, not the bare background.
    const auto centre = full.getPixelAt (full.getWidth() / 2, full.getHeight() / 2);
    // An unchanged centre pixel would mean nothing was drawn over the background.
    EXPECT_NE (centre, juce::Colour (18, 18, 18));
}

// Perceived brightness from 0 to 1, used for every contrast measure below.
float luminance (juce::Colour c) { return c.getPerceivedBrightness(); }

juce::Point<float> along (juce::Point<float> centre, float degrees, float distance)
{
    const auto a = juce::degreesToRadians (degrees);
    // Angles run clockwise from straight up, with y pointing down: from (50, 50), 90 degrees at
    // distance 10 gives (60, 50).
    return centre + juce::Point<float> (std::sin (a), -std::cos (a)) * distance;
}

TEST_P (ShippedSkins, KnobPointersSitAtTheirImageAngle)
{
    // The pointer is the one direction of the cap that stands out: the ray at
    // the image angle differs from the cap far more than any other ray does.
    const juce::String skin = GetParam();
    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (kResources.getChildFile ("skins").getChildFile (skin), layout));
    for (const auto* p : kKnobParameters)
    {
        const auto* e = layout.find (juce::String (p) + "-knob");
        ASSERT_TRUE (e != nullptr && e->image.isValid()) << p;
        const auto& image = e->image;
        const juce::Point<float> centre (image.getWidth() * 0.5f, image.getHeight() * 0.5f);
        // Each ray is sampled at 30%, 38% and 46% of the half width and averaged.
        const auto radius = image.getWidth() * 0.5f;
        const auto rayContrast = [&] (float degrees) {
            float sum = 0;
            for (auto r : { 0.3f, 0.38f, 0.46f })
            {
                const auto at = along (centre, degrees, radius * r).toInt();
                sum += luminance (image.getPixelAt (at.x, at.y));
            }
            return sum / 3.0f;
        };
        const auto imageAngle = findKnobSpec (p)->imageAngle;
        // The ray opposite the pointer serves as the plain cap reference.
        const auto capLevel = rayContrast (imageAngle + 180.0f);
        const auto pointer = std::abs (rayContrast (imageAngle) - capLevel);
        // The pointer ray must differ from the cap by more than 0.25, and each of the other eleven
        // rays, at 30-degree steps, by less than half of what the pointer does.
        EXPECT_GT (pointer, 0.25f) << skin << ": " << p;
        for (int k = 1; k < 12; ++k)
            EXPECT_LT (std::abs (rayContrast (imageAngle + 30.0f * static_cast<float> (k)) - capLevel), pointer * 0.5f)
                << skin << ": " << p << " at " << 30 * k;
    }
}

TEST_P (ShippedSkins, KnobScalesMarkWherePointersPointAtBothEndsAndTheMiddle)
{
    // On the faceplate, the engraved marks at p = 0, 0.5 and 1 sit on the
    // angles the knob turns its pointer to; half-way between two marks there
    // is bare panel.
    const juce::String skin = GetParam();
    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (kResources.getChildFile ("skins").getChildFile (skin), layout));
    const auto* faceplate = layout.find ("faceplate");
    ASSERT_TRUE (faceplate != nullptr && faceplate->image.isValid());
    for (const auto* p : kKnobParameters)
    {
        const auto* e = layout.find (juce::String (p) + "-knob");
        ASSERT_NE (e, nullptr) << p;
        const auto* spec = findKnobSpec (p);
        const auto centre = e->bounds().toFloat().getCentre();
        // Samples the faceplate on a ring 13 pixels outside the knob's half width.
        const auto distance = e->width * 0.5f + 13.0f;
        const auto level = [&] (double position) {
            const auto at = along (centre, pointerAngleFor (*spec, position), distance).toInt();
            return luminance (faceplate->image.getPixelAt (at.x, at.y));
        };
        // The reference panel level is taken at p = 0.05, just past the first mark, and each mark
        // must be at least 0.2 brighter.
        const auto panel = level (0.05);
        for (auto position : { 0.0, 0.5, 1.0 })
            EXPECT_GT (level (position), panel + 0.2f) << skin << ": " << p << " at p = " << position;
    }
}

// Instantiates every TEST_P of ShippedSkins once for each entry of kSkins.
INSTANTIATE_TEST_SUITE_P (BothSkins, ShippedSkins, ::testing::ValuesIn (kSkins));

TEST (ShippedConfiguration, KnobPicturesAndTableAgree)
{
    // The generator draws each pointer at the image angle the shipped file
    // states; every knob of the table must be named there.
    const auto file = kResources.getChildFile ("configs").getChildFile (kControlsFileName);
    // The shipped file must have a knobs object naming every knob of the built-in table and a
    // vu_per_skin object naming every shipped skin. guide_text.txt must sit beside it.
    const auto root = juce::JSON::parse (file.loadFileAsString());
    const auto* knobs = root.getProperty ("knobs", {}).getDynamicObject();
    ASSERT_NE (knobs, nullptr);
    for (const auto& spec : builtInKnobTable())
        EXPECT_TRUE (knobs->hasProperty (spec.parameterId)) << spec.parameterId;
    const auto* vu = root.getProperty ("vu_per_skin", {}).getDynamicObject();
    ASSERT_NE (vu, nullptr);
    for (auto* skin : kSkins)
        EXPECT_TRUE (vu->hasProperty (skin)) << skin;
    EXPECT_TRUE (kResources.getChildFile ("configs").getChildFile ("guide_text.txt").existsAsFile());
}

TEST (ShippedConfiguration, ResourcesLeaveTheBundleUnderFortyMegabytes)
{
    // The binary itself takes about four of the forty.
    juce::int64 total = 0;
    // Adds up every file below the resources folder, recursively.
    for (const auto& entry : juce::RangedDirectoryIterator (kResources, true, "*", juce::File::findFiles))
        total += entry.getFileSize();
    // The limit is 28 × 1024 × 1024 = 29,360,128 bytes.
    EXPECT_LT (total, 28 * 1024 * 1024);
}

} // namespace
} // namespace velmar::gui
