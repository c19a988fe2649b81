/*
 * Shows a choice parameter as a turned picture and changes it by dragging and with the wheel. The
 * angle comes from currentIndex, which rounds the raw value and clamps it to the list of angles.
 * pictureTransform scales the picture and its margin to the component's width and turns it about
 * the element's pivot. A drag holds one host gesture from mouseDown to mouseUp and steps once per
 * 50 pixels; parameter callbacks only raise a flag, which a 30 Hz timer turns into a repaint.
 */
#include "VelmarSelector.h"

namespace velmar::gui
{

VelmarSelector::VelmarSelector (juce::AudioProcessorValueTreeState& tree, const SelectorSpec& s, const SkinElement& e)
    : parameters (tree), spec (s), element (e)
{
    setInterceptsMouseClicks (true, false);
    // The turned picture can reach past the bounds, so painting is not clipped to them.
    setPaintingIsUnclipped (true);
    parameters.addParameterListener (spec.parameterId, this);
    startTimerHz (30);
}

VelmarSelector::~VelmarSelector()
{
    stopTimer();
    parameters.removeParameterListener (spec.parameterId, this);
}

juce::AudioParameterChoice* VelmarSelector::choiceParameter() const
{
    return dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (spec.parameterId));
}

int VelmarSelector::currentIndex() const
{
    const auto* raw = parameters.getRawParameterValue (spec.parameterId);
    // With no angles, last is -1 and the index falls back to 0.
    const int last = static_cast<int> (spec.angles.size()) - 1;
    if (raw == nullptr || last < 0)
        return 0;
    // A raw value of 2.6 rounds to 3, and any value past the last angle shows the last one.
    return juce::jlimit (0, last, juce::roundToInt (raw->load()));
}

// Without this guard an empty angle list would be indexed at 0.
float VelmarSelector::currentAngle() const { return spec.angles.empty() ? 0.0f : spec.angles[(size_t) currentIndex()]; }

juce::AffineTransform VelmarSelector::pictureTransform() const
{
    // The picture has a margin around the element's rectangle (half its width at each
    // side, 30 % of its height above and below) so the turned knob is never cut off.
    const int w = element.width, h = element.height;
    const int a = static_cast<int> (w * 0.5), b = static_cast<int> (h * 0.3);
    // Width 100 gives a = 50, so a component 400 wide gives f = 400 / 200 = 2; height 60 gives b =
    // 18.
    const float f = w + 2 * a > 0 ? static_cast<float> (getWidth()) / static_cast<float> (w + 2 * a) : 1.0f;
    const float scale = f > 0.0f ? f : 1.0f;
    // The element's pivot, given relative to the rectangle without margin, is scaled and shifted
    // by the scaled margin into component coordinates.
    const float pivotX = w * scale * element.pivotX + a * scale;
    const float pivotY = h * scale * element.pivotY + b * scale;
    return juce::AffineTransform::scale (scale)
        .translated (a * scale, b * scale)
        .rotated (juce::degreesToRadians (currentAngle()), pivotX, pivotY);
}

void VelmarSelector::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || spec.angles.empty())
        return;
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImageTransformed (element.image, pictureTransform());
}

void VelmarSelector::sendIndex (int index)
{
    auto* choice = choiceParameter();
    if (choice == nullptr)
        return;
    const int n = choice->choices.size();
    // With 4 choices, index 3 becomes 1.0; with fewer than two choices nothing is sent.
    if (n >= 2)
        choice->setValueNotifyingHost (static_cast<float> (index) / static_cast<float> (n - 1));
}

void VelmarSelector::mouseDown (const juce::MouseEvent& e)
{
    // The half that was grabbed decides which way vertical motion turns the knob.
    grabbedLeftHalf = e.x < getWidth() / 2;
    lastY = e.y;
    indexAtMouseDown = currentIndex();
    dragging = true;
    if (auto* parameter = parameters.getParameter (spec.parameterId))
    {
        parameter->beginChangeGesture();
        held = parameter;
    }
}

void VelmarSelector::mouseDrag (const juce::MouseEvent& e)
{
    if (! dragging)
        return;
    const int dy = e.y - lastY;
    // lastY only moves after a step, so small movements add up until they reach 50 pixels.
    if (std::abs (dy) < kPixelsPerStep)
        return;

    // Turning the knob: down on its left side or up on its right side goes back.
    const int step = ((! grabbedLeftHalf && dy < 0) || (grabbedLeftHalf && dy >= 0)) ? -1 : 1;
    if (auto* choice = choiceParameter())
    {
        const int n = choice->choices.size();
        if (n >= 2)
        {
            const int c = juce::roundToInt (static_cast<float> (choice->getIndex()));
            int target = c + step;
            if (spec.angles.size() >= 4)
                target = ((target % n) + n) % n; // a full circle of positions wraps round
            else
                target = juce::jlimit (0, n - 1, target); // an arc stops at its ends
            if (target != c)
                sendIndex (target);
        }
    }
    // Taking one step per event means a jump of 120 pixels in a single event still moves the
    // choice only once.
    lastY = e.y;
}

void VelmarSelector::mouseUp (const juce::MouseEvent&)
{
    dragging = false;
    if (held == nullptr)
        return;
    const int now = currentIndex();
    // When the drag changed the choice, the final index is sent again before the gesture closes.
    if (now != indexAtMouseDown)
        sendIndex (now);
    held->endChangeGesture();
    held = nullptr;
}

void VelmarSelector::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    auto* choice = choiceParameter();
    if (spec.angles.empty() || choice == nullptr)
        return;
    const int n = choice->choices.size();
    if (n < 2)
        return;
    // A deltaY of exactly zero also counts as a step back.
    const int step = wheel.deltaY > 0.0f ? 1 : -1;
    const int target = ((currentIndex() + step) % n + n) % n; // the wheel always wraps
    // Each wheel event is its own gesture for the host.
    choice->beginChangeGesture();
    sendIndex (target);
    choice->endChangeGesture();
}

void VelmarSelector::parameterChanged (const juce::String&, float) { needsRepaint.store (true, std::memory_order_release); }

void VelmarSelector::timerCallback()
{
    if (needsRepaint.exchange (false, std::memory_order_acq_rel))
        repaint();
}

} // namespace velmar::gui
