// Calls back on the message thread whenever a parameter changes: at once for a
// change made there, within one 30 Hz tick for a change made on another thread.
// Host automation arrives on the audio thread, where the change only raises a
// flag: posting a message from there (as JUCE's attachments do) would take the
// message queue's lock and may allocate.
#pragma once

#include "MessageThread.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace velmar::gui
{

class ParameterWatch final : private juce::AudioProcessorParameter::Listener, private juce::Timer
{
public:
    ParameterWatch (juce::AudioProcessorParameter& parameter, std::function<void()> onChange);
    ~ParameterWatch() override;

private:
    void parameterValueChanged (int, float) override;
    void parameterGestureChanged (int, bool) override {}
    void timerCallback() override;

    juce::AudioProcessorParameter& parameter;
    std::function<void()> onChange;
    std::atomic<bool> changedElsewhere { false };
    const MessageThread messageThread;
};

} // namespace velmar::gui
