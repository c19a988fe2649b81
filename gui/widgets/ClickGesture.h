// A click that sets a parameter: the value goes out on mouse down inside a
// gesture, and again on mouse up as the gesture ends, so the gesture ends on
// the value it set whatever the host did with the parameter in between.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmar::gui
{

class ClickGesture
{
public:
    void press (juce::RangedAudioParameter& parameter, float value)
    {
        held = &parameter;
        sent = value;
        parameter.beginChangeGesture();
        parameter.setValueNotifyingHost (value);
    }

    bool isHeld() const noexcept { return held != nullptr; }

    void release()
    {
        if (held == nullptr)
            return;
        held->setValueNotifyingHost (sent);
        held->endChangeGesture();
        held = nullptr;
    }

private:
    juce::RangedAudioParameter* held = nullptr;
    float sent = 0.0f;
};

} // namespace velmar::gui
