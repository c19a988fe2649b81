#include <gtest/gtest.h>

#include <cmath>

#include "circuits/LedLadder.h"

using velmar::LedLadder;

namespace
{
constexpr double kRate = 48000.0;

double fromDb (double db) { return std::pow (10.0, db / 20.0); }

int samples (double seconds) { return static_cast<int> (std::lround (seconds * kRate)); }

void feed (LedLadder& ladder, double x, int n)
{
    for (int i = 0; i < n; ++i)
        ladder.process (x);
}

struct LedLadderTest : ::testing::Test
{
    void SetUp() override { ladder.prepare (kRate); }
    LedLadder ladder;
};
} // namespace

TEST_F (LedLadderTest, SinglePeakHoldsFullyLitThenDims)
{
    ladder.process (1.0); // one full-scale sample lights the top LED
    feed (ladder, 0.0, samples (0.12) - 1);

    // Held: fully lit until the hold ends.
    for (int i = samples (0.12); i < samples (1.5); ++i)
    {
        ASSERT_GE (ladder.brightness (0), 0.99) << "sample " << i;
        ladder.process (0.0);
    }

    // Then it lets go: the peak falls past the LED's off level within the fall time,
    // and the glow fades with its 45 ms release.
    double previous = ladder.brightness (0);
    for (int i = 0; i < samples (0.3); ++i)
    {
        ladder.process (0.0);
        ASSERT_LE (ladder.brightness (0), previous + 1e-15);
        previous = ladder.brightness (0);
        if (i == samples (0.02 + 0.045))
        {
            EXPECT_LT (previous, 0.5);
        }
    }
    EXPECT_LT (previous, 0.01);
}

TEST_F (LedLadderTest, SteadyLevelLightsTheLaddersByThresholdWithHysteresisBand)
{
    // Each LED is dark at 3 dB below its threshold, fully lit at it, and
    // proportional to the linear level in between.
    struct Case { double inputDb; int led; double brightness; };
    const double midTop = 0.5 * (1.0 + fromDb (-3.0));
    const Case cases[] = {
        { 0.0, 0, 1.0 },   { -3.0, 0, 0.0 },   { 20.0 * std::log10 (midTop), 0, 0.5 },
        { -6.0, 2, 1.0 },  { -6.0, 1, 0.0 },   { -6.0, 5, 1.0 },
        { -16.0, 5, (fromDb (-16.0) - fromDb (-18.0)) / (fromDb (-15.0) - fromDb (-18.0)) },
        { -18.0, 5, 0.0 }, { -40.0, 5, 0.0 },  { 6.0, 0, 1.0 },
    };

    for (const auto& c : cases)
    {
        ladder.reset();
        feed (ladder, fromDb (c.inputDb), samples (1.0)); // well inside the hold
        EXPECT_NEAR (ladder.brightness (c.led), c.brightness, 1e-6) << c.inputDb << " dB, LED " << c.led;
    }
}

TEST_F (LedLadderTest, LowerLedsFallSlowerFromALoudPeak)
{
    // Fall speed is scaled to each LED's own threshold, so a full-scale peak takes
    // longer to leave the bottom LED than the top one.
    ladder.process (1.0);
    feed (ladder, 0.0, samples (1.5) + samples (0.04));
    EXPECT_LT (ladder.brightness (0), 0.6);
    EXPECT_GT (ladder.brightness (5), 0.99);
}

TEST_F (LedLadderTest, AttackIsFasterThanRelease)
{
    feed (ladder, 1.0, samples (0.02));
    const double afterRise = ladder.brightness (0);
    EXPECT_NEAR (afterRise, 1.0 - std::exp (-1.0), 1e-3); // 20 ms time constant

    ladder.prepare (kRate);
    EXPECT_EQ (ladder.brightness (0), 0.0);
}

TEST_F (LedLadderTest, ResetAndOutOfRangeIndexReadDark)
{
    feed (ladder, 1.0, samples (0.2));
    EXPECT_GT (ladder.brightness (3), 0.9);
    EXPECT_EQ (ladder.brightness (-1), 0.0);
    EXPECT_EQ (ladder.brightness (LedLadder::kNumLeds), 0.0);
    ladder.reset();
    for (int i = 0; i < LedLadder::kNumLeds; ++i)
        EXPECT_EQ (ladder.brightness (i), 0.0);
}

TEST_F (LedLadderTest, NonPositiveRateFollowsInstantly)
{
    ladder.prepare (0.0);
    ladder.process (1.0);
    EXPECT_EQ (ladder.brightness (0), 1.0);
    ladder.process (0.0); // no hold, whole fall in one step
    EXPECT_EQ (ladder.brightness (0), 0.0);
}
