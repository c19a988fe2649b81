// Drawing primitives for Velmar's skin artwork: panel finishes, engraving,
// and the shaded parts of the unit (knobs, lamps, switches, screws, meters).
// Everything is computed, deterministic and our own; light comes from above
// and slightly left. Parts that the editor rotates (knobs, selectors) are lit
// symmetrically about their axis so their highlights stay put as they turn.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>

namespace velmar::skins
{

using juce::Colour;
using juce::Image;
using juce::Point;
using juce::Rectangle;
using juce::String;

enum class Finish
{
    paintedGrain,  // satin painted steel, fine grain
    brushedAnodised // brushed aluminium, anodised
};

enum class KnobLook
{
    capAndGrip,  // coloured cap over a knurled aluminium grip
    allSteel     // spun steel cap, knurled steel grip
};

struct Style
{
    String name;
    Finish finish = Finish::paintedGrain;
    Colour panel, panelShade;       // main finish; sub-panel shade
    float texture = 1.0f;           // strength of grain or brushing
    Colour legend, title, accent;   // engraving paint
    float engraveShadow = 0.5f, engraveLight = 0.2f;
    Colour bezel;                   // metal of bezels, rings and plates
    KnobLook knobLook = KnobLook::capAndGrip;
    Colour knobCap, knobGrip, pointer;
    Colour selectorBody, selectorLine;
    Colour meterFace, meterInk, meterRed, meterGlow;
    Colour lampEnable, lampChoice, lampGreen, lampYellow, lampRed, lampAmber, lampCorrelation;
    Colour switchPlate;
    uint32_t seed = 1;
};

//==============================================================================
// Small maths
float hashNoise (int x, int y, uint32_t seed);                  // 0..1
float valueNoise (float x, float y, uint32_t seed);              // smooth, 0..1
float fractalNoise (float x, float y, uint32_t seed, int octaves); // 0..1

// Renders w × h with n × n samples per pixel; `shade` gets sub-pixel
// coordinates and returns a non-premultiplied colour.
Image renderSupersampled (int w, int h, int n, const std::function<Colour (float x, float y)>& shade);

//==============================================================================
// Text
juce::Font interFont (float height, int weight); // weight 400 regular, 600 semibold, 700 bold
void engraveText (juce::Graphics& g, const Style& st, const String& text, juce::Font font, Rectangle<float> area,
                  juce::Justification justification, Colour paint);
void engraveLine (juce::Graphics& g, const Style& st, juce::Path path, float thickness, Colour paint);

//==============================================================================
// Panel
Image makePanel (const Style& st, int w, int h);
void drawSectionPanel (juce::Graphics& g, const Style& st, Rectangle<float> area);
// The last pass over the finished faceplate (and over any picture cut from it,
// given where it sits): the room's light falling off toward the edges and a
// fine grain, so drawn parts and the panel share one light.
void applyPhotoFinish (const Style& st, Image& image, Point<int> origin, int canvasWidth, int canvasHeight);
void drawScrew (juce::Graphics& g, const Style& st, Point<float> centre, float radius, float slotAngle);
void drawHandle (juce::Graphics& g, const Style& st, Rectangle<float> bar);
void drawSoftShadow (juce::Graphics& g, Rectangle<float> ellipse, float spread, float alpha);

//==============================================================================
// Knobs and selectors (pictures the editor rotates)
Image renderKnob (const Style& st, int size, float pointerDegrees, bool large);
Image renderSelector (const Style& st, int size);
void drawKnobSeat (juce::Graphics& g, const Style& st, Point<float> centre, float radius);

//==============================================================================
// Lamps
enum class LampShape
{
    round,
    square
};
// The dark lamp as it sits in the panel, and the lit picture drawn over it.
void drawLampOff (juce::Graphics& g, const Style& st, Rectangle<float> lens, LampShape shape, Colour glass, const String& capText);
Image renderLampLit (const Style& st, Rectangle<int> element, Rectangle<float> lens, LampShape shape, Colour glass,
                     const String& capText);

//==============================================================================
// Toggle switches: the same plate with the lever down (panel) or up (picture)
void drawToggle (juce::Graphics& g, const Style& st, Rectangle<float> plate, bool up);
void drawPushButton (juce::Graphics& g, const Style& st, Point<float> centre, float radius);

//==============================================================================
// VU meter
struct MeterGeometry
{
    Rectangle<float> window; // the face behind the glass
    Point<float> pivot;
    float minAngle = -50, maxAngle = 50;
    float needleStart = 52, needleEnd = 185;
};
void drawMeter (juce::Graphics& g, const Style& st, const MeterGeometry& m, const String& caption);
Image renderNeedle (const Style& st, int w, int h, Point<float> pivot, float start, float end);
Image renderNeedleCover (const Style& st, int w, int h, Point<float> pivot, float radius);

//==============================================================================
// Transformers seen through their window
enum class Heat
{
    cold,
    warm,
    hot
};
void drawTransformerWindow (juce::Graphics& g, const Style& st, Rectangle<float> window);
Image renderTransformer (const Style& st, int w, int h, int model, Heat heat);

} // namespace velmar::skins
