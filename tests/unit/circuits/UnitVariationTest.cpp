/*
 * Tests UnitVariation, which holds a 64-bit unit seed and a tolerance chosen by rail variant.
 * Fresh units draw distinct nonzero seeds by combining a 64-bit value with two 32-bit words. A
 * zero result is replaced by one fixed seed when drawn and another when stored. A SplitMix64
 * stream made per stage from the same seed must give the same scaled values. Tolerance follows the
 * rail variant immediately, and advance leaves seed and tolerance alone.
 */
#include <gtest/gtest.h>

#include "circuits/UnitVariation.h"
#include "circuits/dsp/SplitMix64.h"

using velmar::UnitVariation;

TEST (UnitVariationTest, FreshUnitsHaveDistinctNonZeroSeeds)
{
    const UnitVariation a, b;
    EXPECT_NE (a.seed(), 0u);
    EXPECT_NE (b.seed(), 0u);
    EXPECT_NE (a.seed(), b.seed());
}

TEST (UnitVariationTest, DrawnSeedMixesClockAndEntropy)
{
    // The first 32-bit word lands in the high half and the second in the low half, and the result
    // is XORed with the 64-bit value.
    EXPECT_EQ (UnitVariation::combineSeed (0x0123456789ABCDEFull, 0x11111111u, 0x22222222u),
               0x0123456789ABCDEFull ^ 0x1111111122222222ull);
    // A draw that cancels to zero falls back to a fixed non-zero seed.
    EXPECT_EQ (UnitVariation::combineSeed (0xDEADBEEF12345678ull, 0xDEADBEEFu, 0x12345678u),
               UnitVariation::kDrawnZeroSeed);
}

TEST (UnitVariationTest, StoredSeedIsKeptAndZeroIsReplaced)
{
    UnitVariation unit (42);
    EXPECT_EQ (unit.seed(), 42u);

    unit.setSeed (0);
    EXPECT_EQ (unit.seed(), UnitVariation::kStoredZeroSeed);
    EXPECT_EQ (UnitVariation (0).seed(), UnitVariation::kStoredZeroSeed);
}

TEST (UnitVariationTest, SameStoredSeedGivesSameComponentStream)
{
    UnitVariation a, b;
    a.setSeed (0x1234ABCD5678EF00ull);
    b.setSeed (0x1234ABCD5678EF00ull);

    // The same seed and the same stage arguments must give identical streams.
    auto streamA = velmar::dsp::SplitMix64::forStage (a.seed(), 54046, 1);
    auto streamB = velmar::dsp::SplitMix64::forStage (b.seed(), 54046, 1);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ (streamA.nextBipolar() * a.tolerance(), streamB.nextBipolar() * b.tolerance());
}

TEST (UnitVariationTest, RailVariantSelectsTolerance)
{
    struct Case { int variant; int expectedRail; double tolerance; };
    // Variants 0 to 2 map to tolerances 0.0667, 0.1333 and 0.2. Anything outside that range,
    // including negatives, falls back to rail 0.
    const Case cases[] = {
        { 0, 0, 0.0667 }, { 1, 1, 0.1333 }, { 2, 2, 0.2 },
        { -1, 0, 0.0667 }, { 3, 0, 0.0667 }, { 99, 0, 0.0667 },
    };

    UnitVariation unit (7);
    // A new unit starts on rail 0.
    EXPECT_DOUBLE_EQ (unit.tolerance(), 0.0667);
    for (const auto& c : cases)
    {
        unit.setRailVariant (c.variant);
        EXPECT_EQ (unit.railVariant(), c.expectedRail) << "variant " << c.variant;
        EXPECT_DOUBLE_EQ (unit.tolerance(), c.tolerance) << "variant " << c.variant;
    }
}

TEST (UnitVariationTest, ToleranceChangesApplyAtOnceAndAdvanceKeepsThem)
{
    UnitVariation unit (7);
    unit.setRailVariant (2);
    EXPECT_DOUBLE_EQ (unit.tolerance(), 0.2);
    // Positive, zero and negative counts must all leave tolerance and seed as they were.
    unit.advance (512);
    unit.advance (0);
    unit.advance (-5);
    EXPECT_DOUBLE_EQ (unit.tolerance(), 0.2);
    EXPECT_EQ (unit.seed(), 7u);
}
