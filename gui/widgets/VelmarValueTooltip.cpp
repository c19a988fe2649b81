/*
 * Sizes, places and paints a knob's value label: update sets the text, font, padding and corner
 * radius from the knob's scale `sx`, then sets the bounds and repaints, and paint draws from those
 * stored fields, so paint shows the last update.
 */
#include "VelmarValueTooltip.h"

#include "VelmarTypeface.h"

namespace velmar::gui
{

VelmarValueTooltip::VelmarValueTooltip()
{
    setInterceptsMouseClicks (false, false);
    // It only displays text, so it takes no clicks and no focus.
    setWantsKeyboardFocus (false);
}

void VelmarValueTooltip::update (const juce::String& newText, float sx, juce::Rectangle<int> anchor, int parentWidth)
{
    text = newText;
    // The font is 32 px per unit of scale, never under 8: sx 0.5 gives 16 px, sx 0.2 gives 6.4,
    // which rounds to 6 and is raised to 8.
    font = velmarBoldFont ((float) juce::jmax (8, juce::roundToInt (32.0f * sx)));

    const auto padX = juce::jmax (16.0f * sx, 4.0f);
    const auto padY = juce::jmax (8.0f * sx, 2.0f);
    // About 10.67 px per unit of scale, never under 1.5.
    cornerRadius = juce::jmax (4.0f * 2.6666667f * sx, 1.5f);

    // Never narrower than the widest usual reading, so the label does not
    // jitter in width while a knob turns.
    const auto textWidth = juce::jmax (font.getStringWidthFloat (text), font.getStringWidthFloat ("-18.0 dB"));
    const auto width = juce::roundToInt (textWidth + 2.0f * padX);
    const auto height = juce::roundToInt (font.getHeight() + 2.0f * padY);
    const auto gap = juce::roundToInt (juce::jmax (8.0f * sx, 3.0f));

    // Above the picture with a gap; a negative y would leave the parent's top, so the label moves
    // below the picture instead.
    auto y = anchor.getY() - height - gap;
    if (y < 0)
        y = anchor.getBottom() + gap;
    // Centred on the anchor, then clamped: parentWidth 300, width 120 and an anchor at x 250, 40
    // wide give 270 - 60 = 210, clamped to 180. A label wider than the parent goes to 0.
    const auto x = juce::jlimit (0, juce::jmax (parentWidth - width, 0),
                                 anchor.getX() + anchor.getWidth() / 2 - juce::roundToInt (width / 2.0f));

    setBounds (x, y, width, height);
    repaint();
}

void VelmarValueTooltip::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colour (250, 247, 240).withAlpha (0.96f));
    g.fillRoundedRectangle (area, cornerRadius);
    g.setColour (juce::Colours::black.withAlpha (0.18f));
    g.drawRoundedRectangle (area.reduced (0.5f), cornerRadius, 1.0f); // keep the whole line inside

    g.setColour (juce::Colours::black);
    g.setFont (font);
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

} // namespace velmar::gui
