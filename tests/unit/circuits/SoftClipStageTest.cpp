/*
 * Tests SoftClipStage at a 96 kHz processing rate. makeStage builds each stage by applying every
 * setter and then prepare. Signals come from Source lambdas that run through the shared run
 * helper, which can hand each input/output sample pair to an observer. The tests read the stage's
 * meters (reduction, compensation, mix, autogain) and its filter coefficients. They cover
 * pass-through when nothing is measured, shelf gain following the reduction and the parallel
 * amount, crossover limits, the dips on switch changes, fading to dry when disabled, how the
 * threshold maps to both side-chains, linking, seeded triode variation, current drawn from a power
 * supply, and reset.
 */
#include "circuits/SoftClipStage.h"

#include "StageTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>

namespace
{

using velmar::SoftClipStage;

constexpr double kRate = 96000.0; // 2x of 48 kHz
constexpr double kPi = 3.14159265358979323846;
// The fixed seed and tolerance go to setVariation so the component variation is the same in every
// run.
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;
constexpr double kTolerance = 0.1333;
constexpr int kOneSecond = 96000;

// Defaults: model 0, a -6 dB threshold, an 8 kHz crossover, no makeup, full parallel, linked
// channels and no autogain.
struct Settings
{
    int model = 0;
    double threshold = -6.0, xover = 8000.0, makeup = 0.0, parallel = 1.0;
    bool link = true, autogain = false;
};

std::unique_ptr<SoftClipStage> makeStage (const Settings& s)
{
    auto stage = std::make_unique<SoftClipStage>();
    stage->setVariation (kSeed, kTolerance);
    stage->setModel (s.model);
    stage->setThreshold (s.threshold);
    stage->setXover (s.xover);
    stage->setMakeup (s.makeup);
    stage->setParallel (s.parallel);
    stage->setLink (s.link);
    stage->setAutogain (s.autogain);
    stage->prepare (kRate); // snaps the smoothed values and clears the holds the setters started
    return stage;
}

using velmar::test::Source;

using velmar::test::run;

Source sine (double hz, double ampL, double ampR)
{
    // Phase comes from the sample index alone, so restarting at i = 0 restarts the waveform. Both
    // channels share the phase and differ only in amplitude.
    return [=] (int i, double& l, double& r)
    {
        const double s = std::sin (2.0 * kPi * hz * i / kRate);
        l = ampL * s;
        r = ampR * s;
    };
}

// Broadband programme: a low tone under a loud HF tone.
Source programme (double hfAmp)
{
    return [=] (int i, double& l, double& r)
    {
        // The 220 and 330 Hz tones sit below any crossover the stage allows. The 12 and 11 kHz
        // tones carry the level the side-chain measures, and the 0.4 rad offset keeps the right
        // channel from matching the left.
        const double t = i / kRate;
        l = 0.3 * std::sin (2.0 * kPi * 220.0 * t) + hfAmp * std::sin (2.0 * kPi * 12000.0 * t);
        r = 0.3 * std::sin (2.0 * kPi * 330.0 * t) + hfAmp * std::sin (2.0 * kPi * 11000.0 * t + 0.4);
    };
}

double maxDeviation (SoftClipStage& stage, int n, const Source& source)
{
    // Tracks the largest absolute difference between output and input over n samples, on either
    // channel.
    double worst = 0.0;
    run (stage, n, source, [&] (int, double inL, double inR, double outL, double outR)
         { worst = std::max ({ worst, std::abs (outL - inL), std::abs (outR - inR) }); });
    return worst;
}

TEST (SoftClipStage, ThresholdAtTopMeasuresNothingAndPassesTheSignal)
{
    // A threshold of +6 dB must leave the output within 1e-12 of the input and every meter at
    // exactly 0, for both models and both link settings.
    for (int model : { 0, 1 })
        for (bool link : { true, false })
        {
            SCOPED_TRACE (testing::Message() << "model " << model << " link " << link);
            Settings s;
            s.model = model;
            s.link = link;
            s.threshold = 6.0;
            auto stage = makeStage (s);
            EXPECT_LT (maxDeviation (*stage, kOneSecond / 2, programme (1.0)), 1e-12);
            EXPECT_EQ (stage->getGrMax(), 0.0);
            EXPECT_EQ (stage->getCompMax(), 0.0);
            EXPECT_EQ (stage->getCompL(), 0.0);
            EXPECT_EQ (stage->getCompR(), 0.0);
        }
}

TEST (SoftClipStage, LoudBandIsCutByTheMeasuredReduction)
{
    for (int model : { 0, 1 })
    {
        SCOPED_TRACE (testing::Message() << "model " << model);
        Settings s;
        s.model = model;
        // A -12 dB threshold on a full-scale 12 kHz sine, with parallel at 0.5 and no makeup,
        // gives a shelf of about half the reduction. For example, 6 dB of reduction gives a -3 dB
        // shelf, and the response at 18 kHz must then lie below -2.4 dB.
        s.threshold = -12.0;
        s.parallel = 0.5;
        auto stage = makeStage (s);
        run (*stage, kOneSecond, sine (12000.0, 1.0, 1.0));
        EXPECT_GT (stage->getGrMax(), 1.0);
        // The shelf follows (makeup - reduction) * parallel.
        EXPECT_NEAR (stage->getShelfGain (0), -0.5 * stage->getGrMax(), 0.1);
        EXPECT_LT (stage->getShelfCoefficients (0).magnitudeDbAt (18000.0, kRate), -0.4 * stage->getGrMax());
    }
}

TEST (SoftClipStage, ParallelZeroBringsTheShelvesBackToZero)
{
    struct Case
    {
        int model;
        bool link;
        double makeup;
        bool autogain;
    };
    // The cases mix model, link, positive and negative makeup, and autogain. Returning every shelf
    // to 0 dB at parallel 0 shows that parallel scales the makeup and autogain terms as well as
    // the reduction.
    for (const Case& c : { Case { 0, true, 0.0, false }, Case { 1, true, 12.0, true }, Case { 1, false, -12.0, false },
                           Case { 0, false, 6.0, true } })
    {
        SCOPED_TRACE (testing::Message() << "model " << c.model << " link " << c.link << " makeup " << c.makeup);
        Settings s;
        s.model = c.model;
        s.link = c.link;
        s.makeup = c.makeup;
        s.autogain = c.autogain;
        s.threshold = -18.0;
        auto stage = makeStage (s);
        const auto src = sine (12000.0, 1.0, 0.5);
        run (*stage, kOneSecond / 2, src);
        // Establishes that the shelf moved first, so the return to zero afterwards means
        // something.
        ASSERT_GT (std::abs (stage->getShelfGain (0)), 1.0); // the side-chain is working hard

        stage->setParallel (0.0);
        run (*stage, kOneSecond, src);
        // The side-chain still measures the reduction, and only the shelf's response to it is
        // scaled to nothing.
        EXPECT_GT (stage->getGrMax(), 1.0);
        for (int ch : { 0, 1 })
        {
            EXPECT_LE (std::abs (stage->getShelfGain (ch)), 0.05);
            EXPECT_NEAR (stage->getShelfCoefficients (ch).magnitudeDbAt (15000.0, kRate), 0.0, 0.05);
        }
    }
}

TEST (SoftClipStage, SignalBelowTheCrossoverLeavesTheSideChainSilent)
{
    // Faded in over 50 ms: a hard onset is a broadband click, which the side-chain hears.
    const Source low = [] (int i, double& l, double& r)
    {
        const double t = i / kRate;
        // A raised-cosine fade from 0 to 1 over 50 ms; at t = 25 ms it is 0.5.
        const double fade = t < 0.05 ? 0.5 - 0.5 * std::cos (kPi * t / 0.05) : 1.0;
        l = fade * (0.5 * std::sin (2.0 * kPi * 60.0 * t) + 0.4 * std::sin (2.0 * kPi * 150.0 * t));
        r = fade * 0.9 * std::sin (2.0 * kPi * 90.0 * t + 1.0);
    };
    // 12 combinations of model, threshold and link. The reduction is sampled on every sample, not
    // only at the end.
    for (int model : { 0, 1 })
        for (double threshold : { -18.0, -6.0, 0.0 })
            for (bool link : { true, false })
            {
                SCOPED_TRACE (testing::Message() << "model " << model << " threshold " << threshold << " link " << link);
                Settings s;
                s.model = model;
                s.threshold = threshold;
                s.link = link;
                s.xover = 6000.0;
                auto stage = makeStage (s);
                double worstGr = 0.0;
                double worstOut = 0.0;
                run (*stage, kOneSecond / 2, low, [&] (int, double inL, double inR, double outL, double outR)
                     {
                         worstGr = std::max (worstGr, std::abs (stage->getGrMax()));
                         worstOut = std::max ({ worstOut, std::abs (outL - inL), std::abs (outR - inR) });
                     });
                EXPECT_EQ (worstGr, 0.0);
                EXPECT_EQ (stage->getCompMax(), 0.0);
                EXPECT_EQ (stage->getShelfGain (0), 0.0);
                EXPECT_LT (worstOut, 1e-12);
            }
}

TEST (SoftClipStage, CrossoverIsLimitedTo20kHz)
{
    // setXover clamps to the range [6000, 20000]: 22000 becomes 20000 and 1000 becomes 6000.
    SoftClipStage probe;
    probe.setXover (22000.0);
    EXPECT_EQ (probe.getXover(), 20000.0);
    probe.setXover (1000.0);
    EXPECT_EQ (probe.getXover(), 6000.0);

    Settings s;
    s.model = 1;
    s.threshold = -18.0;
    s.xover = 20000.0;
    auto reference = makeStage (s);
    s.xover = 22000.0;
    auto above = makeStage (s);
    // Also glide there from below: the target must stop at 20 kHz, not 22 kHz.
    s.xover = 8000.0;
    // The third stage starts at 8 kHz and is then asked for 22 kHz, so its smoothed crossover has
    // to glide and stop at the clamped target.
    auto glide = makeStage (s);
    glide->setXover (22000.0);

    const auto src = programme (0.9);
    bool identical = true;
    for (int i = 0; i < kOneSecond / 4; ++i)
    {
        double l1, r1;
        src (i, l1, r1);
        double l2 = l1, r2 = r1, l3 = l1, r3 = r1;
        reference->process (l1, r1);
        above->process (l2, r2);
        glide->process (l3, r3);
        // Only the reference and the stage clamped at build time are compared sample by sample,
        // since the gliding stage differs while it moves.
        identical = identical && l1 == l2 && r1 == r2;
    }
    EXPECT_TRUE (identical);
    EXPECT_NEAR (glide->getXoverSmoothed(), 20000.0, 0.1);
    EXPECT_NEAR (glide->getHighPassCoefficients (0).magnitudeDbAt (20000.0, kRate),
                 reference->getHighPassCoefficients (0).magnitudeDbAt (20000.0, kRate), 0.01);
}

// Soft, link and model changes hold the processed path toward dry for 3 ms, then ramp
// back at the 20 ms rate; repeating the current value does nothing.
TEST (SoftClipStage, SwitchChangesDipTheStage)
{
    // At 96 kHz the hold is ceil(288) = 288 samples and each ramp step is 1/1920. The lowest mix
    // then falls at sample 287 with 1 - 288/1920 = 0.85, and full mix returns at sample 575.
    const int hold = static_cast<int> (std::ceil (0.003 * kRate));
    const double step = 1.0 / (0.02 * kRate);

    // Each entry flips one switch from its current value, and names gives the matching trace
    // label.
    const std::function<void (SoftClipStage&)> toggles[] = {
        [] (SoftClipStage& st) { st.setSoft (! st.isSoft()); },
        [] (SoftClipStage& st) { st.setLink (! st.isLinked()); },
        [] (SoftClipStage& st) { st.setModel (1 - st.getModel()); },
    };
    const char* names[] = { "soft", "link", "model" };

    for (int t = 0; t < 3; ++t)
    {
        SCOPED_TRACE (names[t]);
        auto stage = makeStage (Settings {});
        const auto src = programme (0.5);
        // A first run of 1000 samples must leave the mix at exactly 1.0, so any dip that follows
        // comes from the toggle.
        run (*stage, 1000, src);
        ASSERT_EQ (stage->getMix(), 1.0);

        // Same value: no dip.
        stage->setSoft (stage->isSoft());
        stage->setLink (stage->isLinked());
        stage->setModel (stage->getModel());
        run (*stage, 10, src);
        EXPECT_EQ (stage->getMix(), 1.0);

        toggles[t] (*stage);
        double lowest = 1.0;
        int lowestAt = -1;
        int back = -1;
        for (int i = 0; i < 4 * hold; ++i)
        {
            double l, r;
            src (i, l, r);
            stage->process (l, r);
            if (stage->getMix() < lowest)
            {
                lowest = stage->getMix();
                lowestAt = i;
            }
            // back records the first sample after the dip at which the mix is back to 1.
            if (back < 0 && lowestAt >= 0 && stage->getMix() >= 1.0)
                back = i;
        }
        EXPECT_EQ (lowestAt, hold - 1);
        EXPECT_NEAR (lowest, 1.0 - hold * step, 1e-9);
        EXPECT_EQ (back, 2 * hold - 1);
    }
}

TEST (SoftClipStage, DisabledStageFadesToDry)
{
    auto stage = makeStage (Settings {});
    const auto src = programme (1.0);
    run (*stage, kOneSecond / 4, src);
    stage->setEnabled (false);
    // The ramp takes 1920 samples at 96 kHz. One extra sample guarantees the mix reaches exactly
    // 0, after which the output must equal the input bit for bit.
    run (*stage, static_cast<int> (0.02 * kRate) + 1, src);
    EXPECT_EQ (stage->getMix(), 0.0);
    EXPECT_EQ (maxDeviation (*stage, 1000, src), 0.0);
}

TEST (SoftClipStage, ShelfGainStaysWithin24dB)
{
    Settings s;
    s.model = 1;
    s.threshold = -18.0;
    // A -18 dB threshold with -12 dB makeup asks for a shelf deeper than -24 dB. The applied gain
    // must stop at exactly -24 on both channels, and the response at 40 kHz, near Nyquist, must
    // reach it.
    s.makeup = -12.0;
    auto stage = makeStage (s);
    double lowest = 0.0;
    run (*stage, kOneSecond, sine (12000.0, 1.0, 1.0),
         [&] (int, double, double, double, double) { lowest = std::min (lowest, stage->getShelfGain (0)); });
    EXPECT_LT (stage->getShelfGainTarget (0), -24.0); // the follower asks for more
    EXPECT_EQ (lowest, -24.0);
    EXPECT_EQ (stage->getShelfGain (1), -24.0);
    EXPECT_NEAR (stage->getShelfCoefficients (0).magnitudeDbAt (40000.0, kRate), -24.0, 0.1);
}

TEST (SoftClipStage, ThresholdSetsBothSideChains)
{
    struct Case
    {
        double threshold, drive, triodeDrive, preGain, limiter;
    };
    // Each row follows drive = 10^((6 - threshold)/20) capped at 8, triodeDrive = min(drive, 2),
    // preGain = drive / triodeDrive, and limiter = threshold - 10 floored at -28. For example, -18
    // gives drive 8, preGain 4 and limiter -28. The getters are read without prepare.
    const double d6 = std::pow (10.0, 6.0 / 20.0);
    for (const Case& c : { Case { 6.0, 1.0, 1.0, 1.0, -4.0 }, Case { 0.0, d6, d6, 1.0, -10.0 },
                           Case { -6.0, d6 * d6, 2.0, d6 * d6 / 2.0, -16.0 }, Case { -18.0, 8.0, 2.0, 4.0, -28.0 },
                           Case { -40.0, 8.0, 2.0, 4.0, -28.0 } })
    {
        SCOPED_TRACE (c.threshold);
        SoftClipStage stage;
        stage.setThreshold (c.threshold);
        EXPECT_NEAR (stage.getDrive(), c.drive, 1e-12);
        EXPECT_NEAR (stage.getTriodeDrive(), c.triodeDrive, 1e-12);
        EXPECT_NEAR (stage.getPreGain(), c.preGain, 1e-12);
        EXPECT_NEAR (stage.getLimiterThreshold(), c.limiter, 1e-12);
    }
}

TEST (SoftClipStage, CompensationReport)
{
    // "DPX" reports its reduction as measured.
    {
        // With the left channel only and no link, model 1 reports compensation equal to its
        // measured reduction, channel by channel.
        Settings s;
        s.model = 1;
        s.threshold = -12.0;
        s.link = false;
        auto stage = makeStage (s);
        run (*stage, kOneSecond / 2, sine (12000.0, 1.0, 0.0));
        EXPECT_GT (stage->getGrL(), 1.0);
        EXPECT_EQ (stage->getCompL(), stage->getGrL());
        EXPECT_EQ (stage->getCompR(), stage->getGrR());
        EXPECT_EQ (stage->getCompMax(), stage->getGrMax());
    }
    // "Tube" reports nothing for a quiet band, however the power measurement reads...
    {
        Settings s;
        s.threshold = -18.0;
        auto stage = makeStage (s);
        // A 0.003 amplitude sine still measures more than 1 dB of reduction at -18 dB, yet model 0
        // must report no compensation.
        run (*stage, kOneSecond / 2, sine (12000.0, 0.003, 0.003));
        EXPECT_GT (stage->getGrMax(), 1.0);
        EXPECT_EQ (stage->getCompMax(), 0.0);
    }
    // ...and at most the reduction for a loud one.
    for (bool link : { true, false })
    {
        Settings s;
        s.threshold = -18.0;
        s.link = link;
        auto stage = makeStage (s);
        // above tracks how far the reported compensation rises over the reduction, and below how
        // far it falls under zero. Both are checked on every sample.
        double above = 0.0, below = 0.0; // how far the report leaves [0, gr]
        run (*stage, kOneSecond / 2, sine (12000.0, 1.0, 0.7), [&] (int, double, double, double, double)
             {
                 above = std::max ({ above, stage->getCompL() - stage->getGrL(), stage->getCompR() - stage->getGrR() });
                 below = std::max ({ below, -stage->getCompL(), -stage->getCompR() });
             });
        EXPECT_GT (stage->getCompMax(), 1.0);
        EXPECT_LT (above, 1e-3);
        EXPECT_LE (below, 0.0);
        EXPECT_EQ (stage->getCompMax(), std::max (stage->getCompL(), stage->getCompR()));
    }
}

TEST (SoftClipStage, LinkSharesOneReduction)
{
    for (int model : { 0, 1 })
    {
        SCOPED_TRACE (model);
        Settings s;
        s.model = model;
        s.threshold = -12.0;
        s.link = false;
        auto unlinked = makeStage (s);
        s.link = true;
        auto linked = makeStage (s);
        // The sine drives the left channel only, so unlinked the right reduction stays exactly 0
        // and the two shelves differ. Linked, both channels share one reduction and one shelf
        // gain.
        const auto src = sine (12000.0, 1.0, 0.0);
        run (*unlinked, kOneSecond / 2, src);
        run (*linked, kOneSecond / 2, src);

        EXPECT_GT (unlinked->getGrL(), 1.0);
        EXPECT_EQ (unlinked->getGrR(), 0.0);
        EXPECT_EQ (unlinked->getGrMax(), unlinked->getGrL());
        EXPECT_NE (unlinked->getShelfGain (0), unlinked->getShelfGain (1));

        EXPECT_EQ (linked->getGrL(), linked->getGrR());
        EXPECT_EQ (linked->getGrMax(), linked->getGrL());
        EXPECT_EQ (linked->getShelfGain (0), linked->getShelfGain (1));
    }
}

TEST (SoftClipStage, AutogainFollowsTheReductionSlowly)
{
    Settings s;
    s.model = 1;
    s.threshold = -12.0;
    s.parallel = 1.0;
    s.autogain = true;
    auto stage = makeStage (s);
    run (*stage, 2 * kOneSecond, sine (12000.0, 1.0, 1.0));
    const double gr = stage->getGrMax();
    // 6 s time constant: after 2 s about 1 - e^-1/3 of the way.
    EXPECT_NEAR (stage->getAutogainDb(), gr * (1.0 - std::exp (-2.0 / 6.0)), 0.05 * gr);
    EXPECT_NEAR (stage->getShelfGainTarget (0), stage->getAutogainDb() - gr, 0.1);
}

TEST (SoftClipStage, TriodesTakeTheStageSaltAndSameSeedRepeats)
{
    SoftClipStage stage;
    stage.setVariation (kSeed, kTolerance);
    velmar::TriodeStage reference;
    reference.setType (1);
    // Both channels' triodes must match a standalone type-1 TriodeStage built with the same seed
    // and tolerance, salt 47372 and index 0.
    reference.setVariation (kSeed, 47372, 0, kTolerance);
    for (int ch : { 0, 1 })
    {
        const auto& p = stage.triode (ch).parameters();
        EXPECT_EQ (p.mu, reference.parameters().mu);
        EXPECT_EQ (p.Kg1, reference.parameters().Kg1);
        EXPECT_EQ (p.Vbias, reference.parameters().Vbias);
        EXPECT_EQ (p.outputScale, reference.parameters().outputScale);
        EXPECT_EQ (p.Rp, 100000.0); // type 1
    }

    auto render = [] (std::uint64_t seed)
    {
        SoftClipStage st;
        st.setVariation (seed, 0.2);
        st.setThreshold (-18.0);
        st.setParallel (1.0);
        st.prepare (kRate);
        double sum = 0.0;
        // Weighting the left output by 3 and adding the final reduction folds the whole render
        // into one number. The same seed must repeat it, and flipping the seed's lowest bit must
        // change it.
        run (st, kOneSecond / 4, programme (1.0), [&] (int, double, double, double l, double r) { sum += l * 3.0 + r; });
        return sum + st.getGrMax();
    };
    EXPECT_EQ (render (kSeed), render (kSeed));
    EXPECT_NE (render (kSeed), render (kSeed ^ 1));
}

TEST (SoftClipStage, DrawsCurrentWhileActive)
{
    velmar::PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();
    auto stage = makeStage (Settings {});
    stage->setPowerSupply (&supply);

    // Calling supply.step after every process consumes the load the stage added for that sample.
    // With silent input and no reduction, the follower settles near the idle draw.
    for (int i = 0; i < 2000; ++i)
    {
        double l = 0.0, r = 0.0;
        stage->process (l, r);
        supply.step();
    }
    EXPECT_NEAR (supply.loadSmooth, 0.005, 1e-4); // idle draw, no reduction

    stage->setEnabled (false);
    // Half a second after the stage is disabled, the supply's load must have decayed to almost
    // nothing, so a disabled stage stops drawing current.
    for (int i = 0; i < kOneSecond / 2; ++i)
    {
        double l = 0.0, r = 0.0;
        stage->process (l, r);
        supply.step();
    }
    EXPECT_LT (supply.loadSmooth, 1e-9);
}

TEST (SoftClipStage, ResetRestoresTheRestingState)
{
    Settings s;
    s.model = 1;
    s.threshold = -18.0;
    auto stage = makeStage (s);
    run (*stage, kOneSecond / 4, programme (1.0));
    ASSERT_GT (stage->getGrMax(), 1.0);
    // After reset the meters, shelves and autogain are zero and the mix is full. The output must
    // then match, bit for bit, a newly built stage with the same settings.
    stage->reset();
    EXPECT_EQ (stage->getGrMax(), 0.0);
    EXPECT_EQ (stage->getCompMax(), 0.0);
    EXPECT_EQ (stage->getShelfGain (0), 0.0);
    EXPECT_EQ (stage->getShelfGain (1), 0.0);
    EXPECT_EQ (stage->getAutogainDb(), 0.0);
    EXPECT_EQ (stage->getMix(), 1.0);

    auto fresh = makeStage (s);
    const auto src = programme (1.0);
    bool identical = true;
    for (int i = 0; i < 4800; ++i)
    {
        double l1, r1;
        src (i, l1, r1);
        double l2 = l1, r2 = r1;
        stage->process (l1, r1);
        fresh->process (l2, r2);
        identical = identical && l1 == l2 && r1 == r2;
    }
    EXPECT_TRUE (identical);
}

} // namespace
