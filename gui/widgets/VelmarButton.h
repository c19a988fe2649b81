// An invisible click area over a picture of the skin: it flips a switch, picks
// one entry of a choice, steps a choice round, or runs an editor action.
#pragma once

#include "../skin/SkinLayout.h"
#include "ClickAreas.h"
#include "ClickGesture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>

namespace velmar::gui
{

class VelmarButton final : public juce::Component
{
public:
    // A parameter area (toggle, select or cycle).
    VelmarButton (juce::AudioProcessorValueTreeState& parameters, const SkinElement& element, ClickMode mode,
                  const juce::String& parameterId, int choiceIndex = 0);
    // An action area.
    VelmarButton (const SkinElement& element, std::function<void()> action);
    ~VelmarButton() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    ClickMode getMode() const noexcept { return mode; }
    const juce::String& getParameterId() const noexcept { return parameterId; }
    int getChoiceIndex() const noexcept { return choiceIndex; }
    const SkinElement& getElement() const noexcept { return element; }

private:
    // The value a click sends, or nothing when the click does nothing.
    std::optional<float> valueForClick (juce::RangedAudioParameter& parameter) const;

    juce::AudioProcessorValueTreeState* parameters = nullptr;
    const SkinElement element;
    const ClickMode mode;
    const juce::String parameterId;
    const int choiceIndex = 0;
    const std::function<void()> action;

    ClickGesture click;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarButton)
};

} // namespace velmar::gui
