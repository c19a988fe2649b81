// A VU needle: the needle picture of the skin turned to the input or output
// VU level, polled from a meter tap 30 times a second.
#pragma once

#include "../skin/ControlsConfig.h"
#include "../skin/SkinLayout.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace velmar::gui
{

class VelmarVUNeedle final : public juce::Component,
                             public juce::Timer
{
public:
    static constexpr float kLowestDb = -20.0f;
    static constexpr float kHighestDb = 3.0f;

    // `skinName` picks the needle's sweep from the editor configuration; an
    // empty `source` leaves the needle resting at -20 dB.
    VelmarVUNeedle (const SkinElement& element, std::function<float()> source, const juce::String& skinName);
    ~VelmarVUNeedle() override;

    // The needle's angle in degrees for a level in dB (clamped to -20..+3).
    static float angleFor (const VuAngles& angles, float levelDb);

    float getLevel() const noexcept { return level; }
    float getAngle() const noexcept { return angleFor (angles, level); }
    const VuAngles& getVuAngles() const noexcept { return angles; }
    const SkinElement& getElement() const noexcept { return element; }

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    // Where the needle's picture goes at the current angle, and the area it covers there.
    juce::AffineTransform needleTransform (float& scale, int& scaledWidth, int& scaledHeight) const;
    juce::Rectangle<int> needleArea() const;

    const SkinElement element;
    std::function<float()> source;
    float level = kLowestDb;
    VuAngles angles;

    juce::Image scaledPicture; // the needle at the component's scale, made once per size
    float scaledFor = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarVUNeedle)
};

} // namespace velmar::gui
