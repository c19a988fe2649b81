/*
 * Unit tests for the stereo crosstalk model, which leaks each channel into the other. The circuit
 * index chooses base flat and high leak amounts, and the load sets a level in decibels, capped at
 * 12 dB. The leak path is the flat part plus the high part times (1 - one-pole low-pass), scaled
 * by that level. Tests measure the leak into a silent right channel with one DFT bin and compare
 * it with the transfer function rebuilt from the getters.
 */
#include "circuits/ChannelCrosstalk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>

using velmar::ChannelCrosstalk;

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;
// The 12 dB cap as a linear factor, about 3.98.
const double kMaxLevel = std::pow (10.0, 12.0 / 20.0);

// Selects the circuit before prepare and reset, so the returned object starts from cold filter
// state at the test rate.
ChannelCrosstalk makeCrosstalk (int circuit)
{
    ChannelCrosstalk x;
    x.setCircuit (circuit);
    x.prepare (kRate);
    x.reset();
    return x;
}

// Amplitude of the leak into the right channel for a unit sine on the left only.
double measuredLeak (ChannelCrosstalk& x, double hz)
{
    // 0.1 s of settling; one second of measurement holds whole cycles, so the bin has no leakage.
    const int settle = 4800, n = static_cast<int> (kRate); // whole cycles for integer hz
    std::complex<double> acc;
    for (int i = 0; i < settle + n; ++i)
    {
        double l = std::sin (2.0 * kPi * hz * i / kRate), r = 0.0;
        x.process (l, r);
        if (i >= settle)
            acc += r * std::polar (1.0, -2.0 * kPi * hz * i / kRate);
    }
    return 2.0 * std::abs (acc) / n;
}

// The leak path written as a transfer function: flat + kHigh * (1 - one-pole low-pass).
double expectedLeak (const ChannelCrosstalk& x, double hz)
{
    // The one-pole coefficient k = 1 - exp(-2π·fc/fs), with the corner at 2000 Hz here because
    // 0.45·48000 = 21600 is larger.
    const double k = 1.0 - std::exp (-2.0 * kPi * std::min (0.45 * kRate, 2000.0) / kRate);
    const std::complex<double> z1 = std::polar (1.0, -2.0 * kPi * hz / kRate);
    // The one-pole low-pass y = k·x + (1-k)·y1, evaluated at z^-1; 1 - lp is the high-pass that
    // carries the high leak.
    const std::complex<double> lp = k / (1.0 - (1.0 - k) * z1);
    return std::abs (x.flatLeak() + x.highLeak() * (1.0 - lp)) * x.level();
}
} // namespace

TEST (ChannelCrosstalk, CircuitTableSetsTheBaseLeaks)
{
    const double scales[] = { 0.35, 1.1, 0.7 };
    // The flat and high leaks are the same base pair scaled per circuit, so the tone of the leak
    // does not change between circuits, only its amount.
    for (int c = 0; c < 3; ++c)
    {
        auto x = makeCrosstalk (c);
        EXPECT_DOUBLE_EQ (x.flatLeak(), scales[c] * 3.16e-4);
        EXPECT_DOUBLE_EQ (x.highLeak(), scales[c] * 0.00147);
        EXPECT_EQ (x.level(), 1.0);
    }
    ChannelCrosstalk fresh;
    EXPECT_EQ (fresh.circuit(), 0);
    EXPECT_EQ (fresh.sampleRate(), 48000.0);
    // An out-of-range index clamps to the last circuit, 2.
    fresh.setCircuit (9);
    EXPECT_EQ (fresh.circuit(), 2);
}

TEST (ChannelCrosstalk, LevelFollowsLoadAndNeverExceedsTwelveDecibels)
{
    struct Case
    {
        int circuit;
        double load;
        double expectedDb;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Decibels per unit load, from the rows: circuit 0 is 4, circuit 1 is 10, circuit 2 is 6.
    // Negative loads count by magnitude, and infinity or -1e9 hit the 12 dB cap; for example 1.999
    // on circuit 2 gives 11.994 dB.
    const Case cases[] = {
        { 0, 0.0, 0.0 },  { 0, 0.5, 2.0 },   { 0, -0.5, 2.0 }, { 0, 3.0, 12.0 }, { 0, 50.0, 12.0 },
        { 1, 0.3, 3.0 },  { 1, 1.2, 12.0 },  { 1, -1e9, 12.0 }, { 2, 1.0, 6.0 }, { 2, 1.999, 11.994 },
        { 2, inf, 12.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "circuit " << c.circuit << " load " << c.load);
        auto x = makeCrosstalk (c.circuit);
        x.setLoad (c.load);
        EXPECT_NEAR (x.level(), std::pow (10.0, c.expectedDb / 20.0), 1e-12);
        EXPECT_LE (x.level(), kMaxLevel);
    }
}

TEST (ChannelCrosstalk, SmallLoadChangesAreIgnoredAndNanKeepsTheLevel)
{
    auto x = makeCrosstalk (2);  // 6 dB per unit load
    x.setLoad (0.5);             // 3 dB
    const double level = x.level();
    // Circuit 2 at 6 dB per unit: a load step of 1e-5 moves 6e-5 dB, under the step size, so the
    // stored level stays put.
    x.setLoad (0.5 + 1e-5);      // 6e-5 dB away: below the 1e-4 dB step
    EXPECT_EQ (x.level(), level);
    x.setLoad (0.5 + 1e-4);      // 6e-4 dB away
    EXPECT_GT (x.level(), level);
    const double moved = x.level();
    // A NaN load is ignored and the last level is kept.
    x.setLoad (std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ (x.level(), moved);
}

TEST (ChannelCrosstalk, SteadyInputLeaksOnlyTheFlatPart)
{
    for (double load : { 0.0, 1.0 })
    {
        auto x = makeCrosstalk (1);
        x.setLoad (load);
        double l = 0.0, r = 0.0;
        // After 2000 samples the low-pass has fully followed the DC, so 1 - lp is zero and only
        // the flat part leaks.
        for (int i = 0; i < 2000; ++i)
        {
            l = 1.0;
            r = 0.0;
            x.process (l, r);
        }
        EXPECT_EQ (l, 1.0); // nothing to leak from a silent right channel
        // The 1e-15 tolerance works only because (1-k)^2000 has decayed to nothing.
        EXPECT_NEAR (r, x.flatLeak() * x.level(), 1e-15);
    }
}

TEST (ChannelCrosstalk, LeakRisesAboveTheCornerAsFlatPlusHighPass)
{
    for (int circuit = 0; circuit < 3; ++circuit)
    {
        double previous = 0.0;
        for (double hz : { 50.0, 500.0, 2000.0, 6000.0, 18000.0 })
        {
            SCOPED_TRACE (testing::Message() << "circuit " << circuit << " at " << hz << " Hz");
            auto x = makeCrosstalk (circuit);
            x.setLoad (0.4);
            // Each circuit must match the rebuilt transfer function to 0.1% and rise strictly with
            // frequency across the five points.
            const double leak = measuredLeak (x, hz);
            EXPECT_NEAR (leak, expectedLeak (x, hz), 1e-3 * leak);
            EXPECT_GT (leak, previous);
            previous = leak;
        }
    }
    // Well above the corner the high part dominates: several times the flat leak.
    auto x = makeCrosstalk (0);
    EXPECT_GT (measuredLeak (x, 18000.0), 4.0 * x.flatLeak());
}

TEST (ChannelCrosstalk, LeakIsSymmetric)
{
    auto a = makeCrosstalk (2);
    auto b = makeCrosstalk (2);
    a.setLoad (0.7);
    b.setLoad (0.7);
    for (int i = 0; i < 1000; ++i)
    {
        const double s = std::sin (0.37 * i) + 0.2;
        double l1 = s, r1 = 0.0, l2 = 0.0, r2 = s;
        a.process (l1, r1);
        b.process (l2, r2);
        // Swapping which input channel carries the signal must swap the outputs exactly, so both
        // directions share the same filters and level.
        ASSERT_EQ (l1, r2);
        ASSERT_EQ (r1, l2);
    }
}

TEST (ChannelCrosstalk, ResetClearsFiltersAndLevel)
{
    auto x = makeCrosstalk (0);
    x.setLoad (2.0);
    double l = 1.0, r = 0.0;
    x.process (l, r);
    x.reset();
    // Reset returns the level to 0 dB as well as clearing the filters.
    EXPECT_EQ (x.level(), 1.0);

    // After a reset the first sample leaks as from cold state, and the stored level
    // is 0 dB again, so a small load is applied afresh.
    auto cold = makeCrosstalk (0);
    double l1 = 1.0, r1 = 0.0, l2 = 1.0, r2 = 0.0;
    x.process (l1, r1);
    cold.process (l2, r2);
    EXPECT_EQ (r1, r2);
    // On circuit 0, a load of 0.01 is 0.04 dB, above the step size measured from the reset 0 dB
    // level, so the level must rise.
    x.setLoad (0.01);
    EXPECT_GT (x.level(), 1.0);
}

TEST (ChannelCrosstalk, LowRateMovesTheCornerBelowNyquist)
{
    ChannelCrosstalk x;
    // prepare raises the rate to a 1000 Hz floor, and 0.45 of that puts the corner at 450 Hz,
    // below the 500 Hz Nyquist.
    x.prepare (100.0); // treated as 1 kHz: the corner becomes 0.45 * 1000 = 450 Hz
    x.reset();
    EXPECT_EQ (x.sampleRate(), 1000.0);
    double l = 1.0, r = 0.0;
    x.process (l, r);
    const double kLP = 1.0 - std::exp (-2.0 * kPi * 450.0 / 1000.0);
    // From cold state the low-pass outputs k·x on the first sample, so the high part leaks (1-k)
    // times the high leak, plus the flat leak, at level 1.
    EXPECT_NEAR (r, (1.0 - kLP) * x.highLeak() + x.flatLeak(), 1e-15);
}
