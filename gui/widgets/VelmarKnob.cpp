/*
 * A rotary knob drawn from a skin picture over a hidden slider. The slider holds the value and is
 * tied to the parameter by a SliderParameterLink. Drags, the wheel, Alt-click and the typed entry
 * all end in setKnobValue. That call updates the slider synchronously, so the link writes the
 * parameter and sliderValueChanged repaints. Drags, wheel bursts and typed entries store the value
 * before the change through the previous-value hooks, which Alt-click recalls. On the two gain
 * knobs, Shift moves the other gain the opposite way inside its own gesture.
 */
#include "VelmarKnob.h"

#include "../../core/QuietWindow.h"
#include "KnobText.h"
#include "VelmarTypeface.h"

#include <cmath>

namespace velmar::gui
{
namespace
{
constexpr double kDragSpeed = 0.004;      // of the full range per pixel: 250 px cover it
constexpr double kFineDragSpeed = 0.0004; // with Shift: 2500 px
constexpr double kWheelBurstGapMs = 250.0;
// Geometry::of scales these margins along with the picture, so the picture sits inset inside the
// knob's bounds.
constexpr int kPictureMarginX = 30, kPictureMarginY = 8; // layout pixels on each side

// Only the two gain knobs have a partner. Any other id gives an empty string, which leaves partner
// null.
juce::String partnerOf (const juce::String& id)
{
    if (id == "input-gain")
        return "output-gain";
    if (id == "output-gain")
        return "input-gain";
    return {};
}
} // namespace

//==============================================================================
VelmarKnob::Geometry VelmarKnob::Geometry::of (int knobWidth, int knobHeight, const SkinElement& element)
{
    // Example: a 100x60 element in a 320x152 knob gives divisors 160 and 76, so sx = sy = 2. The
    // picture then lies at (60, 16) with size 200x120.
    Geometry geometry;
    const auto divisorX = element.width + 2 * kPictureMarginX;
    const auto divisorY = element.height + 2 * kPictureMarginY;
    geometry.sx = divisorX > 0 ? (float) knobWidth / (float) divisorX : 1.0f;
    geometry.sy = divisorY > 0 ? (float) knobHeight / (float) divisorY : 1.0f;
    // If an element size makes a divisor zero or negative, scale falls back to 1 and hitTest
    // accepts every point.
    geometry.everyPointHits = divisorX <= 0 || divisorY <= 0;
    geometry.picture = { kPictureMarginX * geometry.sx, kPictureMarginY * geometry.sy,
                         (float) element.width * geometry.sx, (float) element.height * geometry.sy };
    return geometry;
}

juce::Rectangle<int> VelmarKnob::Geometry::pictureRounded() const
{
    return { juce::roundToInt (picture.getX()), juce::roundToInt (picture.getY()),
             juce::roundToInt (picture.getWidth()), juce::roundToInt (picture.getHeight()) };
}

juce::AffineTransform VelmarKnob::Geometry::pictureTransform (float pointerAngle, float imageAngle, int dw, int dh,
                                                              float pivotX, float pivotY) const
{
    // The picture is moved to its top-left corner first. It is then rotated by the gap between the
    // pointer angle and the angle the image is drawn at. The pivot is a fraction of the drawn
    // size, offset by that corner: pivot 0.5, 0.5 on a 200x120 picture at (60, 16) turns about
    // (160, 76).
    const auto left = picture.getX(), top = picture.getY();
    return juce::AffineTransform::translation (left, top)
        .rotated (juce::degreesToRadians (pointerAngle - imageAngle), (float) dw * pivotX + left, (float) dh * pivotY + top);
}

//==============================================================================
VelmarKnob::VelmarKnob (juce::AudioProcessorValueTreeState& tree, const KnobSpec& knobSpec,
                        const SkinElement& skinElement, PreviousValueHooks hooks)
    : parameters (tree), spec (knobSpec), element (skinElement),
      clock ([] { return juce::Time::getMillisecondCounterHiRes(); })
{
    setPreviousValueHooks (std::move (hooks));

    // The slider is never shown: it carries the value, the range and the
    // link to the parameter, and the knob does the rest.
    slider.setInterceptsMouseClicks (false, false);
    // The slider is added but left hidden. It needs a parent only so its bounds follow the knob in
    // resized.
    addChildComponent (slider);

    parameter = parameters.getParameter (spec.parameterId);
    // With an unknown id there is no link, and the knob moves only its own slider.
    if (parameter != nullptr)
        link = std::make_unique<SliderParameterLink> (*parameter, slider);
    slider.addListener (this);

    if (partnerId = partnerOf (spec.parameterId); partnerId.isNotEmpty())
        partner = parameters.getParameter (partnerId);

    setInterceptsMouseClicks (true, true);
}

VelmarKnob::~VelmarKnob()
{
    // Open gestures are closed so the host is not left mid-gesture. The tooltip lives on the
    // top-level component, so it must be taken off there explicitly.
    if (mouseListenerHost != nullptr)
        mouseListenerHost->removeMouseListener (this);
    endPartnerGesture();
    if (gestureActive && parameter != nullptr)
        parameter->endChangeGesture();

    if (tooltip != nullptr)
        if (auto* parent = tooltip->getParentComponent())
            parent->removeChildComponent (tooltip.get());
    if (valueEditor != nullptr)
        removeChildComponent (valueEditor.get());

    slider.removeListener (this);
    link.reset(); // before the slider it points at
}

void VelmarKnob::setPreviousValueHooks (PreviousValueHooks hooks)
{
    getPreviousValue = std::move (hooks.getPreviousValue);
    setPreviousValue = std::move (hooks.setPreviousValue);
}

void VelmarKnob::setClock (MillisecondClock newClock) { clock = std::move (newClock); }

//==============================================================================
double VelmarKnob::getNormalisedPosition()
{
    // Goes through the slider's range, and therefore the parameter's skew, then clamps to 0..1
    // before the angle lookup.
    return juce::jlimit (0.0, 1.0, slider.valueToProportionOfLength (slider.getValue()));
}

float VelmarKnob::getPointerAngle() { return pointerAngleFor (spec, getNormalisedPosition()); }

juce::String VelmarKnob::getDisplayText() const { return knobDisplayText (spec, slider.getValue()); }

juce::String VelmarKnob::getEntryText() const { return knobEntryText (spec, slider.getValue()); }

bool VelmarKnob::isTooltipShowing() const
{
    return tooltip != nullptr && tooltip->isVisible() && tooltip->getParentComponent() != nullptr;
}

//==============================================================================
void VelmarKnob::paint (juce::Graphics& g)
{
    if (! element.image.isValid())
        return;

    const auto geometry = getGeometry();
    // At least one pixel each way, so rescaled is never asked for an empty image.
    const auto dw = juce::jmax (1, juce::roundToInt ((float) element.width * geometry.sx));
    const auto dh = juce::jmax (1, juce::roundToInt ((float) element.height * geometry.sy));

    // Rescaling is the expensive part; a drag only rotates the cached copy.
    if (dw != scaledWidth || dh != scaledHeight || ! scaledPicture.isValid())
    {
        scaledPicture = element.image.rescaled (dw, dh, juce::Graphics::mediumResamplingQuality);
        scaledWidth = dw;
        scaledHeight = dh;
    }

    g.drawImageTransformed (scaledPicture, geometry.pictureTransform (getPointerAngle(), spec.imageAngle, dw, dh,
                                                                      element.pivotX, element.pivotY));
}

bool VelmarKnob::hitTest (int x, int y)
{
    // The entry counts as part of the knob even where it overhangs the picture, so clicks on it
    // still arrive.
    if (valueEditor != nullptr && valueEditor->getBounds().contains (x, y))
        return true;

    const auto geometry = getGeometry();
    return geometry.everyPointHits || geometry.picture.contains ((float) x, (float) y);
}

void VelmarKnob::resized() { slider.setBounds (getLocalBounds()); }

//==============================================================================
void VelmarKnob::mouseEnter (const juce::MouseEvent& e)
{
    // The knob also hears its children and, while the entry is open, the whole window. Only events
    // on the knob itself count here.
    if (e.eventComponent != this)
        return;
    showTooltip();
}

void VelmarKnob::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;
    // While dragging, the label stays up even when the pointer leaves the knob.
    if (! dragging)
        hideTooltip();
}

void VelmarKnob::mouseDown (const juce::MouseEvent& e)
{
    if (valueEditor != nullptr)
    {
        // While the entry is open the knob hears clicks anywhere in the window:
        // one outside the entry accepts what was typed.
        const auto onEntry = e.eventComponent == valueEditor.get() || valueEditor->isParentOf (e.eventComponent);
        if (! onEntry)
            commitValueEditor();
        return;
    }

    if (e.eventComponent != this)
        return;

    // Alt-click jumps to the stored previous value in one gesture, clamped to the slider's range.
    // Without a getter the target equals the current value, so nothing happens.
    if (e.mods.isAltDown())
    {
        const auto current = slider.getValue();
        const auto target = getPreviousValue != nullptr ? (double) getPreviousValue (spec.parameterId) : current;
        if (std::abs (target - current) > 0.0001)
        {
            if (parameter != nullptr)
                parameter->beginChangeGesture();
            setKnobValue (juce::jlimit (slider.getMinimum(), slider.getMaximum(), target));
            if (parameter != nullptr)
                parameter->endChangeGesture();
        }
        return;
    }

    dragging = true;
    dragStartValue = slider.getValue();
    dragStartY = e.getPosition().y;
    // The previous value is stored on the first movement, not here, so a click without a drag
    // leaves the remembered value alone.
    previousValueStored = false;
    // gestureActive guards against opening a second gesture while one is still open.
    if (parameter != nullptr && ! gestureActive)
    {
        parameter->beginChangeGesture();
        gestureActive = true;
    }
    showTooltip();
}

void VelmarKnob::mouseDrag (const juce::MouseEvent& e)
{
    if (e.eventComponent != this || ! dragging)
        return;

    const auto shift = e.mods.isShiftDown();
    // On the gain knobs Shift does not mean fine: it moves the other gain.
    const auto speed = shift && ! isGainKnob() ? kFineDragSpeed : kDragSpeed;

    if (! previousValueStored)
    {
        if (setPreviousValue != nullptr)
            setPreviousValue (spec.parameterId, (float) dragStartValue);
        previousValueStored = true;
    }

    const auto start = slider.getMinimum(), end = slider.getMaximum();
    // Upward motion lowers y and raises the value. On a 0..10 range, starting at 4 and moving up
    // 50 px gives 4 + 50 × 0.004 × 10 = 6.0. With Shift on a non-gain knob it gives 4.2.
    const auto value = snapToRange (dragStartValue + (dragStartY - e.getPosition().y) * speed * (end - start));

    // The partner gesture follows the Shift key during the drag, so pressing or releasing it
    // mid-drag starts or stops moving the other gain.
    if (isGainKnob())
    {
        if (shift && ! partnerGestureActive)
            beginPartnerGesture();
        else if (! shift && partnerGestureActive)
            endPartnerGesture();
    }

    setKnobValue (value);
    if (partnerGestureActive)
        movePartner (value);
    repaint();
}

void VelmarKnob::mouseUp (const juce::MouseEvent& e)
{
    if (e.eventComponent != this)
        return;

    const auto wasDragging = dragging;
    endDrag();

    const auto pos = e.getPosition();
    // A point inside the bounds but off the picture counts as off the knob.
    const auto stillOver = getLocalBounds().contains (pos) && hitTest (pos.x, pos.y);
    if (wasDragging && ! stillOver)
        hideTooltip();
    repaint();
}

void VelmarKnob::mouseDoubleClick (const juce::MouseEvent& e)
{
    const auto onEntry = valueEditor != nullptr
                         && (e.eventComponent == valueEditor.get() || valueEditor->isParentOf (e.eventComponent));
    if (e.eventComponent != this && ! onEntry)
        return;

    // Right after a state load the host may still be replaying clicks.
    if (QuietWindow::isOpen())
        return;

    // A double-click on an open entry reselects its text instead of opening a second entry.
    if (valueEditor != nullptr)
    {
        valueEditor->selectAll();
        valueEditor->grabKeyboardFocus();
        return;
    }

    // The first click of the double-click began a drag gesture, which is closed before the entry
    // opens.
    endDrag();
    openValueEditor();
}

void VelmarKnob::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.eventComponent != this || wheel.deltaY == 0.0f)
        return;

    const auto current = slider.getValue();

    // A pause starts a new burst of wheel turns, and only the value before a
    // burst is worth recalling.
    const auto now = clock();
    // A new burst starts on the first wheel event ever, or after a pause of more than 250 ms. Only
    // then is the accumulator reset and the previous value stored.
    const auto newBurst = ! wheelSeen || now - lastWheelMs > kWheelBurstGapMs;
    wheelSeen = true;
    lastWheelMs = now;
    if (newBurst)
    {
        wheelAccumulator = 0.0;
        if (setPreviousValue != nullptr)
            setPreviousValue (spec.parameterId, (float) current);
    }

    // Faster turns take bigger steps.
    const auto dy = std::abs ((double) wheel.deltaY);
    // The step is a fraction of the range and grows with turn speed. A delta of 1 gives 0.058, a
    // delta of 0.5 gives 0.0195, and a delta of 2 would give 0.192 but is capped at 0.1.
    const auto step = std::copysign (juce::jmin ((dy * 0.038 + 0.02) * dy, 0.1), (double) wheel.deltaY);

    const auto range = slider.getMaximum() - slider.getMinimum();
    // Without a slider interval, a step is 1% of the range.
    const auto interval = slider.getInterval() > 0.0 ? slider.getInterval() : 0.01 * range;
    if (interval <= 0.0 || range <= 0.0)
        return;

    // The accumulator counts whole intervals and carries the remainder. On a 0..10 range with
    // interval 0.1, a step of 0.058 adds 5.8, so the value moves 5 steps and 0.8 waits for the
    // next event.
    wheelAccumulator += step * range / interval;
    // Parameter intervals are floats (0.1f is a hair above 0.1): without the
    // nudge a whole number of steps can come out one short.
    const auto n = std::trunc (wheelAccumulator + std::copysign (1.0e-6, wheelAccumulator));
    if (n == 0.0)
        return;
    wheelAccumulator -= n;

    const auto value = snapToRange (current + n * interval);
    // During a drag the drag's gesture already covers the change, so no extra gesture is opened.
    const auto ownGesture = parameter != nullptr && ! gestureActive;
    if (ownGesture)
        parameter->beginChangeGesture();

    // Shift-wheel on a gain knob opens a partner gesture for this one event unless a drag already
    // holds one. The partner's previous value is stored only at the start of a burst.
    if (e.mods.isShiftDown() && isGainKnob())
    {
        const auto partnerWasActive = partnerGestureActive;
        if (! partnerWasActive)
            beginPartnerGesture (newBurst);
        setKnobValue (value);
        movePartner (value);
        if (! partnerWasActive)
            endPartnerGesture();
    }
    else
    {
        setKnobValue (value);
    }

    if (ownGesture)
        parameter->endChangeGesture();
}

//==============================================================================
double VelmarKnob::snapToRange (double value) const
{
    // Clamps, then rounds to the nearest step from the start. With start -18, interval 0.5 and
    // value 3.3, that is 42.6 steps, which rounds to 43 and gives 3.5.
    const auto start = slider.getMinimum(), end = slider.getMaximum();
    value = juce::jlimit (start, end, value);
    if (const auto interval = slider.getInterval(); interval > 0.0)
        value = juce::jlimit (start, end, start + std::round ((value - start) / interval) * interval);
    return value;
}

// Synchronous, so the link has written the parameter and sliderValueChanged has run before this
// returns.
void VelmarKnob::setKnobValue (double value) { slider.setValue (value, juce::sendNotificationSync); }

void VelmarKnob::beginPartnerGesture (bool recordPrevious)
{
    if (partner == nullptr || partnerGestureActive)
        return;
    partner->beginChangeGesture();
    partnerGestureActive = true;
    // Both start values are taken once per partner gesture, and every movePartner measures from
    // them.
    partnerKnobStartValue = slider.getValue();
    partnerStartValue = partner->convertFrom0to1 (partner->getValue());
    if (recordPrevious && setPreviousValue != nullptr)
        setPreviousValue (partnerId, (float) partnerStartValue);
}

void VelmarKnob::endPartnerGesture()
{
    if (! partnerGestureActive)
        return;
    partnerGestureActive = false;
    if (partner != nullptr)
        partner->endChangeGesture();
}

void VelmarKnob::movePartner (double knobValue)
{
    if (partner == nullptr)
        return;
    const auto& range = partner->getNormalisableRange();
    // The partner moves opposite to the knob. With the partner at -6 and the knob moved from 0 to
    // 3, the target is -9, clamped to the partner's range.
    const auto target = juce::jlimit ((double) range.start, (double) range.end,
                                      partnerStartValue - (knobValue - partnerKnobStartValue));
    partner->setValueNotifyingHost (partner->convertTo0to1 ((float) target));
}

void VelmarKnob::endDrag()
{
    // Shared by mouseUp and by the double-click before the entry opens. It ends the own gesture
    // and the partner gesture at most once each.
    dragging = false;
    if (gestureActive)
    {
        gestureActive = false;
        if (parameter != nullptr)
            parameter->endChangeGesture();
    }
    endPartnerGesture();
}

void VelmarKnob::sliderValueChanged (juce::Slider*)
{
    repaint();
    // Only a label already on screen follows: automation and preset loads do
    // not pop labels up over knobs nobody is touching.
    if (isTooltipShowing())
        placeTooltip();
}

//==============================================================================
juce::Component* VelmarKnob::topLevel() { return getTopLevelComponent(); }

void VelmarKnob::showTooltip()
{
    // No label appears while the QuietWindow is open.
    if (QuietWindow::isOpen())
        return;

    auto* top = topLevel();
    if (tooltip == nullptr)
        tooltip = std::make_unique<VelmarValueTooltip>();
    placeTooltip();

    // Already on the top-level component, it only needs showing. Otherwise it is added there and
    // kept in front.
    if (tooltip->getParentComponent() == top)
    {
        tooltip->setVisible (true);
    }
    else
    {
        top->addAndMakeVisible (*tooltip);
        tooltip->setAlwaysOnTop (true);
        tooltip->toFront (false);
    }
}

void VelmarKnob::placeTooltip()
{
    auto* top = topLevel();
    const auto geometry = getGeometry();
    // Sized by the knob's scale and placed at the picture's area in top-level coordinates, with
    // the top-level width passed along.
    tooltip->update (getDisplayText(), geometry.sx, top->getLocalArea (this, geometry.pictureRounded()), top->getWidth());
}

void VelmarKnob::hideTooltip()
{
    if (tooltip == nullptr)
        return;
    // Hiding also takes the label off its parent, so no hidden child is left on the top-level
    // component.
    if (auto* parent = tooltip->getParentComponent())
        parent->removeChildComponent (tooltip.get());
    tooltip->setVisible (false);
}

//==============================================================================
void VelmarKnob::openValueEditor()
{
    if (valueEditor != nullptr)
        return;

    // Kept so a commit can store the value from before the edit as the previous value.
    valueAtEditorOpen = slider.getValue();
    const auto text = getEntryText();

    auto editor = std::make_unique<juce::TextEditor>();
    editor->setMultiLine (false);
    editor->setInputRestrictions (kValueEntryMaxLength, kValueEntryCharacters);
    editor->setReturnKeyStartsNewLine (false);
    editor->setEscapeAndReturnKeysConsumed (true);
    editor->setJustification (juce::Justification::centred);
    editor->setSelectAllWhenFocused (false);
    editor->setBorder ({});
    editor->setIndents (4, 2);
    editor->setWantsKeyboardFocus (true);

    editor->setColour (juce::TextEditor::backgroundColourId, juce::Colour (250, 247, 240));
    editor->setColour (juce::TextEditor::textColourId, juce::Colours::black);
    editor->setColour (juce::TextEditor::highlightColourId, juce::Colours::black.withAlpha (0.2f));
    editor->setColour (juce::TextEditor::highlightedTextColourId, juce::Colours::black);
    editor->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor->setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::black.withAlpha (0.3f));
    editor->setColour (juce::CaretComponent::caretColourId, juce::Colours::black);

    const auto geometry = getGeometry();
    // The font follows the knob's horizontal scale, with a floor of 8.
    const auto font = velmarBoldFont ((float) juce::jmax (8, juce::roundToInt (32.0f * geometry.sx)));
    editor->setFont (font);
    const auto height = juce::roundToInt (font.getHeight() + 8.0f);
    // The width fits whichever is wider, "-18.0 dB" or the starting text, plus 16 px; the entry is
    // then centred in the knob.
    const auto width = juce::roundToInt (juce::jmax (font.getStringWidthFloat ("-18.0 dB"), font.getStringWidthFloat (text)) + 16.0f);
    editor->setBounds (juce::roundToInt ((getWidth() - width) * 0.5), juce::roundToInt ((getHeight() - height) * 0.5), width, height);

    editor->setText (text, false);
    editor->selectAll();

    // The callbacks name their own entry: a message posted by an entry that
    // has since closed must not act on a newer one.
    auto* raw = editor.get();
    editor->onReturnKey = [this, raw] { if (valueEditor.get() == raw) commitValueEditor(); };
    editor->onEscapeKey = [this, raw] { if (valueEditor.get() == raw) cancelValueEditor(); };
    editor->onFocusLost = [this, raw] { if (valueEditor.get() == raw) cancelValueEditor(); };

    valueEditor = std::move (editor);
    addAndMakeVisible (*valueEditor);
    valueEditor->grabKeyboardFocus();
    hideTooltip();

    // Listening on the whole top-level component lets mouseDown see a click anywhere, and a click
    // outside the entry commits. A knob that is its own top-level needs no extra listener.
    if (auto* top = topLevel(); top != this)
    {
        top->addMouseListener (this, true);
        mouseListenerHost = top;
    }
}

void VelmarKnob::commitValueEditor()
{
    if (valueEditor == nullptr || valueEditorClosing)
        return;
    // giveAwayKeyboardFocus in closeValueEditor can fire onFocusLost, whose cancelValueEditor
    // returns at once while this flag is up.
    const juce::ScopedValueSetter<bool> closing (valueEditorClosing, true);

    const auto text = valueEditor->getText().trim();
    if (isAcceptableEntryText (text))
    {
        auto value = text.getDoubleValue();
        if (std::isfinite (value))
        {
            // Typed values outside the range are clamped. The previous value is stored only if the
            // value actually changes.
            value = juce::jlimit (slider.getMinimum(), slider.getMaximum(), value);
            if (std::abs (value - valueAtEditorOpen) > 0.000001 && setPreviousValue != nullptr)
                setPreviousValue (spec.parameterId, (float) valueAtEditorOpen);
            if (parameter != nullptr)
                parameter->beginChangeGesture();
            setKnobValue (value);
            if (parameter != nullptr)
                parameter->endChangeGesture();
        }
    }
    // The entry closes whether or not the text was accepted, so rejected text simply leaves the
    // value as it was.
    closeValueEditor();
}

void VelmarKnob::cancelValueEditor()
{
    if (valueEditor == nullptr || valueEditorClosing)
        return;
    const juce::ScopedValueSetter<bool> closing (valueEditorClosing, true);
    closeValueEditor();
}

void VelmarKnob::closeValueEditor()
{
    if (mouseListenerHost != nullptr)
        mouseListenerHost->removeMouseListener (this);
    mouseListenerHost = nullptr;

    if (valueEditor != nullptr)
    {
        valueEditor->giveAwayKeyboardFocus();
        removeChildComponent (valueEditor.get());
        valueEditor->setVisible (false);
        // The entry is kept rather than destroyed, because this can run inside the entry's own
        // onReturnKey or onFocusLost. Destroying it there would destroy the callback being run.
        // The next close replaces and frees it.
        retiredValueEditor = std::move (valueEditor);
    }

    // If the pointer is still over the knob, its label comes back.
    if (isMouseOver (true))
        showTooltip();
    repaint();
}

} // namespace velmar::gui
