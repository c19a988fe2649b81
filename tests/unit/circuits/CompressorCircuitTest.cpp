/*
 * Tests for four compressor circuit models held in a CompressorCircuitSet, and for the gain
 * computer, envelope detector and program-dependent release they are built from. The Circuits
 * fixture prepares, seeds and sets threshold, attack and release on the whole set. run then drives
 * one model sample by sample through set.process, which rewrites l and r in place and returns the
 * reduction in decibels, and hands every sample to an inspect callback. The tests cover the
 * defaults restored by prepare and each model's clamping ranges. They also cover exact zero
 * reduction below the knee, gain-cell feed-through and hiss, linking, the side-chain high-pass,
 * deterministic seeding, replay after reset and supply sag.
 */
#include "circuits/CompressorCircuit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace
{

using velmar::CompressorCircuit;
using velmar::CompressorCircuitSet;
namespace compressor = velmar::compressor;

constexpr double kRate = 96000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
constexpr std::uint32_t kSalt = 24697;
// Scales how far seeded parts may stray from nominal; the seeding test multiplies it into each
// part's spread.
constexpr double kTolerance = 0.1333;
constexpr int kModels[] = { compressor::sll, compressor::nevy, compressor::amok, compressor::maney };

double fromDb (double db) { return std::pow (10.0, db / 20.0); }

// All four circuits prepared at the test rate, seeded, with stage-like settings.
struct Circuits
{
    // The settings come after prepare, because prepare restores each model's defaults and would
    // otherwise overwrite them.
    Circuits (double threshold = -20.0, double attack = 10.0, double release = 300.0)
    {
        set.prepare (kRate);
        set.setSeed (kSeed, kSalt, kTolerance);
        set.setThreshold (threshold);
        set.setAttack (attack);
        set.setRelease (release);
    }

    CompressorCircuitSet set;
};

double sine (double hz, double amp, int i) { return amp * std::sin (2.0 * kPi * hz * i / kRate); }

int samples (double seconds) { return static_cast<int> (seconds * kRate); }

// Runs n samples of model m; the callback sees (i, inL, inR, outL, outR, reduction).
using Inspect = std::function<void (int, double, double, double, double, double)>;
// Copies of the inputs are kept before the call, since process overwrites l and r with the output.
void run (CompressorCircuitSet& set, int m, int n, const std::function<void (int, double&, double&)>& source,
          const Inspect& inspect = {})
{
    for (int i = 0; i < n; ++i)
    {
        double l, r;
        source (i, l, r);
        const double inL = l, inR = r;
        const double red = set.process (m, l, r);
        if (inspect)
            inspect (i, inL, inR, l, r, red);
    }
}

TEST (CompressorCircuitTest, GainComputerFollowsThresholdKneeAndRatio)
{
    struct Case
    {
        double level, threshold, ratio, knee, expected;
    };
    // Soft-knee reduction over the knee is x²/(2W)·(1 - 1/R), with x = level - threshold + W/2. At
    // -20 dB with W = 8 and R = 4, x = 4 gives 16/16·0.75 = 0.75; at -16 dB x = 8 gives 3, where
    // the straight line (4 dB over)·0.75 takes over.
    const Case cases[] = {
        { -30.0, -20.0, 4.0, 8.0, 0.0 },                  // well below
        { -24.0, -20.0, 4.0, 8.0, 0.0 },                  // exactly at the knee's foot
        { -20.0, -20.0, 4.0, 8.0, 16.0 / 16.0 * 0.75 },   // centre: (W/2)^2 / (2W) * (1 - 1/R)
        { -16.0, -20.0, 4.0, 8.0, 3.0 },                  // top of the knee meets the line
        { -8.0, -20.0, 4.0, 8.0, 9.0 },                   // 12 dB over at 4:1
        { -20.001, -20.0, 20.0, 0.0, 0.0 },               // hard knee
        { -14.0, -20.0, 20.0, 0.0, 6.0 * 0.95 },
        { -10.0, -20.0, 1.0, 5.0, 0.0 },                  // 1:1 never reduces
    };
    for (const auto& c : cases)
    {
        const compressor::GainComputer gc { c.threshold, c.ratio, c.knee };
        EXPECT_NEAR (gc (c.level), c.expected, 1e-12) << "level " << c.level << " knee " << c.knee;
    }

    // levelDb floors at -80 dB, even for inputs whose true level is lower, and uses the magnitude,
    // so -0.5 reads -6.02 dB.
    EXPECT_DOUBLE_EQ (compressor::levelDb (0.0), -80.0);
    EXPECT_DOUBLE_EQ (compressor::levelDb (5e-10), -80.0);
    EXPECT_DOUBLE_EQ (compressor::levelDb (2e-5), -80.0); // -94 dB still reads the floor
    EXPECT_NEAR (compressor::levelDb (-0.5), -6.0206, 1e-4);
}

TEST (CompressorCircuitTest, EnvelopeDetectorReachesItsTimeConstants)
{
    compressor::EnvelopeDetector d;
    d.prepare (kRate);
    d.setAttack (2.0);
    d.setRelease (20.0);
    double env = 0.0;
    // After one attack time on a unit step, a one-pole detector reaches 1 - e^-1 ≈ 0.632.
    for (int i = 0; i < samples (0.002); ++i)
        env = d.process (1.0);
    EXPECT_NEAR (env, 1.0 - std::exp (-1.0), 1e-3);
    for (int i = 0; i < samples (0.020); ++i)
        env = d.process (0.0);
    // One release time of silence then multiplies that by e^-1, to about 0.233.
    EXPECT_NEAR (env, (1.0 - std::exp (-1.0)) * std::exp (-1.0), 1e-3);

    // Stored times never go below 0.05 ms attack and 5 ms release.
    d.setAttack (0.0);
    d.setRelease (1.0);
    EXPECT_DOUBLE_EQ (d.attack(), 0.05);
    EXPECT_DOUBLE_EQ (d.release(), 5.0);

    // RMS mode settles on the RMS of a sine, not its peak.
    compressor::EnvelopeDetector rms;
    rms.prepare (kRate);
    rms.setRms (true);
    // A fast attack and a slow release leave the 20 ms RMS window in control, so a unit sine
    // settles at √0.5 ≈ 0.707.
    rms.setRmsWindow (20.0);
    rms.setAttack (1.0);
    rms.setRelease (1000.0);
    for (int i = 0; i < samples (0.3); ++i)
        env = rms.process (std::abs (sine (1000.0, 1.0, i)));
    EXPECT_NEAR (env, std::sqrt (0.5), 0.01);
}

TEST (CompressorCircuitTest, ProgramReleaseFollowsEachCircuitsCurve)
{
    // Hold a 12 dB peak, drop the target to 1 dB, read the result d release times later.
    constexpr double releaseMs = 100.0;
    // The release object is taken by value, so every call starts from fresh state. steps =
    // d·releaseMs·rate/1000; for d = 0.5 that is 4800 samples at 96 kHz.
    auto after = [&] (auto release, double d)
    {
        release.process (12.0, releaseMs, kRate);
        double out = release.process (1.0, releaseMs, kRate); // the drop: count starts at 0
        const int steps = static_cast<int> (std::lround (d * releaseMs * 0.001 * kRate));
        for (int i = 0; i < steps; ++i)
            out = release.process (1.0, releaseMs, kRate);
        return out;
    };

    using Nevy = compressor::ProgramRelease<compressor::NevyReleaseCurve>;
    using Maney = compressor::ProgramRelease<compressor::ManeyReleaseCurve>;
    // Worked values for Nevy: it holds 12 at the drop, halves to 6 after half a release time, and
    // has reached e^-1·4 ≈ 1.47 after two.
    EXPECT_NEAR (after (Nevy {}, 0.0), 12.0, 1e-9);
    EXPECT_NEAR (after (Nevy {}, 0.5), 6.0, 1e-9);
    EXPECT_NEAR (after (Nevy {}, 2.0), std::exp (-1.0) * 4.0, 1e-9);
    EXPECT_NEAR (after (Nevy {}, 5.0), 1.0, 1e-9); // curve below the target: the target wins
    // Maney is down to 12/2.35 after one release time and reaches the target by four.
    EXPECT_NEAR (after (Maney {}, 1.0), 12.0 / 2.35, 1e-9);
    EXPECT_NEAR (after (Maney {}, 3.0), 0.30349013657056145 * 12.0 * std::exp (-1.3 / 1.1), 1e-9);
    EXPECT_NEAR (after (Maney {}, 4.0), 1.0, 1e-9);

    // A drop inside the hold band is passed straight through.
    Nevy nevy;
    nevy.process (12.0, releaseMs, kRate);
    // Nevy treats a 1 dB drop as inside its hold band and passes it straight on.
    EXPECT_DOUBLE_EQ (nevy.process (11.0, releaseMs, kRate), 11.0);
    Maney maney;
    maney.process (12.0, releaseMs, kRate);
    // Maney passes only drops within its narrower band, so 0.2 dB goes through while 1 dB is
    // slowed.
    EXPECT_DOUBLE_EQ (maney.process (11.8, releaseMs, kRate), 11.8);
    EXPECT_GT (maney.process (11.0, releaseMs, kRate), 11.5); // 1 dB is outside Maney's 0.3 dB band
}

TEST (CompressorCircuitTest, PrepareRestoresTheDefaultsOfEachCircuit)
{
    struct Case
    {
        int model;
        double ratio, softKnee, hardKnee;
    };
    const Case cases[] = {
        { compressor::sll, 4.0, 5.0, 0.0 },
        { compressor::nevy, 3.0, 8.0, 0.0 },
        { compressor::amok, 4.0, 8.0, 0.0 },
        { compressor::maney, 3.0, 7.0, 2.0 },
    };
    for (const auto& c : cases)
    {
        Circuits circuits (-30.0, 20.0, 1000.0);
        auto& circuit = circuits.set.get (c.model);
        // Every setting is moved away from its default first, so the checks after prepare prove
        // that each one was restored.
        circuit.setRatio (10.0);
        circuit.setSidechainFrequency (300.0);
        circuit.setLinked (false);
        circuit.setSoft (false);
        // Turning soft off gives a hard knee of 0, except Maney, which keeps 2 dB.
        EXPECT_DOUBLE_EQ (circuit.getKnee(), c.hardKnee) << circuit.getName();

        circuit.prepare (kRate);
        // After prepare, threshold -6 dB, side-chain 120 Hz, linked and noise on are common to all
        // models; ratio and soft knee differ per model.
        EXPECT_DOUBLE_EQ (circuit.getThreshold(), -6.0);
        EXPECT_DOUBLE_EQ (circuit.getRatio(), c.ratio) << circuit.getName();
        EXPECT_DOUBLE_EQ (circuit.getKnee(), c.softKnee) << circuit.getName();
        EXPECT_DOUBLE_EQ (circuit.getSidechainFrequency(), 120.0);
        EXPECT_TRUE (circuit.isLinked());
        EXPECT_TRUE (circuit.isNoiseOn());
    }
}

TEST (CompressorCircuitTest, SettingsClampToEachCircuitsRanges)
{
    struct Case
    {
        int model;
        double attackMin, attackMax, releaseMin, releaseMax;
    };
    const Case cases[] = {
        { compressor::sll, 0.1, 30.0, 50.0, 2000.0 },
        { compressor::nevy, 1.0, 30.0, 50.0, 2000.0 },
        { compressor::amok, 0.5, 100.0, 50.0, 2000.0 },
        { compressor::maney, 6.0, 200.0, 200.0, 8000.0 },
    };
    for (const auto& c : cases)
    {
        Circuits circuits;
        auto& circuit = circuits.set.get (c.model);
        // Extreme requests in both directions must land on each model's own attack and release
        // limits.
        circuit.setAttack (0.0);
        circuit.setRelease (0.0);
        EXPECT_DOUBLE_EQ (circuit.getAttack(), c.attackMin) << circuit.getName();
        EXPECT_DOUBLE_EQ (circuit.getRelease(), c.releaseMin) << circuit.getName();
        circuit.setAttack (1e6);
        circuit.setRelease (1e6);
        EXPECT_DOUBLE_EQ (circuit.getAttack(), c.attackMax) << circuit.getName();
        EXPECT_DOUBLE_EQ (circuit.getRelease(), c.releaseMax) << circuit.getName();
    }

    Circuits circuits;
    auto& sll = circuits.set.get (compressor::sll);
    // The threshold clamps to [-60, 12] dB, the ratio to at least 1:1 and the side-chain frequency
    // to [10, 1000] Hz.
    sll.setThreshold (-100.0);
    EXPECT_DOUBLE_EQ (sll.getThreshold(), -60.0);
    sll.setThreshold (100.0);
    EXPECT_DOUBLE_EQ (sll.getThreshold(), 12.0);
    sll.setRatio (0.5);
    EXPECT_DOUBLE_EQ (sll.getRatio(), 1.0);
    sll.setSidechainFrequency (1.0);
    EXPECT_DOUBLE_EQ (sll.getSidechainFrequency(), 10.0);
    sll.setSidechainFrequency (5000.0);
    EXPECT_DOUBLE_EQ (sll.getSidechainFrequency(), 1000.0);
}

// Threshold 0 dB, a -20 dB sine: far below every knee.
TEST (CompressorCircuitTest, BelowTheKneeTheReductionIsExactlyZero)
{
    for (int m : kModels)
        for (bool noise : { false, true })
        {
            // A threshold of 0 dB puts the -20 dB sine far below every knee, with and without
            // hiss.
            Circuits circuits (0.0);
            circuits.set.setNoise (noise);
            const double amp = fromDb (-20.0);
            double maxDiff = 0.0, lowDiff = 1.0, highDiff = -1.0, sumDiff = 0.0;
            const int n = samples (0.3);
            run (circuits.set, m, n, [&] (int i, double& l, double& r) { l = r = sine (1000.0, amp, i); },
                 [&] (int, double inL, double, double outL, double, double red)
                 {
                     // The reduction must be exactly zero on every sample, not merely small.
                     ASSERT_EQ (red, 0.0);
                     const double d = outL - inL;
                     maxDiff = std::max (maxDiff, std::abs (d));
                     lowDiff = std::min (lowDiff, d);
                     highDiff = std::max (highDiff, d);
                     sumDiff += d;
                 });
            const auto& circuit = circuits.set.get (m);
            EXPECT_EQ (circuit.getGainReductionLeft(), 0.0);
            EXPECT_EQ (circuit.getGainReductionRight(), 0.0);

            if (m == compressor::nevy)
            {
                // Nevy's bend starts at 0.05 dB of reduction: only its hiss is left.
                if (noise)
                {
                    EXPECT_GT (maxDiff, 0.0);
                    EXPECT_LT (maxDiff, 2e-7);
                }
                else
                {
                    // With noise off Nevy's output must equal its input bit for bit.
                    EXPECT_EQ (maxDiff, 0.0);
                }
            }
            else if (m == compressor::sll || m == compressor::amok)
            {
                // The cells add their feed-through (about 1e-4 at unity gain) and a small bend.
                const auto& cell = m == compressor::sll ? circuits.set.sll.cell (0) : circuits.set.amok.cell (0);
                // The cells add a DC offset of feedThroughA·1e-4 at unity gain.
                const double feed = cell.feedThroughA() * 1e-4;
                // For sll the seeded spread is at most kTolerance·0.1, about 1.3%, which sits
                // inside the 2% window around 1e-4.
                EXPECT_NEAR (feed, (m == compressor::sll ? 1.0 : 0.5) * 1e-4, 0.02e-4);
                // The mean of the output minus the input must equal the feed-through; hiss widens
                // the allowed error from 1% to 5%.
                EXPECT_NEAR (sumDiff / n, feed, noise ? 0.05 * feed : 0.01 * feed) << circuit.getName();
                if (! noise)
                {
                    // With noise off, the spread of the difference is the bend of the cell. It
                    // must be present but stay below 1e-5, and never dip more than 1e-5 under the
                    // offset.
                    EXPECT_GT (highDiff - lowDiff, 1e-8) << circuit.getName(); // the bend
                    EXPECT_LT (highDiff - lowDiff, 1e-5) << circuit.getName();
                    EXPECT_GT (lowDiff, feed - 1e-5) << circuit.getName();
                }
            }
        }
}

TEST (CompressorCircuitTest, CellsAtRestOutputTheirFeedThrough)
{
    for (int m : { compressor::sll, compressor::amok })
    {
        Circuits circuits;
        circuits.set.setNoise (false);
        const auto& cell = m == compressor::sll ? circuits.set.sll.cell (0) : circuits.set.amok.cell (0);
        double out = 0.0;
        // Silent input leaves only the feed-through offset, identical in both channels.
        run (circuits.set, m, 100, [] (int, double& l, double& r) { l = r = 0.0; },
             [&] (int, double, double, double outL, double outR, double)
             {
                 EXPECT_EQ (outL, outR);
                 out = outL;
             });
        EXPECT_DOUBLE_EQ (out, cell.feedThroughA() * 1e-4);
    }
}

TEST (CompressorCircuitTest, NevyNeverReportsMoreThan21Db)
{
    for (bool linked : { true, false })
    {
        Circuits circuits (-60.0, 1.0, 50.0);
        // A -60 dB threshold and a +20 dB sine put the input 80 dB over; at 20:1 the straight line
        // asks for 76 dB, but Nevy tops out just under 21 dB.
        circuits.set.setRatio (20.0); // the plain curve would ask for over 70 dB
        circuits.set.setLinked (linked);
        double most = 0.0;
        run (circuits.set, compressor::nevy, samples (0.5),
             [] (int i, double& l, double& r) { l = r = sine (1000.0, 10.0, i); },
             [&] (int, double, double, double, double, double red) { most = std::max (most, red); });
        EXPECT_LE (most, 21.0);
        EXPECT_GT (most, 20.5);
    }
}

TEST (CompressorCircuitTest, AmokLimiterCatchesATransientBeforeTheSlowPath)
{
    // Threshold -20: the limiter sits at -14 dB; a burst peaking at -8 dB is 6 dB over it.
    for (bool limiter : { true, false })
    {
        Circuits circuits (-20.0, 30.0, 300.0);
        circuits.set.setLimiter (limiter);
        const double amp = fromDb (-8.0);
        double red = 0.0;
        // Ten milliseconds is a third of the 30 ms attack, too short for the slow path to act.
        run (circuits.set, compressor::amok, samples (0.010),
             [&] (int i, double& l, double& r) { l = r = sine (1000.0, amp, i); },
             [&] (int, double, double, double, double, double r) { red = r; });
        if (limiter)
            EXPECT_NEAR (red, 6.0 * (1.0 - 1.0 / 20.0), 0.25);
        else
            EXPECT_LT (red, 0.05); // the RMS path has barely started
    }
}

TEST (CompressorCircuitTest, CompressionReducesAndRecovers)
{
    // 18 dB over threshold for half a second, then silence: every circuit pulls the
    // level down, then lets go.
    for (int m : kModels)
    {
        // A -12 dB sine against a -30 dB threshold is 18 dB over.
        Circuits circuits (-30.0, 10.0, 300.0);
        double loud = 0.0, outPeak = 0.0;
        run (circuits.set, m, samples (0.5), [] (int i, double& l, double& r) { l = r = sine (1000.0, fromDb (-12.0), i); },
             [&] (int i, double, double, double outL, double, double red)
             {
                 // Only the last 0.1 s is read, after the attack has settled.
                 if (i > samples (0.4))
                 {
                     loud = red;
                     outPeak = std::max (outPeak, std::abs (outL));
                 }
             });
        EXPECT_GT (loud, 3.0) << circuits.set.get (m).getName();
        // The output peak must come down by at least 80% of the reported reduction, so the
        // reported figure matches the gain actually applied.
        EXPECT_LT (outPeak, fromDb (-12.0 - 0.8 * loud)) << circuits.set.get (m).getName();

        double quiet = 0.0;
        // Four seconds of silence is well past the 300 ms release, so the reduction must fall back
        // below 1e-3 dB without going negative.
        run (circuits.set, m, samples (4.0), [] (int, double& l, double& r) { l = r = 0.0; },
             [&] (int, double, double, double, double, double red) { quiet = red; });
        EXPECT_LT (quiet, 1e-3) << circuits.set.get (m).getName();
        EXPECT_GE (quiet, 0.0);
    }
}

TEST (CompressorCircuitTest, SilenceKeepsTheNoiseFloorLow)
{
    struct Case
    {
        int model;
        // Floors in dB: the hiss is measured as the peak deviation from the mean, so the
        // feed-through offset is excluded.
        double floorDb; // peak of the hiss around its DC offset
    };
    const Case cases[] = {
        { compressor::sll, -90.0 },
        { compressor::nevy, -130.0 },
        { compressor::amok, -90.0 },
        { compressor::maney, -110.0 },
    };
    for (const auto& c : cases)
    {
        Circuits circuits;
        double sum = 0.0, red = 1.0;
        const int n = samples (0.5);
        std::vector<double> out;
        out.reserve (static_cast<size_t> (n));
        run (circuits.set, c.model, n, [] (int, double& l, double& r) { l = r = 0.0; },
             [&] (int, double, double, double outL, double, double r)
             {
                 out.push_back (outL);
                 sum += outL;
                 red = r;
             });
        EXPECT_EQ (red, 0.0);
        const double mean = sum / n;
        double peak = 0.0;
        for (double v : out)
            peak = std::max (peak, std::abs (v - mean));
        // Noise is on after prepare, so the deviation must be non-zero as well as below the floor.
        EXPECT_GT (peak, 0.0) << circuits.set.get (c.model).getName();
        EXPECT_LT (20.0 * std::log10 (peak), c.floorDb) << circuits.set.get (c.model).getName();
    }
}

TEST (CompressorCircuitTest, UnlinkedChannelsReduceOnTheirOwnAndReportTheLarger)
{
    for (int m : kModels)
    {
        for (bool linked : { true, false })
        {
            Circuits circuits (-30.0);
            circuits.set.setLinked (linked);
            const auto& circuit = circuits.set.get (m);
            double reported = 0.0;
            run (circuits.set, m, samples (0.4),
                 [] (int i, double& l, double& r)
                 {
                     // Left is 24 dB over the -30 dB threshold; right is 20 dB under it.
                     l = sine (1000.0, fromDb (-6.0), i);
                     r = sine (1000.0, fromDb (-50.0), i);
                 },
                 [&] (int, double, double, double, double, double red) { reported = red; });

            const double left = circuit.getGainReductionLeft(), right = circuit.getGainReductionRight();
            EXPECT_GT (left, 3.0) << circuit.getName();
            // process reports the larger of the two channels, and getGainReduction agrees with it.
            EXPECT_DOUBLE_EQ (reported, std::max (left, right)) << circuit.getName();
            EXPECT_DOUBLE_EQ (circuit.getGainReduction(), reported);
            if (linked)
                EXPECT_EQ (left, right) << circuit.getName();
            else
                EXPECT_LT (right, 0.1 * left) << circuit.getName();
        }
    }
}

TEST (CompressorCircuitTest, SidechainHighPassKeepsBassFromDrivingTheDetector)
{
    // The same level at 20 Hz and at 1 kHz; with the side-chain at 400 Hz the bass barely counts.
    auto reductionAt = [] (double hz)
    {
        Circuits circuits (-30.0);
        // With the side-chain high-pass at 400 Hz, a 20 Hz tone at the same level should barely
        // drive the detector.
        circuits.set.setSidechainFrequency (400.0);
        double red = 0.0;
        run (circuits.set, compressor::sll, samples (0.5), [hz] (int i, double& l, double& r) { l = r = sine (hz, fromDb (-10.0), i); },
             [&] (int, double, double, double, double, double r) { red = r; });
        return red;
    };
    const double bass = reductionAt (20.0), mid = reductionAt (1000.0);
    EXPECT_GT (mid, 8.0);
    // 20 dB over threshold must give more than 8 dB at 1 kHz, and the bass must give at least 8 dB
    // less.
    EXPECT_LT (bass, mid - 8.0);
}

TEST (CompressorCircuitTest, SeedingIsDeterministicAndSpreadsTheParts)
{
    auto render = [] (std::uint64_t seed, int m)
    {
        CompressorCircuitSet set;
        set.prepare (kRate);
        set.setSeed (seed, kSalt, kTolerance);
        set.setThreshold (-30.0);
        std::vector<double> out;
        run (set, m, 2000, [] (int i, double& l, double& r) { l = r = sine (1000.0, 0.3, i); },
             [&] (int, double, double, double outL, double outR, double)
             {
                 out.push_back (outL);
                 out.push_back (outR);
             });
        return out;
    };
    for (int m : kModels)
    {
        // The same seed must render bit-identical output, and a seed one higher must change it,
        // for every model.
        EXPECT_EQ (render (kSeed, m), render (kSeed, m));
        EXPECT_NE (render (kSeed, m), render (kSeed + 1, m));
    }

    // Gain cells: a = seed ^ ((salt + offset) * K1) (channel 0), a1 = a + g, Fa and Fb
    // from the third and fourth draws after a1.
    constexpr std::uint64_t g = 0x9E3779B97F4A7C15ull;
    // Maps a finalised draw to a signed fraction, which is then scaled by each part's spread.
    auto uniform = [] (std::uint64_t z) { return velmar::dsp::unitFraction (velmar::dsp::splitMixFinalise (z)) * 2.0 - 1.0; };
    Circuits circuits;
    const std::uint64_t a = kSeed ^ ((std::uint64_t { kSalt } + 20752) * 0xD1B54A32D192ED03ull);
    // Two steps of g on from a gives the counter from which the third and fourth draws after a1
    // are taken.
    const std::uint64_t f = a + g + g;
    // The feed-through parts vary by at most kTolerance·0.1 around their nominal values of 1.0 and
    // 1.5.
    EXPECT_DOUBLE_EQ (circuits.set.sll.cell (0).feedThroughA(), 1.0 * (1.0 + uniform (f + 2 * g) * kTolerance * 0.1));
    EXPECT_DOUBLE_EQ (circuits.set.sll.cell (0).feedThroughB(), 1.5 * (1.0 + uniform (f + 3 * g) * kTolerance * 0.1));
    EXPECT_EQ (circuits.set.sll.cell (0).noiseStart(), velmar::dsp::splitMixFinalise (a + g));
    // Both cells of a pair take channel 0: identical parts, identical hiss.
    EXPECT_EQ (circuits.set.sll.cell (1).noiseStart(), circuits.set.sll.cell (0).noiseStart());
    EXPECT_EQ (circuits.set.amok.cell (1).feedThroughA(), circuits.set.amok.cell (0).feedThroughA());
    EXPECT_NE (circuits.set.amok.cell (0).noiseStart(), circuits.set.sll.cell (0).noiseStart());

    const std::uint64_t s = kSalt;
    // Nevy's saturation trim and asymmetry, and Maney's trim, use their own multipliers of the
    // salt, so each part draws from a separate stream.
    EXPECT_DOUBLE_EQ (circuits.set.nevy.getSaturationTrim(), 1.0 + uniform ((kSeed ^ s * 0x9E3779B9ull) + g) * 0.1 * kTolerance);
    EXPECT_DOUBLE_EQ (circuits.set.nevy.getAsymmetry(), uniform ((kSeed ^ s * 0xA37C43D9F1CB852Dull) + g) * 0.02 * kTolerance);
    EXPECT_DOUBLE_EQ (circuits.set.maney.getSaturationTrim(), 1.0 + uniform ((kSeed ^ s * 0xD2B74E4B1A6Dull) + g) * 0.1 * kTolerance);
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& cell = circuits.set.maney.opticalCell (ch);
        // The optical cells' dark scale and sensitivity stay within 2% and 8% of tolerance of
        // nominal.
        EXPECT_LE (std::abs (cell.getDarkScale() / 100000.0 - 1.0), 0.02 * kTolerance);
        EXPECT_LE (std::abs (cell.getSensitivity() / 0.00177 - 1.0), 0.08 * kTolerance);
    }
    // Unlike the gain-cell pairs, the two optical cells are drawn per channel and so differ.
    EXPECT_NE (circuits.set.maney.opticalCell (0).getSensitivity(), circuits.set.maney.opticalCell (1).getSensitivity());
}

TEST (CompressorCircuitTest, UnseededCircuitsUseTheNominalParts)
{
    CompressorCircuitSet set;
    // Without setSeed, every part sits at its nominal value and each noise generator starts from a
    // fixed word.
    EXPECT_EQ (set.nevy.getSaturationTrim(), 1.0);
    EXPECT_EQ (set.nevy.getAsymmetry(), 0.0);
    EXPECT_EQ (set.nevy.noiseStart (0), 0x4E76794C4E6F4C70ull);
    EXPECT_EQ (set.nevy.noiseStart (1), 0x4E76794E6F526873ull);
    EXPECT_EQ (set.maney.getSaturationTrim(), 1.0);
    EXPECT_EQ (set.maney.noiseStart (0), 0x4D616E65794C7831ull);
    EXPECT_EQ (set.maney.noiseStart (1), 0x4D616E657952683Cull);
    EXPECT_EQ (set.maney.opticalCell (0).getDarkScale(), 100000.0);
    EXPECT_EQ (set.maney.opticalCell (0).getSensitivity(), 0.00177);
    EXPECT_EQ (set.sll.cell (0).feedThroughA(), 1.0);
    EXPECT_EQ (set.amok.cell (0).feedThroughB(), 1.0);
}

TEST (CompressorCircuitTest, ResetReplaysTheSameOutput)
{
    for (int m : kModels)
    {
        Circuits circuits (-30.0);
        auto source = [] (int i, double& l, double& r)
        {
            l = sine (1000.0, 0.5, i);
            r = sine (700.0, 0.2, i);
        };
        std::vector<double> first, second;
        // outL + 3·outR folds both channels into one value, so a difference in either channel, or
        // a swap between them, shows up.
        run (circuits.set, m, 5000, source, [&] (int, double, double, double outL, double outR, double) { first.push_back (outL + 3.0 * outR); });
        // Reset must restore every filter, envelope and noise generator, so the second pass
        // repeats the first exactly.
        circuits.set.reset();
        run (circuits.set, m, 5000, source, [&] (int, double, double, double outL, double outR, double) { second.push_back (outL + 3.0 * outR); });
        EXPECT_EQ (first, second) << circuits.set.get (m).getName();
    }
}

TEST (CompressorCircuitTest, SupplySagBendsTheSaturatingCircuitsHarder)
{
    // Same signal and reduction; a higher supply factor means more bend in Nevy and Maney.
    for (int m : { compressor::nevy, compressor::maney })
    {
        auto deviation = [m] (double factor)
        {
            Circuits circuits (-30.0);
            circuits.set.setNoise (false);
            double err = 0.0;
            for (int i = 0; i < samples (0.3); ++i)
            {
                // The supply factor is a public field on the circuit, assigned here before each
                // sample is processed.
                circuits.set.get (m).supplyFactor = factor;
                double l = sine (1000.0, 0.5, i), r = l;
                const double in = l;
                const double red = circuits.set.process (m, l, r);
                // Over the last 0.05 s, the deviation sums how far the output strays from the
                // input scaled by the reported reduction, which is the nonlinear bend.
                if (i > samples (0.25))
                    err += std::abs (l - in * std::pow (10.0, -red / 20.0));
            }
            return err;
        };
        // A 5% higher supply factor must give more than 5% more bend than a 5% lower one.
        EXPECT_GT (deviation (1.05), deviation (0.95) * 1.05) << m;
    }
}

} // namespace
