// Master-switch changes sent from the audio and host threads while the message
// thread is busy carrying out earlier ones: none may be lost, and they take effect
// in the order they were sent. The host-visible value of all ten switches is checked
// after every step.
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace
{
using velmar::VelmarProcessor;
using Switches = std::array<float, 10>; // the nine stage switches, then "input-enable"

juce::AudioProcessorParameter* switchParameter (VelmarProcessor& p, size_t i)
{
    return p.getParameterTree().getParameter (i < velmar::kStageSwitchIds.size() ? velmar::kStageSwitchIds[i] : velmar::kMasterSwitchId);
}

Switches hostVisible (VelmarProcessor& p)
{
    Switches s {};
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = switchParameter (p, i)->getValue();
    return s;
}

// Makes every master-switch edit slow on the message thread (at the end of its
// gesture, as a host that does work there would), so that the other threads' changes
// land while it is still carrying out the rest.
struct SlowEdits final : juce::AudioProcessorParameter::Listener
{
    std::atomic<int> editsSeen { 0 };
    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override
    {
        if (! starting && juce::MessageManager::existsAndIsCurrentThread())
        {
            ++editsSeen;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }
};

struct Change
{
    size_t which; // 0..8 a stage switch, 9 the master switch
    bool on;
};
constexpr size_t kMaster = 9;
} // namespace

TEST (SwitchEvents, ChangesFromOtherThreadsDuringTheMessageThreadsEditsAreKeptInOrder)
{
    VelmarProcessor processor;
    SlowEdits slow;
    for (size_t i = 0; i < 10; ++i)
        switchParameter (processor, i)->addListener (&slow);

    auto drain = [&] {
        for (int i = 0; i < 3; ++i)
            processor.applyPendingSwitchChanges();
    };

    // A pattern to come back to: every other stage on.
    for (size_t i = 0; i < 9; ++i)
        switchParameter (processor, i)->setValueNotifyingHost (i % 2 == 0 ? 1.0f : 0.0f);
    drain();

    // The first change comes from one thread (the host's, say), the second from another
    // (the audio thread's) once the message thread has begun the edits the first causes.
    auto step = [&] (Change first, Change second) {
        std::atomic<bool> firstSent { false }, secondSent { false };
        auto send = [&] (Change c) { switchParameter (processor, c.which)->setValueNotifyingHost (c.on ? 1.0f : 0.0f); };
        const int editsBefore = slow.editsSeen.load();

        std::thread firstThread ([&] {
            send (first);
            firstSent = true;
        });
        std::thread secondThread ([&] {
            while (! firstSent.load())
                std::this_thread::yield();
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds (200);
            while (slow.editsSeen.load() == editsBefore && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            send (second);
            secondSent = true;
        });

        while (! secondSent.load())
            processor.applyPendingSwitchChanges();
        firstThread.join();
        secondThread.join();
        drain();
        return hostVisible (processor);
    };

    const Switches pattern { 1, 0, 1, 0, 1, 0, 1, 0, 1, 1 };
    const Switches allOff { 0, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
    Switches firstStageOnly = allOff;
    firstStageOnly[0] = 1;
    firstStageOnly[kMaster] = 1;

    ASSERT_EQ (hostVisible (processor), pattern);
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));

        // Off, and while the stages go off the first is turned back on: the unit comes
        // back on with that stage alone.
        EXPECT_EQ (step ({ kMaster, false }, { 0, true }), firstStageOnly);

        // Off again, and on again while the stages go off: the remembered pattern returns.
        EXPECT_EQ (step ({ kMaster, false }, { kMaster, true }), firstStageOnly);

        // Off, then a stage that is already off is switched off: nothing else moves.
        EXPECT_EQ (step ({ kMaster, false }, { 3, false }), allOff);

        // On while the unit is off restores the memory; off while it restores leaves all off.
        EXPECT_EQ (step ({ kMaster, true }, { kMaster, false }), allOff);
        EXPECT_EQ (step ({ kMaster, true }, { 5, false }), firstStageOnly);

        // Back to the pattern for the next round.
        for (size_t i = 0; i < 9; ++i)
            switchParameter (processor, i)->setValueNotifyingHost (pattern[i]);
        drain();
        ASSERT_EQ (hostVisible (processor), pattern);
    }

    for (size_t i = 0; i < 10; ++i)
        switchParameter (processor, i)->removeListener (&slow);
}
