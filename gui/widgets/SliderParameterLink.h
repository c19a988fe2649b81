// Keeps a slider and a parameter in step, as JUCE's SliderParameterAttachment
// does, with one difference: a parameter change that arrives on another thread
// (host automation, on the audio thread) only raises a flag, and a 30 Hz timer
// on the message thread carries it into the slider. JUCE's attachment posts a
// message from that thread, which takes the message queue's lock and may allocate.
#pragma once

#include "MessageThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velmar::gui
{

class SliderParameterLink final : private juce::AudioProcessorParameter::Listener,
                                  private juce::Slider::Listener,
                                  private juce::Timer
{
public:
    SliderParameterLink (juce::RangedAudioParameter& parameter, juce::Slider& slider);
    ~SliderParameterLink() override;

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    void sliderValueChanged (juce::Slider*) override;
    void sliderDragStarted (juce::Slider*) override { parameter.beginChangeGesture(); }
    void sliderDragEnded (juce::Slider*) override { parameter.endChangeGesture(); }
    void timerCallback() override;

    // The parameter's value into the slider, without echoing it back.
    void pullFromParameter();

    juce::RangedAudioParameter& parameter;
    juce::Slider& slider;
    bool ignoreSliderCallbacks = false;
    std::atomic<bool> parameterChangedElsewhere { false };
    const MessageThread messageThread;
};

} // namespace velmar::gui
