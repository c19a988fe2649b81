/*
 * Checks the fast maths routines and the transistor and triode device stages against expected
 * numbers. The fast routines are compared point by point with the standard library. The same stage
 * templates, built once on FastMath and once on StdMath, are then run side by side and compared
 * sample by sample. The device tests cover output bounds, settling back to zero after a burst,
 * seeded component variation, grid charge and its leak, the gain trim and heat. The helpers sine,
 * programme, measuredGain and thdDb turn sample indices into time at kRate and measure outputs by
 * correlating them with sines; every test builds fresh stages, calling setType and setVariation
 * before prepare.
 */
#include "circuits/DeviceModels.h"
#include "circuits/dsp/FastMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace
{

using velmar::BasicTransistorStage;
using velmar::BasicTriodeStage;
using velmar::TransistorStage;
using velmar::TriodeStage;
namespace devicemodels = velmar::devicemodels;
namespace dsp = velmar::dsp;

// Every helper converts a sample index to time through this rate, so settle times, measurement
// lengths and frequencies all scale with it.
constexpr double kRate = 96000.0;
constexpr double kPi = 3.14159265358979323846;
// A fixed seed makes every variation draw repeat from run to run; the tests compare draws with
// each other, never with literal values.
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
// The two salts give separate variation streams: the triode test expects a different Kg1 under the
// other salt with the same seed and index.
constexpr std::uint64_t kInputCircuitSalt = 54046;
constexpr std::uint64_t kSoftClipSalt = 47372;

using Signal = std::function<double (int)>;

// The lambda captures hz and amp by value, so the returned generator outlives this call and can be
// indexed from any sample onward.
Signal sine (double hz, double amp)
{
    return [=] (int i) { return amp * std::sin (2.0 * kPi * hz * i / kRate); };
}

// A tone with a low partial and a slow swell, so the devices see both polarities at
// varying level.
Signal programme (double amp)
{
    // The envelope 0.5 + 0.5 sin(1.3 Hz t) swings between 0 and 1, and the carrier sum can reach
    // 1.3, so the input peaks near 1.3 * amp; for amp 2.0 that is about 2.6.
    return [=] (int i)
    {
        const double t = i / kRate;
        return amp * (0.5 + 0.5 * std::sin (2.0 * kPi * 1.3 * t))
               * (std::sin (2.0 * kPi * 997.0 * t) + 0.3 * std::sin (2.0 * kPi * 61.0 * t));
    };
}

// Outputs are discarded: only the device's internal state, such as DC blockers or grid charge, is
// meant to move.
template <typename Device>
void runSilence (Device& d, int n)
{
    for (int i = 0; i < n; ++i)
        d.process (0.0);
}

// Amplitude of the hz component of the output over whole periods, after a settling time.
template <typename Device>
double measuredGain (Device& d, double hz, double amp)
{
    // 0.2 s is 19200 samples; the coupling transients decay in it and are left out of the
    // correlation sums.
    const int settle = static_cast<int> (0.2 * kRate);
    // The integer truncation keeps whole samples per period: at 1 kHz that is 96 * 200 = 19200
    // samples, exactly 200 periods whenever hz divides kRate.
    const int len = static_cast<int> (kRate / hz) * 200;
    double re = 0.0, im = 0.0;
    for (int i = 0; i < settle + len; ++i)
    {
        const double y = d.process (amp * std::sin (2.0 * kPi * hz * i / kRate));
        // Single-bin DFT at hz: the cosine and sine sums give the in-phase and quadrature parts.
        if (i >= settle)
        {
            re += y * std::cos (2.0 * kPi * hz * i / kRate);
            im += y * std::sin (2.0 * kPi * hz * i / kRate);
        }
    }
    // A sinusoid of amplitude A correlates to A * len / 2, so 2 * |sum| / len recovers A; dividing
    // by the input amplitude gives a gain magnitude that ignores phase and inversion.
    return 2.0 * std::hypot (re, im) / len / amp;
}

//==============================================================================
// Fast maths

TEST (FastMathTest, ExpMatchesTheLibraryOverItsRange)
{
    double worst = 0.0;
    // The coarse sweep spans nearly the whole finite domain; the fine sweep around zero checks
    // where relative error is most sensitive to rounding.
    for (double x = -700.0; x <= 709.0; x += 0.0137)
        worst = std::max (worst, std::abs (dsp::fastExp (x) / std::exp (x) - 1.0));
    for (double x = -1.0; x <= 1.0; x += 1e-4)
        worst = std::max (worst, std::abs (dsp::fastExp (x) / std::exp (x) - 1.0));
    EXPECT_LT (worst, 2e-10);

    EXPECT_EQ (dsp::fastExp (0.0), 1.0);
    // The test pins exact zero at -700.5 and below, although the library exp is still nonzero
    // there, which is why the sweep starts at -700.
    EXPECT_EQ (dsp::fastExp (-700.5), 0.0);
    EXPECT_EQ (dsp::fastExp (-1e300), 0.0);
    // 710 lies beyond the largest finite result, so overflow must give infinity rather than a
    // large finite value.
    EXPECT_TRUE (std::isinf (dsp::fastExp (710.0)));
    EXPECT_TRUE (std::isnan (dsp::fastExp (std::numeric_limits<double>::quiet_NaN())));
}

TEST (FastMathTest, LogMatchesTheLibraryOverItsRange)
{
    double worstRel = 0.0, worstAbs = 0.0;
    // Steps of 0.0731 decades cover inputs from 1e-300 to 1e300, where a relative comparison is
    // meaningful because the logarithm is far from zero.
    for (double e = -300.0; e <= 300.0; e += 0.0731)
    {
        const double x = std::pow (10.0, e);
        worstRel = std::max (worstRel, std::abs (dsp::fastLog (x) / std::log (x) - 1.0));
    }
    // Near 1 the logarithm is small: compare absolutely.
    for (double x = 0.5; x <= 2.0; x += 1.37e-5)
        worstAbs = std::max (worstAbs, std::abs (dsp::fastLog (x) - std::log (x)));
    EXPECT_LT (worstRel, 1e-10);
    EXPECT_LT (worstAbs, 1e-12);

    EXPECT_EQ (dsp::fastLog (1.0), 0.0);
    EXPECT_NEAR (dsp::fastLog (4.9e-320), std::log (4.9e-320), 1e-9); // subnormal
    // isinf does not check the sign, so this holds for either infinity from zero input.
    EXPECT_TRUE (std::isinf (dsp::fastLog (0.0)));
    EXPECT_TRUE (std::isnan (dsp::fastLog (-1.0)));
    EXPECT_NEAR (dsp::fastLog10 (1234.5), std::log10 (1234.5), 1e-12);
    EXPECT_NEAR (dsp::fastPow (37.5, 1.4) / std::pow (37.5, 1.4), 1.0, 1e-10);
    // Zero base must give exactly zero, not a tiny residue.
    EXPECT_EQ (dsp::fastPow (0.0, 1.4), 0.0);
}

// The device laws themselves agree to far better than the output bar.
TEST (FastMathTest, DeviceLawsMatchTheLibraryVersions)
{
    // The same stage code on two maths policies, so any difference comes from the exp and log
    // routines alone.
    BasicTransistorStage<dsp::FastMath> fastT;
    BasicTransistorStage<dsp::StdMath> refT;
    double worst = 0.0;
    // Base voltage swept in 0.1 mV steps; the relative error is checked against the library
    // version.
    for (double v = 0.3; v < 1.1; v += 1e-4)
        worst = std::max (worst, std::abs (fastT.collectorCurrent (v) / refT.collectorCurrent (v) - 1.0));
    EXPECT_LT (worst, 1e-9);

    for (int type = 0; type < 2; ++type)
    {
        BasicTriodeStage<dsp::FastMath> fastV;
        BasicTriodeStage<dsp::StdMath> refV;
        fastV.setType (type);
        refV.setType (type);
        // The operating point is solved separately under each policy, so agreement is checked to
        // 1e-4 rather than to the law's own precision.
        EXPECT_NEAR (fastV.operatingPlateVoltage(), refV.operatingPlateVoltage(), 1e-4);
        worst = 0.0;
        for (double vp = 10.0; vp <= 250.0; vp += 10.0)
            for (double vg = -6.0; vg <= 1.0; vg += 0.01)
            {
                const double ref = refV.plateCurrent (vp, vg, 780.0);
                // Points where the reference current is at or below 1e-9 are skipped, since a
                // relative error there divides by almost nothing.
                if (ref > 1e-9)
                    worst = std::max (worst, std::abs (fastV.plateCurrent (vp, vg, 780.0) / ref - 1.0));
            }
        EXPECT_LT (worst, 1e-9) << "type " << type;
    }
}

struct Case
{
    double amp, drive;
};

// Amplitudes run from 0.003 up to 2.0, with drives from 0.7 to 2.0, so the comparison covers
// quiet, normal and overdriven operation.
const std::vector<Case> kMathCases { { 0.003, 1.0 }, { 0.03, 0.7 }, { 0.2, 1.0 }, { 0.5, 2.0 }, { 2.0, 1.5 } };

TEST (FastMathTest, TriodeOutputMatchesTheLibraryVersion)
{
    for (int type = 0; type < 2; ++type)
        for (const auto& c : kMathCases)
        {
            BasicTriodeStage<dsp::FastMath> fast;
            BasicTriodeStage<dsp::StdMath> ref;
            fast.setType (type);
            ref.setType (type);
            // Identical seed, salt, index and tolerance give both stages the same components,
            // leaving the maths policy as the only difference.
            fast.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
            ref.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
            fast.prepare (kRate, 1);
            ref.prepare (kRate, 1);
            fast.setDrive (c.drive);
            ref.setDrive (c.drive);

            const auto x = programme (c.amp);
            double peak = 0.0, worst = 0.0;
            for (int i = 0; i < static_cast<int> (kRate); ++i)
            {
                const double a = fast.process (x (i));
                const double b = ref.process (x (i));
                peak = std::max (peak, std::abs (b));
                worst = std::max (worst, std::abs (a - b));
            }
            // The error bound scales with the reference peak, so quiet and loud cases are held to
            // the same relative accuracy.
            EXPECT_LT (worst, 1e-6 * peak) << "type " << type << " amp " << c.amp << " drive " << c.drive;
        }
}

// The transistor's Newton solve stops once a step falls below 1 uV, so a sample whose
// last step lands right on that threshold may stop one step earlier or later with the
// other library: both answers are within the solver's own resolution (gm * 1 uV, about
// 6e-4 at the output). Such samples are rare; everywhere else the outputs agree to 1e-6.
TEST (FastMathTest, TransistorOutputMatchesTheLibraryVersion)
{
    // Counted across all cases: 5 amplitudes times 3 biases times 96000 samples is 1,440,000
    // samples.
    int samples = 0, flips = 0;
    for (const auto& c : kMathCases)
        for (double bias : { -0.02, 0.0, 0.03 })
        {
            BasicTransistorStage<dsp::FastMath> fast;
            BasicTransistorStage<dsp::StdMath> ref;
            fast.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
            ref.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
            fast.prepare (kRate);
            ref.prepare (kRate);
            fast.setDrive (c.drive);
            ref.setDrive (c.drive);
            fast.setBiasShift (bias);
            ref.setBiasShift (bias);

            const auto x = programme (c.amp);
            double peak = 0.0, worst = 0.0, worstAtFlip = 0.0;
            bool flipped = false;
            for (int i = 0; i < static_cast<int> (kRate); ++i)
            {
                const double a = fast.process (x (i));
                const double b = ref.process (x (i));
                ++samples;
                peak = std::max (peak, std::abs (b));
                // A different Newton step count marks a sample where one policy crossed the
                // stopping threshold and the other did not.
                if (fast.lastNewtonSteps() != ref.lastNewtonSteps())
                {
                    ++flips;
                    flipped = true;
                    worstAtFlip = std::max (worstAtFlip, std::abs (a - b));
                }
                else if (! flipped) // after a flip the DC blocker carries a trace of it
                {
                    worst = std::max (worst, std::abs (a - b));
                }
            }
            EXPECT_LT (worst, 1e-6 * peak) << "amp " << c.amp << " drive " << c.drive << " bias " << bias;
            // 1e-3 leaves headroom over the roughly 6e-4 resolution the leading comment derives.
            EXPECT_LT (worstAtFlip, 1e-3);
        }
    // At most one flip per 10000 samples, about 144 over the whole run.
    EXPECT_LE (flips, samples / 10000);
}

//==============================================================================
// Transistor

TEST (TransistorStageTest, OutputStaysWithinTwo)
{
    // 48 configurations; amplitudes up to 1000 drive the stage far into overload to test the
    // output bound and the solver's step count.
    for (double drive : { 0.0, 0.5, 1.0, 2.0 })
        for (double bias : { -0.04, 0.0, 0.04 })
            for (double amp : { 0.1, 1.0, 10.0, 1000.0 })
            {
                TransistorStage t;
                t.prepare (kRate);
                t.setDrive (drive);
                t.setBiasShift (bias);
                double peak = 0.0;
                int maxSteps = 0;
                // 20000 samples is about 0.21 s, roughly ten periods of 50 Hz.
                for (int i = 0; i < 20000; ++i)
                {
                    peak = std::max (peak, std::abs (t.process (amp * std::sin (2.0 * kPi * 50.0 * i / kRate))));
                    maxSteps = std::max (maxSteps, t.lastNewtonSteps());
                }
                EXPECT_LE (peak, 2.0);
                // A cap of 8 Newton steps per sample bounds the solver's worst-case cost.
                EXPECT_LE (maxSteps, 8);
            }
}

// Harmonics 2..10 against the fundamental (dB) of a device fed a sine, Hann-windowed
// over the half second after a settling half second.
template <typename Device>
double thdDb (Device& d, double hz, double dbfs)
{
    // -30 dBFS is an amplitude of about 0.0316; each 6 dB lower halves it.
    const double amp = std::pow (10.0, dbfs / 20.0);
    std::vector<double> y;
    for (int i = 0; i < static_cast<int> (kRate); ++i)
    {
        const double out = d.process (amp * std::sin (2.0 * kPi * hz * i / kRate));
        // Only the second half second, 48000 samples, is kept, so start-up transients are
        // excluded.
        if (i >= static_cast<int> (kRate / 2))
            y.push_back (out);
    }
    auto power = [&] (double f) {
        double re = 0.0, im = 0.0;
        const double n = static_cast<double> (y.size());
        for (size_t i = 0; i < y.size(); ++i)
        {
            // The Hann window spreads leakage from the fundamental less into the harmonic bins;
            // its scale cancels in the ratio.
            const double w = 0.5 - 0.5 * std::cos (2.0 * kPi * static_cast<double> (i) / n);
            re += w * y[i] * std::cos (2.0 * kPi * f * static_cast<double> (i) / kRate);
            im += w * y[i] * std::sin (2.0 * kPi * f * static_cast<double> (i) / kRate);
        }
        return re * re + im * im;
    };
    double harmonics = 0.0;
    // Harmonics 2 to 10 stay below Nyquist for both test tones: 10 kHz at most, against 48 kHz.
    for (int k = 2; k <= 10; ++k)
        harmonics += power (k * hz);
    // The terms are powers, so the ratio uses 10 log10.
    return 10.0 * std::log10 (harmonics / power (hz));
}

// Every device distorts no more at -36..-66 dBFS than at -30 (+1 dB). A solve that
// stops short moves a quiet signal's junction in steps of its tolerance, which sounded
// as grit around -40 dBFS.
TEST (DeviceModelsTest, QuietSignalsDistortNoMoreThanLoudOnes)
{
    // Each level gets a fresh device from the factory, so no state carries from one measurement
    // into the next.
    auto check = [] (const char* what, auto makeDevice) {
        for (double hz : { 100.0, 1000.0 })
        {
            auto top = makeDevice();
            const double thdTop = thdDb (top, hz, -30.0);
            // Six levels: -36, -42, -48, -54, -60 and -66 dBFS, each allowed at most 1 dB more
            // distortion than -30 dBFS.
            for (double dbfs = -36.0; dbfs >= -66.0; dbfs -= 6.0)
            {
                auto d = makeDevice();
                EXPECT_LE (thdDb (d, hz, dbfs), thdTop + 1.0) << what << ", " << hz << " Hz at " << dbfs << " dBFS";
            }
        }
    };
    check ("transistor", [] {
        TransistorStage t;
        t.setVariation (kSeed, kInputCircuitSalt, 0, 0.0667);
        t.prepare (kRate);
        return t;
    });
    for (int type : { 0, 1 }) // the input circuit's triode and the soft clipper's
        check (type == 0 ? "triode 0" : "triode 1", [type] {
            TriodeStage t;
            t.setType (type);
            // Both triode types draw from the soft clipper's salt here.
            t.setVariation (kSeed, kSoftClipSalt, 0, 0.0667);
            t.prepare (kRate, 1);
            return t;
        });
}

TEST (TransistorStageTest, SettersClamp)
{
    TransistorStage t;
    // Drive clamps to 0..2 and bias shift to -0.04..0.04, as the expectations below show from
    // out-of-range inputs.
    t.setDrive (5.0);
    t.setBiasShift (-1.0);
    EXPECT_EQ (t.getDrive(), 2.0);
    EXPECT_EQ (t.getBiasShift(), -0.04);
    t.setDrive (-1.0);
    t.setBiasShift (1.0);
    EXPECT_EQ (t.getDrive(), 0.0);
    EXPECT_EQ (t.getBiasShift(), 0.04);
}

TEST (TransistorStageTest, QuiescentPointAndSmallSignalGain)
{
    TransistorStage t;
    // The default components give a quiescent voltage of exactly 14.6.
    EXPECT_DOUBLE_EQ (t.quiescentVoltage(), 14.6);
    // At the quiescent base voltage the collector carries the nominal 2 mA.
    EXPECT_NEAR (t.collectorCurrent (t.parameters().Vbe0), 2e-3, 4e-5);
    // Zero base voltage must give exactly zero current.
    EXPECT_EQ (t.collectorCurrent (0.0), 0.0);

    // Degenerated stage: gain ~ Rc / Re * inputScale / (Rc * outputScale) = 2, inverted and
    // AC-coupled.
    t.prepare (kRate);
    // reset after prepare puts the stage at rest before the gain measurement.
    t.reset();
    // measuredGain returns a magnitude, so the inversion does not show; 1 mV keeps the stage in
    // its small-signal range.
    EXPECT_NEAR (measuredGain (t, 1000.0, 1e-3), 1.97, 0.03);
}

TEST (TransistorStageTest, ZeroInputSettlesToZero)
{
    for (double bias : { -0.04, 0.0, 0.04 })
    {
        TransistorStage t;
        // Index 1, so this is not the same part the index-0 tests use.
        t.setVariation (kSeed, kInputCircuitSalt, 1, 0.2);
        t.prepare (kRate);
        t.setBiasShift (bias);
        // A loud burst first, then silence.
        for (int i = 0; i < 4800; ++i)
            t.process (sine (200.0, 3.0) (i));
        // Half a second of zeros, 48000 samples, after a 50 ms loud burst at 200 Hz.
        runSilence (t, static_cast<int> (0.5 * kRate));
        EXPECT_NEAR (t.process (0.0), 0.0, 1e-12) << "bias " << bias;
    }
}

TEST (TransistorStageTest, VariationIsDeterministicAndNominalAtZeroTolerance)
{
    const auto& nominal = devicemodels::kTransistorTypes[0];

    // a and b get identical arguments, c differs only in index, d has zero tolerance.
    TransistorStage a, b, c, d;
    a.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
    b.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
    c.setVariation (kSeed, kInputCircuitSalt, 1, 0.2);
    d.setVariation (kSeed, kInputCircuitSalt, 0, 0.0);

    EXPECT_EQ (a.parameters().beta0, b.parameters().beta0);
    EXPECT_EQ (a.parameters().Vbe0, b.parameters().Vbe0);
    EXPECT_EQ (a.parameters().Is, b.parameters().Is);
    // A tolerance of 0.2 must actually move beta0 off its nominal value.
    EXPECT_NE (a.parameters().beta0, nominal.beta0);
    EXPECT_NE (a.parameters().Is, c.parameters().Is);

    EXPECT_EQ (d.parameters().beta0, nominal.beta0);
    EXPECT_EQ (d.parameters().Vbe0, nominal.Vbe0);
    EXPECT_EQ (d.parameters().Is, nominal.Is);

    // Variation is drawn from the nominal values every time, not accumulated.
    a.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
    EXPECT_EQ (a.parameters().beta0, b.parameters().beta0);

    // Spread stays within the listed depths.
    EXPECT_LE (std::abs (a.parameters().beta0 / nominal.beta0 - 1.0), 0.2 * 0.005);
    // Each bound is tolerance times depth: for beta0 0.2 * 0.005 is 0.1 %, for Vbe0 0.2 * 0.04e-3
    // is 8 uV.
    EXPECT_LE (std::abs (a.parameters().Vbe0 - nominal.Vbe0), 0.2 * 0.04e-3);
    EXPECT_LE (std::abs (a.parameters().Is / nominal.Is - 1.0), 0.2 * 0.003);

    // Reloading the type restores the nominal components.
    a.setType (0);
    EXPECT_EQ (a.parameters().beta0, nominal.beta0);
}

TEST (TransistorStageTest, StreamStateAndZeroFallback)
{
    TransistorStage t;
    // The expected start state is rebuilt from seed, salt and index with the same XOR mix the
    // stage is expected to use.
    const std::uint64_t s = kSeed ^ (kInputCircuitSalt * 0xD1B54A32D192ED03ull) ^ (2 * 0xC4CEB9FE1A85EC53ull);
    t.setVariation (kSeed, kInputCircuitSalt, 2, 0.2);
    // After setVariation the stream has moved on by three increments from its start.
    EXPECT_EQ (t.variationStreamState(), s + 3 * dsp::kSplitMixIncrement);

    // A seed that cancels the salt would start the stream at zero: the fallback is used.
    const std::uint64_t cancelling = kInputCircuitSalt * 0xD1B54A32D192ED03ull;
    t.setVariation (cancelling, kInputCircuitSalt, 0, 0.2);
    EXPECT_EQ (t.variationStreamState(), devicemodels::kTransistorZeroState + 3 * dsp::kSplitMixIncrement);
}

//==============================================================================
// Triode

TEST (TriodeStageTest, OperatingPointLiesOnTheLoadLine)
{
    for (int type = 0; type < 2; ++type)
    {
        TriodeStage v;
        v.setType (type);
        const auto& p = v.parameters();
        const double vp0 = v.operatingPlateVoltage();
        EXPECT_GT (vp0, 1.0);
        EXPECT_LT (vp0, p.Bplus);
        // The operating point must satisfy Vp = B+ - Ip * Rp to within 1e-4.
        EXPECT_NEAR (vp0, p.Bplus - v.operatingPlateCurrent() * p.Rp, 1e-4) << "type " << type;
    }
}

TEST (TriodeStageTest, OutputStaysWithinOne)
{
    // 54 configurations; spread 1.0 and heat 1.1 below push the bias to its extremes.
    for (int type = 0; type < 2; ++type)
        for (double drive : { 0.0, 1.0, 2.0 })
            for (double offset : { -2.0, 0.0, 2.0 })
                for (double amp : { 0.5, 5.0, 1000.0 })
                {
                    TriodeStage v;
                    v.setType (type);
                    v.prepare (kRate, 4);
                    v.setDrive (drive);
                    v.setBiasOffset (offset);
                    v.setBiasSpread (1.0);
                    v.setHeat (1.1);
                    double peak = 0.0;
                    for (int i = 0; i < 20000; ++i)
                    {
                        const double y = v.process (amp * std::sin (2.0 * kPi * 50.0 * i / kRate));
                        // ASSERT stops the run at the first non-finite sample, instead of letting
                        // NaN flow into the peak.
                        ASSERT_TRUE (std::isfinite (y));
                        peak = std::max (peak, std::abs (y));
                    }
                    EXPECT_LE (peak, 1.0);
                }
}

TEST (TriodeStageTest, ZeroInputSettlesToZero)
{
    struct Bias
    {
        double offset, spread, heat;
    };
    // Nominal bias, then a high offset with full spread and heat, then a low offset with half
    // spread and less heat.
    for (const Bias& b : { Bias { 0.0, 0.0, 1.0 }, Bias { 2.0, 1.0, 1.1 }, Bias { -2.0, 0.5, 0.9 } })
        for (int type = 0; type < 2; ++type)
        {
            TriodeStage v;
            v.setType (type);
            v.setVariation (kSeed, kSoftClipSalt, 0, 0.2);
            v.prepare (kRate, 4);
            v.setBiasOffset (b.offset);
            v.setBiasSpread (b.spread);
            v.setHeat (b.heat);
            for (int i = 0; i < 4800; ++i)
                v.process (sine (200.0, 4.0) (i));
            // The grid charge leaks away at 10 / s, so allow it three seconds.
            runSilence (v, static_cast<int> (3.0 * kRate));
            // 1e-9 is looser than the transistor's 1e-12, leaving room for the slower grid leak.
            EXPECT_NEAR (v.process (0.0), 0.0, 1e-9) << "type " << type << " offset " << b.offset;
        }
}

TEST (TriodeStageTest, GridCurrentChargesAndLeaksAway)
{
    TriodeStage v;
    v.prepare (kRate, 1);
    v.reset();
    for (int i = 0; i < 960; ++i)
        v.process (sine (1000.0, 0.3) (i)); // grid stays below 0 V: no charge
    // A grid that never goes positive must leave the charge exactly zero.
    EXPECT_EQ (v.getGridCharge(), 0.0);

    for (int i = 0; i < 9600; ++i)
        v.process (sine (1000.0, 3.0) (i)); // peaks drive the grid positive
    const double charged = v.getGridCharge();
    EXPECT_GT (charged, 0.5);

    runSilence (v, static_cast<int> (0.1 * kRate));
    // At a leak of 10 per second, 0.1 s is one time constant, so the charge falls to e^-1, about
    // 36.8 %.
    EXPECT_NEAR (v.getGridCharge(), charged * std::exp (-1.0), 1e-9 + 1e-6 * charged);
}

TEST (TriodeStageTest, VariationIsDeterministicAndNominalAtZeroTolerance)
{
    for (int type = 0; type < 2; ++type)
    {
        const auto& nominal = devicemodels::kTriodeTypes[static_cast<std::size_t> (type)];
        TriodeStage ref;
        ref.setType (type);

        TriodeStage a, b, c, d;
        // setType comes first so the variation is drawn around that type's nominal values.
        for (auto* v : { &a, &b, &c, &d })
            v->setType (type);
        a.setVariation (kSeed, kSoftClipSalt, 0, 0.2);
        b.setVariation (kSeed, kSoftClipSalt, 0, 0.2);
        c.setVariation (kSeed, kInputCircuitSalt, 0, 0.2);
        d.setVariation (kSeed, kSoftClipSalt, 0, 0.0);

        // Unary plus turns each captureless lambda into a plain function pointer, so the
        // initializer list has a single element type.
        for (auto get : { +[] (const devicemodels::TriodeParams& p) { return p.mu; },
                          +[] (const devicemodels::TriodeParams& p) { return p.Kg1; },
                          +[] (const devicemodels::TriodeParams& p) { return p.Kp; },
                          +[] (const devicemodels::TriodeParams& p) { return p.Vbias; },
                          +[] (const devicemodels::TriodeParams& p) { return p.Ex; },
                          +[] (const devicemodels::TriodeParams& p) { return p.outputScale; } })
        {
            EXPECT_EQ (get (a.parameters()), get (b.parameters()));
            // With zero tolerance, all six parameters equal the table's nominal values.
            EXPECT_EQ (get (d.parameters()), get (nominal));
        }
        EXPECT_EQ (a.operatingPlateVoltage(), b.operatingPlateVoltage());
        EXPECT_EQ (d.operatingPlateVoltage(), ref.operatingPlateVoltage());
        EXPECT_NE (a.parameters().mu, nominal.mu);
        EXPECT_NE (a.parameters().Kg1, c.parameters().Kg1);
        EXPECT_NE (a.operatingPlateVoltage(), ref.operatingPlateVoltage());

        // Bounds are tolerance times depth: mu within 2 %, Kg1 within 3 %, Vbias within 0.02.
        EXPECT_LE (std::abs (a.parameters().mu / nominal.mu - 1.0), 0.2 * 0.1);
        EXPECT_LE (std::abs (a.parameters().Kg1 / nominal.Kg1 - 1.0), 0.2 * 0.15);
        EXPECT_LE (std::abs (a.parameters().Vbias - nominal.Vbias), 0.2 * 0.1);

        const std::uint64_t s = kSeed ^ (kSoftClipSalt * 0xD1B54A32D192ED03ull);
        // The triode stream ends five increments past its start, against three for the transistor.
        EXPECT_EQ (a.variationStreamState(), s + 5 * dsp::kSplitMixIncrement);
    }

    TriodeStage z;
    // This seed cancels the salt product, so the fallback state is used, as in the transistor
    // test.
    z.setVariation (kSoftClipSalt * 0xD1B54A32D192ED03ull, kSoftClipSalt, 0, 0.2);
    EXPECT_EQ (z.variationStreamState(), devicemodels::kTriodeZeroState + 5 * dsp::kSplitMixIncrement);
}

// However far the components spread, the stage gain stays within +-0.2 dB of nominal.
TEST (TriodeStageTest, GainTrimLimitsTheSpreadToPointTwoDecibels)
{
    for (int type = 0; type < 2; ++type)
    {
        TriodeStage nominal;
        nominal.setType (type);
        nominal.prepare (kRate, 1);
        // Reference gain of an untouched stage at 1 kHz and 1 mV.
        const double g0 = measuredGain (nominal, 1000.0, 1e-3);

        int trimmed = 0;
        double lowest = 0.0, highest = 0.0;
        // Seeds 1 to 24 are spread by a constant multiplier, and tolerance 1.0 widens the
        // component spread to its largest.
        for (std::uint64_t seed = 1; seed <= 24; ++seed)
        {
            TriodeStage v;
            v.setType (type);
            v.setVariation (seed * 0x9E3779B97F4A7C15ull, kInputCircuitSalt, 0, 1.0); // wide spread
            v.prepare (kRate, 1);
            // outputScale differing from the table means the gain trim changed it for that seed.
            if (v.parameters().outputScale != devicemodels::kTriodeTypes[static_cast<std::size_t> (type)].outputScale)
                ++trimmed;
            const double db = 20.0 * std::log10 (measuredGain (v, 1000.0, 1e-3) / g0);
            lowest = std::min (lowest, db);
            highest = std::max (highest, db);
        }
        EXPECT_GT (trimmed, 0) << "type " << type; // the trim is exercised
        // 0.21 leaves a little margin over the 0.2 dB the trim aims for.
        EXPECT_GE (lowest, -0.21) << "type " << type;
        EXPECT_LE (highest, 0.21) << "type " << type;
    }
}

TEST (TriodeStageTest, HeatRaisesTheGain)
{
    TriodeStage cold, hot;
    cold.prepare (kRate, 1);
    hot.prepare (kRate, 1);
    cold.setHeat (0.9);
    hot.setHeat (1.1);
    // Both run at 1 kHz and 1 mV, so only heat differs between the two gains.
    EXPECT_GT (measuredGain (hot, 1000.0, 1e-3), measuredGain (cold, 1000.0, 1e-3));
}

} // namespace
