/*
 * Invisible click area that turns a mouse down into a parameter value or an editor action. In the
 * parameter modes, mouseDown looks the parameter up by id on each click and asks valueForClick for
 * the normalised value. It then hands that value to the ClickGesture, which mouseUp releases. An
 * action area just calls its stored function.
 */
#include "VelmarButton.h"

namespace velmar::gui
{

VelmarButton::VelmarButton (juce::AudioProcessorValueTreeState& tree, const SkinElement& e, ClickMode m, const juce::String& id,
                            int index)
    : parameters (&tree), element (e), mode (m), parameterId (id), choiceIndex (index)
{
    setInterceptsMouseClicks (true, false);
}

VelmarButton::VelmarButton (const SkinElement& e, std::function<void()> a)
    : element (e), mode (ClickMode::action), action (std::move (a))
{
    setInterceptsMouseClicks (true, false);
}

// Destroyed mid-click, the gesture is left to the parameter's owner: nothing to undo here.
VelmarButton::~VelmarButton() = default;

std::optional<float> VelmarButton::valueForClick (juce::RangedAudioParameter& parameter) const
{
    if (mode == ClickMode::toggle)
        return parameter.getValue() >= 0.5f ? 0.0f : 1.0f;

    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (&parameter);
    if (choice == nullptr)
        return std::nullopt;
    const int n = choice->choices.size();

    if (mode == ClickMode::select)
        return n < 2 ? 0.0f : static_cast<float> (choiceIndex) / static_cast<float> (n - 1);

    if (n < 2)
        return std::nullopt;
    const int current = juce::roundToInt (static_cast<float> (choice->getIndex()));
    // Cycle steps one entry and wraps. With four choices, index 1 gives 2/3, and index 3 wraps to
    // 0/3 = 0.
    return static_cast<float> ((current + 1) % n) / static_cast<float> (n - 1);
}

void VelmarButton::mouseDown (const juce::MouseEvent&)
{
    if (mode == ClickMode::action)
    {
        if (action)
            action();
        return;
    }

    auto* parameter = parameters != nullptr ? parameters->getParameter (parameterId) : nullptr;
    if (parameter == nullptr)
        return;
    const auto value = valueForClick (*parameter);
    if (! value)
        return;

    click.press (*parameter, *value);
}

void VelmarButton::mouseUp (const juce::MouseEvent&) { click.release(); }

} // namespace velmar::gui
