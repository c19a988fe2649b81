// The small floating label that shows a knob's value while it is hovered or
// turned. It lives in the editor (the knob's outermost parent) so that it can
// overlap neighbouring controls, and it never takes clicks or focus.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmar::gui
{

class VelmarValueTooltip final : public juce::Component
{
public:
    VelmarValueTooltip();

    // Sets the text and sizes and places the label for a knob whose picture
    // covers `anchor` (in the parent's coordinates): above the picture, or
    // below it when there is no room above; centred on it, kept inside a
    // parent `parentWidth` wide. `sx` is the knob's horizontal scale.
    void update (const juce::String& text, float sx, juce::Rectangle<int> anchor, int parentWidth);

    const juce::String& getText() const noexcept { return text; }
    const juce::Font& getFont() const noexcept { return font; }
    float getCornerRadius() const noexcept { return cornerRadius; }

    void paint (juce::Graphics&) override;

private:
    juce::String text;
    juce::Font font;
    float cornerRadius = 4.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarValueTooltip)
};

} // namespace velmar::gui
