/*
 * Unit tests for a compressor stage that works on either the low or the high band. Each test
 * builds the stage through makeStage at 96 kHz with a fixed seed, feeds it generated stereo
 * samples one at a time through run from StageTestSupport, and reads back what the stage reports:
 * band, shelf and channel gains, filter coefficients, mix and circuit attack. A stage must be
 * prepared and configured before reset, so every test starts from a settled state.
 */
#include "circuits/BandCompressorStage.h"
#include "circuits/PowerSupply.h"

#include "StageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace
{

using velmar::BandCompressorStage;
using Band = velmar::BandCompressorStage::Band;
namespace compressor = velmar::compressor;

constexpr double kRate = 96000.0;
constexpr double kPi = 3.14159265358979323846;
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
// kTolerance is passed to setSeed together with kSeed; both are fixed, so every test builds the
// same unit each run.
constexpr double kTolerance = 0.1333;

// Defaults for any setting a test leaves alone: threshold -6 dB, no makeup, half parallel,
// channels linked, auto gain off.
struct Settings
{
    int model = compressor::sll;
    double threshold = -6.0;
    double makeup = 0.0;
    double parallel = 0.5;
    bool linked = true;
    bool autoGain = false;
};

std::unique_ptr<BandCompressorStage> makeStage (Band band, const Settings& s)
{
    auto stage = std::make_unique<BandCompressorStage> (band);
    stage->prepare (kRate);
    stage->setSeed (kSeed, kTolerance);
    stage->setModel (s.model);
    stage->setThreshold (s.threshold);
    stage->setMakeup (s.makeup);
    stage->setParallel (s.parallel);
    stage->setLinked (s.linked);
    stage->setAutoGain (s.autoGain);
    stage->reset(); // at rest on these settings, no model-change dip
    return stage;
}

// Truncates toward zero; for example, samples (0.3) is 28800 and samples (0.5) is 48000.
int samples (double seconds) { return static_cast<int> (seconds * kRate); }

// i is the sample index; at 96 kHz one cycle of a 50 Hz sine spans 1920 samples.
double sine (double hz, double amp, int i) { return amp * std::sin (2.0 * kPi * hz * i / kRate); }

using velmar::test::run;

// A bass line for the low band, a hiss-band tone for the high band, 0 dBFS peak.
auto loudBand (Band band)
{
    // 50 Hz lies inside the low band and 16 kHz inside the high band, so each stage compresses its
    // own test signal.
    const double hz = band == Band::low ? 50.0 : 16000.0;
    return [hz] (int i, double& l, double& r) { l = r = sine (hz, 1.0, i); };
}

// With parallel at 0 the compressed path adds nothing. For every model and both bands, the band
// and shelf gains must stay exactly 0 even while reduction exceeds 1 dB with 6 dB of makeup, and
// the output must match the input within 1e-12.
TEST (BandCompressorStageTest, ParallelZeroKeepsTheShelfFlatWhateverTheReduction)
{
    for (Band band : { Band::low, Band::high })
        for (int m = 0; m < compressor::numModels; ++m)
        {
            Settings s;
            s.model = m;
            s.threshold = -18.0;
            s.makeup = 6.0;
            s.parallel = 0.0;
            auto stage = makeStage (band, s);
            double maxDiff = 0.0;
            run (*stage, samples (0.3), loudBand (band),
                 [&] (int, double inL, double, double outL, double) { maxDiff = std::max (maxDiff, std::abs (outL - inL)); });
            // Streaming m tags any failure with the model index that caused it.
            EXPECT_GT (stage->getGainReduction(), 1.0) << m;
            EXPECT_EQ (stage->getBandGain(), 0.0);
            EXPECT_EQ (stage->getShelfGain (0), 0.0);
            EXPECT_EQ (stage->getShelfGain (1), 0.0);
            EXPECT_LT (maxDiff, 1e-12);
        }
}

TEST (BandCompressorStageTest, MakeupWithoutReductionSettlesOnTheShelf)
{
    for (Band band : { Band::low, Band::high })
    {
        Settings s;
        // A threshold of +6 dB with silent input gives no reduction, so the shelf should settle on
        // the 12 dB makeup alone.
        s.threshold = 6.0;
        s.makeup = 12.0;
        s.parallel = 1.0;
        auto stage = makeStage (band, s);
        run (*stage, samples (0.2), [] (int, double& l, double& r) { l = r = 0.0; });
        EXPECT_EQ (stage->getGainReduction(), 0.0);
        EXPECT_NEAR (stage->getShelfGain (0), 12.0, 0.05);
        EXPECT_NEAR (stage->getShelfGain (1), 12.0, 0.05);

        // The shelf lifts its band by that much and leaves the other end alone.
        const auto& k = stage->getShelfCoefficients (0);
        // 10 Hz and 40 kHz lie well inside each shelf's band; 40 kHz is still below the 48 kHz
        // Nyquist limit at this rate.
        const double inBand = band == Band::low ? 10.0 : 40000.0;
        const double outOfBand = band == Band::low ? 5000.0 : 500.0;
        EXPECT_NEAR (k.magnitudeDbAt (inBand, kRate), 12.0, 0.2);
        EXPECT_NEAR (k.magnitudeDbAt (outOfBand, kRate), 0.0, 0.2);
    }
}

TEST (BandCompressorStageTest, ReductionCutsTheBandAndTheShelfStopsAt24Db)
{
    for (Band band : { Band::low, Band::high })
        for (bool linked : { true, false })
        {
            Settings s;
            s.threshold = -18.0;
            s.makeup = -12.0;
            s.parallel = 1.0;
            s.linked = linked;
            auto stage = makeStage (band, s);
            // lowest starts at 0 so that it ends up holding the deepest shelf cut seen on either
            // channel.
            double lowest = 0.0;
            run (*stage, samples (0.5), loudBand (band),
                 [&] (int, double, double, double, double)
                 {
                     for (int ch = 0; ch < 2; ++ch)
                     {
                         // Checked on every sample. ASSERT inside the lambda returns only from the
                         // lambda, so run carries on after a failure.
                         ASSERT_LE (std::abs (stage->getShelfGain (ch)), 24.0);
                         lowest = std::min (lowest, stage->getShelfGain (ch));
                     }
                 });
            // The -18 dB threshold plus -12 dB makeup pushes the follower's own gain past -24 dB,
            // while the shelf is held at exactly -24.
            EXPECT_LT (stage->getBandGain(), -24.0); // the follower itself goes further
            EXPECT_EQ (lowest, -24.0);
            const double inBand = band == Band::low ? 10.0 : 40000.0;
            // Channel 1 is also checked, so both the linked and the unlinked case must reach the
            // limit on the right channel.
            EXPECT_NEAR (stage->getShelfCoefficients (1).magnitudeDbAt (inBand, kRate), -24.0, 0.3);
        }
}

TEST (BandCompressorStageTest, CompressionLowersOnlyItsBand)
{
    // Loud bass plus a quiet 5 kHz tone: the low band pulls the bass down and leaves the tone.
    Settings s;
    s.threshold = -18.0;
    s.parallel = 1.0;
    auto stage = makeStage (Band::low, s);
    double bassIn = 0.0, bassOut = 0.0;
    run (*stage, samples (0.6), [] (int i, double& l, double& r) { l = r = sine (40.0, 0.7, i); },
         [&] (int i, double inL, double, double outL, double)
         {
             // Peaks are measured only after sample 48000, once the detector has settled on the 40
             // Hz tone.
             if (i > samples (0.5))
             {
                 bassIn = std::max (bassIn, std::abs (inL));
                 bassOut = std::max (bassOut, std::abs (outL));
             }
         });
    EXPECT_LT (bassOut, 0.7 * bassIn);
    const auto& k = stage->getShelfCoefficients (0);
    EXPECT_LT (k.magnitudeDbAt (40.0, kRate), -3.0);
    // The shelf's response at 5 kHz must stay within 0.1 dB of flat, while at 40 Hz it must be cut
    // by more than 3 dB.
    EXPECT_NEAR (k.magnitudeDbAt (5000.0, kRate), 0.0, 0.1);
}

TEST (BandCompressorStageTest, ShelfIsRetunedOnlyInStepsAboveATwentiethOfADecibel)
{
    Settings s;
    s.threshold = 6.0;
    s.parallel = 1.0;
    auto stage = makeStage (Band::low, s);
    // Makeup is set after reset, so during the run the shelf has to travel from its rested value
    // to 3 dB.
    stage->setMakeup (3.0);
    double last = stage->getShelfGain (0);
    int updates = 0;
    run (*stage, samples (0.3), [] (int, double& l, double& r) { l = r = 0.0; },
         [&] (int, double, double, double, double)
         {
             const double now = stage->getShelfGain (0);
             // Each change in the reported shelf gain counts as one retune. Every step must exceed
             // 0.05 dB, which caps 3 dB of travel at about 60 steps; more than 10 shows the shelf
             // glides instead of jumping.
             if (now != last)
             {
                 EXPECT_GT (std::abs (now - last), 0.05);
                 last = now;
                 ++updates;
             }
         });
    EXPECT_GT (updates, 10);
    EXPECT_NEAR (last, 3.0, 0.05);
}

TEST (BandCompressorStageTest, CrossoverGlidesAndRetunesInOneHertzSteps)
{
    Settings s;
    auto stage = makeStage (Band::low, s);
    stage->setXover (200.0);
    // The second call replaces the first. 1000 Hz is clamped to 250 Hz, the top of the low band's
    // crossover range.
    stage->setXover (1000.0); // clamped to the band
    EXPECT_EQ (stage->getXover(), 250.0);
    auto previous = stage->getSidechainCoefficients (0);
    int retunes = 0;
    run (*stage, samples (0.2), [] (int, double& l, double& r) { l = r = 0.0; },
         [&] (int, double, double, double, double)
         {
             const auto& k = stage->getSidechainCoefficients (0);
             // A retune is detected by a change in b0 alone.
             if (k.b0 != previous.b0)
             {
                 ++retunes;
                 previous = k;
             }
         });
    EXPECT_NEAR (stage->getXoverSmoothed(), 250.0, 0.01);
    EXPECT_GT (retunes, 50);
    // With 150 Hz to travel and at least 1 Hz per retune, there can be at most 150 retunes.
    EXPECT_LE (retunes, 150); // 150 Hz of travel, at least 1 Hz per retune
    // The circuits' own high-pass sits at half the crossover.
    EXPECT_NEAR (stage->circuit (compressor::nevy).getSidechainFrequency(), 125.0, 0.5);
}

TEST (BandCompressorStageTest, HighBandTimesTheAttackBySoft)
{
    struct Case
    {
        double attack;
        bool soft;
        double expected;
    };
    // Soft scales the attack by 3 (3 to 9, 400 to 1200, 0.5 to 1.5). Hard scales it by 0.15 (3 to
    // 0.45), with a floor of 0.1, so 0.1 becomes 0.015 and is then lifted back to 0.1.
    const Case cases[] = {
        { 3.0, true, 9.0 },
        { 3.0, false, 0.45 },
        { 400.0, true, 1200.0 },
        { 500.0, true, 1500.0 },
        { 0.1, false, 0.1 },  // 0.015 is lifted to 0.1
        { 0.5, true, 1.5 },
    };
    for (const auto& c : cases)
    {
        BandCompressorStage stage (Band::high);
        stage.prepare (kRate);
        stage.setSoft (c.soft);
        stage.setAttack (c.attack);
        EXPECT_DOUBLE_EQ (stage.getCircuitAttack(), c.expected) << c.attack << (c.soft ? " soft" : " hard");
        // Each circuit then holds it to its own range.
        EXPECT_DOUBLE_EQ (stage.circuit (compressor::amok).getAttack(), std::clamp (c.expected, 0.5, 100.0));
        EXPECT_DOUBLE_EQ (stage.circuit (compressor::maney).getAttack(), std::clamp (c.expected, 6.0, 200.0));
    }

    // Switching soft re-applies the scaled attack; the low band passes it unscaled.
    BandCompressorStage high (Band::high);
    high.setAttack (10.0);
    high.setSoft (false);
    EXPECT_DOUBLE_EQ (high.circuit (compressor::sll).getAttack(), 1.5);
    high.setSoft (true);
    EXPECT_DOUBLE_EQ (high.circuit (compressor::sll).getAttack(), 30.0);
    BandCompressorStage low (Band::low);
    low.setSoft (false);
    low.setAttack (20.0);
    EXPECT_DOUBLE_EQ (low.getCircuitAttack(), 20.0);
}

TEST (BandCompressorStageTest, ModelChangeDipsTheStage)
{
    Settings s;
    auto stage = makeStage (Band::low, s);
    // hold is ceil (288.0) = 288 samples and ramp is 1920 samples.
    const int hold = static_cast<int> (std::ceil (0.003 * kRate));
    const int ramp = static_cast<int> (0.02 * kRate);

    stage->setModel (compressor::sll); // same model: nothing happens
    run (*stage, 10, [] (int, double& l, double& r) { l = r = 0.1; });
    EXPECT_EQ (stage->getMix(), 1.0);

    stage->setModel (compressor::maney);
    double lowest = 1.0;
    int backAt = -1;
    run (*stage, hold + ramp, [] (int, double& l, double& r) { l = r = 0.1; },
         [&] (int i, double, double, double, double)
         {
             lowest = std::min (lowest, stage->getMix());
             if (backAt < 0 && i >= hold && stage->getMix() == 1.0)
                 backAt = i;
         });
    // During the 288-sample hold the mix falls at the 20 ms rate, to 1 - 288/1920 = 0.85. It then
    // rises at the same rate for another 288 samples, so it is back at 1 around sample 575.
    EXPECT_NEAR (lowest, 1.0 - hold / (0.02 * kRate), 1e-9); // held toward dry for 3 ms
    EXPECT_GE (backAt, 2 * hold - 1);                        // then faded back at the 20 ms rate
    EXPECT_LE (backAt, 2 * hold + 1);
    EXPECT_EQ (stage->getModel(), compressor::maney);

    // Soft toggles dip the same way; link and noise leave the dip to the pipeline.
    stage->setSoft (false);
    // One hold time after the soft change, the mix is still below 1.
    run (*stage, hold, [] (int, double& l, double& r) { l = r = 0.1; });
    EXPECT_LT (stage->getMix(), 1.0);
}

TEST (BandCompressorStageTest, UnlinkedShelvesFollowTheirOwnChannel)
{
    Settings s;
    s.threshold = -18.0;
    s.parallel = 1.0;
    s.linked = false;
    auto stage = makeStage (Band::low, s);
    run (*stage, samples (0.5), [] (int i, double& l, double& r)
         {
             // The right channel is 40 dB quieter than the left, so unlinked, only the left shelf
             // and the left reduction should move.
             l = sine (50.0, 1.0, i);
             r = sine (50.0, 0.01, i);
         });
    EXPECT_LT (stage->getShelfGain (0), -3.0);
    EXPECT_NEAR (stage->getShelfGain (1), 0.0, 0.1);
    EXPECT_GT (stage->getGainReductionLeft(), stage->getGainReductionRight() + 3.0);
    // The combined band gain is the larger of the two channel gains, that is, the less-reduced
    // channel.
    EXPECT_DOUBLE_EQ (stage->getBandGain(), std::max (stage->getBandGainLeft(), stage->getBandGainRight()));

    // The flags also reach every circuit, and survive a re-prepare.
    stage->setNoise (false);
    stage->prepare (kRate);
    for (int m = 0; m < compressor::numModels; ++m)
    {
        EXPECT_FALSE (stage->circuit (m).isLinked());
        EXPECT_FALSE (stage->circuit (m).isNoiseOn());
    }
}

TEST (BandCompressorStageTest, AutoGainAddsBackTheAverageReduction)
{
    Settings s;
    s.threshold = -18.0;
    s.parallel = 1.0;
    auto plain = makeStage (Band::low, s);
    s.autoGain = true;
    auto matched = makeStage (Band::low, s);
    // Both stages get the same 1 s of bass, so their band gains differ only by what auto gain adds
    // back, within 0.05 dB.
    for (auto* stage : { plain.get(), matched.get() })
        run (*stage, samples (1.0), loudBand (Band::low));
    EXPECT_GT (matched->getGainReductionAverage(), 0.5);
    EXPECT_NEAR (matched->getBandGain() - plain->getBandGain(), matched->getGainReductionAverage(), 0.05);
}

TEST (BandCompressorStageTest, ReportsItsCurrentDrawWhileActive)
{
    // The supply is stepped once per sample after process, so loadSmooth follows the stage's draw.
    velmar::PowerSupply supply;
    supply.prepare (kRate);
    Settings s;
    auto stage = makeStage (Band::low, s);
    stage->setPowerSupply (&supply);
    for (int i = 0; i < samples (0.05); ++i)
    {
        double l = 0.5, r = 0.5;
        stage->process (l, r);
        supply.step();
    }
    EXPECT_GT (supply.loadSmooth, 0.008);

    // Disabled and faded out: no draw.
    stage->setEnabled (false);
    for (int i = 0; i < samples (0.5); ++i)
    {
        double l = 0.5, r = 0.5;
        stage->process (l, r);
        // Once the mix reaches 0, the sample passes through as exactly 0.5.
        if (stage->getMix() == 0.0)
        {
            EXPECT_EQ (l, 0.5);
        }
        supply.step();
    }
    // After 0.5 s of being disabled, the smoothed load must fall below 1e-6.
    EXPECT_LT (supply.loadSmooth, 1e-6);
}

} // namespace
