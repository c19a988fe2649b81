/*
 * Tests MainCompressorStage. makeStage applies a Settings bundle before prepare so the glides
 * start on those values, then seeds the part tolerances and resets. Most tests push samples
 * through the shared run helper, which takes a generator and an optional per-sample observer of
 * index, inputs and outputs. They then read the stage's gain reduction, smoothed values and mix.
 * The cases cover switching compression off, dry/wet blending, the circuit's 7 dB extra drive
 * checked against a lone CompressorCircuitSet, glides, stepped updates, auto gain, the limiter
 * flag, model dips and unlinked reporting.
 */
#include "circuits/MainCompressorStage.h"
#include "circuits/PowerSupply.h"

#include "StageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace
{

using velmar::MainCompressorStage;
namespace compressor = velmar::compressor;

constexpr double kRate = 96000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
constexpr double kTolerance = 0.1333;
// 10^(7/20): the 7 dB by which the stage drives its circuit hotter than its own input.
constexpr double kHot = 2.2387211385683394;

// The defaults: the Sll model, a −12 dB threshold, fully wet, no makeup and noise on.
struct Settings
{
    int model = compressor::sll;
    double threshold = -12.0;
    double makeup = 0.0;
    double parallel = 1.0;
    bool autoGain = false;
    bool noise = true;
};

std::unique_ptr<MainCompressorStage> makeStage (const Settings& s)
{
    auto stage = std::make_unique<MainCompressorStage>();
    stage->setThreshold (s.threshold);
    stage->setMakeup (s.makeup);
    stage->setParallel (s.parallel);
    stage->setAutoGain (s.autoGain);
    stage->setNoise (s.noise);
    stage->setModel (s.model);
    stage->prepare (kRate); // glides start on the settings
    stage->setSeed (kSeed, kTolerance);
    stage->reset();          // makeup, parallel and mix at rest
    return stage;
}

// Truncates to a whole number of samples.
int samples (double seconds) { return static_cast<int> (seconds * kRate); }

double sine (double hz, double amp, int i) { return amp * std::sin (2.0 * kPi * hz * i / kRate); }

using velmar::test::run;

// A 1 kHz tone at different levels on the two channels (0.5 and 0.4), so linked and per-channel
// behaviour can differ.
void loud (int i, double& l, double& r)
{
    l = sine (1000.0, 0.5, i);
    r = sine (1000.0, 0.4, i);
}

TEST (MainCompressorStageTest, ThresholdAtTheTopSwitchesCompressionOff)
{
    struct Case
    {
        double threshold;
        bool off;
    };
    // Thresholds of 6.0 and 5.9 count as off; 5.8 still compresses.
    const Case cases[] = { { 6.0, true }, { 5.9, true }, { 5.8, false } };
    for (const auto& c : cases)
    {
        Settings s;
        s.threshold = c.threshold;
        s.makeup = 6.0;
        s.autoGain = true;
        auto stage = makeStage (s);
        double maxError = 0.0;
        // The 6 dB makeup is about 1.995×; when compression is off, the output must be exactly
        // makeup × input.
        const double makeupGain = std::pow (10.0, 6.0 / 20.0);
        // A +6 dBFS signal: even the top thresholds would compress if they were live.
        run (*stage, samples (0.3), [] (int i, double& l, double& r) { l = r = sine (1000.0, 2.0, i); },
             [&] (int, double inL, double, double outL, double) { maxError = std::max (maxError, std::abs (outL - makeupGain * inL)); });
        EXPECT_EQ (stage->isCompressionOff(), c.off) << c.threshold;
        if (c.off)
        {
            EXPECT_EQ (stage->getGainReduction(), 0.0);
            EXPECT_EQ (stage->getGainReductionAverage(), 0.0);
            EXPECT_LT (maxError, 1e-12); // only the makeup is left
        }
        else
        {
            EXPECT_GT (stage->getGainReduction(), 1.0) << c.threshold;
            EXPECT_GT (stage->getGainReductionAverage(), 0.0);
        }
    }
}

TEST (MainCompressorStageTest, ParallelBlendsDryAndCompressed)
{
    for (int m = 0; m < compressor::numModels; ++m)
    {
        Settings s;
        s.model = m;
        s.makeup = 12.0;
        // At parallel 0, even 12 dB of makeup leaves the output equal to the input.
        s.parallel = 0.0;
        auto dry = makeStage (s);
        double maxDiff = 0.0;
        run (*dry, samples (0.2), loud, [&] (int, double inL, double inR, double outL, double outR)
             { maxDiff = std::max ({ maxDiff, std::abs (outL - inL), std::abs (outR - inR) }); });
        EXPECT_EQ (maxDiff, 0.0) << m;

        s.makeup = 0.0;
        s.parallel = 1.0;
        auto wet = makeStage (s);
        double inPeak = 0.0, outPeak = 0.0;
        run (*wet, samples (0.5), loud, [&] (int i, double inL, double, double outL, double)
             {
                 if (i > samples (0.4))
                 {
                     inPeak = std::max (inPeak, std::abs (inL));
                     outPeak = std::max (outPeak, std::abs (outL));
                 }
             });
        EXPECT_GT (wet->getGainReduction(), 2.0) << m;
        // The settled peak must be at least 1 dB below the input peak.
        EXPECT_LT (outPeak, inPeak * std::pow (10.0, -1.0 / 20.0)) << m;
    }
}

TEST (MainCompressorStageTest, CircuitRunsSevenDecibelsHot)
{
    // The stage at parallel 1 and 0 dB makeup is exactly its circuit fed 7 dB hotter and
    // brought back down.
    for (int m = 0; m < compressor::numModels; ++m)
    {
        Settings s;
        s.model = m;
        auto stage = makeStage (s);

        // A lone circuit set with the same seed and tolerance and the settings this test expects
        // the stage to use by default: −12 dB threshold, 10 ms attack, 200 ms release, 4:1 ratio
        // and 120 Hz sidechain.
        velmar::CompressorCircuitSet lone;
        lone.prepare (kRate);
        lone.setSeed (kSeed, 24697, kTolerance);
        lone.setThreshold (-12.0);
        lone.setAttack (10.0);
        lone.setRelease (200.0);
        lone.setRatio (4.0);
        lone.setSidechainFrequency (120.0);

        for (int i = 0; i < samples (0.2); ++i)
        {
            double l, r;
            loud (i, l, r);
            // The lone set is fed 7 dB hotter; lone.process writes its output into hl and hr. The
            // stage must report the same reduction, and its output must equal that output divided
            // by kHot.
            double hl = l * kHot, hr = r * kHot;
            const double expected = lone.process (m, hl, hr);
            stage->process (l, r);
            ASSERT_EQ (stage->getGainReduction(), expected) << m << " at " << i;
            ASSERT_NEAR (l, hl / kHot, 1e-15) << m << " at " << i;
            ASSERT_NEAR (r, hr / kHot, 1e-15) << m << " at " << i;
        }
        EXPECT_GT (stage->getGainReduction(), 2.0);
    }

    // A level 4 dB under the threshold is still compressed: the circuit sees it 3 dB over.
    Settings s;
    s.threshold = -10.0;
    s.model = compressor::nevy;
    auto stage = makeStage (s);
    // A peak of √2 × 10^(−14/20) is −14 dBFS RMS, 4 dB under the −10 threshold; 7 dB hotter puts
    // it 3 dB over.
    run (*stage, samples (0.3), [] (int i, double& l, double& r) { l = r = sine (1000.0, std::pow (10.0, -14.0 / 20.0) * std::sqrt (2.0), i); });
    EXPECT_GT (stage->getGainReduction(), 0.5);
}

TEST (MainCompressorStageTest, MakeupAndParallelGlideOver30Ms)
{
    struct Case
    {
        double makeupFrom, makeupTo, parallelFrom, parallelTo;
    };
    const Case cases[] = { { 0.0, 6.0, 1.0, 1.0 }, { 0.0, 0.0, 0.0, 1.0 } };
    for (const auto& c : cases)
    {
        Settings s;
        s.threshold = 6.0; // off: the wet path is the input
        s.makeup = c.makeupFrom;
        s.parallel = c.parallelFrom;
        auto stage = makeStage (s);
        stage->setMakeup (c.makeupTo);
        stage->setParallel (c.parallelTo);
        // 30 ms is one time constant, so each glide covers 1 − e^−1 ≈ 63.2% of its distance;
        // makeup going from 0 to 6 dB reaches about 1 + 0.995 × 0.632 ≈ 1.629.
        run (*stage, samples (0.03), [] (int, double& l, double& r) { l = r = 0.5; });

        const double settled = 1.0 - std::exp (-1.0);
        const double gFrom = std::pow (10.0, c.makeupFrom / 20.0), gTo = std::pow (10.0, c.makeupTo / 20.0);
        EXPECT_NEAR (stage->getMakeupSmoothed(), gFrom + (gTo - gFrom) * settled, 1e-3);
        EXPECT_NEAR (stage->getParallelSmoothed(), c.parallelFrom + (c.parallelTo - c.parallelFrom) * settled, 1e-3);
    }
}

TEST (MainCompressorStageTest, ThresholdAndXoverReachTheCircuitsInSteps)
{
    Settings s;
    auto stage = makeStage (s);
    // The threshold moves from −12 to −18 dB, and the crossover moves up to 300 Hz.
    stage->setThreshold (-18.0);
    stage->setXover (300.0);
    double lastThreshold = stage->circuit (compressor::amok).getThreshold();
    double lastXover = stage->circuit (compressor::amok).getSidechainFrequency();
    int thresholdSteps = 0, xoverSteps = 0;
    run (*stage, samples (0.25), [] (int, double& l, double& r) { l = r = 0.0; },
         [&] (int, double, double, double, double)
         {
             const auto& circuit = stage->circuit (compressor::amok);
             if (circuit.getThreshold() != lastThreshold)
             {
                 // The circuit's threshold changes in steps of at least 0.05 dB and its crossover
                 // in steps of at least 1 Hz, not by tiny amounts every sample.
                 EXPECT_GE (lastThreshold - circuit.getThreshold(), 0.05);
                 lastThreshold = circuit.getThreshold();
                 ++thresholdSteps;
             }
             if (circuit.getSidechainFrequency() != lastXover)
             {
                 EXPECT_GE (circuit.getSidechainFrequency() - lastXover, 1.0);
                 lastXover = circuit.getSidechainFrequency();
                 ++xoverSteps;
             }
         });
    EXPECT_GT (thresholdSteps, 10);
    EXPECT_NEAR (lastThreshold, -18.0, 0.05);
    EXPECT_NEAR (stage->getThresholdSmoothed(), -18.0, 1e-6); // 5 ms glide: long settled
    EXPECT_GT (xoverSteps, 20);
    EXPECT_NEAR (lastXover, 300.0, 1.0);
}

TEST (MainCompressorStageTest, AutoGainAddsBackTheAverageReduction)
{
    Settings s;
    auto plain = makeStage (s);
    s.autoGain = true;
    auto matched = makeStage (s);
    for (int i = 0; i < samples (0.5); ++i)
    {
        double l1, r1;
        loud (i, l1, r1);
        double l2 = l1, r2 = r1;
        plain->process (l1, r1);
        matched->process (l2, r2);
        if (i > samples (0.4))
        {
            // Once settled, the auto-gain output is the plain output times 10^(average
            // reduction/20).
            ASSERT_NEAR (l2, l1 * std::pow (10.0, matched->getGainReductionAverage() / 20.0), 1e-12);
        }
    }
    EXPECT_GT (matched->getGainReductionAverage(), 0.5);
}

TEST (MainCompressorStageTest, LimiterFlagReachesAmokAndSurvivesPrepare)
{
    auto transient = [] (bool limiter)
    {
        Settings s;
        s.model = compressor::amok;
        s.threshold = -18.0;
        auto stage = makeStage (s);
        stage->setAttack (60.0);
        stage->setLimiter (limiter);
        // prepare is called after setLimiter and must keep the flag.
        stage->prepare (kRate);
        EXPECT_EQ (stage->isLimiterOn(), limiter);
        double red = 0.0;
        run (*stage, samples (0.01), [] (int i, double& l, double& r) { l = r = sine (1000.0, 0.5, i); },
             [&] (int, double, double, double, double) { red = stage->getGainReduction(); });
        return red;
    };
    // 10 ms of a 0.5 tone with a 60 ms attack: with the limiter the reduction is above 10 dB,
    // without it below 0.5 dB.
    EXPECT_GT (transient (true), 10.0);
    EXPECT_LT (transient (false), 0.5);
}

TEST (MainCompressorStageTest, ModelAndSoftChangesDipTheStage)
{
    Settings s;
    auto stage = makeStage (s);
    // 288 samples, ceil(0.003 × 96000).
    const int hold = static_cast<int> (std::ceil (0.003 * kRate));
    stage->setModel (compressor::maney);
    double lowest = 1.0;
    run (*stage, samples (0.05), loud, [&] (int, double, double, double, double) { lowest = std::min (lowest, stage->getMix()); });
    // The lowest mix is 1 − 288/1920 = 0.85, reached at the end of the hold; after 50 ms the mix
    // is back at 1.
    EXPECT_NEAR (lowest, 1.0 - hold / (0.02 * kRate), 1e-9);
    EXPECT_EQ (stage->getMix(), 1.0);

    stage->setSoft (false);
    // Still inside the dip one hold after setSoft(false), and every model's circuit has soft
    // turned off.
    run (*stage, hold, loud);
    EXPECT_LT (stage->getMix(), 1.0);
    for (int m = 0; m < compressor::numModels; ++m)
        EXPECT_FALSE (stage->circuit (m).isSoft());
}

TEST (MainCompressorStageTest, ReportsPerChannelDrawAndUnlinkedReductions)
{
    velmar::PowerSupply supply;
    supply.prepare (kRate);
    Settings s;
    auto stage = makeStage (s);
    stage->setPowerSupply (&supply);
    // Unlinked: a loud left channel (0.9) and a quiet right channel (0.05) must show different
    // reductions.
    stage->setLinked (false);
    for (int i = 0; i < samples (0.3); ++i)
    {
        double l = sine (1000.0, 0.9, i), r = sine (1000.0, 0.05, i);
        stage->process (l, r);
        // The supply is stepped once per sample so its smoothed per-channel loads follow the
        // stage's draw.
        supply.step();
    }
    EXPECT_GT (stage->getGainReductionLeft(), stage->getGainReductionRight() + 3.0);
    // The overall reduction reported here is the left channel's.
    EXPECT_DOUBLE_EQ (stage->getGainReduction(), stage->getGainReductionLeft());
    EXPECT_GT (supply.loadSmoothLeft(), supply.loadSmoothRight());
}

} // namespace
