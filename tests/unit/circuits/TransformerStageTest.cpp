/*
 * Tests TransformerStage, a stereo pair of transformer cores (core 0 on the left, core 1 on the
 * right) behind a dry/wet mix. The stage adds a short hold toward dry when the model or
 * termination changes, seeded per-core part variation, and load reporting to a PowerSupply.
 * makeStage sets position, rate, seed and model in that order, then resets so the mix starts
 * settled. run feeds one source into both channels sample by sample. The tests check mix ramp
 * timing in exact sample counts, scale tables for circuit and termination, saturation limits and
 * decay of magnetisation, seed determinism and spread, supply coupling and mono block processing.
 * One test prints a harmonic table for each model.
 */
#include "circuits/PowerSupply.h"
#include "circuits/TransformerStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{

using velmar::PowerSupply;
using velmar::TransformerCore;
using velmar::TransformerStage;
namespace transformercore = velmar::transformercore;

// The sample counts below are derived at this rate, so changing it means recomputing them.
constexpr double kRate = 96000.0; // 2x of 48 kHz: the processor runs 4 sub-steps there
constexpr int kSubSteps = 4;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
// This is the same value UnitVariationTest expects for rail variant 1.
constexpr double kTolerance = 0.1333;
// The mix moves by 1/1920 per sample, so a full swing between dry and wet takes 1920 samples.
constexpr int kRampSamples = 1920;    // 20 ms at 96 kHz
constexpr int kMuteSamples = 288;     // 3 ms at 96 kHz

// These values are passed to setPosition. A fresh stage reports position 0.
enum Position
{
    inputTx = 0,
    outputTx = 1
};

TransformerStage makeStage (int position, int model, std::uint64_t seed = kSeed, double tolerance = kTolerance)
{
    TransformerStage s;
    // Position is set before the seed because it changes the salt (29009 versus 39770 in
    // ConstructionDefaults). The parts each core draws therefore depend on it.
    s.setPosition (position);
    s.prepare (kRate, kSubSteps);
    s.setSeed (seed, tolerance);
    s.setModel (model);
    s.reset(); // settle the mix: the model change above would otherwise dip it
    return s;
}

using Source = std::function<double (int)>;

Source sine (double hz, double amp)
{
    // Phase comes from the sample index at kRate, so each run call restarts the sine at zero.
    return [=] (int i) { return amp * std::sin (2.0 * kPi * hz * i / kRate); };
}

// Runs n samples of source into both channels (the right slightly different when asked);
// calls inspect (i, in, outL, outR).
void run (TransformerStage& s, int n, const Source& source, const std::function<void (int, double, double, double)>& inspect = {},
          double rightScale = 1.0)
{
    for (int i = 0; i < n; ++i)
    {
        const double x = source (i);
        // rightScale lets a test feed a different right channel. The inspector still receives the
        // unscaled input x.
        double l = x, r = x * rightScale;
        s.process (l, r);
        if (inspect)
            inspect (i, x, l, r);
    }
}

//==============================================================================

TEST (TransformerStageTest, ConstructionDefaults)
{
    TransformerStage s;
    EXPECT_EQ (s.getPosition(), 0);
    EXPECT_EQ (s.getModel(), 0);
    EXPECT_EQ (s.getCircuit(), 2);
    EXPECT_FALSE (s.isCircuitSet());
    EXPECT_EQ (s.getTermination(), 0);
    EXPECT_EQ (s.getSampleRate(), 48000.0);
    EXPECT_EQ (s.getSubSteps(), 4);
    EXPECT_EQ (s.getMix(), 1.0);
    EXPECT_FALSE (s.isSeeded());
    EXPECT_FALSE (s.core (0).isOutputMode());
    EXPECT_EQ (s.core (0).getPeakScale(), 1.0);
    EXPECT_EQ (s.core (0).getHighScale(), 1.0);
    // Salt values are checked as plain constants. Each position has its own salt.
    EXPECT_EQ (s.salt(), 29009u);

    s.setPosition (1);
    // Output position switches both cores into output mode.
    EXPECT_TRUE (s.core (0).isOutputMode());
    EXPECT_TRUE (s.core (1).isOutputMode());
    EXPECT_EQ (s.salt(), 39770u);

    // A 10 Hz rate is raised to 1 kHz, and zero sub-steps is raised to 1.
    s.prepare (10.0, 0); // floors
    EXPECT_EQ (s.getSampleRate(), 1000.0);
    EXPECT_EQ (s.getSubSteps(), 1);
}

TEST (TransformerStageTest, DisabledOutputEqualsInputOnceTheRampEnds)
{
    for (int position : { inputTx, outputTx })
    {
        auto s = makeStage (position, 2);
        // 9600 samples (0.1 s) of wet signal come first, so the ramp down starts from a mix of 1.
        run (s, 9600, sine (1000.0, 0.5));

        s.setEnabled (false);
        int rampEnd = -1;
        int exactAfterRamp = 0;
        run (s, 20000, sine (1000.0, 0.5), [&] (int i, double x, double l, double r) {
            // rampEnd is the first sample index after the mix reads exactly 0. From there on, both
            // outputs must equal the input bit for bit.
            if (rampEnd < 0 && s.getMix() == 0.0)
                rampEnd = i + 1;
            if (rampEnd >= 0 && i >= rampEnd)
            {
                exactAfterRamp += (l == x && r == x) ? 1 : 0;
                EXPECT_EQ (l, x);
                EXPECT_EQ (r, x);
            }
        });
        // 1 / 1920 steps may leave a rounding residue for one more sample.
        EXPECT_GE (rampEnd, kRampSamples) << "position " << position;
        EXPECT_LE (rampEnd, kRampSamples + 1) << "position " << position;
        // Every remaining sample must be exact, not just most of them.
        EXPECT_EQ (exactAfterRamp, 20000 - rampEnd);

        // And back: processed again after another 20 ms.
        s.setEnabled (true);
        // 1919 samples leave the mix short of 1, and two more must reach it. The climb back
        // therefore also takes 1920 or 1921 samples.
        run (s, kRampSamples - 1, sine (1000.0, 0.5));
        EXPECT_LT (s.getMix(), 1.0);
        run (s, 2, sine (1000.0, 0.5));
        EXPECT_EQ (s.getMix(), 1.0);
    }
}

// A model change holds the crossfade's target at dry for 3 ms: the mix falls at the
// 20 ms rate for those 3 ms, then climbs back at the same rate.
TEST (TransformerStageTest, ModelChangeDipsTowardDryForThreeMillisecondsAndRecovers)
{
    auto s = makeStage (inputTx, 0);
    run (s, 4800, sine (200.0, 0.3));
    ASSERT_EQ (s.getMix(), 1.0);

    // The new model starts a 288-sample hold toward dry.
    s.setModel (1);
    EXPECT_EQ (s.getModel(), 1);
    EXPECT_EQ (s.getMuteRemaining(), kMuteSamples);

    std::vector<double> mix;
    run (s, 2 * kMuteSamples + 10, sine (200.0, 0.3), [&] (int, double, double, double) { mix.push_back (s.getMix()); });

    // After i+1 samples the mix is 1 − (i+1)/1920. The 288th sample gives 1 − 288/1920 = 0.85, the
    // lowest point.
    for (int i = 0; i < kMuteSamples; ++i)
        EXPECT_NEAR (mix[static_cast<size_t> (i)], 1.0 - (i + 1) / double (kRampSamples), 1e-12) << i;
    const double lowest = *std::min_element (mix.begin(), mix.end());
    EXPECT_NEAR (lowest, 1.0 - kMuteSamples / double (kRampSamples), 1e-12);
    // The mix then rises strictly, sample by sample. It regains the 288 steps it lost and reaches
    // exactly 1 on sample 576.
    for (int i = kMuteSamples; i < 2 * kMuteSamples; ++i)
        EXPECT_GT (mix[static_cast<size_t> (i)], mix[static_cast<size_t> (i - 1)]);
    EXPECT_EQ (mix[2 * kMuteSamples - 1], 1.0);

    // The same model again does nothing.
    s.setModel (1);
    EXPECT_EQ (s.getMuteRemaining(), 0);
}

// From dry (stage off), switching on together with a model change keeps the path dry for
// the full 3 ms before the 20 ms ramp back in.
TEST (TransformerStageTest, ModelChangeFromDryHoldsThreeMillisecondsThenRampsOverTwenty)
{
    auto s = makeStage (outputTx, 3);
    s.setEnabled (false);
    // Reset snaps the mix to its dry target of 0 instead of ramping.
    s.reset();
    ASSERT_EQ (s.getMix(), 0.0);

    s.setModel (2);
    s.setEnabled (true);
    int firstWet = -1, full = -1;
    // While the mix is still 0, the left output must equal the input exactly.
    run (s, 4000, sine (200.0, 0.3), [&] (int i, double x, double l, double) {
        if (firstWet < 0 && s.getMix() > 0.0)
            firstWet = i;
        if (firstWet < 0)
        {
            EXPECT_EQ (l, x);
        }
        if (full < 0 && s.getMix() == 1.0)
            full = i;
    });
    // The hold runs its full 288 samples even though the stage was already dry. The first wet
    // sample is index 288.
    EXPECT_EQ (firstWet, kMuteSamples);
    // The climb from the first wet sample to full takes 1920 samples, or 1921 when rounding leaves
    // a residue.
    EXPECT_GE (full - firstWet + 1, kRampSamples);
    EXPECT_LE (full - firstWet + 1, kRampSamples + 1);
}

TEST (TransformerStageTest, TerminationScalesTheResonanceAndDipsOnlyOnceACircuitIsSet)
{
    auto s = makeStage (outputTx, 0);
    // Termination only takes effect once a circuit is set: no hold starts and the peak scale stays
    // 1.
    s.setTermination (1);
    EXPECT_EQ (s.getMuteRemaining(), 0); // no circuit applied yet
    EXPECT_EQ (s.core (0).getPeakScale(), 1.0);

    struct Case
    {
        int circuit, termination;
        double peak, high;
    };
    // The circuit picks the base peak and high scales. Termination 1 multiplies the peak by 1.4
    // and termination 2 by 0.6, leaving the high scale alone. The unknown circuit 7 gives 1.0 and
    // 1.0.
    for (const Case& c : { Case { 0, 0, 0.8, 0.46 }, Case { 1, 0, 0.92, 0.5 }, Case { 2, 0, 1.0, 0.4 },
                           Case { 0, 1, 0.8 * 1.4, 0.46 }, Case { 0, 2, 0.8 * 0.6, 0.46 }, Case { 7, 0, 1.0, 1.0 } })
    {
        auto t = makeStage (outputTx, 0);
        t.setCircuit (c.circuit);
        t.setTermination (c.termination);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_DOUBLE_EQ (t.core (ch).getPeakScale(), c.peak) << c.circuit << "/" << c.termination;
            EXPECT_DOUBLE_EQ (t.core (ch).getHighScale(), c.high) << c.circuit << "/" << c.termination;
        }
        // A hold starts only when the termination actually changes from its default of 0.
        EXPECT_EQ (t.getMuteRemaining(), c.termination != 0 ? kMuteSamples : 0);
    }

    s.setCircuit (2);
    s.setTermination (2);
    EXPECT_EQ (s.getMuteRemaining(), kMuteSamples);
    // Out-of-range terminations are clamped to 2, which maps to a factor of 0.6.
    s.setTermination (5); // clamps to 2: unchanged
    EXPECT_EQ (s.getTermination(), 2);
    EXPECT_DOUBLE_EQ (s.getTerminationFactor(), 0.6);
}

TEST (TransformerStageTest, MagnetisationNeverExceedsTheSaturationValue)
{
    for (int position : { inputTx, outputTx })
        for (int model = 0; model < 4; ++model)
            for (double scale : { 0.9, 1.1 })
            {
                // Tolerance 0.2 widens the spread of parts. Drive 200 is the capped maximum (see
                // SaturationScaleClampsPerCore).
                auto s = makeStage (position, model, kSeed, 0.2);
                s.setDrive (200.0);
                s.setSaturationScale (scale);
                const double msL = s.core (0).saturationMagnetisation();
                const double msR = s.core (1).saturationMagnetisation();
                // The effective saturation value is the scale times the core's own drawn Ms.
                EXPECT_DOUBLE_EQ (msL, scale * s.core (0).parameters().Ms);

                double peak = 0.0;
                // A slow, very hot sine and then a DC step drive the core hard into saturation.
                auto hot = [] (int i) { return i < 48000 ? 200.0 * std::sin (2.0 * kPi * 8.0 * i / kRate) : 500.0; };
                // 0.5 s of an 8 Hz sine at amplitude 200, then DC at 500. ASSERT inside this
                // lambda only returns from the lambda, so later samples still run after a failure.
                run (s, 60000, hot, [&] (int, double, double l, double r) {
                    ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
                    ASSERT_LE (std::abs (s.magnetisationLeft()), msL);
                    ASSERT_LE (std::abs (s.magnetisationRight()), msR);
                    peak = std::max (peak, std::abs (s.magnetisationLeft()) / msL);
                });
                // At least 90% of Ms must be reached, showing the drive was strong enough to test
                // the limit.
                EXPECT_GT (peak, 0.9) << "position " << position << " model " << model; // it did saturate
            }
}

TEST (TransformerStageTest, MagnetisationDecaysInSilence)
{
    for (int model = 0; model < 4; ++model)
    {
        auto s = makeStage (inputTx, model);
        double peak = 0.0;
        // 48000 samples is 0.5 s of a 30 Hz sine at full amplitude, enough to magnetise each
        // model's core.
        run (s, 48000, sine (30.0, 1.0), [&] (int, double, double, double) { peak = std::max (peak, std::abs (s.magnetisationLeft())); });
        ASSERT_GT (peak, 0.0);

        run (s, static_cast<int> (1.0 * kRate), [] (int) { return 0.0; });
        const double after1s = std::abs (s.magnetisationLeft());
        run (s, static_cast<int> (2.0 * kRate), [] (int) { return 0.0; });
        const double after3s = std::abs (s.magnetisationLeft());
        // In silence, the left core must fall below 10% of its peak within 1 s and below 1e-4 of
        // it within 3 s, without rising in between.
        EXPECT_LT (after1s, 0.1 * peak) << "model " << model;
        EXPECT_LT (after3s, 1e-4 * peak) << "model " << model;
        EXPECT_LE (after3s, after1s);
    }
}

TEST (TransformerStageTest, SameSeedGivesIdenticalUnitsAndTheCoresDiffer)
{
    auto a = makeStage (outputTx, 1);
    auto b = makeStage (outputTx, 1);
    int identical = 0, n = 48000, channelsDiffer = 0;
    for (int i = 0; i < n; ++i)
    {
        // A 440 Hz tone plus a 45 Hz tone, fed identically to two stages built alike.
        const double x = 0.4 * std::sin (2.0 * kPi * 440.0 * i / kRate) + 0.2 * std::sin (2.0 * kPi * 45.0 * i / kRate);
        double al = x, ar = x, bl = x, br = x;
        a.process (al, ar);
        b.process (bl, br);
        identical += (al == bl && ar == br) ? 1 : 0;
        channelsDiffer += (al != ar) ? 1 : 0;
    }
    // Stages with the same seed must match bit for bit on every sample.
    EXPECT_EQ (identical, n);
    // The same input into both cores must differ on more than half the samples, because each core
    // draws its own parts.
    EXPECT_GT (channelsDiffer, n / 2); // the same input through the two cores comes out different

    const auto& l = a.core (0).parameters();
    const auto& r = a.core (1).parameters();
    EXPECT_NE (l.Ms, r.Ms);
    EXPECT_NE (l.highCornerHz, r.highCornerHz);
    EXPECT_NE (l.cubicCoeff, r.cubicCoeff);

    // Another seed and the other position draw other parts.
    auto c = makeStage (outputTx, 1, kSeed + 1);
    auto d = makeStage (inputTx, 1);
    EXPECT_NE (c.core (0).parameters().Ms, l.Ms);
    EXPECT_NE (d.core (0).parameters().Ms, l.Ms);
}

TEST (TransformerStageTest, VariationStaysWithinItsSpreadAndZeroToleranceIsNominal)
{
    // Model rows 0 to 4 are checked here, one more than the other tests loop over.
    for (int model = 0; model < 5; ++model)
    {
        const auto& nominal = transformercore::modelRow (model);
        auto zero = makeStage (inputTx, model, kSeed, 0.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& p = zero.core (ch).parameters();
            EXPECT_EQ (p.Ms, nominal.Ms);
            EXPECT_EQ (p.a, nominal.a);
            // With zero tolerance every field is nominal except k, which is raised to at least
            // 0.01.
            EXPECT_EQ (p.k, std::max (nominal.k, 0.01));
            EXPECT_EQ (p.lowCornerHz, nominal.lowCornerHz);
            EXPECT_EQ (p.highCornerHz, nominal.highCornerHz);
            EXPECT_EQ (p.outputGain, nominal.outputGain);
            EXPECT_EQ (p.evenCoeff, nominal.evenCoeff);
            EXPECT_EQ (p.cubicCoeff, nominal.cubicCoeff);
        }

        const double t = 1.0; // wide, to see the bounds
        auto varied = makeStage (outputTx, model, kSeed, t);
        const auto& sp = transformercore::kSpread;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& p = varied.core (ch).parameters();
            // Each varied field must lie within ±tolerance × spread of its nominal value, as a
            // ratio. A small epsilon absorbs rounding at the edges.
            auto within = [&] (double v, double n0, double spread) { return std::abs (v / n0 - 1.0) <= t * spread + 1e-15; };
            EXPECT_TRUE (within (p.Ms, nominal.Ms, sp.Ms));
            EXPECT_TRUE (within (p.a, nominal.a, sp.a));
            EXPECT_TRUE (within (p.lowCornerHz, nominal.lowCornerHz, sp.lowCornerHz));
            EXPECT_TRUE (within (p.highCornerHz, nominal.highCornerHz, sp.highCornerHz));
            EXPECT_TRUE (within (p.outputGain, nominal.outputGain, sp.outputGain));
            EXPECT_EQ (p.alpha, nominal.alpha); // not varied
            EXPECT_EQ (p.fluxGain, nominal.fluxGain);
            // cubicCoeff is varied exactly when its nominal value is nonzero.
            EXPECT_EQ (p.cubicCoeff != nominal.cubicCoeff, nominal.cubicCoeff != 0.0);

            // Rebuilds the stream seed from the stage seed, the output-position salt and the
            // channel.
            const std::uint64_t s0 = kSeed ^ (39770ull * 0xD1B54A32D192ED03ull) ^ (static_cast<std::uint64_t> (ch) * 0xC4CEB9FE1A85EC53ull);
            // A SplitMix stream's state grows by a fixed increment per draw, so this pins each
            // core at exactly seven draws.
            EXPECT_EQ (varied.core (ch).variationStreamState(), s0 + 7 * velmar::dsp::kSplitMixIncrement);
        }
    }

    // Re-seeding draws from the nominal row again rather than compounding.
    auto s = makeStage (inputTx, 2);
    const double ms = s.core (0).parameters().Ms;
    // Re-seeding with the same seed and tolerance, then setting the same position, must give the
    // same Ms. The draw starts from the nominal row, not from values already varied.
    s.setSeed (kSeed, kTolerance);
    s.setPosition (0);
    EXPECT_EQ (s.core (0).parameters().Ms, ms);
}

TEST (TransformerStageTest, DriveZeroStaysNearlyLinearAtTheSameLevel)
{
    for (int model = 0; model < 4; ++model)
    {
        auto loud = makeStage (inputTx, model);
        auto off = makeStage (inputTx, model);
        // The reset makes drive 0 apply from the first sample.
        off.setDrive (0.0);
        off.reset(); // snap the smoothed drive
        double eLoud = 0.0, eOff = 0.0;
        std::vector<double> outOff;
        run (loud, 48000, sine (100.0, 0.5), [&] (int i, double, double l, double) { if (i >= 24000) eLoud += l * l; });
        run (off, 48000, sine (100.0, 0.5), [&] (int i, double, double l, double) { if (i >= 24000) eOff += l * l; });
        // Energy over the second half of 0.5 s at 100 Hz must match the default-drive stage within
        // 1 dB.
        EXPECT_NEAR (10.0 * std::log10 (eOff / eLoud), 0.0, 1.0) << "model " << model;
        EXPECT_DOUBLE_EQ (off.core (0).getDriveEff(), 0.0); // the core floors it at 0.01 itself
    }
}

TEST (TransformerStageTest, ReportsItsLoadToTheSupplyOrHoldsItForThePipeline)
{
    const double x = 0.5, y = -0.25;
    const double drive = 1.0;
    // (0.5 + 0.25) × 1 × 0.02 + 0.01 = 0.025. The signed form drops the 0.01 and keeps the sign:
    // 0.25 × 0.02 = 0.005.
    const double expectedLoad = (std::abs (x) + std::abs (y)) * drive * 0.02 + 0.01;
    const double expectedSigned = (x + y) * drive * 0.02;

    {
        PowerSupply supply;
        auto s = makeStage (inputTx, 0);
        s.setPowerSupply (&supply);
        // With deferred load, the stage holds its load for the caller instead of sending it to the
        // supply.
        s.setDeferLoad (true);
        double l = x, r = y;
        s.process (l, r);
        EXPECT_DOUBLE_EQ (s.pendingLoad(), expectedLoad);
        EXPECT_DOUBLE_EQ (s.pendingSignedLoad(), expectedSigned);
        supply.step();
        // The supply was attached but still saw nothing, because the deferred load was only held.
        EXPECT_EQ (supply.loadSmooth, 0.0); // nothing was sent

        // Fully dry: nothing to report.
        s.setEnabled (false);
        // Disabling and resetting makes the mix fully dry, and a dry stage reports zero load.
        s.reset();
        s.process (l, r);
        EXPECT_EQ (s.pendingLoad(), 0.0);
        EXPECT_EQ (s.pendingSignedLoad(), 0.0);
    }
    {
        PowerSupply supply;
        auto s = makeStage (outputTx, 0);
        s.setPowerSupply (&supply);
        double l = x, r = y;
        // Without deferral, the load goes straight to the supply and nothing is left pending.
        s.process (l, r);
        supply.step();
        EXPECT_GT (supply.loadSmooth, 0.0);
        EXPECT_EQ (s.pendingLoad(), 0.0);
    }
}

TEST (TransformerStageTest, RailSagLoadsEachCoreFromItsOwnRail)
{
    PowerSupply supply;
    auto s = makeStage (inputTx, 0);
    s.setPowerSupply (&supply);

    struct Case
    {
        double ratioL, ratioR, loadL, loadR;
    };
    // Each core reads its own rail. Ratios of 0.98 and 1.02 give load factors of 0.76 and 1.24.
    // The wider offsets in the third case land on 0.5 and 1.6.
    for (const Case& c : { Case { 1.0, 1.0, 1.0, 1.0 }, Case { 0.98, 1.02, 0.76, 1.24 }, Case { 0.9, 1.2, 0.5, 1.6 } })
    {
        supply.vPosL = c.ratioL * supply.vPosNominal;
        supply.vPosR = c.ratioR * supply.vPosNominal;
        double l = 0.1, r = 0.1;
        s.process (l, r);
        EXPECT_NEAR (s.core (0).getLoadFactor(), c.loadL, 1e-12);
        EXPECT_NEAR (s.core (1).getLoadFactor(), c.loadR, 1e-12);
    }
}

TEST (TransformerStageTest, ExternalFieldReachesTheCore)
{
    auto quiet = makeStage (outputTx, 0);
    auto coupled = makeStage (outputTx, 0);
    double diff = 0.0;
    for (int i = 0; i < 9600; ++i)
    {
        const double x = 0.3 * std::sin (2.0 * kPi * 60.0 * i / kRate);
        double ql = x, qr = x, cl = x, cr = x;
        // The field is set before each sample, on the left core only, as a 100 Hz signal of
        // amplitude 1e-4.
        coupled.setExternalField (1e-4 * std::sin (2.0 * kPi * 100.0 * i / kRate), 0.0);
        quiet.process (ql, qr);
        coupled.process (cl, cr);
        diff = std::max (diff, std::abs (cl - ql));
        // The right core had no field, so it must match the quiet stage bit for bit.
        EXPECT_EQ (cr, qr); // the right core saw no field
    }
    EXPECT_GT (diff, 0.0);
    // The core keeps the last field set, which is the value at the final sample.
    EXPECT_EQ (coupled.core (0).getExternalField(), 1e-4 * std::sin (2.0 * kPi * 100.0 * 9599 / kRate));
}

TEST (TransformerStageTest, PrepareKeepsTheStateAndResetClearsIt)
{
    auto s = makeStage (inputTx, 0);
    run (s, 9600, sine (30.0, 1.0));
    const double m = s.magnetisationLeft();
    ASSERT_NE (m, 0.0);
    // prepare at a new rate and sub-step count must not touch the core's magnetic state.
    s.prepare (kRate * 2.0, 2);
    EXPECT_EQ (s.magnetisationLeft(), m);
    s.reset();
    EXPECT_EQ (s.magnetisationLeft(), 0.0);
    EXPECT_EQ (s.magnetisationRight(), 0.0);
}

TEST (TransformerStageTest, MonoBlockWritesOnlyTheLeftChannel)
{
    auto a = makeStage (outputTx, 2);
    auto b = makeStage (outputTx, 2);
    std::vector<float> mono (512);
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = static_cast<float> (0.3 * std::sin (2.0 * kPi * 1000.0 * static_cast<double> (i) / kRate));
    auto expected = mono;

    // A single channel pointer gives a mono block.
    float* channels[] = { mono.data() };
    a.processBlock (channels, 1, static_cast<int> (mono.size()));
    for (auto& v : expected)
    {
        // The expected output comes from per-sample process with the sample in both channels,
        // keeping the left result rounded to float.
        double l = v, r = v;
        b.process (l, r);
        v = static_cast<float> (l);
    }
    EXPECT_EQ (mono, expected);
}

TEST (TransformerStageTest, SaturationScaleClampsPerCore)
{
    TransformerStage s;
    // The stage-level setter clamps a scale of 2.0 to 1.1 on the cores.
    s.setSaturationScale (2.0);
    EXPECT_EQ (s.core (0).getSaturationScale(), 1.1);
    // Setting a core directly is clamped too, with 0.5 raised to 0.9.
    s.core (1).setSaturationScale (0.5);
    EXPECT_EQ (s.core (1).getSaturationScale(), 0.9);
    s.setDrive (500.0);
    // Drive percent is capped at 200.
    EXPECT_EQ (s.getDrivePercent(), 200.0);
}

// Not a check: the colour of each model, printed for the record.
TEST (TransformerStageTest, PrintHarmonicsOfEachModel)
{
    // −12 dBFS is an amplitude of about 0.251.
    const double amp = std::pow (10.0, -12.0 / 20.0);
    const double hz = 1000.0;
    // The stage settles for 0.5 s first. The length is 96 samples per cycle × 500 = 48000 samples,
    // a whole number of cycles, so each single-bin sum below picks up no leakage from the other
    // harmonics.
    const int settle = static_cast<int> (0.5 * kRate), len = static_cast<int> (kRate / hz) * 500;

    std::printf ("1 kHz at -12 dBFS, 96 kHz, seed %llx, tolerance %.4f, circuit SLL, 600 ohm\n",
                 static_cast<unsigned long long> (kSeed), kTolerance);
    std::printf ("%-8s %-6s %6s %10s %10s %10s\n", "model", "pos", "drive", "gain dB", "H2 dBc", "H3 dBc");
    for (int position : { inputTx, outputTx })
        for (int model = 0; model < 4; ++model)
            for (double drive : { 100.0, position == inputTx ? 110.0 : 120.0, 200.0 })
            {
                auto s = makeStage (position, model);
                // The reset after circuit and drive changes starts the run from a settled state.
                s.setCircuit (0);
                s.setDrive (drive);
                s.reset();
                double re[4] = {}, im[4] = {};
                run (s, settle + len, sine (hz, amp), [&] (int i, double, double l, double) {
                    if (i < settle)
                        return;
                    for (int k = 1; k <= 3; ++k)
                    {
                        re[k] += l * std::cos (2.0 * kPi * k * hz * i / kRate);
                        im[k] += l * std::sin (2.0 * kPi * k * hz * i / kRate);
                    }
                });
                double level[4];
                for (int k = 1; k <= 3; ++k)
                    level[k] = 2.0 * std::hypot (re[k], im[k]) / len;
                ASSERT_GT (level[1], 0.0);
                std::printf ("%-8s %-6s %6.0f %10.2f %10.1f %10.1f\n", transformercore::modelRow (model).name,
                             position == inputTx ? "input" : "output", drive, 20.0 * std::log10 (level[1] / amp),
                             20.0 * std::log10 (level[2] / level[1]), 20.0 * std::log10 (level[3] / level[1]));
                // The fundamental must stay within 1.5 dB of the input level at every drive.
                EXPECT_NEAR (20.0 * std::log10 (level[1] / amp), 0.0, 1.5); // about unity gain at 1 kHz
            }
}

} // namespace
