/*
 * Listens to one parameter and polls a flag at 30 Hz. A change heard on the message thread calls
 * onChange at once. A change heard elsewhere only sets an atomic flag, which the next tick swaps
 * out, so several changes between ticks give one callback.
 */
#include "ParameterWatch.h"

namespace velmar::gui
{

ParameterWatch::ParameterWatch (juce::AudioProcessorParameter& p, std::function<void()> callback)
    : parameter (p), onChange (std::move (callback))
{
    parameter.addListener (this);
    startTimerHz (30);
}

ParameterWatch::~ParameterWatch()
{
    stopTimer();
    parameter.removeListener (this);
}

void ParameterWatch::parameterValueChanged (int, float)
{
    if (messageThread.isCurrent())
    {
        // This call already reports the latest value, so any pending tick is cleared.
        changedElsewhere.store (false);
        onChange();
    }
    else
    {
        changedElsewhere.store (true, std::memory_order_release);
    }
}

void ParameterWatch::timerCallback()
{
    if (changedElsewhere.exchange (false, std::memory_order_acq_rel))
        onChange();
}

} // namespace velmar::gui
