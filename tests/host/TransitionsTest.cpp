// Changes that would click, made through the real binary while audio runs:
// oversampling, circuit, master switch, timeline jumps and the startup limiter.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using velmar::host::PluginHost;
using velmar::host::pumpMessages;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// A play head the test moves by hand: consecutive blocks, or a jump.
struct TestPlayHead final : juce::AudioPlayHead
{
    juce::int64 samples = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (samples);
        info.setIsPlaying (true);
        return info;
    }
};

class Transition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kBlock, error);
        ASSERT_NE (host, nullptr) << error;
        plugin().setPlayHead (&playHead);
        plugin().prepareToPlay (kRate, kBlock);
        pumpMessages (60);
    }

    void TearDown() override
    {
        if (host != nullptr)
            plugin().releaseResources();
    }

    juce::AudioPluginInstance& plugin() { return host->plugin(); }

    void hostSets (const char* id, float normalised)
    {
        auto* p = host->findParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->beginChangeGesture();
        p->setValueNotifyingHost (normalised);
        p->endChangeGesture();
    }

    // 100 Hz at -6 dBFS, continuous across calls.
    float input (juce::int64 index) const { return 0.5f * (float) std::sin (2.0 * M_PI * 100.0 * (double) index / kRate); }

    // Processes `blocks` blocks; returns the left output. The play head advances with them.
    std::vector<float> run (int blocks, std::vector<float>* in = nullptr)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < kBlock; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, input (position + i));
            if (in != nullptr)
                for (int i = 0; i < kBlock; ++i)
                    in->push_back (buffer.getSample (0, i));
            playHead.samples = position;
            plugin().processBlock (buffer, midi);
            for (int i = 0; i < kBlock; ++i)
                out.push_back (buffer.getSample (0, i));
            position += kBlock;
        }
        return out;
    }

    static float largestStep (const std::vector<float>& y, size_t from = 1, size_t to = SIZE_MAX)
    {
        float step = 0.0f;
        for (size_t i = std::max<size_t> (from, 1); i < std::min (to, y.size()); ++i)
            step = std::max (step, std::abs (y[i] - y[i - 1]));
        return step;
    }

    // The longest run of exact zeros, and where it starts.
    static std::pair<size_t, size_t> longestSilence (const std::vector<float>& y)
    {
        size_t best = 0, bestStart = 0, run = 0;
        for (size_t i = 0; i < y.size(); ++i)
        {
            run = y[i] == 0.0f ? run + 1 : 0;
            if (run > best)
            {
                best = run;
                bestStart = i + 1 - run;
            }
        }
        return { best, bestStart };
    }

    // The dynamics re-attack after a rebuild; without them the level is steady,
    // so any step beyond the sine's own is a click.
    void switchOffDynamics()
    {
        for (auto* id : { "subcomp-enable", "hfcomp-enable", "hfsoftclip-enable", "compressor-enable" })
            hostSets (id, 0.0f);
    }

    // The sine's own largest step (the input's, or the processed output's when
    // louder), times what the specified fades may add: a 2.5 ms raised cosine has
    // the same top slope as this 100 Hz sine, so a faded sine can step up to 1.15x
    // its own largest step, depending on phase. A hard switch steps by ~the amplitude.
    float referenceStep (const std::vector<float>& steadyOutput) const
    {
        const float inputStep = 0.5f * (float) (2.0 * M_PI * 100.0 / kRate);
        return std::max (inputStep, largestStep (steadyOutput)) * 1.15f * 1.01f;
    }

    std::unique_ptr<PluginHost> host;
    TestPlayHead playHead;
    juce::int64 position = 0;
};
} // namespace

TEST_F (Transition, OversamplingChangeFadesRebuildsInSilenceAndTellsTheHostTheNewLatency)
{
    switchOffDynamics();
    run (200); // past the startup limiter
    const auto steady = run (20);
    const float clickLimit = referenceStep (steady);

    std::vector<int> latencies { plugin().getLatencySamples() };
    for (float choice : { 1.0f, 2.0f, 3.0f, 0.0f })
    {
        hostSets ("output-oversampling", choice / 3.0f);
        const auto out = run (12);

        const auto [silence, start] = longestSilence (out);
        EXPECT_GE (silence, (size_t) 120) << "2.5 ms of silence after the rebuild";
        EXPECT_LE (silence, (size_t) (kBlock + 120 + 1));

        EXPECT_GE (start, (size_t) 120) << "a 2.5 ms fade-out comes first";
        EXPECT_LE (largestStep (out), clickLimit) << "no click at factor " << choice;

        pumpMessages (40); // one notifier tick (33 ms)
        latencies.push_back (plugin().getLatencySamples());
        run (10);
    }

    std::cout << "latency at 2x/4x/8x/16x/2x: ";
    for (size_t i = 0; i < latencies.size(); ++i)
        std::cout << latencies[i] << (i + 1 < latencies.size() ? " / " : "\n");

    EXPECT_EQ (latencies.front(), latencies.back());
    for (int latency : latencies)
        EXPECT_GT (latency, 0);
}

TEST_F (Transition, CircuitChangeHoldsSilenceForAtLeast25Milliseconds)
{
    switchOffDynamics();
    run (200);
    const float clickLimit = referenceStep (run (20));

    hostSets ("input-circuit-selector", 2.0f / 2.0f);
    const auto out = run (24);
    const auto [silence, start] = longestSilence (out);
    EXPECT_GE (silence, (size_t) (0.025 * kRate));
    EXPECT_GT (start, (size_t) 0) << "the fade-out comes first";
    EXPECT_LE (largestStep (out), clickLimit);
}

TEST_F (Transition, MasterSwitchOffPassesTheInputWithZeroLatencyAndOnRestoresIt)
{
    run (200);
    const int processingLatency = plugin().getLatencySamples();
    ASSERT_GT (processingLatency, 0);
    const float clickLimit = referenceStep (run (20));

    hostSets ("input-enable", 0.0f);
    std::vector<float> in;
    auto out = run (20, &in);
    pumpMessages (60);
    EXPECT_EQ (plugin().getLatencySamples(), 0);
    EXPECT_LE (largestStep (out), clickLimit);

    // After the 5 ms + 5 ms crossfade the unit is a wire.
    const size_t settled = 2 * kBlock;
    for (size_t i = settled; i < out.size(); ++i)
        ASSERT_EQ (out[i], in[i]) << i;

    hostSets ("input-enable", 1.0f);
    out = run (20);

    pumpMessages (60);
    EXPECT_EQ (plugin().getLatencySamples(), processingLatency);
    EXPECT_LE (largestStep (out), clickLimit);
}

TEST_F (Transition, ATimelineJumpFadesInButConsecutiveBlocksDoNot)
{
    run (200);
    const auto steady = run (4);
    float steadyPeak = 0.0f;
    for (auto v : steady)
        steadyPeak = std::max (steadyPeak, std::abs (v));

    // Consecutive: nothing near zero at a block start beyond the sine's own crossings.
    auto next = run (4);
    float peak = 0.0f;
    for (size_t i = 0; i < 120; ++i)
        peak = std::max (peak, std::abs (next[i]));
    EXPECT_GT (peak, 0.3f * steadyPeak);

    // Loop back: the first 5 ms rise linearly from silence.
    position = 0;
    const auto jumped = run (2);
    EXPECT_EQ (jumped[0], 0.0f);
    float early = 0.0f;
    for (size_t i = 0; i < 24; ++i)
        early = std::max (early, std::abs (jumped[i]));
    EXPECT_LT (early, 0.11f * steadyPeak) << "10 % into the 5 ms fade";
}

TEST_F (Transition, StartupLimiterNeverRaisesTheLevelThenLetsGo)
{
    // Release and prepare again to re-arm the limiter with a hot output gain.
    plugin().releaseResources();
    hostSets ("output-gain", (9.0f + 12.0f) / 24.0f);
    pumpMessages (20);
    plugin().prepareToPlay (kRate, kBlock);
    pumpMessages (40);

    std::vector<float> in;
    const auto out = run ((int) (1.5 * kRate / kBlock), &in);

    const size_t window = (size_t) (0.25 * kRate);
    float inPeak = 0.0f, outPeak = 0.0f;
    for (size_t i = 0; i < window; ++i)
    {
        inPeak = std::max (inPeak, std::abs (in[i]));
        outPeak = std::max (outPeak, std::abs (out[i]));
    }
    EXPECT_LE (outPeak, inPeak * 1.02f) << "the first moments never exceed the input";

    float latePeak = 0.0f;
    for (size_t i = out.size() - 4800; i < out.size(); ++i)
        latePeak = std::max (latePeak, std::abs (out[i]));
    EXPECT_GT (latePeak, 1.8f * inPeak) << "after 0.3 s of programme the limiter lets the +9 dB through";
}
