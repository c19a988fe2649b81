/*
 * Unit tests for the biquad coefficient makers, the two biquad realisations and the trapezoidal
 * state-variable section. Each maker's magnitude response is checked against its analog prototype
 * at the pre-warped frequency, and against gains worked out by hand at DC, the corner and Nyquist.
 * The running filters are fed sines, and their steady-state gain is read through a single DFT bin,
 * then compared with the magnitude the coefficients report. The SVF runs sample for sample beside
 * equivalent biquads, and further tests cover reset, retuning, clamping and degenerate parameters.
 */
#include "circuits/dsp/Biquad.h"
#include "circuits/dsp/SvfSection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <string>
#include <vector>

namespace dsp = velmar::dsp;

namespace
{
// At this rate Nyquist is 24000 Hz, which the rows below use as their highest test frequency.
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
using cd = std::complex<double>;

// Converts a linear magnitude to decibels; db(0.707) is about -3.01 dB.
double db (double x) { return 20.0 * std::log10 (x); }

// Analog prototypes in s normalised to the corner; the digital filters must match them
// at s = j tan(pi f / fs) / tan(pi f0 / fs) (bilinear transform with pre-warping).
cd warped (double hz, double f0) { return { 0.0, std::tan (kPi * hz / kRate) / std::tan (kPi * f0 / kRate) }; }

// Pairs one maker's coefficients with the closed-form analog response they should reproduce,
// normalised so that s = j at f0.
struct MakerCase
{
    std::string name;
    dsp::BiquadCoefficients k;
    std::function<cd (cd)> analog;
    double f0;
};

// One Q and one gain are shared by all cases; each lambda captures q, A and sA by value.
std::vector<MakerCase> makerCases()
{
    const double q = 0.9, g = 7.5;
    // A is the cookbook square-root amplitude: for 7.5 dB, A = 10^0.1875 ≈ 1.54, and at the
    // peaking centre s = j the prototype gives (jA/q)/(j/(Aq)) = A², i.e. the full 7.5 dB.
    const double A = std::pow (10.0, g / 40.0), sA = std::sqrt (A);
    // The cut case swaps numerator and denominator, because negating the decibel gain turns A into
    // 1/A.
    return {
        { "lowPass", dsp::lowPass (1000.0, q, kRate), [=] (cd s) { return 1.0 / (s * s + s / q + 1.0); }, 1000.0 },
        { "highPass", dsp::highPass (300.0, q, kRate), [=] (cd s) { return s * s / (s * s + s / q + 1.0); }, 300.0 },
        { "peaking", dsp::peaking (2500.0, q, g, kRate),
          [=] (cd s) { return (s * s + s * (A / q) + 1.0) / (s * s + s / (A * q) + 1.0); }, 2500.0 },
        { "peakingCut", dsp::peaking (2500.0, q, -g, kRate),
          [=] (cd s) { return (s * s + s / (A * q) + 1.0) / (s * s + s * (A / q) + 1.0); }, 2500.0 },
        { "lowShelf", dsp::lowShelf (150.0, q, g, kRate),
          [=] (cd s) { return A * (s * s + s * (sA / q) + A) / (A * s * s + s * (sA / q) + 1.0); }, 150.0 },
        { "highShelf", dsp::highShelf (8000.0, q, g, kRate),
          [=] (cd s) { return A * (A * s * s + s * (sA / q) + 1.0) / (s * s + s * (sA / q) + A); }, 8000.0 },
        { "butterworthLowPass", dsp::butterworthLowPass (5000.0, kRate),
          [] (cd s) { return 1.0 / (s * s + std::sqrt (2.0) * s + 1.0); }, 5000.0 },
        { "butterworthHighPass", dsp::butterworthHighPass (40.0, kRate),
          [] (cd s) { return s * s / (s * s + std::sqrt (2.0) * s + 1.0); }, 40.0 },
    };
}

// Steady-state gain of a running filter for a sine, by one DFT bin over whole cycles.
template <typename Filter>
double measuredGain (Filter& f, double hz)
{
    // Half a second of settling lets transients die. One second of measurement holds a whole
    // number of cycles for integer hz, so the bin picks up no leakage from the sine itself.
    const int settle = 24000, n = 48000;
    cd acc;
    for (int i = 0; i < settle + n; ++i)
    {
        const double y = f.process (std::sin (2.0 * kPi * hz * i / kRate));
        if (i >= settle)
            acc += y * std::polar (1.0, -2.0 * kPi * hz * i / kRate);
    }
    // A sine of amplitude a correlates to a·n/2 in magnitude, so doubling and dividing by n gives
    // back a.
    return 2.0 * std::abs (acc) / n;
}
} // namespace

TEST (Biquad, MakersMatchTheirAnalogPrototypes)
{
    for (const auto& c : makerCases())
        for (double hz : { 20.0, 100.0, c.f0, 1000.0, 4000.0, 12000.0, 21000.0 })
        {
            SCOPED_TRACE (c.name + " at " + std::to_string (hz));
            // The prototype is evaluated at tan(πf/fs)/tan(πf0/fs), so the bilinear frequency
            // warping is built into the expected value.
            const double expected = std::abs (c.analog (warped (hz, c.f0)));
            // The tolerance is relative above unity gain and an absolute 1e-9 below it, so deep
            // stop-band values are still checked tightly.
            EXPECT_NEAR (c.k.magnitudeAt (hz, kRate), expected, 1e-9 * std::max (expected, 1.0));
        }
}

// Worked values: a second-order low-pass at s = j has magnitude 1/|j/q| = q, so the corner reads
// db(q); a shelf at its corner sits at half its decibel gain.
TEST (Biquad, CharacteristicGains)
{
    const double q = 0.707, g = 9.0;
    struct Row
    {
        const char* what;
        dsp::BiquadCoefficients k;
        double hz;
        double expectedDb;
    };
    const Row rows[] = {
        { "low-pass passes DC", dsp::lowPass (1000.0, q, kRate), 0.0, 0.0 },
        { "low-pass reads Q at its corner", dsp::lowPass (1000.0, q, kRate), 1000.0, db (q) },
        { "high-pass passes Nyquist", dsp::highPass (1000.0, q, kRate), 24000.0, 0.0 },
        { "high-pass reads Q at its corner", dsp::highPass (1000.0, 2.0, kRate), 1000.0, db (2.0) },
        { "peaking boosts fully at its centre", dsp::peaking (3000.0, 0.7, g, kRate), 3000.0, g },
        { "peaking leaves DC alone", dsp::peaking (3000.0, 0.7, g, kRate), 0.0, 0.0 },
        { "peaking leaves Nyquist alone", dsp::peaking (3000.0, 0.7, g, kRate), 24000.0, 0.0 },
        { "low shelf gain at DC", dsp::lowShelf (200.0, q, g, kRate), 0.0, g },
        { "low shelf half gain at its corner", dsp::lowShelf (200.0, q, g, kRate), 200.0, g / 2.0 },
        { "low shelf flat at Nyquist", dsp::lowShelf (200.0, q, g, kRate), 24000.0, 0.0 },
        { "high shelf flat at DC", dsp::highShelf (6000.0, q, -g, kRate), 0.0, 0.0 },
        { "high shelf half cut at its corner", dsp::highShelf (6000.0, q, -g, kRate), 6000.0, -g / 2.0 },
        { "high shelf full cut at Nyquist", dsp::highShelf (6000.0, q, -g, kRate), 24000.0, -g },
        { "Butterworth low-pass -3 dB at its corner", dsp::butterworthLowPass (10000.0, kRate), 10000.0, db (std::sqrt (0.5)) },
        { "Butterworth high-pass -3 dB at its corner", dsp::butterworthHighPass (30.0, kRate), 30.0, db (std::sqrt (0.5)) },
        { "Butterworth high-pass passes Nyquist", dsp::butterworthHighPass (30.0, kRate), 24000.0, 0.0 },
        { "0 dB shelf is flat", dsp::highShelf (6000.0, q, 0.0, kRate), 1234.0, 0.0 },
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE (r.what);
        // A 1e-9 dB tolerance means the makers must land exactly on these analytic points, not
        // just near them.
        EXPECT_NEAR (r.k.magnitudeDbAt (r.hz, kRate), r.expectedDb, 1e-9);
    }
}

TEST (Biquad, AmplitudeFormMatchesDecibelForm)
{
    // The amplitude form takes the square-root amplitude, so sqrt(1.8) squared is the linear gain
    // 1.8, which matches 20·log10(1.8) dB in the decibel form.
    const double A = std::sqrt (1.8); // linear gain 1.8
    const auto a = dsp::peakingFromAmplitude (90.0, 0.8, A, kRate);
    const auto b = dsp::peaking (90.0, 0.8, 20.0 * std::log10 (1.8), kRate);
    EXPECT_NEAR (a.b0, b.b0, 1e-14);
    EXPECT_NEAR (a.b2, b.b2, 1e-14);
    EXPECT_NEAR (a.a2, b.a2, 1e-14);
}

TEST (Biquad, ButterworthEqualsCookbookAtQOfOneOverRootTwo)
{
    for (double hz : { 30.0, 1000.0, 15000.0 })
    {
        // A second-order Butterworth is the cookbook section at Q = 1/√2, so every coefficient
        // must agree to 1e-12.
        const double q = 1.0 / std::sqrt (2.0);
        const auto pairs = { std::make_pair (dsp::butterworthLowPass (hz, kRate), dsp::lowPass (hz, q, kRate)),
                             std::make_pair (dsp::butterworthHighPass (hz, kRate), dsp::highPass (hz, q, kRate)) };
        for (const auto& [bw, rbj] : pairs)
        {
            EXPECT_NEAR (bw.b0, rbj.b0, 1e-12);
            EXPECT_NEAR (bw.b1, rbj.b1, 1e-12);
            EXPECT_NEAR (bw.b2, rbj.b2, 1e-12);
            EXPECT_NEAR (bw.a1, rbj.a1, 1e-12);
            EXPECT_NEAR (bw.a2, rbj.a2, 1e-12);
        }
    }
}

TEST (Biquad, BothRealisationsRunTheSameFilter)
{
    const auto k = dsp::peaking (1000.0, 1.5, -6.0, kRate);
    for (double hz : { 100.0, 1000.0, 9000.0 })
    {
        dsp::Biquad tdf2;
        dsp::BiquadDF1 df1;
        tdf2.k = k;
        df1.k = k;
        EXPECT_NEAR (measuredGain (tdf2, hz), k.magnitudeAt (hz, kRate), 1e-6);
        EXPECT_NEAR (measuredGain (df1, hz), k.magnitudeAt (hz, kRate), 1e-6);
    }

    dsp::Biquad tdf2;
    dsp::BiquadDF1 df1;
    tdf2.k = df1.k = dsp::lowShelf (80.0, 0.7, 12.0, kRate);
    for (int i = 0; i < 5000; ++i)
    {
        // A deterministic staircase from 0 to 0.6 rides on the sine, giving broadband input
        // without a random generator.
        const double x = std::sin (0.01 * i) + ((i * 7919) % 13) * 0.05;
        // ASSERT stops at the first divergence, so one mismatch does not flood the log.
        ASSERT_NEAR (tdf2.process (x), df1.process (x), 1e-9);
    }
}

TEST (Biquad, ResetClearsStateAndRetuningKeepsIt)
{
    dsp::Biquad f;
    f.k = dsp::lowPass (500.0, 0.7, kRate);
    for (int i = 0; i < 100; ++i)
        f.process (1.0);
    f.reset();
    dsp::Biquad fresh;
    fresh.k = f.k;
    // An exact comparison: reset must leave the state bit-identical to a default-constructed
    // filter.
    EXPECT_EQ (f.process (0.3), fresh.process (0.3));

    // A retune keeps the running state. Direct form I carries a settled DC level
    // straight on; transposed form II only bumps a little.
    dsp::BiquadDF1 g;
    g.k = f.k;
    // A second of DC settles both forms to 1, since the low-pass DC gain is 1.
    for (int i = 0; i < 48000; ++i)
    {
        f.process (1.0);
        g.process (1.0);
    }
    f.k = g.k = dsp::lowPass (800.0, 0.7, kRate);
    // DF1 keeps its input and output history; with all history at 1, y = b0+b1+b2-a1-a2, which
    // equals 1 for any unity-DC low-pass, so the output stays exact.
    EXPECT_NEAR (g.process (1.0), 1.0, 1e-12);
    // TDF2 keeps state built from the old coefficients, so the first output after the retune is
    // only near 1.
    EXPECT_NEAR (f.process (1.0), 1.0, 0.01);

    g.reset();
    // After a reset the DF1 history is zero, so a zero input must give exactly zero.
    EXPECT_EQ (g.process (0.0), 0.0);
}

TEST (Biquad, DefaultIsIdentityAndExtremesStayFinite)
{
    dsp::Biquad f;
    // Default coefficients are the identity, so the input passes through unchanged.
    EXPECT_EQ (f.process (0.25), 0.25);
    // Zero frequency and Q, a frequency far above Nyquist, a Nyquist corner and a zero sample rate
    // must all still yield finite coefficients.
    for (const auto& k : { dsp::lowPass (0.0, 0.0, kRate), dsp::highPass (1e9, 0.7, kRate),
                           dsp::peaking (30000.0, 0.0, 30.0, kRate), dsp::butterworthLowPass (24000.0, kRate),
                           dsp::lowShelf (100.0, 0.7, 0.0, 0.0) })
    {
        EXPECT_TRUE (std::isfinite (k.b0 + k.b1 + k.b2 + k.a1 + k.a2));
    }
}

// The trapezoidal SVF is the bilinear image of the analog SVF, so its low, band and high
// outputs must run sample for sample like the matching cookbook sections.
TEST (SvfSection, OutputsMatchTheEquivalentBiquads)
{
    struct Row
    {
        double hz, q;
    };
    // Low, mid and high corners with Q below, near and above Butterworth.
    for (const Row r : { Row { 80.0, 0.7071 }, Row { 1000.0, 2.5 }, Row { 12000.0, 0.4 } })
    {
        SCOPED_TRACE (r.hz);
        dsp::SvfSection svf;
        svf.setup (r.hz, r.q, kRate);
        dsp::Biquad lp, hp, bp;
        lp.k = dsp::lowPass (r.hz, r.q, kRate);
        hp.k = dsp::highPass (r.hz, r.q, kRate);
        // Band output: s / (s^2 + s/Q + 1), the cookbook band-pass with peak gain Q.
        const double w = 2.0 * kPi * r.hz / kRate, alpha = std::sin (w) / (2.0 * r.q), a0 = 1.0 + alpha;
        // The braces follow b0, b1, b2, a1, a2, each divided by a0 so that the leading denominator
        // term is 1.
        bp.k = { r.q * alpha / a0, 0.0, -r.q * alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };

        for (int i = 0; i < 4000; ++i)
        {
            // An impulse every 17 samples on top of the sine keeps exciting transients, so the
            // state paths are compared as well as the steady state.
            const double x = std::sin (0.05 * i) + (i % 17 == 0 ? 1.0 : 0.0);
            const auto o = svf.process (x);
            ASSERT_NEAR (o.low, lp.process (x), 1e-9);
            ASSERT_NEAR (o.high, hp.process (x), 1e-9);
            ASSERT_NEAR (o.band, bp.process (x), 1e-9);
        }
    }
}

TEST (SvfSection, SetupClampsFrequencyAndQ)
{
    dsp::SvfSection a, b;
    // 40 kHz is above Nyquist and must clamp to the same g as 0.49 of the rate.
    a.setup (40000.0, 1.0, kRate);
    b.setup (0.49 * kRate, 1.0, kRate);
    EXPECT_EQ (a.g(), b.g());
    // 0.01 Hz must clamp up to the 1 Hz floor.
    a.setup (0.01, 1.0, kRate);
    b.setup (1.0, 1.0, kRate);
    EXPECT_EQ (a.g(), b.g());
    a.setup (1000.0, 0.0, kRate);
    // A Q of 0 must come out as k = 1000 rather than a division by zero.
    EXPECT_EQ (a.k(), 1000.0);
    // g is the pre-warped trapezoidal gain tan(πf/fs), here at the 1 Hz floor.
    EXPECT_DOUBLE_EQ (b.g(), std::tan (kPi / kRate));
}

TEST (SvfSection, RawCoefficientsAndReset)
{
    dsp::SvfSection s;
    // setCoefficients stores g and k directly, without the clamping that setup applies.
    s.setCoefficients (0.3, 0.5);
    EXPECT_EQ (s.g(), 0.3);
    EXPECT_EQ (s.k(), 0.5);
    for (int i = 0; i < 50; ++i)
        s.process (1.0);
    s.reset();
    const auto o = s.process (0.0);
    EXPECT_EQ (o.low, 0.0);
    EXPECT_EQ (o.band, 0.0);
    EXPECT_EQ (o.high, 0.0);

    // DC settles through the low output; the high output goes to 0.
    for (int i = 0; i < 10000; ++i)
        s.process (1.0);
    // With k = 0.5 the section is stable, and a unity-DC low output settles to the input level.
    EXPECT_NEAR (s.lowPass (1.0), 1.0, 1e-9);
    EXPECT_NEAR (s.highPass (1.0), 0.0, 1e-9);
}
