/*
 * Paints the parts of a hardware-style skin procedurally from a Style, whose seed makes every
 * noise pattern repeatable. Integer hashing feeds value and fractal noise, which texture the panel
 * plate and the spun and knurled surfaces. The render and make functions return images; most are
 * shaded pixel by pixel through renderSupersampled, with normals taken as slopes of a height
 * function. The draw functions paint static parts straight into the caller's Graphics in layers,
 * shadow first and highlights last. All text uses typefaces loaded once per process, and a missing
 * font file ends the process.
 */
#include "SkinArt.h"

#include <array>
#include <cmath>

namespace velmar::skins
{
namespace Colours = juce::Colours;
using juce::ColourGradient;
using juce::Graphics;
using juce::Path;

namespace
{
constexpr float kPi = juce::MathConstants<float>::pi;

float clamp01 (float v) { return juce::jlimit (0.0f, 1.0f, v); }
// Hermite smoothstep from e0 to e1. When e0 is above e1 it gives a falling edge, so smooth (1.0,
// 0.985, 0.9925) is 0.5. e0 must differ from e1.
float smooth (float e0, float e1, float x)
{
    const auto t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
Colour mix (Colour a, Colour b, float t) { return a.interpolatedWith (b, clamp01 (t)); }
// Multiplies RGB by k, clamped, keeping alpha: (0.6, 0.5, 0.4) times 1.5 gives (0.9, 0.75, 0.6),
// and times 2 clamps red to 1.
Colour scale (Colour c, float k)
{
    return Colour::fromFloatRGBA (clamp01 (c.getFloatRed() * k), clamp01 (c.getFloatGreen() * k), clamp01 (c.getFloatBlue() * k),
                                  c.getFloatAlpha());
}
// Shifts every RGB channel by v, clamped to 0..1, keeping alpha; the noise and highlight terms
// below go through this.
Colour add (Colour c, float v)
{
    return Colour::fromFloatRGBA (clamp01 (c.getFloatRed() + v), clamp01 (c.getFloatGreen() + v), clamp01 (c.getFloatBlue() + v),
                                  c.getFloatAlpha());
}

// Three-component vector for surface normals and the light direction; normalised needs a nonzero
// length.
struct Vec3
{
    float x, y, z;
    Vec3 normalised() const
    {
        const auto l = std::sqrt (x * x + y * y + z * z);
        return { x / l, y / l, z / l };
    }
    float dot (Vec3 o) const { return x * o.x + y * o.y + z * o.z; }
};

// Light seen from the panel: key light above and a little left, y grows downward.
const Vec3 kKey = Vec3 { -0.35f, -0.65f, 0.68f }.normalised();

// Rotation-invariant lighting for parts the editor turns: a ring of light
// around the axis plus a frontal fill, so only the relief shows.
float ringLight (Vec3 n, float radialComponent)
{
    // Brightness depends only on n.z and the size of the normal's radial part, never on its angle.
    // A flat face (n.z 1, radial 0) gets 0.18 + 0.55 + about 0.001, roughly 0.73. A slope whose
    // radial part is 0.55 gets the full 0.45 rim.
    const auto frontal = std::pow (clamp01 (n.z), 3.0f);
    const auto rim = std::exp (-std::pow ((radialComponent - 0.55f) / 0.22f, 2.0f));
    return 0.18f + 0.55f * frontal + 0.45f * rim;
}
} // namespace

//==============================================================================
float hashNoise (int x, int y, uint32_t seed)
{
    // Multiplies and xor-shifts in unsigned arithmetic, so overflow wraps and negative coordinates
    // work; the same x, y and seed always give the same value.
    auto h = static_cast<uint32_t> (x) * 374761393u + static_cast<uint32_t> (y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The low 24 bits over 0xffffff give a value from 0 to 1 inclusive.
    return static_cast<float> (h & 0xffffffu) / static_cast<float> (0xffffff);
}

// Value noise: hashes at the four surrounding lattice points are blended with smoothstep weights,
// so the result equals the hash at integer points and stays within 0..1.
float valueNoise (float x, float y, uint32_t seed)
{
    const auto xi = static_cast<int> (std::floor (x)), yi = static_cast<int> (std::floor (y));
    const auto fx = x - static_cast<float> (xi), fy = y - static_cast<float> (yi);
    const auto sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    const auto a = hashNoise (xi, yi, seed), b = hashNoise (xi + 1, yi, seed);
    const auto c = hashNoise (xi, yi + 1, seed), d = hashNoise (xi + 1, yi + 1, seed);
    // Blends across x along the lower and upper lattice edges, then between those two results
    // across y.
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Sums octaves, each at half the amplitude and 2.03 times the frequency with its own seed offset.
// Three octaves weigh 0.5, 0.25 and 0.125, and dividing by their total of 0.875 keeps the result
// in 0..1.
float fractalNoise (float x, float y, uint32_t seed, int octaves)
{
    float sum = 0, amplitude = 0.5f, norm = 0;
    for (int i = 0; i < octaves; ++i)
    {
        sum += amplitude * valueNoise (x, y, seed + static_cast<uint32_t> (i) * 101u);
        norm += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    return sum / norm;
}

// Calls shade at the centres of an n by n grid inside each pixel; with n = 4 the offsets are
// 0.125, 0.375, 0.625 and 0.875.
Image renderSupersampled (int w, int h, int n, const std::function<Colour (float, float)>& shade)
{
    Image image (Image::ARGB, w, h, true);
    Image::BitmapData data (image, Image::BitmapData::writeOnly);
    const auto step = 1.0f / static_cast<float> (n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            float r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i)
                {
                    const auto c = shade (static_cast<float> (x) + (static_cast<float> (i) + 0.5f) * step,
                                          static_cast<float> (y) + (static_cast<float> (j) + 0.5f) * step);
                    const auto ca = c.getFloatAlpha();
                    // Colour is averaged weighted by alpha so transparent samples do not darken an
                    // edge, while alpha is averaged over all samples: 4 opaque white samples out
                    // of 16 give white at alpha 0.25.
                    r += c.getFloatRed() * ca;
                    g += c.getFloatGreen() * ca;
                    b += c.getFloatBlue() * ca;
                    a += ca;
                }
            const auto count = static_cast<float> (n * n);
            // A pixel with no coverage keeps the cleared value it was created with.
            if (a <= 0.0f)
                continue;
            data.setPixelColour (x, y, Colour::fromFloatRGBA (r / a, g / a, b / a, a / count));
        }
    return image;
}

//==============================================================================
juce::Font interFont (float height, int weight)
{
    // Typefaces are loaded once, on the first call, into a function-local static that every later
    // call shares.
    struct Faces
    {
        juce::Typeface::Ptr regular, semibold, bold;
        static juce::Typeface::Ptr load (const char* file)
        {
            juce::MemoryBlock data;
            const juce::File f (String ("/usr/share/fonts/opentype/inter/") + file);
            // A missing font file prints a message to stderr and ends the process with status 1.
            if (! f.loadFileAsData (data))
            {
                std::fprintf (stderr, "skins: font %s missing (install fonts-inter)\n", f.getFullPathName().toRawUTF8());
                std::exit (1);
            }
            return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
        }
    };
    static const Faces faces { Faces::load ("Inter-Regular.otf"), Faces::load ("Inter-SemiBold.otf"), Faces::load ("Inter-Bold.otf") };
    // Weight 700 and up is bold, 600 to 699 semibold, anything lower regular; for example, 650
    // picks semibold.
    const auto& face = weight >= 700 ? faces.bold : weight >= 600 ? faces.semibold : faces.regular;
    return juce::Font (face).withHeight (height);
}

void engraveText (Graphics& g, const Style& st, const String& text, juce::Font font, Rectangle<float> area,
                  juce::Justification justification, Colour paint)
{
    // A recess lit from above: its upper wall shades the top of each stroke,
    // its lower wall catches the light; the paint fills the cut.
    const auto depth = std::max (1.0f, font.getHeight() / 22.0f);
    // The offset grows with font size: 22 px or less moves 1 px, 44 px moves 2 px. The paint is
    // drawn last so it covers the middle and only the offset edges show.
    g.setFont (font);
    g.setColour (Colours::black.withAlpha (st.engraveShadow));
    g.drawText (text, area.translated (0, -depth), justification, false);
    g.setColour (Colours::white.withAlpha (st.engraveLight));
    g.drawText (text, area.translated (0, depth), justification, false);
    g.setColour (paint);
    g.drawText (text, area, justification, false);
}

void engraveLine (Graphics& g, const Style& st, Path path, float thickness, Colour paint)
{
    // Same three passes as engraveText, with a fixed 1 px offset: the shadow copy sits above the
    // stroke and the light copy below it.
    const juce::PathStrokeType stroke (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    g.setColour (Colours::black.withAlpha (st.engraveShadow));
    g.strokePath (path, stroke, juce::AffineTransform::translation (0, -1.0f));
    g.setColour (Colours::white.withAlpha (st.engraveLight));
    g.strokePath (path, stroke, juce::AffineTransform::translation (0, 1.0f));
    g.setColour (paint);
    g.strokePath (path, stroke);
}

//==============================================================================
Image makePanel (const Style& st, int w, int h)
{
    // An opaque RGB image; every pixel is written below, so nothing is cleared first.
    Image image (Image::RGB, w, h, false);
    Image::BitmapData data (image, Image::BitmapData::writeOnly);
    const auto base = st.panel;
    for (int y = 0; y < h; ++y)
    {
        // Per-row streak for brushing: the grain runs left to right.
        const auto row = hashNoise (0, y, st.seed + 7) - 0.5f;
        // Both row terms depend only on y, so they are computed once per row and give each row its
        // own shade.
        const auto rowSlow = valueNoise (0.0f, static_cast<float> (y) / 3.0f, st.seed + 9) - 0.5f;
        for (int x = 0; x < w; ++x)
        {
            const auto fx = static_cast<float> (x), fy = static_cast<float> (y);
            float v = 0;
            // The brushed finish stretches noise along x (x divided by 260 or 30, y barely
            // scaled), so its streaks run horizontally. Any other finish uses isotropic grain,
            // specks and a three-octave mottle.
            if (st.finish == Finish::brushedAnodised)
            {
                const auto streak = valueNoise (fx / 260.0f, fy * 0.9f, st.seed) - 0.5f;
                const auto fine = valueNoise (fx / 30.0f, fy * 1.3f, st.seed + 3) - 0.5f;
                v = 0.04f * row + 0.045f * rowSlow + 0.06f * streak + 0.03f * fine + 0.02f * (hashNoise (x, y, st.seed) - 0.5f);
            }
            else
            {
                const auto grain = hashNoise (x, y, st.seed) - 0.5f;
                const auto speck = valueNoise (fx / 1.7f, fy / 1.7f, st.seed + 5) - 0.5f;
                const auto mottle = fractalNoise (fx / 140.0f, fy / 140.0f, st.seed + 11, 3) - 0.5f;
                v = 0.035f * grain + 0.05f * speck + 0.045f * mottle;
            }
            // Style::texture scales the whole noise term; a value of 0 leaves a plain lit plate.
            v *= st.texture;
            // A broad soft light from above, falling off toward the corners.
            const auto nx = fx / static_cast<float> (w) - 0.45f, ny = fy / static_cast<float> (h) - 0.2f;
            // The light peaks 45% across and 20% down, at about 1.05. At the bottom-right corner
            // it is 1.06 - 0.145 - 0.05, about 0.86.
            const auto light = 1.06f - 0.16f * (nx * nx * 1.1f + ny * ny * 0.9f) - 0.05f * fy / static_cast<float> (h);
            const auto c = add (scale (base, light), v);
            data.setPixelColour (x, y, c);
        }
    }
    // Bevelled outer edge of the plate.
    Graphics g (image);
    const auto bounds = image.getBounds().toFloat();
    // Six 1-pixel rings inward from the edge: top and left in white fading from alpha 0.10 to
    // 0.025, bottom and right in black fading from 0.28 to 0.08, giving a plate lit from
    // above-left.
    for (int i = 0; i < 6; ++i)
    {
        const auto t = static_cast<float> (i);
        g.setColour (Colours::white.withAlpha (0.10f - 0.015f * t));
        g.drawLine (t, t + 0.5f, bounds.getRight() - t, t + 0.5f, 1.0f);
        g.drawLine (t + 0.5f, t, t + 0.5f, bounds.getBottom() - t, 1.0f);
        g.setColour (Colours::black.withAlpha (0.28f - 0.04f * t));
        g.drawLine (t, bounds.getBottom() - t - 0.5f, bounds.getRight() - t, bounds.getBottom() - t - 0.5f, 1.0f);
        g.drawLine (bounds.getRight() - t - 0.5f, t, bounds.getRight() - t - 0.5f, bounds.getBottom() - t, 1.0f);
    }
    return image;
}

// The image is a tile placed at origin on a canvas of the given size. Lighting and grain use
// canvas coordinates, so they run on unbroken across tiles.
void applyPhotoFinish (const Style& st, Image& image, Point<int> origin, int canvasWidth, int canvasHeight)
{
    Image::BitmapData data (image, Image::BitmapData::readWrite);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto ax = x + origin.x, ay = y + origin.y;
            const auto nx = static_cast<float> (ax) / static_cast<float> (canvasWidth) - 0.5f;
            const auto ny = static_cast<float> (ay) / static_cast<float> (canvasHeight) - 0.42f;
            // The light is centred 50% across and 42% down; a corner (nx -0.5, ny -0.42) loses
            // about 0.05, leaving 0.97.
            const auto light = 1.02f - 0.1f * (nx * nx + ny * ny * 1.4f);
            // Grain stays within ±0.006 and uses its own seed offset, so it does not repeat the
            // panel's hashNoise pattern.
            const auto grain = (hashNoise (ax, ay, st.seed + 99) - 0.5f) * 0.012f;
            const auto c = data.getPixelColour (x, y);
            // Alpha is kept from the source pixel, so transparent parts of the tile stay
            // transparent.
            data.setPixelColour (x, y, add (scale (c, light), grain).withAlpha (c.getAlpha()));
        }
}

void drawSectionPanel (Graphics& g, const Style& st, Rectangle<float> area)
{
    // Sub-panels are a shade off the main plate (the finish shows through),
    // set off by an engraved border.
    g.setColour (st.panelShade);
    // Fill and engraved border share the 10 px corner radius, so the border follows the fill's
    // edge exactly.
    g.fillRoundedRectangle (area, 10.0f);
    Path border;
    border.addRoundedRectangle (area, 10.0f);
    engraveLine (g, st, border, 2.0f, st.legend.withAlpha (0.55f));
}

void drawSoftShadow (Graphics& g, Rectangle<float> ellipse, float spread, float alpha)
{
    // Draws twelve ellipses, from the widest (expanded by spread) to the narrowest (by spread /
    // 12). Each layer's alpha rises inward from about alpha × 0.053 to alpha × 0.127, and the
    // overlaps stack, so the shadow is densest over the ellipse itself.
    const auto steps = 12;
    for (int i = steps; i >= 1; --i)
    {
        const auto t = static_cast<float> (i) / static_cast<float> (steps);
        g.setColour (Colours::black.withAlpha (alpha / static_cast<float> (steps) * 1.6f * (1.0f - t * 0.6f)));
        g.fillEllipse (ellipse.expanded (spread * t));
    }
}

void drawScrew (Graphics& g, const Style& st, Point<float> c, float r, float slotAngle)
{
    // Layers go back to front: shadow offset down-right, countersink, dome head, cross recess,
    // then highlight.
    drawSoftShadow (g, Rectangle<float> (r * 2, r * 2).withCentre (c.translated (1.5f, 3.0f)), r * 0.35f, 0.55f);
    // Countersink ring in the panel.
    g.setGradientFill (ColourGradient (Colours::black.withAlpha (0.55f), c.x, c.y - r * 1.2f, Colours::white.withAlpha (0.25f), c.x,
                                       c.y + r * 1.2f, false));
    // The countersink is 2.3r wide, dark at the top and light at the bottom, so it reads as a
    // recess lit from above.
    g.fillEllipse (Rectangle<float> (r * 2.3f, r * 2.3f).withCentre (c));
    // Dome head: bright cap lit from above-left.
    ColourGradient head (add (st.bezel, 0.35f), c.x - r * 0.45f, c.y - r * 0.55f, scale (st.bezel, 0.35f), c.x + r * 0.7f, c.y + r * 0.9f,
                         true);
    // A mid stop at 0.45 holds the plain bezel colour between the bright cap and the dark rim.
    head.addColour (0.45, st.bezel);
    g.setGradientFill (head);
    g.fillEllipse (Rectangle<float> (r * 2, r * 2).withCentre (c));
    // Cross recess.
    Path slot;
    // One arm, 1.44r long and 0.26r thick, centred on the origin so the rotation turns it about
    // the screw's centre.
    slot.addRoundedRectangle (-r * 0.72f, -r * 0.13f, r * 1.44f, r * 0.26f, r * 0.08f);
    for (auto a : { slotAngle, slotAngle + 90.0f })
    {
        const auto t = juce::AffineTransform::rotation (juce::degreesToRadians (a)).translated (c);
        g.setColour (Colours::white.withAlpha (0.35f));
        // A white copy 0.9 px lower is the slot's lit lower wall; the black arm drawn over it
        // leaves only a sliver of it showing.
        g.fillPath (slot, t.translated (0, 0.9f));
        g.setColour (Colours::black.withAlpha (0.8f));
        g.fillPath (slot, t);
    }
    g.setColour (Colours::white.withAlpha (0.5f));
    // Small highlight up and left of centre, where the key light strikes the dome.
    g.fillEllipse (Rectangle<float> (r * 0.5f, r * 0.32f).withCentre (c.translated (-r * 0.35f, -r * 0.5f)));
}

void drawHandle (Graphics& g, const Style& st, Rectangle<float> bar)
{
    // A round bar handle on two posts, seen from the front: its shadow falls
    // down and right onto the ear.
    const auto r = bar.getWidth() * 0.5f;
    // Ten translucent copies, each shifted further down-right and grown, stack into a soft shadow
    // that is darkest near the bar.
    for (int i = 10; i >= 1; --i)
    {
        const auto t = static_cast<float> (i) / 10.0f;
        g.setColour (Colours::black.withAlpha (0.06f));
        g.fillRoundedRectangle (bar.translated (8.0f + 10 * t, 14.0f + 8 * t).expanded (6 * t), r + 6 * t);
    }
    // Posts near the top and bottom of the bar, each 2.7r wide so they stick out 0.35r past both
    // sides of it.
    for (auto y : { bar.getY() + r * 0.3f, bar.getBottom() - r * 2.3f })
    {
        const Rectangle<float> post (bar.getX() - r * 0.35f, y, r * 2.7f, r * 2.0f);
        g.setGradientFill (ColourGradient (add (st.bezel, 0.2f), post.getX(), post.getY(), scale (st.bezel, 0.4f), post.getRight(),
                                           post.getBottom(), false));
        g.fillRoundedRectangle (post, r * 0.5f);
    }
    // A horizontal gradient across the width, with a bright stop at 0.34, shades the bar as a lit
    // cylinder.
    ColourGradient metal (scale (st.bezel, 0.45f), bar.getX(), 0, scale (st.bezel, 0.5f), bar.getRight(), 0, false);
    metal.addColour (0.18, add (st.bezel, 0.05f));
    metal.addColour (0.34, add (st.bezel, 0.42f));
    metal.addColour (0.42, add (st.bezel, 0.18f));
    metal.addColour (0.7, scale (st.bezel, 0.75f));
    metal.addColour (0.86, scale (st.bezel, 0.95f));
    g.setGradientFill (metal);
    g.fillRoundedRectangle (bar, r);
    // Faint lengthwise polish marks.
    for (int i = 0; i < 18; ++i)
    {
        // Positions come from hashNoise with the style's seed, so the marks repeat exactly for the
        // same seed and stay within 10–90% of the width.
        const auto x = bar.getX() + bar.getWidth() * (0.1f + 0.8f * hashNoise (i, 3, st.seed));
        g.setColour (Colours::white.withAlpha (0.05f + 0.05f * hashNoise (i, 5, st.seed)));
        g.drawLine (x, bar.getY() + r, x, bar.getBottom() - r, 0.8f);
    }
}

//==============================================================================
Image renderKnob (const Style& st, int size, float pointerDegrees, bool large)
{
    const auto c = static_cast<float> (size) * 0.5f;
    // R leaves a one-pixel margin inside the image.
    const auto R = c - 1.0f;
    // Number of ridges around the grip.
    const auto ridges = large ? 60.0f : 40.0f;
    const auto steel = st.knobLook == KnobLook::allSteel;
    const auto capEdge = steel ? 0.64f : 0.6f;
    const auto pointer = juce::degreesToRadians (pointerDegrees);
    // Unit vector of the pointer in screen axes: 0 degrees points up, 90 points right.
    const auto px = std::sin (pointer), py = -std::cos (pointer);

    // Height in units of R: a low dome cap, a step down to the knurled grip,
    // and a rounded outer edge.
    const auto height = [&] (float x, float y) {
        const auto dx = x - c, dy = y - c;
        const auto r = std::sqrt (dx * dx + dy * dy) / R;
        // Angle measured clockwise from straight up.
        const auto theta = std::atan2 (dx, -dy);
        // Cap dome: height 0.36 at the centre, falling to 0.3 at capEdge.
        if (r < capEdge)
            return 0.3f + 0.06f * (1.0f - (r / capEdge) * (r / capEdge));
        if (r < capEdge + 0.06f)
            return 0.3f - 0.1f * smooth (capEdge, capEdge + 0.06f, r);
        // |sin (k·theta)| repeats every π/k, so with k = ridges / 2 there are exactly ridges
        // crests around the knob; the 0.7 power widens the crests.
        const auto ridge = std::pow (std::abs (std::sin (theta * ridges * 0.5f)), 0.7f);
        // Past 0.9R the height rolls off along a quarter circle to 0 at the rim.
        const auto edge = r > 0.9f ? std::sqrt (std::max (0.0f, 1.0f - std::pow ((r - 0.9f) / 0.1f, 2.0f))) : 1.0f;
        return (0.2f - 0.05f * (r - capEdge) + 0.025f * ridge) * edge;
    };

    return renderSupersampled (size, size, 4, [&] (float x, float y) -> Colour {
        const auto dx = x - c, dy = y - c;
        const auto dist = std::sqrt (dx * dx + dy * dy);
        const auto r = dist / R;
        if (r > 1.0f)
            return Colours::transparentBlack;

        const auto e = 0.3f;
        // Slopes come from central differences 0.3 px apart. Height is in units of R, so
        // multiplying by R turns the slope into pixels per pixel.
        const auto hx = (height (x + e, y) - height (x - e, y)) / (2 * e) * R;
        const auto hy = (height (x, y + e) - height (x, y - e)) / (2 * e) * R;
        const auto n = Vec3 { -hx, -hy, 1.0f }.normalised();
        // Radial part of the normal, guarded at the centre, where the radial direction is
        // undefined.
        const auto radial = dist > 0.001f ? (n.x * dx + n.y * dy) / dist : 0.0f;
        const auto light = ringLight (n, std::abs (radial));

        Colour colour;
        if (r < capEdge)
        {
            // Spun cap: fine concentric grain, brightest part way out like a
            // satin dome under a ring of light.
            const auto grain = valueNoise (dist * 2.2f, 0.0f, st.seed) - 0.5f;
            // The grain depends only on distance, so it forms concentric rings. The profile lifts
            // a band around 55% of the cap's radius and darkens toward the edge with the sixth
            // power.
            const auto profile = 0.8f + 0.25f * std::exp (-std::pow ((r / capEdge - 0.55f) / 0.3f, 2.0f)) - 0.15f * std::pow (r / capEdge, 6.0f);
            colour = add (scale (st.knobCap, profile * (0.65f + 0.35f * light)), grain * (steel ? 0.07f : 0.03f));
            // An extra glow centred at 45% of the cap radius, stronger on all-steel knobs.
            colour = add (colour, (steel ? 0.1f : 0.06f) * std::exp (-std::pow ((r / capEdge - 0.45f) / 0.12f, 2.0f)));
        }
        else
        {
            // Knurled grip; shadowed where it meets the cap and toward its edge.
            const auto occlusion = 0.55f + 0.45f * smooth (capEdge + 0.02f, capEdge + 0.14f, r);
            // The twelfth power of n.z keeps the sheen on the flattest facets only.
            colour = add (scale (st.knobGrip, light * occlusion), 0.1f * std::pow (clamp01 (n.z), 12.0f) * occlusion);
            // The outermost 12% of the radius darkens by up to 35%.
            colour = scale (colour, 1.0f - 0.35f * smooth (0.88f, 1.0f, r));
        }

        // Pointer: an engraved, paint-filled line on the cap and a notch in the grip.
        const auto along = dx * px + dy * py;
        const auto across = std::abs (dx * py - dy * px);
        const auto lineHalf = R * (large ? 0.04f : 0.055f);
        // The cap line runs from 0.16R to 0.05R short of the cap edge. Its falling smoothstep
        // paints fully within half of lineHalf and fades to nothing at lineHalf.
        if (along > R * 0.16f && along < R * (capEdge - 0.05f) && across < lineHalf)
            colour = mix (colour, st.pointer, smooth (lineHalf, lineHalf * 0.5f, across));
        // The notch starts past the cap step and reaches 0.99R; it is narrower and painted at 90%.
        if (along > R * (capEdge + 0.08f) && along < R * 0.99f && across < lineHalf * 0.9f)
            colour = mix (colour, st.pointer, 0.9f * smooth (lineHalf * 0.9f, lineHalf * 0.4f, across));

        // Fades out from 0.985R to the rim, anti-aliasing the outline.
        return colour.withAlpha (smooth (1.0f, 0.985f, r));
    });
}

Image renderSelector (const Style& st, int size)
{
    // A pointer knob: round boss with a tapered blade pointing up, so the
    // editor's rotation reads as the selected position. The shape is a signed
    // distance (inside positive), its relief a rounded bevel of that distance.
    const auto c = static_cast<float> (size) * 0.5f;
    const auto R = c - 1.0f;
    // Positive inside a boss of radius 0.6R, negative outside it.
    const auto bossDistance = [&] (float x, float y) { return 0.6f * R - std::sqrt ((x - c) * (x - c) + (y - c) * (y - c)); };
    const auto bladeDistance = [&] (float x, float y) {
        // along is the upward distance from the centre in units of R. The half-width tapers from
        // 0.3R at and below the centre to 0.1R at the tip, 0.97R up, and the blade's tail ends
        // 0.45R below the centre.
        const auto along = (c - y) / R;
        const auto half = (0.3f - 0.2f * clamp01 (along / 0.97f)) * R;
        return std::min ({ half - std::abs (x - c), (0.97f - along) * R, (along + 0.45f) * R });
    };
    // Union of boss and blade, taken as the larger of the two distances.
    const auto inside = [&] (float x, float y) { return std::max (bossDistance (x, y), bladeDistance (x, y)); };
    // Quarter-circle bevel: the profile rises from 0 at the edge to width at d ≥ width; at half
    // the width it is 0.87 of it.
    const auto rounded = [] (float d, float width) {
        const auto t = clamp01 (d / width);
        return std::sqrt (t * (2.0f - t)) * width;
    };
    // The blade stands on the boss, so its edges show across the boss too.
    const auto height = [&] (float x, float y) {
        return rounded (bossDistance (x, y), R * 0.2f) + 0.8f * rounded (bladeDistance (x, y), R * 0.1f);
    };
    return renderSupersampled (size, size, 4, [&] (float x, float y) -> Colour {
        const auto d = inside (x, y);
        // Points more than a pixel outside the shape are transparent, with no lighting computed.
        if (d < -1.0f)
            return Colours::transparentBlack;
        const auto e = 0.3f;
        const auto hx = (height (x + e, y) - height (x - e, y)) / (2 * e);
        const auto hy = (height (x, y + e) - height (x, y - e)) / (2 * e);
        const auto n = Vec3 { -hx, -hy, 1.0f }.normalised();
        const auto dx = x - c, dy = y - c;
        const auto dist = std::max (0.001f, std::sqrt (dx * dx + dy * dy));
        const auto radial = std::abs ((n.x * dx + n.y * dy) / dist);
        // Lit by ringLight at 10% brighter, plus a tight sheen (n.z to the 40th power) on the
        // flattest parts.
        auto colour = add (scale (st.selectorBody, ringLight (n, radial) * 1.1f), 0.18f * std::pow (clamp01 (n.z), 40.0f));
        // Paint-filled line along the blade.
        if (std::abs (dx) < R * 0.035f && -dy > R * 0.12f && -dy < R * 0.86f)
            colour = mix (colour, st.selectorLine, 0.95f);
        // Coverage goes from 0 at half a pixel outside the edge to 1 at half a pixel inside.
        return colour.withAlpha (clamp01 (d + 0.5f));
    });
}

void drawKnobSeat (Graphics& g, const Style& st, Point<float> centre, float radius)
{
    // The knob's shadow on the panel and the dark gap under its skirt.
    drawSoftShadow (g, Rectangle<float> (radius * 2, radius * 2).withCentre (centre.translated (3.0f, radius * 0.16f + 4.0f)),
                    radius * 0.28f, 0.85f);
    // A black ring 1.5 px wider than the knob on each side and 1 px lower forms the dark gap under
    // the skirt.
    g.setColour (Colours::black.withAlpha (0.75f));
    g.fillEllipse (Rectangle<float> (radius * 2 + 3, radius * 2 + 3).withCentre (centre.translated (0, 1)));
    juce::ignoreUnused (st);
}

//==============================================================================
namespace
{
// Round lamps use an ellipse; every other shape uses a rounded rectangle whose corner radius is
// 12% of the shorter side.
Path lampPath (Rectangle<float> r, LampShape shape)
{
    Path p;
    if (shape == LampShape::round)
        p.addEllipse (r);
    else
        p.addRoundedRectangle (r, std::min (r.getWidth(), r.getHeight()) * 0.12f);
    return p;
}

// The room light caught on the glass: a soft glint on round lenses, a band
// along the top of square caps.
void specular (Graphics& g, Rectangle<float> lens, LampShape shape, float alpha)
{
    if (shape == LampShape::round)
    {
        // Round lenses get a glint 42% by 30% of the lens, centred 36% across and 28% down, fading
        // radially.
        const auto glint = Rectangle<float> (lens.getWidth() * 0.42f, lens.getHeight() * 0.3f)
                               .withCentre ({ lens.getX() + lens.getWidth() * 0.36f, lens.getY() + lens.getHeight() * 0.28f });
        g.setGradientFill (ColourGradient (Colours::white.withAlpha (alpha), glint.getCentreX(), glint.getCentreY(),
                                           Colours::white.withAlpha (0.0f), glint.getRight(), glint.getBottom(), true));
        g.fillEllipse (glint);
        return;
    }
    // Square caps get a band over the top 38% of the lens, inset 3 px, fading downward at 60% of
    // alpha.
    const auto band = lens.reduced (3.0f).withHeight (lens.getHeight() * 0.38f);
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (alpha * 0.6f), band.getX(), band.getY(), Colours::white.withAlpha (0.0f),
                                       band.getX(), band.getBottom(), false));
    g.fillRoundedRectangle (band, 3.0f);
}

void capText (Graphics& g, Rectangle<float> lens, const String& text, Colour colour)
{
    if (text.isEmpty())
        return;
    g.setColour (colour);
    // Text height is 55% of the lens, capped at 26 px, in bold.
    g.setFont (interFont (std::min (lens.getHeight() * 0.55f, 26.0f), 700));
    g.drawText (text, lens, juce::Justification::centred, false);
}
} // namespace

void drawLampOff (Graphics& g, const Style& st, Rectangle<float> lens, LampShape shape, Colour glass, const String& text)
{
    // Round bezels grow with the lens (22% of its width on each side); other shapes get a fixed 5
    // px.
    const auto bezel = lens.expanded (shape == LampShape::round ? lens.getWidth() * 0.22f : 5.0f);
    drawSoftShadow (g, bezel.translated (1.5f, 3.0f), 3.0f, 0.5f);
    // Bezel: polished ring lit from above.
    g.setGradientFill (ColourGradient (add (st.bezel, 0.3f), bezel.getX(), bezel.getY(), scale (st.bezel, 0.35f), bezel.getRight(),
                                       bezel.getBottom(), false));
    g.fillPath (lampPath (bezel, shape));
    g.setColour (Colours::black.withAlpha (0.8f));
    // A black gap 1.5 px wide around the lens separates the glass from the bezel.
    g.fillPath (lampPath (lens.expanded (1.5f), shape));
    // Unlit glass: deep tint, a little light caught inside.
    ColourGradient unlit (scale (glass, 0.42f), lens.getCentreX(), lens.getCentreY() + lens.getHeight() * 0.2f, scale (glass, 0.12f),
                          lens.getRight(), lens.getY(), true);
    // The radial gradient starts below the lens centre at 42% of the glass colour and darkens to
    // 12% toward the top right.
    g.setGradientFill (unlit);
    g.fillPath (lampPath (lens, shape));
    // The legend uses a darkened glass colour at 80% alpha.
    capText (g, lens, text, mix (glass, Colours::black, 0.3f).withAlpha (0.8f));
    // Specular reflection of the room light.
    specular (g, lens, shape, 0.45f);
}

Image renderLampLit (const Style& st, Rectangle<int> element, Rectangle<float> lens, LampShape shape, Colour glass, const String& text)
{
    juce::ignoreUnused (st);
    // A transparent image the size of element; lens is given in the same coordinates as element
    // and is shifted to image-local below.
    Image image (Image::ARGB, element.getWidth(), element.getHeight(), true);
    Graphics g (image);
    const auto local = lens.translated (static_cast<float> (-element.getX()), static_cast<float> (-element.getY()));
    // Halo: light spilling over the bezel.
    const auto halo = image.getBounds().toFloat();
    // The glow radiates from the lens centre at alpha 0.55, with 0.2 partway out, down to nothing
    // half the image's width away; the fill covers the whole image.
    ColourGradient glow (glass.withAlpha (0.55f), local.getCentreX(), local.getCentreY(), glass.withAlpha (0.0f),
                         local.getCentreX() + halo.getWidth() * 0.5f, local.getCentreY(), true);
    glow.addColour (0.45, glass.withAlpha (0.2f));
    g.setGradientFill (glow);
    if (shape == LampShape::round)
        g.fillEllipse (halo);
    else
        g.fillRoundedRectangle (halo, 10.0f);
    // The lit glass itself: hot centre, saturated rim.
    ColourGradient lit (mix (glass, Colours::white, 0.75f), local.getCentreX(), local.getCentreY(), glass,
                        local.getCentreX() + local.getWidth() * 0.62f, local.getCentreY(), true);
    // Stops run from 75% white at the centre, through 35% white, to the pure glass colour 62% of
    // the lens width out.
    lit.addColour (0.5, mix (glass, Colours::white, 0.35f));
    g.setGradientFill (lit);
    g.fillPath (lampPath (local, shape));
    // The legend is dark on the lit glass, the reverse of drawLampOff's lighter legend on dark
    // glass.
    capText (g, local, text, scale (glass, 0.3f).withAlpha (0.85f));
    specular (g, local, shape, 0.5f);
    return image;
}

//==============================================================================
void drawToggle (Graphics& g, const Style& st, Rectangle<float> plate, bool up)
{
    // Straight through the panel: a washer, the hex nut on the bushing and
    // the bat lever, thrown up or down.
    const auto washer = Rectangle<float> (plate.getWidth() * 0.95f, plate.getWidth() * 0.95f).withCentre (plate.getCentre());
    // The washer is a circle 95% of the plate's width, centred on the plate.
    drawSoftShadow (g, washer.translated (1.5f, 3.0f), 3.0f, 0.5f);
    g.setGradientFill (ColourGradient (add (st.switchPlate, 0.25f), washer.getX(), washer.getY(), scale (st.switchPlate, 0.45f),
                                       washer.getRight(), washer.getBottom(), false));
    g.fillEllipse (washer);
    g.setColour (Colours::black.withAlpha (0.35f));
    g.drawEllipse (washer, 1.0f);

    // Hex nut around the bushing.
    const auto centre = plate.getCentre();
    const auto nutR = plate.getWidth() * 0.36f;
    Path hex;
    for (int i = 0; i < 6; ++i)
    {
        // Vertices start at 30 degrees, so with y pointing down the corners sit straight up and
        // down and the flat sides face left and right.
        const auto a = kPi / 3.0f * static_cast<float> (i) + kPi / 6.0f;
        const Point<float> p (centre.x + nutR * std::cos (a), centre.y + nutR * std::sin (a));
        // The first vertex starts the sub-path and the rest extend it.
        i == 0 ? hex.startNewSubPath (p) : hex.lineTo (p);
    }
    hex.closeSubPath();
    g.setGradientFill (ColourGradient (add (st.bezel, 0.35f), centre.x - nutR, centre.y - nutR, scale (st.bezel, 0.4f), centre.x + nutR,
                                       centre.y + nutR, false));
    g.fillPath (hex);
    g.setColour (Colours::black.withAlpha (0.5f));
    g.strokePath (hex, juce::PathStrokeType (1.0f));
    g.setColour (Colours::black.withAlpha (0.85f));
    // The bushing's dark bore, drawn over the nut's centre.
    g.fillEllipse (Rectangle<float> (nutR * 1.05f, nutR * 1.05f).withCentre (centre));

    // The bat lever, foreshortened: it leans toward the viewer, up or down.
    const auto dir = up ? -1.0f : 1.0f;
    const auto length = plate.getHeight() * 0.33f;
    // A base narrower than the tip makes the lever widen toward the viewer.
    const auto baseW = nutR * 0.62f, tipW = nutR * 0.95f;
    Path bat;
    bat.startNewSubPath (centre.x - baseW * 0.5f, centre.y);
    bat.lineTo (centre.x - tipW * 0.5f, centre.y + dir * length);
    bat.lineTo (centre.x + tipW * 0.5f, centre.y + dir * length);
    bat.lineTo (centre.x + baseW * 0.5f, centre.y);
    bat.closeSubPath();
    // Its shadow falls down and right.
    g.setColour (Colours::black.withAlpha (0.35f));
    // The lever's and ball's shadow, offset 4 px right and 6 px down, is drawn before the chrome
    // so the metal covers it.
    g.fillPath (bat, juce::AffineTransform::translation (4.0f, 6.0f));
    g.fillEllipse (Rectangle<float> (tipW * 1.2f, tipW * 1.2f).withCentre ({ centre.x + 4.0f, centre.y + dir * length + 6.0f }));
    // Horizontal chrome gradient with a white stop at 30% of the lever's width.
    ColourGradient chrome (scale (st.bezel, 0.35f), centre.x - tipW * 0.5f, 0, scale (st.bezel, 0.4f), centre.x + tipW * 0.5f, 0, false);
    chrome.addColour (0.3, Colours::white);
    chrome.addColour (0.5, add (st.bezel, 0.15f));
    chrome.addColour (0.8, scale (st.bezel, 0.6f));
    g.setGradientFill (chrome);
    g.fillPath (bat);
    const auto tip = Rectangle<float> (tipW * 1.15f, tipW * 1.15f).withCentre ({ centre.x, centre.y + dir * length });
    // The ball tip is 1.15 times the tip width and lit from above-left.
    ColourGradient ball (Colours::white, tip.getX() + tip.getWidth() * 0.35f, tip.getY() + tip.getHeight() * 0.3f,
                         scale (st.bezel, 0.35f), tip.getRight(), tip.getBottom(), true);
    ball.addColour (0.35, add (st.bezel, 0.2f));
    g.setGradientFill (ball);
    g.fillEllipse (tip);
}

void drawPushButton (Graphics& g, const Style& st, Point<float> c, float r)
{
    // Layers: shadow, a 2.5r bezel ring, a black 2.05r gap, the 1.8r cap, then a highlight.
    drawSoftShadow (g, Rectangle<float> (r * 2.5f, r * 2.5f).withCentre (c.translated (2, 4)), r * 0.3f, 0.6f);
    g.setGradientFill (ColourGradient (add (st.bezel, 0.3f), c.x - r, c.y - r, scale (st.bezel, 0.35f), c.x + r, c.y + r, false));
    g.fillEllipse (Rectangle<float> (r * 2.5f, r * 2.5f).withCentre (c));
    g.setColour (Colours::black.withAlpha (0.85f));
    g.fillEllipse (Rectangle<float> (r * 2.05f, r * 2.05f).withCentre (c));
    ColourGradient cap (st.selectorBody.brighter (0.6f), c.x - r * 0.4f, c.y - r * 0.6f, scale (st.selectorBody, 0.5f), c.x + r, c.y + r,
                        true);
    g.setGradientFill (cap);
    g.fillEllipse (Rectangle<float> (r * 1.8f, r * 1.8f).withCentre (c));
    g.setColour (Colours::white.withAlpha (0.35f));
    g.fillEllipse (Rectangle<float> (r * 0.7f, r * 0.35f).withCentre (c.translated (-r * 0.3f, -r * 0.45f)));
}

//==============================================================================
void drawMeter (Graphics& g, const Style& st, const MeterGeometry& m, const String& caption)
{
    const auto w = m.window;
    // The bezel extends 16 px beyond the window on every side, and the screws sit 9 px in from
    // each of its corners.
    const auto bezel = w.expanded (16.0f);
    drawSoftShadow (g, bezel.translated (3, 6), 10.0f, 0.45f);
    g.setGradientFill (ColourGradient (add (st.bezel, 0.28f), bezel.getX(), bezel.getY(), scale (st.bezel, 0.3f), bezel.getRight(),
                                       bezel.getBottom(), false));
    g.fillRoundedRectangle (bezel, 12.0f);
    g.setColour (Colours::white.withAlpha (0.3f));
    g.drawRoundedRectangle (bezel.reduced (1), 12.0f, 1.2f);
    for (auto corner : { bezel.getTopLeft().translated (9, 9), bezel.getTopRight().translated (-9, 9),
                         bezel.getBottomLeft().translated (9, -9), bezel.getBottomRight().translated (-9, -9) })
        drawScrew (g, st, corner, 4.5f, 30.0f);
    g.setColour (Colours::black);
    g.fillRoundedRectangle (w.expanded (4), 6.0f);

    // The face: printed card, warmed by its lamp from below.
    ColourGradient face (st.meterFace.brighter (0.08f), m.pivot.x, m.pivot.y, scale (st.meterFace, 0.8f), w.getX(), w.getY(), true);
    g.setGradientFill (face);
    g.fillRoundedRectangle (w, 4.0f);
    {
        // The lamp glow is centred 40 px above the pivot and fades out at a radius reaching 60 px
        // above the window's top.
        ColourGradient lamp (st.meterGlow.withAlpha (0.45f), m.pivot.x, m.pivot.y - 40, st.meterGlow.withAlpha (0.0f), m.pivot.x,
                             w.getY() - 60, true);
        g.setGradientFill (lamp);
        g.fillRoundedRectangle (w, 4.0f);
    }
    // Angles are clockwise from straight up: x uses sin and y uses minus cos, because y grows
    // downward.
    const auto toXY = [&] (float degrees, float radius) {
        const auto a = juce::degreesToRadians (degrees);
        return Point<float> (m.pivot.x + radius * std::sin (a), m.pivot.y - radius * std::cos (a));
    };
    // Maps -20..+3 dB linearly onto minAngle..maxAngle across 23 dB: with -45 and 45 degrees, 0 dB
    // lands at -45 + 90 × 20 / 23, about 33.3 degrees.
    const auto angleOf = [&] (float db) { return m.minAngle + (m.maxAngle - m.minAngle) * (db + 20.0f) / 23.0f; };

    // Red zone above 0 VU.
    {
        Path red;
        // Scale radii are fixed pixels around the pivot: the red band at 168 (9 px thick) covers
        // 0..+3, and the ink arc at 163 covers -20..0.
        red.addCentredArc (m.pivot.x, m.pivot.y, 168, 168, 0, juce::degreesToRadians (angleOf (0)), juce::degreesToRadians (angleOf (3)),
                           true);
        g.setColour (st.meterRed);
        g.strokePath (red, juce::PathStrokeType (9.0f));
        Path arc;
        arc.addCentredArc (m.pivot.x, m.pivot.y, 163, 163, 0, juce::degreesToRadians (angleOf (-20)), juce::degreesToRadians (angleOf (0)),
                           true);
        g.setColour (st.meterInk);
        g.strokePath (arc, juce::PathStrokeType (2.0f));
    }
    struct Mark
    {
        float db;
        const char* label;
    };
    // A null label marks a minor tick.
    const Mark marks[] { { -20, "20" }, { -10, "10" }, { -7, "7" }, { -5, "5" }, { -3, "3" }, { -2, nullptr },
                         { -1, nullptr }, { 0, "0" },   { 1, nullptr }, { 2, nullptr }, { 3, "+3" } };
    const auto font = interFont (22.0f, 600);
    for (const auto& mk : marks)
    {
        const auto a = angleOf (mk.db);
        // Major ticks run from 163 to 182 px, with labels at 198; minor ones stop at 176. Ticks
        // above 0 are red.
        const auto major = mk.label != nullptr;
        g.setColour (mk.db > 0 ? st.meterRed : st.meterInk);
        g.drawLine (juce::Line<float> (toXY (a, 163), toXY (a, major ? 182 : 176)), major ? 2.6f : 1.8f);
        if (major)
        {
            g.setFont (font);
            g.drawText (mk.label, Rectangle<float> (60, 26).withCentre (toXY (a, 198)), juce::Justification::centred, false);
        }
    }
    // Minor ticks between -20 and -10.
    for (int db = -19; db < -10; ++db)
    {
        g.setColour (st.meterInk.withAlpha (0.8f));
        // Shorter ticks, from 163 to 171 px, for each dB from -19 to -11.
        g.drawLine (juce::Line<float> (toXY (angleOf (static_cast<float> (db)), 163), toXY (angleOf (static_cast<float> (db)), 171)), 1.2f);
    }
    g.setColour (st.meterInk);
    g.setFont (interFont (40.0f, 700));
    // The title sits 100 px above the pivot and the caption 68 px above it.
    g.drawText ("VU", Rectangle<float> (120, 44).withCentre ({ m.pivot.x, m.pivot.y - 100 }), juce::Justification::centred, false);
    g.setFont (interFont (19.0f, 600));
    g.setColour (st.meterInk.withAlpha (0.8f));
    g.drawText (caption, Rectangle<float> (200, 20).withCentre ({ m.pivot.x, m.pivot.y - 68 }), juce::Justification::centred, false);

    // Inner shadow of the window's lip and the glass' reflection.
    for (int i = 0; i < 8; ++i)
    {
        g.setColour (Colours::black.withAlpha (0.09f));
        // Each ring is inset i px, with its bottom let back out by i/2, so the lip shadow is
        // thinner along the bottom. The eight layers at alpha 0.09 stack darkest at the window's
        // edge.
        g.drawRoundedRectangle (w.reduced (static_cast<float> (i)).withTrimmedBottom (static_cast<float> (-i) * 0.5f), 4.0f, 1.5f);
    }
    Path glare;
    // The glare quadrilateral spans 62% of the top, narrows to 30% at the bottom, and sits against
    // the left edge.
    glare.startNewSubPath (w.getX(), w.getY());
    glare.lineTo (w.getX() + w.getWidth() * 0.62f, w.getY());
    glare.lineTo (w.getX() + w.getWidth() * 0.30f, w.getBottom());
    glare.lineTo (w.getX(), w.getBottom());
    glare.closeSubPath();
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.16f), w.getX(), w.getY(), Colours::white.withAlpha (0.02f),
                                       w.getX() + w.getWidth() * 0.4f, w.getBottom(), false));
    g.fillPath (glare);
}

Image renderNeedle (const Style& st, int w, int h, Point<float> pivot, float start, float end)
{
    // Drawn pointing straight up from the pivot; the editor turns it.
    return renderSupersampled (w, h, 4, [&] (float x, float y) -> Colour {
        // along is the height above the pivot; only the span from start to end is painted.
        const auto along = pivot.y - y;
        if (along < start || along > end)
            return Colours::transparentBlack;
        const auto t = (along - start) / (end - start);
        // The half-width tapers from 2 px at start to 0.8 px at end.
        const auto half = 2.0f - 1.2f * t;
        const auto d = std::abs (x - pivot.x);
        if (d > half + 1.0f)
            return Colours::transparentBlack;
        // Coverage is 1 up to half a pixel inside the edge and falls to 0 half a pixel outside; at
        // d equal to half it is 0.5.
        const auto a = clamp01 (half + 0.5f - d);
        const auto ink = along > end - 34 ? st.meterInk : scale (st.meterInk, 1.0f);
        return ink.withAlpha (a);
    });
}

Image renderNeedleCover (const Style& st, int w, int h, Point<float> pivot, float radius)
{
    // The hood over the needle's pivot: a glossy half dome.
    juce::ignoreUnused (st);
    return renderSupersampled (w, h, 3, [&] (float x, float y) -> Colour {
        const auto dx = x - pivot.x, dy = y - pivot.y;
        const auto d = std::sqrt (dx * dx + dy * dy);
        // Only the upper half disc within radius is drawn; dy > 0 lies below the pivot.
        if (d > radius || dy > 0)
            return Colours::transparentBlack;
        const auto t = d / radius;
        // Shaped as a hemisphere: the height comes from the normalised distance t, so the normal
        // tilts outward toward the rim.
        const auto hz = std::sqrt (std::max (0.0f, 1.0f - t * t));
        const auto n = Vec3 { dx / radius, dy / radius, hz }.normalised();
        // Dim ambient light, diffuse light from the key light and a 30th-power highlight; blue
        // stays slightly higher than red and green.
        const auto lit = 0.08f + 0.25f * clamp01 (n.dot (kKey)) + 0.6f * std::pow (clamp01 (n.dot (kKey)), 30.0f);
        const auto c = Colour::fromFloatRGBA (lit * 0.9f, lit * 0.9f, lit, 1.0f);
        // Anti-aliased rim over the last pixel.
        return c.withAlpha (clamp01 (radius - d + 0.5f));
    });
}

//==============================================================================
void drawTransformerWindow (Graphics& g, const Style& st, Rectangle<float> window)
{
    // A bezel 12 px around the window, a 3 px black gap, then the dark opening.
    const auto bezel = window.expanded (12);
    drawSoftShadow (g, bezel.translated (3, 6), 8.0f, 0.45f);
    g.setGradientFill (ColourGradient (add (st.bezel, 0.25f), bezel.getX(), bezel.getY(), scale (st.bezel, 0.3f), bezel.getRight(),
                                       bezel.getBottom(), false));
    g.fillRoundedRectangle (bezel, 10.0f);
    g.setColour (Colours::black);
    g.fillRoundedRectangle (window.expanded (3), 5.0f);
    g.setColour (Colour (20, 20, 22));
    g.fillRoundedRectangle (window, 4.0f);
}


// Paints the view through a transformer window in order: chassis, heat glow, shadow, the can
// chosen by model, heat tint, then glass.
Image renderTransformer (const Style& st, int w, int h, int model, Heat heat)
{
    Image image (Image::ARGB, w, h, true);
    Graphics g (image);
    const auto area = image.getBounds().toFloat();
    const auto fw = area.getWidth(), fh = area.getHeight();
    // cold gives 0, warm 0.55 and anything else full heat; only hot uses the redder glow.
    const auto heatAmount = heat == Heat::cold ? 0.0f : heat == Heat::warm ? 0.55f : 1.0f;
    const auto glowColour = heat == Heat::hot ? Colour (255, 96, 32) : Colour (255, 156, 64);

    // The chassis seen through the window: dark, brushed, with a mounting rail.
    g.setGradientFill (ColourGradient (Colour (50, 50, 54), 0, 0, Colour (16, 16, 18), 0, fh, false));
    g.fillRoundedRectangle (area, 4.0f);
    // Sixty faint lines at heights hashed from the seed plus model, so each model's chassis is
    // scratched differently.
    for (int i = 0; i < 60; ++i)
    {
        const auto y = fh * hashNoise (i, 1, st.seed + static_cast<uint32_t> (model));
        g.setColour (Colours::white.withAlpha (0.012f + 0.012f * hashNoise (i, 2, st.seed)));
        g.drawHorizontalLine (static_cast<int> (y), 0, fw);
    }
    g.setColour (Colour (58, 58, 64));
    // The mounting rail sits 88% down and is 5% of the height tall, with a highlight along its
    // top.
    g.fillRect (0.0f, fh * 0.88f, fw, fh * 0.05f);
    g.setColour (Colours::white.withAlpha (0.12f));
    g.drawHorizontalLine (static_cast<int> (fh * 0.88f), 0, fw);

    // Each model's body outline, for the shadow, the warm light and the tint.
    Path body;
    Rectangle<float> bounds;
    // Models 0 to 2 have their own shapes, and every other value takes the default outline. Model
    // 0's circle uses the width for both sides.
    switch (model)
    {
        case 0: bounds = Rectangle<float> (fw * 0.74f, fw * 0.74f).withCentre ({ fw * 0.5f, fh * 0.45f }); body.addEllipse (bounds); break;
        case 1: bounds = Rectangle<float> (fw * 0.72f, fh * 0.62f).withCentre ({ fw * 0.5f, fh * 0.45f }); body.addRoundedRectangle (bounds, 14); break;
        case 2: bounds = Rectangle<float> (fw * 0.8f, fh * 0.6f).withCentre ({ fw * 0.5f, fh * 0.44f }); body.addRectangle (bounds); break;
        default:
            bounds = Rectangle<float> (fw * 0.64f, fh * 0.72f).withCentre ({ fw * 0.5f, fh * 0.44f });
            body.addRoundedRectangle (bounds, bounds.getWidth() * 0.2f);
            break;
    }

    // Heat lights the chassis around the iron, as if from within.
    if (heatAmount > 0.0f)
    {
        // The glow is painted before the shadow and body, so it lights only the chassis around
        // them. Its alpha of 0.15 + 0.55 × heat gives about 0.45 when warm and 0.7 when hot, and
        // its radius grows with heat.
        ColourGradient glow (glowColour.withAlpha (0.55f * heatAmount + 0.15f), bounds.getCentreX(), bounds.getCentreY(),
                             glowColour.withAlpha (0.0f), bounds.getCentreX(), bounds.getCentreY() + fh * (0.5f + 0.15f * heatAmount), true);
        g.setGradientFill (glow);
        g.fillRect (area);
    }
    // Eight copies of the outline, shifted about 6 to 12 px right and 10 to 16 px down at alpha
    // 0.09 each, stack into a shadow densest near the body.
    for (int i = 8; i >= 1; --i)
    {
        const auto t = static_cast<float> (i) / 8.0f;
        g.setColour (Colours::black.withAlpha (0.09f));
        g.fillPath (body, juce::AffineTransform::translation (5 + 7 * t, 9 + 7 * t));
    }

    const auto label = [&] (Rectangle<float> r, const String& text, Colour ink, float size) {
        g.setColour (ink);
        g.setFont (interFont (size, 700));
        g.drawText (text, r, juce::Justification::centred, false);
    };
    // The slot angle follows the screw's x position, so screws differ in turn while the same
    // layout always looks the same.
    const auto screw = [&] (Point<float> p, float r) { drawScrew (g, st, p, r, 20.0f + 37.0f * p.x); };

    switch (model)
    {
        case 0: // Round mu-metal can with a crimped rim and a paper label.
        {
            ColourGradient can (Colour (222, 225, 230), bounds.getX() + bounds.getWidth() * 0.3f, bounds.getY() + bounds.getHeight() * 0.25f,
                                Colour (74, 78, 84), bounds.getRight(), bounds.getBottom(), true);
            can.addColour (0.55, Colour (150, 154, 160));
            g.setGradientFill (can);
            g.fillPath (body);
            // Five thin rings 2.5 px apart alternate dark and light to form the crimped rim.
            for (int i = 0; i < 5; ++i)
            {
                g.setColour ((i % 2 ? Colours::black : Colours::white).withAlpha (0.12f));
                g.drawEllipse (bounds.reduced (2.0f + static_cast<float> (i) * 2.5f), 1.6f);
            }
            // The paper label is the can inset by 20% of its width.
            const auto paper = bounds.reduced (bounds.getWidth() * 0.2f);
            g.setGradientFill (ColourGradient (Colour (236, 230, 212), paper.getX(), paper.getY(), Colour (186, 178, 158), paper.getRight(),
                                               paper.getBottom(), false));
            g.fillEllipse (paper);
            label (paper.withSizeKeepingCentre (paper.getWidth(), 26).translated (0, -8), "M1166", Colour (40, 36, 30), 22);
            label (paper.withSizeKeepingCentre (paper.getWidth(), 16).translated (0, 14), "MU-METAL", Colour (90, 80, 64), 12);
            break;
        }
        case 1: // Square black can, printed in white.
        {
            g.setGradientFill (ColourGradient (Colour (70, 70, 76), bounds.getX(), bounds.getY(), Colour (12, 12, 14), bounds.getRight(),
                                               bounds.getBottom(), false));
            g.fillPath (body);
            g.setColour (Colours::white.withAlpha (0.2f));
            g.drawRoundedRectangle (bounds.reduced (2), 12, 1.5f);
            // Screws sit 15 px in from each corner of the can.
            for (auto p : { bounds.getTopLeft().translated (15, 15), bounds.getTopRight().translated (-15, 15),
                            bounds.getBottomLeft().translated (15, -15), bounds.getBottomRight().translated (-15, -15) })
                screw (p, 6);
            label (bounds.withSizeKeepingCentre (bounds.getWidth(), 28).translated (0, -10), "C9049", Colour (228, 224, 212), 24);
            label (bounds.withSizeKeepingCentre (bounds.getWidth(), 16).translated (0, 14), "600 : 600", Colour (200, 196, 186), 12);
            break;
        }
        case 2: // Open frame: lamination stack, clamp bars, the winding showing.
        {
            g.setColour (Colour (66, 68, 70));
            g.fillPath (body);
            // Lamination lines every 2.5 px, each with a brightness hashed from its position.
            for (float y = bounds.getY(); y < bounds.getBottom(); y += 2.5f)
            {
                g.setColour (Colours::white.withAlpha (0.05f + 0.07f * hashNoise (static_cast<int> (y * 4), 2, st.seed)));
                g.drawHorizontalLine (static_cast<int> (y), bounds.getX(), bounds.getRight());
            }
            // The winding is inset 22% of the width and 8% of the height on each side.
            const auto winding = bounds.reduced (bounds.getWidth() * 0.22f, bounds.getHeight() * 0.08f);
            ColourGradient copper (Colour (200, 120, 64), winding.getX(), 0, Colour (110, 54, 24), winding.getRight(), 0, false);
            copper.addColour (0.3, Colour (250, 190, 130));
            copper.addColour (0.55, Colour (214, 136, 80));
            g.setGradientFill (copper);
            g.fillRoundedRectangle (winding, 8);
            // Dark lines every 2.6 px mark the turns.
            for (float y = winding.getY() + 2; y < winding.getBottom(); y += 2.6f)
            {
                g.setColour (Colours::black.withAlpha (0.16f));
                g.drawHorizontalLine (static_cast<int> (y), winding.getX() + 2, winding.getRight() - 2);
            }
            const auto wrap = winding.withSizeKeepingCentre (winding.getWidth(), 26.0f);
            g.setColour (Colour (226, 214, 180));
            g.fillRect (wrap);
            label (wrap, "K1166", Colour (60, 50, 36), 16);
            // Clamp bars sit above and below the stack, 12 px tall and 4 px wider than it on each
            // side, each held by two screws 10 px from its ends.
            for (auto y : { bounds.getY() - 10.0f, bounds.getBottom() - 2.0f })
            {
                const Rectangle<float> bar (bounds.getX() - 4, y, bounds.getWidth() + 8, 12.0f);
                g.setGradientFill (ColourGradient (Colour (90, 92, 96), 0, bar.getY(), Colour (24, 24, 26), 0, bar.getBottom(), false));
                g.fillRect (bar);
                screw ({ bar.getX() + 10, bar.getCentreY() }, 5);
                screw ({ bar.getRight() - 10, bar.getCentreY() }, 5);
            }
            break;
        }
        default: // Tall brass can with a centre nut.
        {
            ColourGradient brass (Colour (120, 90, 40), bounds.getX(), 0, Colour (86, 62, 26), bounds.getRight(), 0, false);
            brass.addColour (0.26, Colour (248, 220, 150));
            brass.addColour (0.42, Colour (204, 162, 82));
            brass.addColour (0.8, Colour (140, 104, 48));
            g.setGradientFill (brass);
            g.fillPath (body);
            // The cap circle is 56% of the body's width, raised 12 px.
            const auto cap = bounds.withSizeKeepingCentre (bounds.getWidth() * 0.56f, bounds.getWidth() * 0.56f).translated (0, -12);
            ColourGradient capFill (Colour (250, 232, 176), cap.getX() + cap.getWidth() * 0.3f, cap.getY() + cap.getHeight() * 0.3f,
                                    Colour (112, 82, 32), cap.getRight(), cap.getBottom(), true);
            g.setGradientFill (capFill);
            g.fillEllipse (cap);
            g.setColour (Colours::black.withAlpha (0.3f));
            g.drawEllipse (cap, 1.2f);
            Path nut;
            for (int i = 0; i < 6; ++i)
            {
                // Vertices start from 0 degrees, so corners point left and right and flat sides
                // face top and bottom; the radius is 11 px.
                const auto a = kPi / 3.0f * static_cast<float> (i);
                const Point<float> p (cap.getCentreX() + 11.0f * std::cos (a), cap.getCentreY() + 11.0f * std::sin (a));
                i == 0 ? nut.startNewSubPath (p) : nut.lineTo (p);
            }
            nut.closeSubPath();
            g.setGradientFill (ColourGradient (Colour (240, 240, 236), cap.getCentreX() - 8, cap.getCentreY() - 8, Colour (90, 90, 90),
                                               cap.getCentreX() + 8, cap.getCentreY() + 8, false));
            g.fillPath (nut);
            // The label sits in a 26 px band 42 px above the body's bottom.
            label (Rectangle<float> (bounds.getX(), bounds.getBottom() - 42, bounds.getWidth(), 26), "L1544", Colour (64, 42, 12), 20);
            break;
        }
    }

    if (heatAmount > 0.0f)
    {
        // Hot iron: the metal takes on the glow, strongest at its edges.
        g.saveState();
        // Clipping to the body keeps the tint on the metal; restoreState below removes the clip
        // before the glass is drawn.
        g.reduceClipRegion (body);
        g.setColour (glowColour.withAlpha (0.12f + 0.22f * heatAmount));
        g.fillRect (area);
        // Strokes from 30 px down to 5 px are centred on the outline and clipped to its inside, so
        // they overlap most within 2.5 px of the edge and the rim glows strongest.
        for (int i = 6; i >= 1; --i)
        {
            g.setColour (glowColour.withAlpha (0.05f * heatAmount));
            g.strokePath (body, juce::PathStrokeType (static_cast<float> (i) * 5.0f));
        }
        g.restoreState();
    }

    // The window glass over everything.
    g.setGradientFill (ColourGradient (Colours::white.withAlpha (0.14f), 0, 0, Colours::white.withAlpha (0.0f), fw * 0.5f, fh * 0.6f, false));
    // The glass reflection fades from white at alpha 0.14 in the top-left corner to nothing by
    // half the width and 60% of the height.
    g.fillRect (area);
    return image;
}

} // namespace velmar::skins
