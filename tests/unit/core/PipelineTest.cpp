// The pipeline in-process: the parallel-mix wet scale, the dry trim and the
// meters' idle readings.
#include "core/QuietWindow.h"
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using velmar::VelmarProcessor;

// The fixture's processor starts unprepared; each test calls prepareToPlay itself, and some set
// parameters first.
class PipelineTest : public ::testing::Test
{
protected:
    // An ASSERT failure here returns only from this helper, not from the test.
    void set (const char* id, float raw)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
    }

    void processSilence (int blocks, int n = 256)
    {
        juce::AudioBuffer<double> buffer (2, n);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            // Cleared each block because processBlock writes its output back into the same buffer.
            buffer.clear();
            processor.processBlock (buffer, midi);
        }
    }

    void processSine (int blocks, double amplitude, int n = 256)
    {
        juce::AudioBuffer<double> buffer (2, n);
        juce::MidiBuffer midi;
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample (ch, i, amplitude * std::sin (2.0 * M_PI * 1000.0 * (b * n + i) / 48000.0));
            processor.processBlock (buffer, midi);
        }
    }

    VelmarProcessor processor;
};
} // namespace

TEST_F (PipelineTest, FullyWetScaleIsExactlyOneWhileTheMixStillSettles)
{
    // Set to 40 before prepareToPlay and to 100 after it, so the mix is still gliding from 40 when
    // the wet scale is read.
    set ("output-parallel-mix", 40.0f);
    processor.prepareToPlay (48000.0, 256);
    set ("output-parallel-mix", 100.0f);
    processSilence (1);
    EXPECT_EQ (processor.getWetScale(), 1.0);

    set ("output-parallel-mix", 0.0f);
    processSilence (1);
    EXPECT_EQ (processor.getWetScale(), 0.0);

    set ("output-parallel-mix", 50.0f);
    processSilence (1);
    EXPECT_GT (processor.getWetScale(), 0.0);
    // Gliding from 0 toward 50 with a 20 ms time constant, 256 samples reach about 0.5·(1 −
    // exp(-256/960)) ≈ 0.117.
    EXPECT_LT (processor.getWetScale(), 0.5) << "the fraction glides from its old value";
}

TEST (ParallelMixGlide, TakesTheSameTimeAtEveryHostBlockSize)
{
    // The wet fraction read at every 2048th sample, gliding from 1 toward 0.2.
    auto glideAt = [] (int blockSize) {
        VelmarProcessor processor;
        processor.prepareToPlay (48000.0, blockSize);
        auto* mix = processor.getParameterTree().getParameter ("output-parallel-mix");
        mix->setValueNotifyingHost (mix->convertTo0to1 (20.0f));

        std::vector<double> remaining;
        juce::AudioBuffer<double> buffer (2, blockSize);
        juce::MidiBuffer midi;
        // 32, 256 and 2048 all divide 2048, so every block size gives exactly three readings.
        for (int done = 0; done < 3 * 2048;)
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            done += blockSize;
            if (done % 2048 == 0)
                remaining.push_back (processor.getWetScale() - 0.2);
        }
        return remaining;
    };

    const auto reference = glideAt (256);
    for (size_t i = 0; i < reference.size(); ++i)
        EXPECT_NEAR (reference[i], 0.8 * std::exp (-2048.0 * (double) (i + 1) / (0.02 * 48000.0)), 1e-4 * 0.8) << "a 20 ms glide";
    for (int blockSize : { 32, 2048 })
    {
        const auto glide = glideAt (blockSize);
        ASSERT_EQ (glide.size(), reference.size());
        for (size_t i = 0; i < glide.size(); ++i)
            EXPECT_NEAR (glide[i], reference[i], 0.05 * reference[i]) << blockSize << "-sample blocks, after " << 2048 * (i + 1) << " samples";
    }
}

TEST_F (PipelineTest, OnlyNevyHasADryTrimReachedAtAFullyDryMix)
{
    processor.prepareToPlay (48000.0, 256);
    struct Case { int circuit; float mix; double expectedDb; };
    // Circuit 1 gets a 0.5 dB dry trim only at a mix of 0. Circuits 0 and 2, and circuit 1 when
    // fully wet, stay at 0 dB.
    const Case cases[] { { 0, 0.0f, 0.0 }, { 2, 0.0f, 0.0 }, { 1, 100.0f, 0.0 }, { 1, 0.0f, 0.5 } };
    for (const auto& c : cases)
    {
        set ("input-circuit-selector", (float) c.circuit);
        set ("output-parallel-mix", c.mix);
        processSilence (4);
        // The 1e-9 tolerance checks the exact target, not a value partway through a glide.
        EXPECT_NEAR (20.0 * std::log10 (processor.getDryTrimTarget()), c.expectedDb, 1e-9) << "circuit " << c.circuit << " mix " << c.mix;
    }
}

TEST_F (PipelineTest, MetersRestAtTheirIdleValues)
{
    auto expectIdle = [&] (const char* when) {
        const auto taps = processor.makeMeteringTaps();
        EXPECT_EQ (taps.inputVu(), -60.0f) << when;
        EXPECT_EQ (taps.outputVu(), -60.0f) << when;
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (taps.inputPeakDb (ch), -120.0f) << when;
            EXPECT_EQ (taps.outputPeakDb (ch), -120.0f) << when;
        }
        // -2 lies outside the -1 to 1 range of a correlation, so it cannot be a real reading.
        EXPECT_EQ (taps.correlation(), -2.0f) << when;
        for (auto& peak : { taps.inputtransformerPeakDb, taps.filterPeakDb, taps.subcompPeakDb, taps.hfcompPeakDb, taps.hfsoftclipPeakDb,
                            taps.compressorPeakDb, taps.eqPeakDb, taps.widthPeakDb, taps.outputtransformerPeakDb })
            EXPECT_EQ (peak(), -120.0f) << when;
        EXPECT_TRUE (taps.inputEnabled()) << when;
    };

    expectIdle ("constructed");
    // Meters are still idle after the warm-up inside prepareToPlay.
    processor.prepareToPlay (48000.0, 256);
    expectIdle ("after the warm-up");

    processSine (40, 0.5);
    const auto taps = processor.makeMeteringTaps();
    // An amplitude of 0.5 is 20·log10(0.5) ≈ -6.02 dB.
    EXPECT_NEAR (taps.inputPeakDb (0), -6.02f, 0.05f);
    EXPECT_GT (taps.outputVu(), -20.0f);
    // Both channels carry the same signal, so the correlation is 1.
    EXPECT_NEAR (taps.correlation(), 1.0f, 1e-3f);
    EXPECT_GT (taps.compressorPeakDb(), -20.0f);

    // Releasing resources returns every meter to its idle value.
    processor.releaseResources();
    expectIdle ("released");
}

TEST_F (PipelineTest, SilenceInReadsFloorsAndTheUnitsOwnNoiseStaysLow)
{
    processor.prepareToPlay (48000.0, 256);
    // 200 blocks of 256 samples is 51200 samples, about 1.07 s.
    processSilence (200);
    auto taps = processor.makeMeteringTaps();
    EXPECT_EQ (taps.inputPeakDb (0), -120.0f);
    EXPECT_EQ (taps.inputPeakDb (1), -120.0f);
    EXPECT_EQ (taps.inputVu(), -60.0f);
    // The output is allowed to carry a little noise, but stays below -90 dB.
    EXPECT_LT (taps.outputPeakDb (0), -90.0f) << "hum and noise of the modelled unit only";

    // Switched out, exact zeros pass as exact zeros: nothing to correlate.
    set ("input-enable", 0.0f);
    processSilence (8);
    taps = processor.makeMeteringTaps();
    EXPECT_EQ (taps.correlation(), -2.0f);
    EXPECT_EQ (taps.outputPeakDb (0), -120.0f);
    EXPECT_FALSE (taps.inputEnabled());
}

TEST (PipelineChunks, ALongBlockEqualsThePreparedSizeChunksSampleForSample)
{
    constexpr int maxBlock = 256;
    VelmarProcessor oneCall, threeCalls;
    // The same seed makes the two processors identical, so the outputs can be compared with exact
    // equality.
    threeCalls.getUnitVariation().setSeed (oneCall.getUnitVariation().seed());
    for (auto* p : { &oneCall, &threeCalls })
        p->prepareToPlay (48000.0, maxBlock);

    auto fill = [] (juce::AudioBuffer<double>& b, int offset) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample (ch, i, 0.4 * std::sin (2.0 * M_PI * (220.0 + ch) * (offset + i) / 48000.0));
    };

    juce::MidiBuffer midi;
    juce::AudioBuffer<double> whole (2, 2 * maxBlock + 1);
    fill (whole, 0);
    // 513 samples in one call, compared against parts of 256, 256 and 1.
    oneCall.processBlock (whole, midi);

    int offset = 0;
    for (int n : { maxBlock, maxBlock, 1 })
    {
        juce::AudioBuffer<double> part (2, n);
        fill (part, offset);
        threeCalls.processBlock (part, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                ASSERT_EQ (whole.getSample (ch, offset + i), part.getSample (ch, i)) << "ch " << ch << " i " << offset + i;
        offset += n;
    }
}

TEST_F (PipelineTest, ReductionTapsShowTheFourDynamicStagesAndReadZeroWhenSwitchedOut)
{
    // Thresholds are set before prepareToPlay.
    set ("compressor-threshold", -18.0f);
    set ("subcomp-threshold", -18.0f);
    set ("hfcomp-threshold", -18.0f);
    set ("hfsoftclip-threshold", -18.0f);
    processor.prepareToPlay (48000.0, 256);

    // Loud broadband programme: lows, mids and highs all above the thresholds.
    juce::AudioBuffer<double> buffer (2, 256);
    juce::MidiBuffer midi;
    auto play = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < 256; ++i)
            {
                const double t = (b * 256 + i) / 48000.0;
                const double x = 0.5 * std::sin (2.0 * M_PI * 60.0 * t) + 0.3 * std::sin (2.0 * M_PI * 1000.0 * t) + 0.3 * std::sin (2.0 * M_PI * 12000.0 * t);
                buffer.setSample (0, i, x);
                // The right channel is scaled by 0.8, so the left and right taps see different
                // levels.
                buffer.setSample (1, i, 0.8 * x);
            }
            processor.processBlock (buffer, midi);
        }
    };
    play (200);

    const auto taps = processor.makeMeteringTaps();
    for (auto& [name, tap] : std::vector<std::pair<const char*, std::function<float()>>> {
             { "subcomp", taps.subcompGr }, { "hfcomp", taps.hfcompGr }, { "hfsoftclip", taps.hfsoftclipGr }, { "compressor", taps.compressorGr } })
        EXPECT_GT (tap(), 0.1f) << name;
    // The combined compressor reading is at least the smaller of the two per-side readings.
    EXPECT_GE (taps.compressorGr(), std::min (taps.compressorGrLeft(), taps.compressorGrRight()));

    set ("input-enable", 0.0f);
    play (8);
    // The taps were made before the switch, yet each call reads current values, which is what
    // these checks rely on.
    for (auto& tap : { taps.subcompGr, taps.hfcompGr, taps.hfsoftclipGr, taps.compressorGr, taps.subcompGrLeft, taps.subcompGrRight,
                       taps.hfcompGrLeft, taps.hfcompGrRight, taps.hfsoftclipGrLeft, taps.hfsoftclipGrRight, taps.compressorGrLeft,
                       taps.compressorGrRight })
        EXPECT_EQ (tap(), 0.0f);
    EXPECT_GT (taps.compressorPeakDb(), -120.0f) << "stage peaks keep their last values";
}
