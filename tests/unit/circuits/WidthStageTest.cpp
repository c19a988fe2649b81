/*
 * Exercises WidthStage sample by sample through the shared `run` helper, which feeds a Source into
 * a stage and hands each step's index, inputs and outputs to an optional callback. Each test
 * builds a fresh stage with makeStage from a Settings value, drives it with a sine or
 * pseudo-random noise source, and then checks the output, the correlation and phase meters, the
 * mix ramp or the load reported to a PowerSupply. Timing and tolerances are expressed in samples
 * at kRate, so a changed rate rescales every window.
 */
#include "circuits/WidthStage.h"

#include "StageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using velmar::WidthStage;

// Every sample count below derives from this value, e.g. kSettle is 0.5 s = 48000 samples.
constexpr double kRate = 96000.0; // 2x of 48 kHz
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
constexpr double kTolerance = 0.1333;

// Defaults describe the neutral stage: zero width and space, a 100 Hz mono corner, no autogain and
// noise switched on.
struct Settings
{
    double width = 0.0, space = 0.0, monoFreq = 100.0;
    bool autogain = false, noise = true;
};

// All setters run before prepare, so prepare starts the smoothed gains and the mono corner at
// their targets instead of ramping towards them during the measurement.
WidthStage makeStage (const Settings& s, std::uint64_t seed = kSeed, double tolerance = kTolerance)
{
    WidthStage stage;
    stage.setVariation (seed, tolerance);
    stage.setWidth (s.width);
    stage.setSpace (s.space);
    stage.setMonoFreq (s.monoFreq);
    stage.setAutogain (s.autogain);
    stage.setNoise (s.noise);
    stage.prepare (kRate); // snaps the mono-sum corner and the smoothed gains
    return stage;
}

using velmar::test::Source;

using velmar::test::run;

// The phase comes from the sample index, so a source restarted at i = 0 repeats exactly; phaseR,
// in radians, shifts the right channel only.
Source sine (double hz, double ampL, double ampR, double phaseR = 0.0)
{
    return [=] (int i, double& l, double& r)
    {
        const double w = 2.0 * kPi * hz * i / kRate;
        l = ampL * std::sin (w);
        r = ampR * std::sin (w + phaseR);
    };
}

// The state sits in a shared_ptr so every copy of the returned Source advances one generator
// rather than replaying the same numbers.
Source noiseSource (std::uint64_t seed)
{
    auto state = std::make_shared<std::uint64_t> (seed);
    return [state] (int, double& l, double& r)
    {
        auto next = [&]
        {
            *state = *state * 6364136223846793005ull + 1442695040888963407ull;
            // Shifting out 11 bits leaves 53, and dividing by 2^53 maps them to [0, 1);
            // subtracting 0.5 centres the noise on zero, in [-0.5, 0.5).
            return static_cast<double> (*state >> 11) / 9007199254740992.0 - 0.5;
        };
        l = next();
        r = next();
    };
}

const int kSettle = static_cast<int> (0.5 * kRate);

// Width 0 / space 0: nothing but the mono-sum high-pass on the side, so high notes pass
// untouched and everything well below the corner comes out mono.
TEST (WidthStage, NeutralSettingsPassTheTopAndMonoTheBottom)
{
    for (double monoFreq : { 20.0, 75.0, 200.0 })
    {
        Settings s;
        s.monoFreq = monoFreq;
        auto stage = makeStage (s);

        // 15 kHz, different level and phase per side: the residual is the one-pole
        // low-pass of the side, about monoFreq / 15 kHz of it.
        double worst = 0.0;
        run (stage, kSettle, sine (15000.0, 0.5, 0.3, 1.0),
             [&] (int i, double inL, double inR, double outL, double outR)
             {
                 // Only the second half counts, after the side high-pass has settled.
                 if (i > kSettle / 2)
                     worst = std::max ({ worst, std::abs (outL - inL), std::abs (outR - inR) });
             });
        // For a 200 Hz corner the bound is 0.4 * 1.2 * 200 / 15000 = 0.0064.
        EXPECT_LT (worst, 0.4 * 1.2 * monoFreq / 15000.0) << monoFreq;

        // DC with a stereo offset: the side is removed completely, the mid stays.
        auto dc = makeStage (s);
        double outL = 0.0, outR = 0.0;
        // L = 0.8, R = 0.2 is mid 0.5 plus side 0.3; with the side removed both outputs must read
        // 0.5.
        run (dc, kSettle, [] (int, double& l, double& r) { l = 0.8; r = 0.2; },
             [&] (int, double, double, double l, double r) { outL = l; outR = r; });
        EXPECT_NEAR (outL, 0.5, 1e-9) << monoFreq;
        EXPECT_NEAR (outR, 0.5, 1e-9) << monoFreq;
    }
}

// Pure side at the bell centre: gain = (1 + w) * 10^(3 s / 20) with the effective w, s.
TEST (WidthStage, WidthAndSpaceAreLimitedTogether)
{
    // Boosts whose product exceeds 0.1 are scaled alike until it is 0.1, so 100 %/100 % (product
    // 1) and 50 %/50 % (product 0.25) both end at sqrt(0.1), about 0.316 each.
    const double r = std::sqrt (0.1);
    struct Case { double widthPct, spacePct, w, s; };
    const Case cases[] = {
        { 100.0, 100.0, r, r },     // product 1 -> 0.1, about +31.6 % each
        { 50.0, 50.0, r, r },
        { 100.0, 0.0, 1.0, 0.0 },
        { 20.0, 50.0, 0.2, 0.5 },   // already at 0.1
        { -100.0, 100.0, -1.0, 1.0 }, // narrowing is never limited
        { 100.0, -100.0, 1.0, -1.0 },
        { 300.0, -300.0, 1.0, -1.0 }, // setters clamp to +-100 %
    };

    for (const auto& c : cases)
    {
        Settings s;
        s.width = c.widthPct;
        s.space = c.spacePct;
        s.monoFreq = 20.0;
        auto stage = makeStage (s);
        EXPECT_NEAR (stage.getEffectiveWidth(), c.w, 1e-12) << c.widthPct << " / " << c.spacePct;
        EXPECT_NEAR (stage.getEffectiveSpace(), c.s, 1e-12) << c.widthPct << " / " << c.spacePct;

        const double amp = 0.01;
        double sumIn = 0.0, sumOut = 0.0;
        // Opposite-sign channels make a pure side signal; the first kSettle samples are skipped so
        // smoothing has finished before the sums start.
        run (stage, 2 * kSettle, sine (3000.0, amp, -amp),
             [&] (int i, double inL, double inR, double outL, double outR)
             {
                 if (i >= kSettle)
                 {
                     sumIn += (inL - inR) * (inL - inR);
                     sumOut += (outL - outR) * (outL - outR);
                 }
             });
        // For 100 %/100 %: 1.316 * 10^(3 * 0.316 / 20) is about 1.468. At -100 % width the
        // expected gain is 0, so only the 1e-6 floor of the tolerance applies.
        const double expected = std::abs (1.0 + c.w) * std::pow (10.0, 3.0 * c.s / 20.0);
        EXPECT_NEAR (std::sqrt (sumOut / sumIn), expected, 0.01 * expected + 1e-6) << c.widthPct << " / " << c.spacePct;
    }
}

TEST (WidthStage, MinusHundredPercentIsMono)
{
    Settings s;
    s.width = -100.0;
    s.space = 100.0;
    auto stage = makeStage (s);
    int checked = 0;
    run (stage, 20000, noiseSource (5),
         [&] (int i, double, double, double outL, double outR)
         {
             // Exact equality, not a tolerance: at -100 % width no side may leak through, not even
             // the stage's own noise.
             ASSERT_EQ (outL, outR) << i;
             ++checked;
         });
    EXPECT_EQ (checked, 20000);
}

// The phase display: correlation 1 lights 0 degrees, 0 lights 90, -1 lights 180.
TEST (WidthStage, CorrelationAndPhaseWeights)
{
    // The nine weights are spread evenly from 0 to 180 degrees, so bin 4 is 90 degrees and bin 8
    // is 180.
    struct Case { const char* what; double width; Source source; double correlation; int bin; double tolerance; };
    const Case cases[] = {
        { "mono", 0.0, sine (440.0, 0.5, 0.5), 1.0, 0, 0.0 },
        { "mono through the active stage", 50.0, sine (440.0, 0.5, 0.5), 1.0, 0, 1e-3 },
        { "anti-phase", 0.0, sine (5000.0, 0.5, -0.5), -1.0, 8, 1e-3 },
        { "quadrature", 0.0, sine (5000.0, 0.5, 0.5, 0.5 * kPi), 0.0, 4, 0.02 },
    };

    for (const auto& c : cases)
    {
        Settings s;
        s.width = c.width;
        s.monoFreq = 20.0;
        auto stage = makeStage (s);
        run (stage, kSettle, c.source);

        EXPECT_NEAR (stage.getCorrelation(), c.correlation, c.tolerance) << c.what;
        const auto& weights = stage.getPhaseWeights();
        for (int i = 0; i < 9; ++i)
        {
            const double expected = i == c.bin ? 1.0 : 0.0;
            // The weight tolerance is 20 times the correlation's, so the plain mono case, with
            // tolerance 0, must match to 1e-12.
            EXPECT_NEAR (weights[static_cast<std::size_t> (i)], expected, 20.0 * c.tolerance + 1e-12) << c.what << " bin " << i;
        }
    }
}

TEST (WidthStage, ResetShowsFullCorrelation)
{
    // A default stage with no settings applied; reset must overwrite the meters the anti-phase
    // signal moved.
    WidthStage stage;
    stage.prepare (kRate);
    run (stage, 1000, sine (5000.0, 0.5, -0.5));
    stage.reset();
    EXPECT_EQ (stage.getCorrelation(), 1.0);
    EXPECT_EQ (stage.getPhaseWeights()[0], 1.0);
    EXPECT_EQ (stage.getPhaseWeights()[1], 0.0);
}

// Toggling the noise dips the stage: toward dry for 3 ms, then back in over 20 ms.
TEST (WidthStage, NoiseToggleDipsThreeMsThenReturns)
{
    // About 288 samples of dip, with the mix moving by step = 1/1920 per sample both ways.
    const int hold = static_cast<int> (std::ceil (0.003 * kRate));
    const double step = 1.0 / (0.02 * kRate);

    Settings s;
    s.width = -100.0; // processed = (mid, mid), so the output shows the mix
    auto stage = makeStage (s);
    const Source dc = [] (int, double& l, double& r) { l = 1.0; r = 0.0; };
    run (stage, 100, dc);

    for (bool noise : { false, true })
    {
        stage.setNoise (noise);
        EXPECT_EQ (stage.isNoiseOn(), noise);
        double minMix = 1.0;
        int minAt = -1;
        run (stage, 2 * hold + 4, dc,
             [&] (int i, double, double, double outL, double outR)
             {
                 const double mix = stage.getMix();
                 // Output is mix * (0.5, 0.5) + (1 - mix) * (1, 0), which is these two
                 // expressions.
                 EXPECT_NEAR (outL, 0.5 + 0.5 * (1.0 - mix), 1e-9);
                 EXPECT_NEAR (outR, 0.5 * mix, 1e-9);
                 if (mix < minMix)
                 {
                     minMix = mix;
                     minAt = i;
                 }
             });
        // The mix falls for hold samples to about 1 - 288/1920 = 0.85 and needs as many to climb
        // back; 2 * hold + 4 covers both with a small margin, which is why the mix must read
        // exactly 1 at the end.
        EXPECT_NEAR (minMix, 1.0 - hold * step, 1e-9) << noise;
        // The lowest value falls on the last sample of the dip, index hold - 1.
        EXPECT_EQ (minAt, hold - 1) << noise;
        EXPECT_EQ (stage.getMix(), 1.0) << noise;
    }

    // Telling it the same again does nothing.
    stage.setNoise (true);
    run (stage, 10, dc);
    EXPECT_EQ (stage.getMix(), 1.0);
}

// Autogain pulls a level change back by at most 1.5 dB and ignores small ones.
TEST (WidthStage, AutogainLimitsAndDeadBand)
{
    struct Case { double width; double expectedGain; };
    const Case cases[] = {
        { 100.0, 2.0 * 0.8414 },  // +6 dB, pulled back 1.5 dB
        { -50.0, 0.5 * 1.1885 },  // -6 dB, lifted 1.5 dB
        { 10.0, 1.0 },            // +0.8 dB, fully corrected
        { 2.0, 1.02 },            // inside the dead band
        { -2.0, 0.98 },
    };

    for (const auto& c : cases)
    {
        Settings s;
        s.width = c.width;
        s.monoFreq = 20.0;
        s.autogain = true;
        auto stage = makeStage (s);

        const double amp = 0.05;
        // Eight seconds let the autogain settle; only the final 0.1 s, 9600 samples, is measured.
        const int n = static_cast<int> (8.0 * kRate);
        const int window = static_cast<int> (0.1 * kRate);
        double sumIn = 0.0, sumOut = 0.0;
        // The input has no mid, so the left output alone carries the processed side.
        run (stage, n, sine (5000.0, amp, -amp),
             [&] (int i, double inL, double, double outL, double)
             {
                 if (i >= n - window)
                 {
                     sumIn += inL * inL;
                     sumOut += outL * outL;
                 }
             });
        EXPECT_NEAR (std::sqrt (sumOut / sumIn), c.expectedGain, 0.01 * c.expectedGain) << c.width;
    }
}

TEST (WidthStage, SeedsAreRepeatableAndDistinct)
{
    Settings s;
    s.width = 60.0;
    s.space = 10.0;
    // Returns interleaved left and right outputs for 4000 samples of the same noise input, so only
    // the seed, tolerance and noise switch differ between calls.
    auto collect = [&] (std::uint64_t seed, double tolerance, bool noise)
    {
        Settings t = s;
        t.noise = noise;
        auto stage = makeStage (t, seed, tolerance);
        std::vector<double> out;
        run (stage, 4000, noiseSource (9),
             [&] (int, double, double, double l, double r) { out.push_back (l); out.push_back (r); });
        return out;
    };

    EXPECT_EQ (collect (kSeed, kTolerance, true), collect (kSeed, kTolerance, true));
    EXPECT_NE (collect (kSeed, kTolerance, true), collect (kSeed + 1, kTolerance, true));
    // Components spread with the tolerance only: with no tolerance and no noise heard,
    // two units sound alike.
    EXPECT_EQ (collect (kSeed, 0.0, false), collect (kSeed + 1, 0.0, false));
    EXPECT_NE (collect (kSeed, 0.2, false), collect (kSeed + 1, 0.2, false));
}

TEST (WidthStage, NoiseFloorScalesWithWidthAndSwitch)
{
    // Silent input, so any side energy measured is produced inside the stage.
    auto sideRms = [] (double width, bool noise)
    {
        Settings s;
        s.width = width;
        s.noise = noise;
        auto stage = makeStage (s);
        double sum = 0.0;
        const int n = static_cast<int> (0.5 * kRate);
        run (stage, n, [] (int, double& l, double& r) { l = r = 0.0; },
             [&] (int, double, double, double l, double r) { sum += (l - r) * (l - r); });
        return std::sqrt (sum / n);
    };

    EXPECT_EQ (sideRms (0.0, true), 0.0);  // the active stage is out of the path
    EXPECT_EQ (sideRms (50.0, false), 0.0);
    const double half = sideRms (50.0, true);
    // With noise on at 50 % the side floor must be present but stay between 1e-8 and 1e-5 RMS.
    EXPECT_GT (half, 1e-8);
    EXPECT_LT (half, 1e-5);
}

TEST (WidthStage, ReportsCurrentToTheSupply)
{
    struct Case { double width; bool enabled; double idleLoad; };
    // The expected idle load is 0.04 times the magnitude of the width, and zero when the stage is
    // disabled.
    const Case cases[] = { { 0.0, true, 0.0 }, { 50.0, true, 0.02 }, { -100.0, true, 0.04 }, { 100.0, false, 0.0 } };

    for (const auto& c : cases)
    {
        velmar::PowerSupply supply;
        supply.prepare (kRate);
        supply.reset();
        Settings s;
        s.width = c.width;
        auto stage = makeStage (s);
        stage.setEnabled (c.enabled);
        stage.reset();
        stage.setPowerSupply (&supply);

        // Silence: only the stage's idle current, 0.04 per unit of width.
        for (int i = 0; i < 20000; ++i)
        {
            double l = 0.0, r = 0.0;
            stage.process (l, r);
            supply.step();
        }
        EXPECT_NEAR (supply.loadSmooth, c.idleLoad, 1e-9) << c.width;
    }
}

TEST (WidthStage, RailSagBendsTheSideStageButKeepsItsGain)
{
    Settings s;
    s.width = 100.0;
    s.monoFreq = 20.0;
    s.noise = false;
    velmar::PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();

    // Three identical stages: one with no supply, one with the rail at nominal and one at 90 %;
    // because the supply is shared, vPos is set again before each process call.
    auto plain = makeStage (s);
    auto nominal = makeStage (s);
    auto sagged = makeStage (s);
    nominal.setPowerSupply (&supply);
    sagged.setPowerSupply (&supply);

    // The supply is not stepped, so the rails stay where they are set.
    const auto source = sine (1000.0, 0.4, -0.4);
    double maxNominalDiff = 0.0, maxSagDiff = 0.0, sumPlain = 0.0, sumSag = 0.0;
    for (int i = 0; i < kSettle; ++i)
    {
        double l, r;
        source (i, l, r);
        double pl = l, pr = r, nl = l, nr = r, sl = l, sr = r;
        plain.process (pl, pr);
        supply.vPos = supply.vPosNominal;
        nominal.process (nl, nr);
        supply.vPos = 0.9 * supply.vPosNominal;
        sagged.process (sl, sr);
        maxNominalDiff = std::max (maxNominalDiff, std::abs (nl - pl));
        maxSagDiff = std::max (maxSagDiff, std::abs (sl - pl));
        sumPlain += pl * pl;
        sumSag += sl * sl;
    }
    // At the nominal rail, attaching a supply must not change a single bit.
    EXPECT_EQ (maxNominalDiff, 0.0);
    EXPECT_GT (maxSagDiff, 1e-6);
    // The sag must bend the waveform by more than 1e-6 while keeping its RMS within 0.5 % of the
    // plain stage's.
    EXPECT_NEAR (std::sqrt (sumSag / sumPlain), 1.0, 0.005);
}

TEST (WidthStage, DisableFadesToDry)
{
    Settings s;
    s.width = -100.0;
    auto stage = makeStage (s);
    stage.setEnabled (false);
    double outL = 0.0, outR = 0.0;
    // 1922 samples: the 20 ms fade plus two, after which the output must equal the dry input
    // exactly.
    run (stage, static_cast<int> (0.02 * kRate) + 2, [] (int, double& l, double& r) { l = 0.7; r = -0.1; },
         [&] (int, double, double, double l, double r) { outL = l; outR = r; });
    EXPECT_EQ (outL, 0.7);
    EXPECT_EQ (outR, -0.1);
}

TEST (WidthStage, MonoBlockMatchesTheLeftOfAStereoPair)
{
    Settings s;
    s.width = 40.0;
    s.space = -30.0;
    auto mono = makeStage (s);
    auto stereo = makeStage (s);

    std::vector<double> buffer (512);
    for (std::size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = 0.3 * std::sin (0.05 * static_cast<double> (i));
    // processBlock works in place, so the input is copied before the call overwrites the buffer.
    const auto input = buffer;
    double* channels[] = { buffer.data() };
    mono.processBlock (channels, 1, static_cast<int> (buffer.size()));

    for (std::size_t i = 0; i < input.size(); ++i)
    {
        // The mono block must equal the left output of a stereo pair fed the same sample on both
        // sides.
        double l = input[i], r = l;
        stereo.process (l, r);
        EXPECT_EQ (buffer[i], l) << i;
    }
}

} // namespace
