/*
 * Tests PowerSupply, a rail model that is configured (circuit, mains frequency, sample rate,
 * seed), reset, and then advanced one sample per step() call, with callers adding load before each
 * step. The helpers build a supply in a fixed order, run it until the reservoir has settled, and
 * find the strongest ripple frequency with a direct DFT. The tests read the public rail fields and
 * the circuit's data row. They check nominal levels, ripple at twice mains, sag under load,
 * left/right imbalance, how output gain couples to the rails, the seeded hum phase, repeatable
 * resets and the clamping of inputs.
 */
#include "circuits/PowerSupply.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using velmar::PowerSupply;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// Ends with reset after setting the seed, so each test starts from the state reset gives for this
// circuit, mains setting and seed.
PowerSupply makeSupply (int circuit, std::uint64_t seed = 1234, bool mains60 = false)
{
    PowerSupply p;
    p.setCircuit (circuit);
    p.setMains60 (mains60);
    p.prepare (kRate);
    p.setSeed (seed);
    p.reset();
    return p;
}

void run (PowerSupply& p, int samples)
{
    for (int i = 0; i < samples; ++i)
        p.step();
}

// One second of vPos minus nominal, taken after the reservoir has settled.
std::vector<double> rippleSecond (PowerSupply& p)
{
    // Throws away two seconds (96000 samples) so the reservoir settles before recording. It then
    // keeps exactly kRate samples, which places every whole-hertz frequency in dominantHz on an
    // exact DFT bin.
    run (p, static_cast<int> (2 * kRate));
    std::vector<double> v;
    for (int i = 0; i < static_cast<int> (kRate); ++i)
    {
        p.step();
        v.push_back (p.vPos - p.vPosNominal);
    }
    return v;
}

double mean (const std::vector<double>& v)
{
    double s = 0.0;
    for (double x : v)
        s += x;
    return s / static_cast<double> (v.size());
}

// Strongest whole-hertz component between 20 and 500 Hz of a one-second record.
int dominantHz (const std::vector<double>& v)
{
    // Removing the mean keeps any leftover DC offset out of the result. Each candidate hz is a
    // full DFT sum over the record, so 481 bins times 48000 samples: slow, but exact at 1 Hz
    // spacing.
    const double m = mean (v);
    int best = 0;
    double bestMag = -1.0;
    for (int hz = 20; hz <= 500; ++hz)
    {
        std::complex<double> acc;
        for (std::size_t n = 0; n < v.size(); ++n)
            acc += (v[n] - m) * std::polar (1.0, -2.0 * kPi * hz * static_cast<double> (n) / kRate);
        // The strict comparison means that on a tie the lower frequency wins.
        if (std::abs (acc) > bestMag)
        {
            bestMag = std::abs (acc);
            best = hz;
        }
    }
    return best;
}
} // namespace

struct RippleCase
{
    int circuit;
    bool mains60;
    int expectedHz;
};

class PowerSupplyRipple : public ::testing::TestWithParam<RippleCase> {};

TEST_P (PowerSupplyRipple, IdleRailsSitAtNominalWithRippleAtTwiceMains)
{
    const auto c = GetParam();
    auto p = makeSupply (c.circuit, 99, c.mains60);
    const auto& d = p.circuitData();
    const auto v = rippleSecond (p);

    double peak = 0.0;
    for (double x : v)
        peak = std::max (peak, std::abs (x));
    // The circuit's ripple scale bounds the peak. The peak must exceed 10% of it and stay below
    // all of it, and the mean must lie within 0.2% of it.
    const double scale = d.rippleGain * d.rippleDepth;
    EXPECT_GT (peak, 0.1 * scale);               // there is ripple
    EXPECT_LT (peak, scale);                     // and only ripple
    EXPECT_LT (std::abs (mean (v)), 0.002 * scale); // centred on the nominal rail
    EXPECT_EQ (dominantHz (v), c.expectedHz);

    // No load: no imbalance, and the negative rail mirrors the positive one.
    EXPECT_EQ (p.vPosL, p.vPos);
    EXPECT_EQ (p.vPosR, p.vPos);
    // A single-rail circuit holds vNeg at exactly 0. A dual-rail circuit's negative deviation must
    // mirror the positive one to within 1e-12.
    if (d.singleRail)
        EXPECT_EQ (p.vNeg, 0.0);
    else
        EXPECT_NEAR (p.vNeg - p.vNegNominal, -(p.vPos - p.vPosNominal), 1e-12);
}

// Six cases: circuits 0 to 2, each at 50 Hz mains (expecting 100 Hz ripple) and 60 Hz mains
// (expecting 120 Hz).
INSTANTIATE_TEST_SUITE_P (CircuitsAndMains, PowerSupplyRipple,
                          ::testing::Values (RippleCase { 0, false, 100 }, RippleCase { 1, false, 100 },
                                             RippleCase { 2, false, 100 }, RippleCase { 0, true, 120 },
                                             RippleCase { 1, true, 120 }, RippleCase { 2, true, 120 }));

TEST (PowerSupply, ConstructionState)
{
    PowerSupply p;
    EXPECT_EQ (p.circuit(), 0);
    EXPECT_EQ (p.sampleRate(), 48000.0);
    EXPECT_FALSE (p.isMains60());
    EXPECT_EQ (p.vPosNominal, 18.5);
    EXPECT_EQ (p.vNegNominal, -18.5);
    EXPECT_EQ (p.vPos, 18.5);
    EXPECT_EQ (p.vNegR, -18.5);
    EXPECT_EQ (p.feedOut, 0.0);
    EXPECT_EQ (p.loadSmooth, 0.0);
    EXPECT_EQ (p.outputGain(), 1.0);
}

TEST (PowerSupply, SteadyLoadSagsByTheRegulatedDrop)
{
    const double load = 0.5;
    for (int circuit = 0; circuit < PowerSupply::kNumCircuits; ++circuit)
    {
        SCOPED_TRACE (circuit);
        auto p = makeSupply (circuit);
        const auto& d = p.circuitData();
        // Two seconds of constant load first, so the load follower and the reservoir reach their
        // loaded level before anything is averaged.
        for (int i = 0; i < static_cast<int> (2 * kRate); ++i)
        {
            p.addSymmetricLoad (load);
            p.step();
        }

        double sumPos = 0.0, sumNeg = 0.0;
        const int n = static_cast<int> (kRate);
        for (int i = 0; i < n; ++i)
        {
            p.addSymmetricLoad (load);
            p.step();
            sumPos += p.vPos;
            sumNeg += p.vNeg;
        }
        // The reservoir has settled at its loaded level, so the ripple averages out.
        const double drop = load * d.sourceR * (1.0 - d.regulation);
        // The 1e-6 term keeps the tolerance above zero for a circuit whose ripple scale is zero.
        const double tol = 0.05 * d.rippleGain * d.rippleDepth + 1e-6;
        EXPECT_NEAR (p.loadSmooth, load, 1e-9);
        EXPECT_NEAR (sumPos / n, d.vPosNominal - drop, tol);
        // The negative rail sags by the same drop towards 0 V, which is why the drop is added to a
        // negative nominal.
        EXPECT_NEAR (sumNeg / n, d.singleRail ? 0.0 : d.vNegNominal + drop, tol);
    }
}

TEST (PowerSupply, NevyIsSingleRailAndOutputGainIgnoresTheNegativeRail)
{
    auto p = makeSupply (1);
    ASSERT_TRUE (p.circuitData().singleRail);
    EXPECT_EQ (p.vNeg, 0.0);
    for (int i = 0; i < 20000; ++i)
    {
        // The per-channel call includes a negative signed part, and the negative rails must still
        // read exactly 0 on every one of the 20000 steps.
        p.addLoadPerChannel (0.6, 0.1, 0.3, -0.2);
        p.step();
        ASSERT_EQ (p.vNeg, 0.0);
        ASSERT_EQ (p.vNegL, 0.0);
        ASSERT_EQ (p.vNegR, 0.0);
    }

    const auto& d = p.circuitData();
    // Only the positive coupling term appears. Writing -5 to vNeg below shows that outputGain does
    // not read vNeg for this single-rail circuit.
    const double expected = 1.0 + d.posGainCoupling * (p.vPos - p.vPosNominal) / p.vPosNominal;
    EXPECT_LT (p.vPos, p.vPosNominal);
    EXPECT_DOUBLE_EQ (p.outputGain(), expected);
    p.vNeg = -5.0; // even a stray value on the negative rail changes nothing
    EXPECT_DOUBLE_EQ (p.outputGain(), expected);
}

TEST (PowerSupply, DualRailOutputGainUsesBothRails)
{
    auto p = makeSupply (2);
    for (int i = 0; i < 20000; ++i)
    {
        p.addSymmetricLoad (1.0);
        p.step();
    }
    const auto& d = p.circuitData();
    // Dividing by each rail's own nominal makes a sag towards 0 V negative on both rails. For
    // example, a -17.5 V nominal that sags to -17.0 V gives 0.5 / -17.5 < 0.
    const double dPos = (p.vPos - p.vPosNominal) / p.vPosNominal;
    const double dNeg = (p.vNeg - p.vNegNominal) / p.vNegNominal;
    EXPECT_LT (dPos, 0.0);
    EXPECT_LT (dNeg, 0.0); // both rails shrink towards 0 V
    EXPECT_DOUBLE_EQ (p.outputGain(), 1.0 + d.posGainCoupling * dPos + d.negGainCoupling * dNeg);
}

TEST (PowerSupply, LeftOnlyLoadSplitsTheRailsSymmetrically)
{
    const double load = 0.4;
    for (int circuit = 0; circuit < PowerSupply::kNumCircuits; ++circuit)
    {
        SCOPED_TRACE (circuit);
        auto p = makeSupply (circuit);
        for (int i = 0; i < static_cast<int> (0.5 * kRate); ++i)
        {
            p.addLoadPerChannel (load, 0.0, 0.0, 0.0);
            p.step();
        }
        // The imbalance is load * sourceR * kImbalance. The left rail sits that far below the mean
        // rail and the right rail the same amount above it.
        const double im = load * p.circuitData().sourceR * PowerSupply::kImbalance;
        EXPECT_NEAR (p.vPos - p.vPosL, im, 1e-9);
        EXPECT_NEAR (p.vPosR - p.vPos, im, 1e-9);
        if (! p.circuitData().singleRail)
        {
            // The left negative rail loses magnitude, the right one gains it.
            EXPECT_NEAR (p.vNegL - p.vNeg, im, 1e-9);
            EXPECT_NEAR (p.vNeg - p.vNegR, im, 1e-9);
        }
    }
}

TEST (PowerSupply, AddLoadSplitsEvenlyAndFeedsTheSignedPartThroughOnce)
{
    auto p = makeSupply (1);
    const double ft = p.circuitData().feedThrough;

    // The second argument goes into the signed feed-through part, and addSymmetricLoad adds none,
    // so feedOut is (0.5 + 0.25) * ft.
    p.addLoad (0.2, 0.5);
    p.addLoad (0.0, 0.25);
    p.addSymmetricLoad (0.1);
    p.step();
    EXPECT_DOUBLE_EQ (p.feedOut, 0.75 * ft);
    EXPECT_EQ (p.vPosL, p.vPosR);
    EXPECT_DOUBLE_EQ (p.loadSmoothLeft(), p.loadSmoothRight());

    // A step with no new load gives feedOut 0, so each step consumes the signed part only once.
    p.step(); // accumulators were cleared
    EXPECT_EQ (p.feedOut, 0.0);

    // The last two per-channel arguments add up to the signed part: 0.5 + (-0.1) = 0.4.
    p.addLoadPerChannel (0.0, 0.0, 0.5, -0.1);
    p.step();
    EXPECT_DOUBLE_EQ (p.feedOut, 0.4 * ft);
}

TEST (PowerSupply, LoadFollowerUsesAttackAndReleaseTimes)
{
    auto p = makeSupply (1); // Nevy: 8 ms attack, 22 ms release
    const auto& d = p.circuitData();
    const int attackSamples = static_cast<int> (d.attackTime * kRate);
    for (int i = 0; i < attackSamples; ++i)
    {
        p.addSymmetricLoad (1.0);
        p.step();
    }
    // A one-pole follower driven by a unit step reaches about 1 - e^-1, roughly 0.632, after one
    // attack time constant. The exponent uses the truncated sample count.
    EXPECT_NEAR (p.loadSmooth, 1.0 - std::exp (-attackSamples / (d.attackTime * kRate)), 1e-9);

    // Holding the load for another half second, many attack time constants, brings loadSmooth
    // close enough to 1 that the release decay below starts from 1 to within 1e-9.
    for (int i = 0; i < static_cast<int> (0.5 * kRate); ++i)
    {
        p.addSymmetricLoad (1.0);
        p.step();
    }
    const int releaseSamples = static_cast<int> (d.releaseTime * kRate);
    run (p, releaseSamples);
    EXPECT_NEAR (p.loadSmooth, std::exp (-releaseSamples / (d.releaseTime * kRate)), 1e-9);
}

TEST (PowerSupply, HumPhaseComesFromTheSeed)
{
    // The finaliser written out here on purpose, so the test does not lean on the helper.
    auto finalise = [] (std::uint64_t z) {
        z ^= z >> 30;
        z *= 0xBF58476D1CE4E5B9ull;
        z ^= z >> 27;
        z *= 0x94D049BB133111EBull;
        z ^= z >> 31;
        return z;
    };
    for (std::uint64_t seed : { 0ull, 1ull, 0xDEADBEEFull, 0xFFFFFFFFFFFFFFFFull })
    {
        PowerSupply p;
        p.setSeed (seed);
        // Shifting right by 11 keeps the top 53 bits, and multiplying by 2^-53 maps them into [0,
        // 1). The result is then scaled to a phase in [0, 2π).
        const double u = static_cast<double> (finalise (seed ^ 0x9E3779B97F4A7C15ull) >> 11) * std::ldexp (1.0, -53);
        EXPECT_DOUBLE_EQ (p.humPhase(), u * 2.0 * kPi);
        EXPECT_EQ (p.seed(), seed);
    }

    // Records 4800 samples (0.1 s) of the unloaded positive rail. The same seed must repeat it bit
    // for bit, and a different seed must change it.
    auto record = [] (std::uint64_t seed) {
        auto p = makeSupply (1, seed);
        std::vector<double> v;
        for (int i = 0; i < 4800; ++i)
        {
            p.step();
            v.push_back (p.vPos);
        }
        return v;
    };
    EXPECT_EQ (record (7), record (7));
    EXPECT_NE (record (7), record (8));
}

TEST (PowerSupply, ResetReturnsToTheSameStart)
{
    auto p = makeSupply (2, 555);
    std::vector<double> first, second;
    for (int i = 0; i < 3000; ++i)
    {
        p.addLoad (0.3, 0.1);
        p.step();
        first.push_back (p.vPosL);
    }
    // Reset must restore the nominal rail, clear the load and feed-through, and restore the phase
    // derived from the seed. Replaying the same loads after it must then reproduce the first run
    // exactly.
    p.reset();
    EXPECT_EQ (p.vPos, p.vPosNominal);
    EXPECT_EQ (p.loadSmooth, 0.0);
    EXPECT_EQ (p.feedOut, 0.0);
    EXPECT_DOUBLE_EQ (p.humPhase(), PowerSupply::seedPhase (555));
    for (int i = 0; i < 3000; ++i)
    {
        p.addLoad (0.3, 0.1);
        p.step();
        second.push_back (p.vPosL);
    }
    EXPECT_EQ (first, second);
}

TEST (PowerSupply, SetCircuitLoadsTheRowOnlyOnChange)
{
    auto p = makeSupply (0);
    for (int i = 0; i < 5000; ++i)
    {
        p.addSymmetricLoad (1.0);
        p.step();
    }
    const double sagged = p.vPos;
    ASSERT_LT (sagged, 18.5);

    // Setting the same circuit again leaves the sagged state alone. Changing the circuit loads the
    // new row's rail values into every rail field.
    p.setCircuit (0); // unchanged: no-op
    EXPECT_EQ (p.vPos, sagged);

    p.setCircuit (1);
    EXPECT_EQ (p.vPos, 24.0);
    EXPECT_EQ (p.vPosL, 24.0);
    EXPECT_EQ (p.vNeg, 0.0);

    // Out-of-range circuit numbers clamp to the nearest valid one: 7 becomes 2 and -3 becomes 0.
    p.setCircuit (7); // clamped to Amok
    EXPECT_EQ (p.circuit(), 2);
    EXPECT_EQ (p.vNeg, -17.5);
    p.setCircuit (-3);
    EXPECT_EQ (p.circuit(), 0);
}

// prepare raises any rate below 1000, zero included, to 1000.
TEST (PowerSupply, SampleRateBelowOneKilohertzIsTreatedAsOneKilohertz)
{
    PowerSupply p;
    p.prepare (10.0);
    EXPECT_EQ (p.sampleRate(), 1000.0);
    p.prepare (0.0);
    EXPECT_EQ (p.sampleRate(), 1000.0);
}

TEST (PowerSupply, RailsStayFiniteUnderAbsurdLoad)
{
    auto p = makeSupply (2);
    // Preparing again at 1000 Hz after makeSupply runs the rails at the lowest allowed rate. Loads
    // of 1e6 for ten seconds then only have to leave the rail and the gain finite.
    p.prepare (1000.0);
    for (int i = 0; i < 10000; ++i)
    {
        p.addLoad (1e6, 1e6);
        p.step();
    }
    EXPECT_TRUE (std::isfinite (p.vPos));
    EXPECT_TRUE (std::isfinite (p.outputGain()));
}
