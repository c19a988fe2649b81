// A knob picture of the skin turned into a continuous control of one
// parameter: vertical drags, the wheel, Alt+click recall of the previous
// value, Shift for fine steps (or, on the two gain knobs, for moving the other
// gain the opposite way) and double-click for typed entry.
#pragma once

#include "../EditorHooks.h"
#include "../skin/KnobTable.h"
#include "../skin/SkinLayout.h"
#include "SliderParameterLink.h"
#include "VelmarValueTooltip.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace velmar::gui
{

class VelmarKnob final : public juce::Component,
                         private juce::Slider::Listener
{
public:
    // Where the picture sits inside a knob of a given size. The knob is wider
    // and taller than its picture (30 and 8 layout pixels on each side) so the
    // turned picture is not clipped.
    struct Geometry
    {
        float sx = 1.0f, sy = 1.0f;
        juce::Rectangle<float> picture; // in knob coordinates
        bool everyPointHits = false;    // degenerate element: the whole knob reacts

        static Geometry of (int knobWidth, int knobHeight, const SkinElement& element);

        // Rectangle of the picture rounded to whole pixels (tooltip anchor).
        juce::Rectangle<int> pictureRounded() const;

        // Places a picture already rescaled to dw x dh so that its pointer,
        // drawn at `imageAngle`, shows `pointerAngle` (degrees).
        juce::AffineTransform pictureTransform (float pointerAngle, float imageAngle, int dw, int dh,
                                                float pivotX, float pivotY) const;
    };

    using MillisecondClock = std::function<double()>;

    VelmarKnob (juce::AudioProcessorValueTreeState& parameters, const KnobSpec& spec, const SkinElement& element,
                PreviousValueHooks hooks = {});
    ~VelmarKnob() override;

    void setPreviousValueHooks (PreviousValueHooks hooks);

    // The wheel's 250 ms rule reads this clock (milliseconds); tests inject one.
    void setClock (MillisecondClock clock);

    const KnobSpec& getSpec() const noexcept { return spec; }
    const juce::String& getParameterId() const noexcept { return spec.parameterId; }
    const SkinElement& getElement() const noexcept { return element; }

    double getValue() const { return slider.getValue(); }
    double getNormalisedPosition(); // through the range, honouring skew
    float getPointerAngle();         // degrees, 0 = straight up
    Geometry getGeometry() const { return Geometry::of (getWidth(), getHeight(), element); }

    juce::String getDisplayText() const;
    juce::String getEntryText() const;

    void openValueEditor();
    void commitValueEditor();
    void cancelValueEditor();
    juce::TextEditor* getValueEditor() const noexcept { return valueEditor.get(); }

    // The tooltip once it has been shown (kept hidden for reuse), or nullptr.
    VelmarValueTooltip* getTooltip() const noexcept { return tooltip.get(); }
    bool isTooltipShowing() const;

    //==============================================================================
    void paint (juce::Graphics&) override;
    bool hitTest (int x, int y) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void resized() override;

private:
    void sliderValueChanged (juce::Slider*) override;

    bool isGainKnob() const noexcept { return partner != nullptr; }
    double snapToRange (double value) const;
    void setKnobValue (double value);
    void beginPartnerGesture (bool recordPrevious = true);
    void endPartnerGesture();
    void movePartner (double knobValue);
    void endDrag();

    void showTooltip();
    void placeTooltip(); // text and position; the tooltip must exist
    void hideTooltip();
    void closeValueEditor();
    juce::Component* topLevel();

    juce::AudioProcessorValueTreeState& parameters;
    const KnobSpec spec;
    const SkinElement element;
    juce::RangedAudioParameter* parameter = nullptr;

    juce::Slider slider { juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox };
    std::unique_ptr<SliderParameterLink> link;

    juce::Image scaledPicture;
    int scaledWidth = 0, scaledHeight = 0;

    bool dragging = false;
    bool previousValueStored = false;
    bool valueEditorClosing = false;
    bool partnerGestureActive = false;
    bool gestureActive = false;

    double dragStartValue = 0.0;
    int dragStartY = 0;

    double wheelAccumulator = 0.0;
    double lastWheelMs = 0.0;
    bool wheelSeen = false;
    MillisecondClock clock;

    std::unique_ptr<juce::TextEditor> valueEditor;
    // A closed entry waits here until the next one closes: it may be closing
    // from inside its own callback, where deleting it would pull the ground
    // from under the running handler.
    std::unique_ptr<juce::TextEditor> retiredValueEditor;
    double valueAtEditorOpen = 0.0;
    juce::Component::SafePointer<juce::Component> mouseListenerHost;

    std::unique_ptr<VelmarValueTooltip> tooltip;

    std::function<float (const juce::String&)> getPreviousValue;
    std::function<void (const juce::String&, float)> setPreviousValue;

    juce::RangedAudioParameter* partner = nullptr;
    juce::String partnerId;
    double partnerKnobStartValue = 0.0;
    double partnerStartValue = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarKnob)
};

} // namespace velmar::gui
