// Which thread a parameter callback came on, asked without a lock. JUCE's own
// check (MessageManager::isThisTheMessageThread) takes a mutex, and parameter
// callbacks ask it on the audio thread when a host automates. Components are
// made on the message thread, so each remembers that thread and compares ids.
#pragma once

#include <juce_core/juce_core.h>

namespace velmar::gui
{

class MessageThread
{
public:
    MessageThread() noexcept : id (juce::Thread::getCurrentThreadId()) {}

    bool isCurrent() const noexcept { return juce::Thread::getCurrentThreadId() == id; }

private:
    const juce::Thread::ThreadID id;
};

} // namespace velmar::gui
