// A lit-lamp picture of the skin shown with a brightness between 0 and 1.
// One class serves every lamp on the faceplate: switch and choice indicators,
// level ladders, clip lamps, gain-reduction ladders and the correlation arc.
// The editor feeds meter values in; the lamp's own 60 Hz timer eases the
// brightness toward its target.
#pragma once

#include "../skin/SkinLayout.h"
#include "ClickGesture.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velmar::gui
{

enum class LedKind
{
    switchIndicator = 0, // lit while a boolean parameter is on
    choice = 1,          // lit while a choice parameter holds this LED's index
    level = 2,           // one lamp of a level ladder; its threshold is in its name
    gainReduction = 3,   // one lamp of a gain-reduction ladder, lit from `step` dB
    correlation = 4,     // one of nine lamps of the correlation arc
    clip = 5
};

struct LedSpec
{
    LedKind kind = LedKind::switchIndicator;
    juce::String parameterId; // switch and choice lamps
    int choiceIndex = 0;
    int step = 0;     // gain reduction
    int position = 0; // correlation, 0..8
    bool fast = false;
    bool clickable = false;
};

class VelmarLED final : public juce::Component,
                        public juce::Timer,
                        private juce::AudioProcessorValueTreeState::Listener
{
public:
    VelmarLED (juce::AudioProcessorValueTreeState& parameters, const SkinElement& element, const LedSpec& spec);
    ~VelmarLED() override;

    // The brightness a lamp aims at for a meter input (level, gain reduction,
    // correlation and clip lamps); `threshold` is the level lamp's.
    static float targetForInput (const LedSpec& spec, float input, float threshold);

    // A level lamp's threshold: minus the first all-digit token of its name
    // ("input-L-18-led" lights fully from -18 dB), else not a number.
    static float thresholdFromName (const juce::String& elementName);

    void setInput (float value);
    void setDimmed (bool shouldBeDimmed);

    const LedSpec& getSpec() const noexcept { return spec; }
    const SkinElement& getElement() const noexcept { return element; }
    float getThreshold() const noexcept { return threshold; }
    float getBrightness() const noexcept { return current; }
    float getTargetBrightness() const noexcept { return target; }
    bool isDimmed() const noexcept { return dimmed; }

    void timerCallback() override;
    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

private:
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void updateTarget();

    juce::AudioProcessorValueTreeState& parameters;
    const SkinElement element;
    const LedSpec spec;
    float threshold;
    float current = 0.0f;
    float target = 0.0f;
    float lastInput;
    bool dimmed = false;

    // Set by parameter callbacks, which may come from the audio thread; the
    // timer does the work on the message thread. A flag is all the audio
    // thread touches: no message is posted, nothing is allocated.
    std::atomic<bool> parameterDirty { false };

    ClickGesture click;

    juce::Image scaledPicture; // the picture at the lamp's size, made once per size

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarLED)
};

} // namespace velmar::gui
