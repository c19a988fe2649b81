/*
 * Tests ThermalDrift, a seeded source of slow per-channel wobble that also tracks heat and a
 * warm-up value, using only its public calls. Each test builds a unit with makeDrift, which seeds
 * it and then prepares it. The local run helper moves time forward in host-sized blocks, calling
 * advance and then addHeat for each block. The tests cover determinism by seed, bounds on wobble
 * and heat, the time constants of heat decay and warm-up, independence from block size and sample
 * rate, the wrap of the time counter, and what reset keeps. Exact equality is used where the same
 * calls must give identical doubles, and tolerances where only the maths must agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "circuits/ThermalDrift.h"

using velmar::ThermalDrift;

namespace
{
constexpr double kRate = 48000.0;

// Every unit in these tests is built here, so seed and rate are the only things that differ
// between units being compared.
ThermalDrift makeDrift (std::uint64_t seed, double rate = kRate)
{
    ThermalDrift drift;
    drift.setSeed (seed);
    drift.prepare (rate);
    return drift;
}

// Advances in host-sized blocks, as the processor does.
void run (ThermalDrift& drift, double seconds, double meanPower, int block = 512)
{
    // Converts seconds to a whole number of samples at the unit's own rate, so runs at 44.1 or
    // 176.4 kHz cover the same time span. For example, 0.22 s at 48 kHz gives 10560 samples.
    auto remaining = static_cast<long long> (std::llround (seconds * drift.sampleRate()));
    while (remaining > 0)
    {
        // Only the last block is short. For example, 10560 samples in blocks of 512 gives 20 full
        // blocks and a final block of 320.
        const int n = static_cast<int> (std::min<long long> (block, remaining));
        // Time moves first and heat is added afterwards for the same count, once per block.
        drift.advance (n);
        drift.addHeat (meanPower, n);
        remaining -= n;
    }
}
} // namespace

// Units with the same seed must match bit for bit, both now and 4096 samples ahead, at five points
// 37 s apart. A seed one higher must differ each time.
TEST (ThermalDriftTest, SameSeedGivesIdenticalWobble)
{
    auto a = makeDrift (0x0DDC0FFEEull);
    auto b = makeDrift (0x0DDC0FFEEull);
    auto other = makeDrift (0x0DDC0FFEFull);

    for (int step = 0; step < 5; ++step)
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (a.wobble (ch), b.wobble (ch));
            EXPECT_EQ (a.wobbleAhead (ch, 4096), b.wobbleAhead (ch, 4096));
            EXPECT_NE (a.wobble (ch), other.wobble (ch));
        }
        run (a, 37.0, 0.0);
        run (b, 37.0, 0.0);
        run (other, 37.0, 0.0);
    }
    // After 185 s of running, the two channels of one unit must still differ.
    EXPECT_NE (a.wobble (0), a.wobble (1)); // left and right drift apart
}

// A zero seed must still give a usable unit: finite wobble, different on each channel, and within
// ±1.
TEST (ThermalDriftTest, SeedZeroIsAValidUnit)
{
    auto drift = makeDrift (0);
    const double left = drift.wobble (0);
    const double right = drift.wobble (1);
    EXPECT_TRUE (std::isfinite (left));
    EXPECT_TRUE (std::isfinite (right));
    EXPECT_NE (left, right);
    EXPECT_LE (std::abs (left), 1.0);
    EXPECT_LE (std::abs (right), 1.0);
}

TEST (ThermalDriftTest, WobbleIsBoundedAndChannelIndexAboveZeroIsRight)
{
    auto drift = makeDrift (99);
    for (int i = 0; i < 200; ++i)
    {
        EXPECT_LE (std::abs (drift.wobble (0)), 1.0);
        // Any channel index above zero reads the right channel, so index 7 must equal index 1.
        EXPECT_EQ (drift.wobble (1), drift.wobble (7));
        // Each step jumps 31 s (1,488,000 samples, which fits in an int), so 200 steps sample the
        // wobble over about 6200 s.
        drift.advance (static_cast<int> (kRate * 31.0));
    }
}

// When disabled, both the current and look-ahead wobble must be exactly zero. Re-enabling brings
// back a nonzero value without any advance in between.
TEST (ThermalDriftTest, DisabledWobbleIsZero)
{
    auto drift = makeDrift (5);
    run (drift, 10.0, 0.0);
    drift.setEnabled (false);
    EXPECT_EQ (drift.wobble (0), 0.0);
    EXPECT_EQ (drift.wobbleAhead (1, 1000), 0.0);
    drift.setEnabled (true);
    EXPECT_NE (drift.wobble (0), 0.0);
}

// The inputs straddle the 4.0 ceiling and include 1e6 and infinity. Each input is fed for 120 s in
// 4096-sample blocks, and heat must never read above 4.0.
TEST (ThermalDriftTest, HeatNeverExceedsCeiling)
{
    auto drift = makeDrift (1);
    const double inputs[] = { 3.9, 4.0, 4.5, 1e6, std::numeric_limits<double>::infinity() };
    for (double p : inputs)
    {
        run (drift, 120.0, p, 4096);
        EXPECT_LE (drift.heat(), 4.0) << p;
    }
    // After the infinite input, heat sits on the ceiling itself.
    EXPECT_NEAR (drift.heat(), 4.0, 1e-9);

    // A NaN power must not poison the state: heat stays finite and capped.
    drift.addHeat (std::numeric_limits<double>::quiet_NaN(), 4096);
    EXPECT_TRUE (std::isfinite (drift.heat()));
    EXPECT_LE (drift.heat(), 4.0);
}

TEST (ThermalDriftTest, SilenceDecaysHeatWithEighteenSecondTimeConstant)
{
    auto drift = makeDrift (1);
    // A huge sample count drives heat to its settled value, which equals the applied power of 2.
    drift.addHeat (2.0, std::numeric_limits<int>::max()); // settle at 2
    ASSERT_NEAR (drift.heat(), 2.0, 1e-12);

    run (drift, 18.0, 0.0);
    // With no power, heat decays exponentially with an 18 s time constant: 2·e^-1 ≈ 0.736 after 18
    // s and 2·e^-2 ≈ 0.271 after 36 s.
    EXPECT_NEAR (drift.heat(), 2.0 * std::exp (-1.0), 1e-6);
    run (drift, 18.0, 0.0);
    EXPECT_NEAR (drift.heat(), 2.0 * std::exp (-2.0), 1e-6);
}

// Heat from 144000 samples fed as 3891 blocks of 37 plus a block of 33 must equal a single addHeat
// of 144000. The whole-block unit never calls advance, so heat depends only on the counts passed
// to addHeat.
TEST (ThermalDriftTest, HeatDoesNotDependOnBlockSize)
{
    auto blocky = makeDrift (1);
    auto whole = makeDrift (1);
    run (blocky, 3.0, 0.8, 37);
    whole.addHeat (0.8, static_cast<int> (3.0 * kRate));
    EXPECT_NEAR (blocky.heat(), whole.heat(), 1e-9);
}

// Warm starts at exactly 0 and rises even though no power is fed. It must still be under 0.99 at
// 0.22 s, reach 0.99 by 0.232 s, and never pass 1.
TEST (ThermalDriftTest, WarmsToNinetyNinePercentInAboutQuarterSecond)
{
    auto drift = makeDrift (1);
    EXPECT_EQ (drift.warm(), 0.0);
    run (drift, 0.22, 0.0, 64);
    EXPECT_LT (drift.warm(), 0.99);
    run (drift, 0.012, 0.0, 64);
    EXPECT_GE (drift.warm(), 0.99);
    run (drift, 5.0, 0.0, 64);
    EXPECT_LE (drift.warm(), 1.0);
}

// Zero or negative counts given to advance or addHeat must leave time, heat and warm bit for bit
// unchanged, even with a power of 4.0.
TEST (ThermalDriftTest, NonPositiveBlocksChangeNothing)
{
    auto drift = makeDrift (3);
    run (drift, 1.0, 1.0);
    const double t = drift.elapsedSeconds(), heat = drift.heat(), warm = drift.warm();
    drift.advance (0);
    drift.advance (-10);
    drift.addHeat (4.0, 0);
    drift.addHeat (4.0, -3);
    EXPECT_EQ (drift.elapsedSeconds(), t);
    EXPECT_EQ (drift.heat(), heat);
    EXPECT_EQ (drift.warm(), warm);
}

TEST (ThermalDriftTest, WobbleIsContinuousAcrossTheWrap)
{
    // A low rate keeps the wrap point within one int-sized advance.
    const double rate = 1000.0;
    auto drift = makeDrift (0xABCDEF, rate);
    // The wrap point is counted in samples at 1 kHz. The unit is moved to 10 samples before it.
    const auto wrapSamples = static_cast<long long> (ThermalDrift::kWrapSeconds * rate);
    drift.advance (static_cast<int> (wrapSamples - 10));

    double expected[2];
    for (int ch = 0; ch < 2; ++ch)
        expected[ch] = drift.wobbleAhead (ch, 25); // computed past the wrap, unwrapped

    // No sample step may exceed the wobble's steepest possible slope.
    double maxStep = 0.0;
    // Sums each partial's per-sample slope term as defined here. A jump at the wrap would exceed
    // this bound.
    for (const auto& partial : ThermalDrift::kWobble)
        maxStep += partial.radiansPerSecond / 3.0 / rate;

    double previous = drift.wobble (0);
    for (int i = 0; i < 25; ++i)
    {
        // Twenty-five single steps cross the wrap, which comes 10 samples in.
        drift.advance (1);
        const double now = drift.wobble (0);
        EXPECT_LE (std::abs (now - previous), maxStep) << "step " << i;
        previous = now;
    }
    // The 10 samples before the wrap plus 25 steps leave the counter 15 samples past zero.
    EXPECT_NEAR (drift.elapsedSeconds(), 15.0 / rate, 1e-12); // the counter did wrap
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (drift.wobble (ch), expected[ch], 1e-9);
}

// prepare with a new rate must convert the counter so that elapsed time (within 1e-9) and wobble
// (within 1e-12) stay put. The cases cover doubling, a non-integer drop from 192 to 88.2 kHz, and
// an eightfold rise.
TEST (ThermalDriftTest, NewRateKeepsThePositionInTime)
{
    struct Case { double from, to; };
    const Case cases[] = { { 96000.0, 192000.0 }, { 192000.0, 88200.0 }, { 48000.0, 384000.0 } };
    for (const auto& c : cases)
    {
        auto drift = makeDrift (77, c.from);
        // 61.5 s at the highest starting rate is 11,808,000 samples, which still fits in an int.
        drift.advance (static_cast<int> (c.from * 61.5));
        const double seconds = drift.elapsedSeconds();
        const double left = drift.wobble (0), right = drift.wobble (1);

        drift.prepare (c.to);
        EXPECT_NEAR (drift.elapsedSeconds(), seconds, 1e-9);
        EXPECT_NEAR (drift.wobble (0), left, 1e-12);
        EXPECT_NEAR (drift.wobble (1), right, 1e-12);
    }
}

// Over the same 9 s at the same power, a 4x rate difference must give the same heat and warm, so
// the coefficients are set in seconds rather than samples.
TEST (ThermalDriftTest, RateChangeKeepsTimeConstants)
{
    auto slow = makeDrift (1, 44100.0);
    auto fast = makeDrift (1, 176400.0);
    run (slow, 9.0, 1.0);
    run (fast, 9.0, 1.0);
    EXPECT_NEAR (slow.heat(), fast.heat(), 1e-6);
    EXPECT_NEAR (slow.warm(), fast.warm(), 1e-9);

    auto tiny = makeDrift (1, 10.0); // rates below 1 kHz count as 1 kHz
    EXPECT_EQ (tiny.sampleRate(), 1000.0);
}

// Reset zeroes time, heat and warm, but keeps the seed. The wobble therefore returns exactly to
// its value at time zero.
TEST (ThermalDriftTest, ResetClearsTimeHeatAndWarmButKeepsSeed)
{
    auto drift = makeDrift (11);
    const double startLeft = drift.wobble (0);
    run (drift, 2.0, 1.5);
    drift.reset();
    EXPECT_EQ (drift.elapsedSeconds(), 0.0);
    EXPECT_EQ (drift.heat(), 0.0);
    EXPECT_EQ (drift.warm(), 0.0);
    EXPECT_EQ (drift.wobble (0), startLeft);
    EXPECT_EQ (drift.seed(), 11u);
}
