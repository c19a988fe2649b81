// A rotary model switch: its picture turns to the current choice's angle;
// vertical drags (a step per 50 pixels) and the wheel change the choice.
#pragma once

#include "../skin/SkinLayout.h"
#include "ClickAreas.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velmar::gui
{

class VelmarSelector final : public juce::Component,
                             private juce::AudioProcessorValueTreeState::Listener,
                             private juce::Timer
{
public:
    VelmarSelector (juce::AudioProcessorValueTreeState& parameters, const SelectorSpec& spec, const SkinElement& element);
    ~VelmarSelector() override;

    // The choice shown: the parameter's value rounded, within the angles.
    int currentIndex() const;
    // Where the picture's pointer stands, in degrees.
    float currentAngle() const;
    // How the picture is drawn into this component (scale, margin, turn about the pivot).
    juce::AffineTransform pictureTransform() const;
    const SkinElement& getElement() const noexcept { return element; }

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

private:
    static constexpr int kPixelsPerStep = 50;

    void parameterChanged (const juce::String&, float) override;
    void timerCallback() override;
    juce::AudioParameterChoice* choiceParameter() const;
    void sendIndex (int index);

    juce::AudioProcessorValueTreeState& parameters;
    const SelectorSpec spec;
    const SkinElement element;

    bool dragging = false, grabbedLeftHalf = false;
    int lastY = 0;
    int indexAtMouseDown = 0;
    juce::RangedAudioParameter* held = nullptr;

    // Parameter callbacks may come from the audio thread: they only raise this flag,
    // and the message thread's timer repaints. Nothing is posted or allocated there.
    std::atomic<bool> needsRepaint { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarSelector)
};

} // namespace velmar::gui
