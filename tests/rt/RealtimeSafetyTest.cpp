// The audio thread never allocates or locks: every processBlock call below runs
// under a counter of heap allocations and mutex locks, across the changes a
// session throws at the unit.
#include "AllocationCounter.h"
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

namespace juce
{
// JUCE's own message pump (juce_linux_Messaging.cpp): runs one pending message.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using velmar::VelmarProcessor;

struct Scenario
{
    const char* name;
    int channels;
    bool doublePrecision;
};

class RealtimeSafety : public ::testing::TestWithParam<Scenario>
{
protected:
    void SetUp() override
    {
        const auto& s = GetParam();
        juce::AudioProcessor::BusesLayout layout;
        const auto set = s.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        ASSERT_TRUE (processor.setBusesLayout (layout));
        processor.setProcessingPrecision (s.doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        processor.setPlayHead (&playHead);
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
    }

    // One host block in 32-sample automation slices. The processing is counted
    // for allocations and locks; the automation (the framework delivering a
    // parameter change on the audio thread) for allocations: its listener lists
    // take an uncontended lock of their own.
    void processBlock (const char* step)
    {
        const auto& s = GetParam();
        long automationAllocations = 0, processAllocations = 0, processLocks = 0;
        velmar::rt::resetCounts();
        velmar::rt::AudioThreadScope audio;
        for (int slice = 0; slice < 256; slice += 32)
        {
            long allocations = velmar::rt::allocationCount();
            automateOne();
            automationAllocations += velmar::rt::allocationCount() - allocations;

            allocations = velmar::rt::allocationCount();
            const long locks = velmar::rt::lockCount();
            if (s.doublePrecision)
                render (doubleBuffer, slice);
            else
                render (floatBuffer, slice);
            processAllocations += velmar::rt::allocationCount() - allocations;
            processLocks += velmar::rt::lockCount() - locks;
        }
        EXPECT_EQ (automationAllocations, 0) << GetParam().name << ": " << step << " (automation)";
        EXPECT_EQ (processAllocations, 0) << GetParam().name << ": " << step;
        EXPECT_EQ (processLocks, 0) << GetParam().name << ": " << step;
        playHead.samples += 256;
    }

    template <typename T>
    void render (juce::AudioBuffer<T>& buffer, int offset)
    {
        const int channels = GetParam().channels;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < 32; ++i)
                buffer.setSample (ch, i, (T) (0.4 * std::sin (0.013 * (double) (playHead.samples + offset + i) * (ch + 1))));
        juce::AudioBuffer<T> slice (buffer.getArrayOfWritePointers(), channels, 32);
        processor.processBlock (slice, midi);
    }

    // A host automating: one random automatable parameter moves, on the audio thread.
    void automateOne()
    {
        const auto& params = processor.getParameters();
        auto* p = params[random.nextInt (params.size())];
        const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
        if (! p->isAutomatable() || id == "output-oversampling" || id.endsWith ("-enable"))
            return;
        p->setValue (random.nextFloat());
        p->sendValueChangedMessageToListeners (p->getValue());
    }

    void set (const char* id, float raw)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
    }

    struct PlayHead final : juce::AudioPlayHead
    {
        juce::int64 samples = 0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSamples (samples);
            return info;
        }
    } playHead;

    VelmarProcessor processor;
    juce::AudioBuffer<float> floatBuffer { 2, 256 };
    juce::AudioBuffer<double> doubleBuffer { 2, 256 };
    juce::MidiBuffer midi;
    juce::Random random { 1234 };
};
} // namespace

TEST_P (RealtimeSafety, NoAllocationOrLockOnTheAudioThread)
{
    for (int i = 0; i < 20; ++i)
        processBlock ("random automation");

    set ("input-enable", 0.0f);
    processor.applyPendingSwitchChanges();
    for (int i = 0; i < 4; ++i)
        processBlock ("master switch off");
    set ("input-enable", 1.0f);
    processor.applyPendingSwitchChanges();
    for (int i = 0; i < 4; ++i)
        processBlock ("master switch on");

    set ("input-circuit-selector", 2.0f);
    set ("input-truerail", 0.0f);
    for (int i = 0; i < 12; ++i)
        processBlock ("circuit and rail change");

    for (float factor : { 3.0f, 1.0f, 0.0f })
    {
        set ("output-oversampling", factor);
        for (int i = 0; i < 6; ++i)
            processBlock ("oversampling change");
    }

    juce::MemoryBlock state;
    processor.getStateInformation (state);
    processor.setStateInformation (state.getData(), (int) state.getSize());
    for (int i = 0; i < 8; ++i)
        processBlock ("state load");

    processor.setCurrentProgram (5);
    for (int i = 0; i < 8; ++i)
        processBlock ("program change");

    playHead.samples += 48000;
    for (int i = 0; i < 3; ++i)
        processBlock ("timeline jump");
}

INSTANTIATE_TEST_SUITE_P (Layouts, RealtimeSafety,
                          ::testing::Values (Scenario { "stereo float", 2, false }, Scenario { "stereo double", 2, true },
                                             Scenario { "mono float", 1, false }, Scenario { "mono double", 1, true }),
                          [] (const auto& layout) {
                              auto name = std::string (layout.param.name);
                              std::replace (name.begin(), name.end(), ' ', '_');
                              return name;
                          });

TEST (AllocationCounter, SeesAllocationsAndLocksOnTheMarkedThreadOnly)
{
    velmar::rt::resetCounts();
    {
        velmar::rt::AudioThreadScope audio;
        std::vector<int> grows (100);
        std::mutex m;
        const std::lock_guard<std::mutex> lock (m);
        juce::String text ("allocates");
        text << 42;
    }
    EXPECT_GE (velmar::rt::allocationCount(), 2);
    EXPECT_GE (velmar::rt::lockCount(), 1);

    velmar::rt::resetCounts();
    const long here = velmar::rt::thisThreadAllocationCount();
    std::vector<int> elsewhere (100);
    EXPECT_EQ (velmar::rt::allocationCount(), 0);
    EXPECT_EQ (velmar::rt::thisThreadAllocationCount(), here + 1) << "the unmarked thread's own count";
}

// An open editor listens to parameters, and host automation calls those listeners on
// the audio thread. The audio thread runs on its own while the message thread keeps the
// editor going (its meter loop, the lamps', needles' and knobs' timers, posted messages);
// every parameter is automated, the window size among them. With the editor open the
// audio thread must not allocate, and must take no mutex it does not take without one
// (the framework's listener lists are walked under their own locks, re-entered once per
// listener, so the editor's listeners add re-entries of those, never another mutex:
// posting a message from there would take the message queue's).
TEST (RealtimeSafetyWithEditor, AnOpenEditorAddsNoAllocationOrLockToTheAudioThread)
{
    struct Counts
    {
        long automationAllocations = 0, processAllocations = 0, processLocks = 0;
        std::set<const void*> mutexes; // every mutex the audio thread took
        bool logOverflowed = false;
    };

    auto run = [] (bool withEditor) {
        VelmarProcessor processor;
        processor.setRateAndBufferSizeDetails (48000.0, 256);
        processor.prepareToPlay (48000.0, 256);
        std::unique_ptr<juce::AudioProcessorEditor> editor (withEditor ? processor.createEditorIfNeeded() : nullptr);

        std::atomic<bool> done { false };
        Counts counts;
        std::thread audio ([&] {
            juce::AudioBuffer<float> buffer (2, 256);
            juce::MidiBuffer midi;
            juce::Random random (77);
            const auto& params = processor.getParameters();
            velmar::rt::resetCounts();
            velmar::rt::AudioThreadScope scope;
            velmar::rt::startEventLog();
            for (int block = 0; block < 300; ++block)
            {
                long allocations = velmar::rt::allocationCount();
                for (int change = 0; change < 8; ++change)
                {
                    auto* p = params[random.nextInt (params.size())];
                    const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
                    if (id == "output-oversampling" || id.endsWith ("-enable"))
                        continue;
                    p->setValue (random.nextFloat());
                    p->sendValueChangedMessageToListeners (p->getValue());
                }
                counts.automationAllocations += velmar::rt::allocationCount() - allocations;

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 256; ++i)
                        buffer.setSample (ch, i, (float) (0.3 * std::sin (0.02 * (block * 256 + i))));
                allocations = velmar::rt::allocationCount();
                const long locks = velmar::rt::lockCount();
                processor.processBlock (buffer, midi);
                counts.processAllocations += velmar::rt::allocationCount() - allocations;
                counts.processLocks += velmar::rt::lockCount() - locks;
            }
            velmar::rt::stopEventLog();
            counts.logOverflowed = velmar::rt::eventLogOverflowed();
            for (int i = 0; i < velmar::rt::eventLogSize(); ++i)
                if (velmar::rt::eventLogAt (i).kind == velmar::rt::ThreadEvent::take)
                    counts.mutexes.insert (velmar::rt::eventLogAt (i).mutex);
            done = true;
        });

        // The message thread meanwhile: every timer and every posted message, as a host runs them.
        while (! done.load())
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
        audio.join();
        editor.reset();
        return counts;
    };

    const auto without = run (false);
    const auto with = run (true);
    ASSERT_FALSE (with.logOverflowed || without.logOverflowed);
    EXPECT_EQ (with.automationAllocations, 0);
    EXPECT_EQ (with.mutexes.size(), without.mutexes.size()) << "the editor's listeners take no mutex of their own";
    EXPECT_EQ (with.processAllocations, 0);
    EXPECT_EQ (with.processLocks, 0);
}
