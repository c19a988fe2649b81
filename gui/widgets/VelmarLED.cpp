/*
 * Sets a lamp's brightness from a parameter (switch and choice lamps) or from a meter value passed
 * to setInput (level, gain-reduction, correlation and clip lamps). Each change recomputes a target
 * through updateTarget. Parameter callbacks only raise an atomic flag, which the 60 Hz timer
 * clears before moving the brightness a fraction of the remaining gap on each tick. Painting
 * blends a picture rescaled once per size at that brightness, and clickable lamps toggle or select
 * their parameter through a click gesture.
 */
#include "VelmarLED.h"

#include <cmath>
#include <limits>

namespace velmar::gui
{
namespace
{
// A dimmed switch lamp shows this brightness whatever its parameter holds.
constexpr float kDimmedBrightness = 0.2f;
// Once the gap to the target is smaller than this, the timer jumps straight to the target instead
// of easing toward it forever.
constexpr float kSnapDistance = 0.0001f;
// At or below this brightness nothing is painted.
constexpr float kVisibleBrightness = 0.001f;

struct Easing
{
    // Share of the remaining gap covered per tick when brightening and when dimming; with the slow
    // falling 0.08 at 60 Hz, about 0.92^60 ≈ 0.7 % of a drop is left after one second.
    float rising, falling;
};
constexpr Easing kFastEasing { 0.55f, 0.45f };
constexpr Easing kSlowEasing { 0.22f, 0.08f }; // meters: quick to light, slow to let go

// What the meters publish before any audio has run. A lamp starts from it so
// that the clip lamps do not flash up when the editor opens.
float idleReading (LedKind kind)
{
    switch (kind)
    {
        case LedKind::level:
        case LedKind::clip:
            // Far below every level and clip threshold, so these lamps start dark.
            return -120.0f;
        case LedKind::correlation:
            // Below -1, which correlation lamps read as no signal, so none of the arc lights.
            return -2.0f;
        case LedKind::gainReduction:
        case LedKind::switchIndicator:
        case LedKind::choice:
            break;
    }
    // Gain-reduction lamps start from a reading of zero.
    return 0.0f;
}
} // namespace

VelmarLED::VelmarLED (juce::AudioProcessorValueTreeState& tree, const SkinElement& skinElement, const LedSpec& ledSpec)
    : parameters (tree), element (skinElement), spec (ledSpec), threshold (thresholdFromName (skinElement.name)),
      lastInput (idleReading (ledSpec.kind))
{
    if (spec.parameterId.isNotEmpty())
        parameters.addParameterListener (spec.parameterId, this);

    // Computes the starting state from the parameter or the idle reading, so the first frame is
    // already right.
    updateTarget();
    current = target; // no fade-in when the editor opens

    // Only clickable lamps take mouse events; child components never do.
    setInterceptsMouseClicks (spec.clickable, false);
    startTimerHz (60);
}

VelmarLED::~VelmarLED()
{
    stopTimer();
    if (spec.parameterId.isNotEmpty())
        parameters.removeParameterListener (spec.parameterId, this);
}

float VelmarLED::thresholdFromName (const juce::String& elementName)
{
    // The name is split on '-', so a digit token never carries a sign and the result is negated:
    // "led-3" gives -3.
    for (const auto& token : juce::StringArray::fromTokens (elementName, "-", ""))
        if (token.isNotEmpty() && token.containsOnly ("0123456789"))
            return -(float) token.getIntValue();
    // NaN keeps a level lamp dark, because targetForInput returns 0 for it.
    return std::numeric_limits<float>::quiet_NaN();
}

float VelmarLED::targetForInput (const LedSpec& spec, float input, float threshold)
{
    switch (spec.kind)
    {
        case LedKind::level:
            // Fully lit at the threshold, fading out over the 3 dB below it.
            if (std::isnan (threshold))
                return 0.0f;
            // Threshold -18: an input of -19.5 gives -1.5 / 3 + 1 = 0.5, -21 or lower gives 0, and
            // anything above -18 is clamped to 1.
            return juce::jlimit (0.0f, 1.0f, (input - threshold) / 3.0f + 1.0f);

        case LedKind::gainReduction:
        {
            // Lamp n fills across the decibel below n: step 6 with input 5.25 gives 5.25 - 5 =
            // 0.25.
            const auto n = (float) spec.step;
            if (input <= n - 1.0f)
                return 0.0f;
            if (input >= n)
                return 1.0f;
            return input - (n - 1.0f);
        }

        case LedKind::correlation:
        {
            // The arc maps -1..+1 onto positions 0..8; a reading lights its own
            // lamp and, partly, the neighbours. Below -1 means no signal.
            const auto d = std::abs ((input + 1.0f) * 4.0f - (float) spec.position);
            if (input >= -1.0f && d < 1.5f)
                return juce::jlimit (0.0f, 1.0f, 1.5f - d);
            return 0.0f;
        }

        case LedKind::clip:
            // Fully lit from -3 dB up and ramping linearly from -5: an input of -4 gives 0.5.
            if (input >= -3.0f)
                return 1.0f;
            if (input >= -5.0f)
                return (input + 5.0f) / 2.0f;
            return 0.0f;

        case LedKind::switchIndicator:
        case LedKind::choice:
            // These kinds follow a parameter and are handled in updateTarget.
            break;
    }
    return 0.0f;
}

void VelmarLED::updateTarget()
{
    switch (spec.kind)
    {
        case LedKind::switchIndicator:
            // Dimming takes precedence over the parameter's state.
            if (dimmed)
                target = kDimmedBrightness;
            else if (auto* value = parameters.getRawParameterValue (spec.parameterId))
                target = value->load() >= 0.5f ? 1.0f : 0.0f;
            break; // a missing parameter keeps the previous target

        case LedKind::choice:
            if (auto* value = parameters.getRawParameterValue (spec.parameterId))
                target = (int) value->load() == spec.choiceIndex ? 1.0f : 0.0f;
            break;

        case LedKind::level:
        case LedKind::gainReduction:
        case LedKind::correlation:
        case LedKind::clip:
            // Reuses the latest meter reading, so a recompute without new input gives the same
            // target.
            target = targetForInput (spec, lastInput, threshold);
            break;
    }
}

void VelmarLED::setInput (float value)
{
    lastInput = value;
    updateTarget();
}

void VelmarLED::setDimmed (bool shouldBeDimmed)
{
    if (dimmed == shouldBeDimmed)
        return;
    dimmed = shouldBeDimmed;
    updateTarget();
}

void VelmarLED::parameterChanged (const juce::String&, float)
{
    parameterDirty.store (true, std::memory_order_release);
}

void VelmarLED::timerCallback()
{
    if (parameterDirty.exchange (false, std::memory_order_acq_rel))
        updateTarget();

    const auto diff = target - current;
    if (std::abs (diff) >= kSnapDistance)
    {
        const auto& easing = spec.fast ? kFastEasing : kSlowEasing;
        // From 0 toward 1 with the fast easing, the brightness goes 0.55, then 0.55 + 0.45 × 0.55
        // = 0.7975, and so on.
        current += diff * (diff > 0.0f ? easing.rising : easing.falling);
        repaint();
    }
    else if (diff != 0.0f)
    {
        // The last small step snaps; an unchanged brightness triggers no repaint, so idle lamps
        // cost nothing per tick.
        current = target;
        repaint();
    }
}

// Dropping the cached picture makes paint rescale it to the new size.
void VelmarLED::resized() { scaledPicture = {}; }

void VelmarLED::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || current <= kVisibleBrightness || getWidth() <= 0 || getHeight() <= 0)
        return;

    // The picture is stretched once per size; each frame only blends it.
    if (! scaledPicture.isValid())
        scaledPicture = element.image.rescaled (getWidth(), getHeight(), juce::Graphics::highResamplingQuality);

    g.setOpacity (juce::jmin (current, 1.0f));
    g.drawImageAt (scaledPicture, 0, 0);
}

void VelmarLED::mouseDown (const juce::MouseEvent&)
{
    // A press while the gesture is already held does nothing.
    if (! spec.clickable || click.isHeld())
        return;
    auto* parameter = parameters.getParameter (spec.parameterId);
    if (parameter == nullptr)
        return;

    float newValue = 0.0f;
    if (spec.kind == LedKind::switchIndicator)
    {
        // Toggles on the normalised value: 0.5 or more goes to 0, anything lower goes to 1.
        newValue = parameter->getValue() >= 0.5f ? 0.0f : 1.0f;
    }
    else if (spec.kind == LedKind::choice)
    {
        auto* choices = dynamic_cast<juce::AudioParameterChoice*> (parameter);
        // A parameter that is not a choice falls back to its step count.
        const auto numChoices = choices != nullptr ? choices->choices.size() : parameter->getNumSteps();
        if (numChoices < 2)
            return;
        // The index is spread over 0..1: index 2 of 5 choices gives 2 / 4 = 0.5.
        newValue = (float) spec.choiceIndex / (float) (numChoices - 1);
    }
    else
    {
        // Other kinds have no value to set, so a click on them is ignored.
        return;
    }

    click.press (*parameter, newValue);
}

void VelmarLED::mouseUp (const juce::MouseEvent&) { click.release(); }

} // namespace velmar::gui
