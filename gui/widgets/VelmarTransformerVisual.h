// One picture of a transformer (a model in one heat: cold, warm or hot). The
// pictures of a model overlap, so as the drive rises the one seen moves from
// cold (up to 100 %) through warm to hot (200 %); other models' are clear.
#pragma once

#include "../skin/SkinLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velmar::gui
{

class VelmarTransformerVisual final : public juce::Component,
                                      public juce::Timer,
                                      private juce::AudioProcessorValueTreeState::Listener
{
public:
    enum Heat { cold = 0, warm = 1, hot = 2 };

    VelmarTransformerVisual (juce::AudioProcessorValueTreeState& parameters, const SkinElement& element,
                             const juce::String& modelParameterId, const juce::String& driveParameterId, int modelIndex, Heat heat);
    ~VelmarTransformerVisual() override;

    // How opaque the picture of `modelIndex` in `heat` should be, for the selected
    // model and the drive in percent.
    static float targetOpacityFor (int modelIndex, Heat heat, int selectedModel, float drivePercent);

    float getOpacityNow() const noexcept { return current; }
    float getTargetOpacity() const noexcept { return target; }
    const SkinElement& getElement() const noexcept { return element; }

    void timerCallback() override;
    void paint (juce::Graphics&) override;

private:
    void parameterChanged (const juce::String&, float) override;
    void updateTarget();

    juce::AudioProcessorValueTreeState& parameters;
    const SkinElement element;
    const juce::String modelParameterId, driveParameterId;
    const int modelIndex;
    const Heat heat;
    float target = 0.0f, current = 0.0f;

    // Set by parameter callbacks (possibly on the audio thread); the timer recomputes.
    std::atomic<bool> parametersChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarTransformerVisual)
};

} // namespace velmar::gui
