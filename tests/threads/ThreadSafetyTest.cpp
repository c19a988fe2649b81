// Every thread a session has, at once, for ThreadSanitizer to watch: an audio
// thread processing blocks, a host thread automating parameters and saving and
// loading the state, and the message thread (this test's main thread, running
// JUCE's dispatch loop) calling the editor's hooks, carrying out master-switch
// edits and running the timers. The amount of work per thread is fixed (seeded
// choices); only the interleaving is the scheduler's.
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{
using velmar::VelmarProcessor;

constexpr int kBlockSize = 256;
constexpr int kAudioBlocks = 1000;   // 5.3 s of audio at 48 kHz
constexpr int kHostSteps = 2500;     // parameter edits; every 25th a save, every 60th a load
constexpr int kMessageRounds = 2500; // hook rounds on the message thread

// States to load while everything runs: other oversampling, circuit, seed,
// skin and favourites than the running unit's, and the master switch off.
std::vector<juce::MemoryBlock> makeStatesToLoad()
{
    std::vector<juce::MemoryBlock> states;
    const std::vector<std::vector<std::pair<const char*, float>>> settings {
        { { "output-oversampling", 0.0f }, { "input-circuit-selector", 2.0f }, { "eq-low-gain", 4.0f } },
        { { "output-oversampling", 2.0f }, { "input-truerail", 2.0f }, { "input-enable", 0.0f } },
        { { "compressor-threshold", -20.0f }, { "width-width", 150.0f } },
    };
    std::uint64_t seed = 0x5eed0001;
    for (const auto& set : settings)
    {
        VelmarProcessor source;
        source.getUnitVariation().setSeed (seed++);
        for (auto& [id, raw] : set)
        {
            auto* p = source.getParameterTree().getParameter (id);
            p->setValueNotifyingHost (p->convertTo0to1 (raw));
        }
        source.makeSkinHooks().setSkin (states.size() % 2 == 0 ? "amok" : "nevy");
        source.makePresetBarHooks().storeFavouriteSlot ((int) states.size() + 1, "fav", source.getParameterTree().copyState());
        states.emplace_back();
        source.getStateInformation (states.back());
    }
    return states;
}

struct PlayHead final : juce::AudioPlayHead
{
    std::atomic<juce::int64> samples { 0 };
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (samples.load());
        return info;
    }
};
} // namespace

TEST (ThreadSafety, AudioHostAndMessageThreadsAtOnce)
{
    VelmarProcessor processor;
    PlayHead playHead;
    processor.setPlayHead (&playHead);
    processor.setRateAndBufferSizeDetails (48000.0, kBlockSize);
    processor.prepareToPlay (48000.0, kBlockSize);

    const auto statesToLoad = makeStatesToLoad();
    std::atomic<int> workersRunning { 2 };
    std::atomic<bool> nonFiniteOutput { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, kBlockSize);
        juce::MidiBuffer midi;
        for (int block = 0; block < kAudioBlocks; ++block)
        {
            const auto start = playHead.samples.load();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlockSize; ++i)
                    buffer.setSample (ch, i, (float) (0.5 * std::sin (0.031 * (double) (start + i) * (ch + 1))));
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlockSize; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        nonFiniteOutput = true;
            playHead.samples = start + kBlockSize;
        }
        --workersRunning;
    });

    std::thread host ([&] {
        juce::Random random (0x7ead);
        const auto& params = processor.getParameters();
        for (int step = 0; step < kHostSteps; ++step)
        {
            auto* p = params[random.nextInt (params.size())];
            p->beginChangeGesture();
            p->setValueNotifyingHost (random.nextFloat());
            p->endChangeGesture();

            if (step % 25 == 0)
            {
                juce::MemoryBlock saved;
                processor.getStateInformation (saved);
            }
            if (step % 60 == 30)
            {
                const auto& state = statesToLoad[(size_t) (step / 60) % statesToLoad.size()];
                processor.setStateInformation (state.getData(), (int) state.getSize());
            }
            std::this_thread::yield();
        }
        --workersRunning;
    });

    // The message thread: one round of what an open editor does per message,
    // until its rounds are done and both workers have finished.
    auto skins = processor.makeSkinHooks();
    auto previous = processor.makePreviousValueHooks();
    auto bar = processor.makePresetBarHooks();
    const auto taps = processor.makeMeteringTaps();
    juce::Random random (0x6e55);
    int round = 0;
    float meterSum = 0.0f;

    std::function<void()> nextRound = [&] {
        if (round >= kMessageRounds && workersRunning.load() == 0)
        {
            juce::MessageManager::getInstance()->stopDispatchLoop();
            return;
        }
        if (round == kMessageRounds)
        {
            // Done here; keep the timers running until the workers finish.
            juce::Thread::sleep (1);
        }
        else
        {
            const int slot = 1 + round % 5;
            skins.setSkin (round % 2 == 0 ? "amok" : "nevy");
            meterSum += skins.getSkin().length();

            const auto* id = velmar::parameterTable()[(size_t) random.nextInt (velmar::kNumParameters)].id;
            previous.setPreviousValue (id, previous.getPreviousValue (id) + 1.0f);

            bar.setPresetName ("round " + juce::String (round));
            bar.setPresetSource (round % 3 == 0 ? "user" : "factory");
            meterSum += bar.getPresetName().length() + bar.getPresetSource().length();
            bar.setPresetModified (! bar.isPresetModified());

            if (round % 7 == 0)
                bar.storeFavouriteSlot (slot, "slot " + juce::String (slot), processor.getParameterTree().copyState());
            const auto view = bar.getFavouriteSlot (slot);
            meterSum += (float) view.state.getNumChildren();
            if (round % 11 == 0)
                bar.clearFavouriteSlot (slot);
            if (round % 13 == 0)
                bar.beginPresetRecall();

            processor.applyPendingSwitchChanges();
            meterSum += taps.inputVu() + taps.outputPeakDb (1) + taps.compressorGr() + taps.correlation() + taps.eqPeakDb();
            ++round;
        }
        juce::MessageManager::callAsync ([&] { nextRound(); });
    };

    juce::MessageManager::callAsync ([&] { nextRound(); });
    juce::MessageManager::getInstance()->runDispatchLoop();

    audio.join();
    host.join();

    EXPECT_EQ (round, kMessageRounds);
    EXPECT_TRUE (std::isfinite (meterSum));
    EXPECT_FALSE (nonFiniteOutput.load());
    processor.releaseResources();
}
