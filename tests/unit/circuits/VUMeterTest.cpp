/*
 * Tests VUMeter, which turns samples into a smoothed reading, a needle clamped at kNeedleStop and
 * a needle level in dB floored at −60. settledReading predicts the steady reading for a constant
 * input from the rectifier gain and the 0 VU reference in kMeter. The tests cover calibration
 * against a full-scale sine, the end stop, a 300 ms rise with slight overshoot at four rates, the
 * floor after silence and reset, and the fallback for an unusable rate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "circuits/VUMeter.h"

using velmar::VUMeter;

namespace
{
constexpr double kPi = 3.14159265358979323846;

double toDb (double x) { return 20.0 * std::log10 (x); }

// Reading a constant input settles to: |x| rectified and scaled, over the 0 VU reference.
double settledReading (double level)
{
    // For example, a 0.25 step settles to 0.25 × rectifierGain / reference.
    return level * VUMeter::kMeter.rectifierGain / VUMeter::kMeter.reference;
}
} // namespace

TEST (VUMeterTest, FullScaleSineReadsPlusThreeAndPinsTheNeedle)
{
    const double fs = 48000.0;
    VUMeter meter;
    meter.prepare (fs);

    double maxNeedle = 0.0;
    // Two seconds of 1 kHz at full scale. The needle is checked against the end stop on every
    // sample.
    for (int i = 0; i < static_cast<int> (2.0 * fs); ++i)
    {
        meter.process (std::sin (2.0 * kPi * 1000.0 * i / fs));
        maxNeedle = std::max (maxNeedle, meter.needle());
        ASSERT_LE (meter.needle(), VUMeter::kNeedleStop);
    }

    // RMS -3 dBFS against a -6 dBFS reference.
    EXPECT_NEAR (toDb (meter.reading()), 3.0, 0.05);
    EXPECT_NEAR (meter.needleDb(), 3.0, 0.05);
    // The needle reaches the stop exactly, and the stop itself sits at +3 dB.
    EXPECT_DOUBLE_EQ (maxNeedle, VUMeter::kNeedleStop);
    EXPECT_NEAR (toDb (VUMeter::kNeedleStop), 3.0, 1e-6);
}

TEST (VUMeterTest, LouderSignalStaysAtTheEndStop)
{
    VUMeter meter;
    meter.prepare (44100.0);
    for (int i = 0; i < 44100; ++i)
        meter.process (2.0 * std::sin (2.0 * kPi * 440.0 * i / 44100.0));
    // At twice full scale the raw reading passes the stop while the needle stays clamped to it.
    EXPECT_GT (meter.reading(), VUMeter::kNeedleStop);
    EXPECT_DOUBLE_EQ (meter.needle(), VUMeter::kNeedleStop);
}

TEST (VUMeterTest, StepReachesNinetyNinePercentAtThreeHundredMilliseconds)
{
    const double rates[] = { 44100.0, 48000.0, 96000.0, 192000.0 };
    for (double fs : rates)
    {
        VUMeter meter;
        meter.prepare (fs);
        const double level = 0.25;
        const double target = settledReading (level);

        double crossing = -1.0, peak = 0.0;
        for (int i = 0; i < static_cast<int> (1.5 * fs); ++i)
        {
            const double r = meter.process (level);
            if (crossing < 0.0 && r >= 0.99 * target)
                crossing = (i + 1) / fs;
            peak = std::max (peak, r);
        }

        // The reading reaches 99% in 300 ms ± 3 ms at each rate, so the response is defined in
        // seconds.
        EXPECT_NEAR (crossing, 0.3, 0.003) << "rate " << fs;
        const double overshoot = peak / target - 1.0;
        // Overshoot must stay between 0.5% and 2%. After 1.5 s the reading must be within 0.1% of
        // its settled value.
        EXPECT_GT (overshoot, 0.005) << "rate " << fs;
        EXPECT_LT (overshoot, 0.02) << "rate " << fs;
        EXPECT_NEAR (meter.reading(), target, 1e-3 * target) << "rate " << fs;
    }
}

TEST (VUMeterTest, SilenceReadsTheFloor)
{
    VUMeter meter;
    meter.prepare (48000.0);
    // Before any input the needle already reads the −60 floor.
    EXPECT_EQ (meter.needleDb(), -60.0);
    for (int i = 0; i < 48000; ++i)
        meter.process (0.0);
    EXPECT_EQ (meter.reading(), 0.0);
    EXPECT_EQ (meter.needleDb(), -60.0);
}

TEST (VUMeterTest, DecayAndResetReturnToTheFloor)
{
    VUMeter meter;
    meter.prepare (48000.0);
    for (int i = 0; i < 24000; ++i)
        meter.process (0.5);
    // Half a second of DC at 0.5 puts the needle above 0 dB.
    EXPECT_GT (meter.needleDb(), 0.0);

    // The release undershoots below zero; the needle then rests on the floor.
    double lowestDb = 0.0;
    for (int i = 0; i < 96000; ++i)
    {
        meter.process (0.0);
        lowestDb = std::min (lowestDb, meter.needleDb());
    }
    // The release swings the reading below zero, so the lowest needle level seen is exactly the
    // floor.
    EXPECT_EQ (lowestDb, -60.0);

    meter.process (0.5);
    // Reset clears the state after one sample of input, returning both reading and needle to rest.
    meter.reset();
    EXPECT_EQ (meter.needleDb(), -60.0);
    EXPECT_EQ (meter.reading(), 0.0);
}

TEST (VUMeterTest, UnusableRateFallsBackTo48k)
{
    VUMeter reference, fallback;
    reference.prepare (48000.0);
    // A rate of 0 must behave exactly like 48 kHz, sample for sample.
    fallback.prepare (0.0);
    for (int i = 0; i < 4800; ++i)
        EXPECT_EQ (fallback.process (0.3), reference.process (0.3));
}
