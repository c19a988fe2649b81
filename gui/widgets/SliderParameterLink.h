// Keeps a slider and a parameter in step, as JUCE's SliderParameterAttachment
// does, with one difference: a parameter change that arrives on another thread
// (host automation, on the audio thread) reaches the slider through a
// ParameterWatch, which posts nothing from that thread.
#pragma once

#include "ParameterWatch.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmar::gui
{

class SliderParameterLink final : private juce::Slider::Listener
{
public:
    SliderParameterLink (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderParameterLink() override;

private:
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { parameter.beginChangeGesture(); }
    void sliderDragEnded (juce::Slider*) override { parameter.endChangeGesture(); }

    // The parameter's value into the slider, without echoing it back.
    void pullFromParameter();

    juce::RangedAudioParameter& parameter;
    juce::Slider& slider;
    bool ignoreSliderCallbacks = false;
    ParameterWatch watch;
};

} // namespace velmar::gui
