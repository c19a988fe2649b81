/*
 * Unit tests for EQStage, driven through its setters and process() and inspected through
 * topology(), autogainValue(), mixValue() and holdSamples(). Each test builds a stage with
 * configure, feeds it seeded noise or a sine, and compares samples or internal values exactly or
 * within a tolerance. Where a PowerSupply is attached, it is stepped once per sample after
 * process(), as a host loop would, so that load and sag can be observed. The tests cover flat
 * passthrough, frequency floors, gain coupling, autogain limits, the dip on model and sharp
 * changes, bypass and rail sag.
 */
#include "circuits/EQStage.h"
#include "circuits/PowerSupply.h"
#include "circuits/dsp/SplitMix64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{

using velmar::EQStage;
using velmar::PowerSupply;

// Every length below derives from this rate: the 3 ms hold is 288 samples and the 20 ms ramp is
// 1920 samples.
constexpr double kRate = 96000.0;
constexpr double kPi = 3.14159265358979323846;
// Loops index this array by model number 0..3, so its order only affects the failure messages.
constexpr const char* kModelNames[] = { "Pultey", "Maney", "Nevy", "SllAmok" };

// The defaults give a flat SllAmok stage with every gain at 0 dB and sharp and autogain off.
struct Settings
{
    int model = velmar::eqstage::sllamok;
    double hiFreq = 12000.0, hiGain = 0.0;
    double midFreq = 4000.0, midGain = 0.0;
    double lowFreq = 120.0, lowGain = 0.0;
    bool sharp = false;
    bool autogain = false;
};

// A stage at rest on the given settings (no glide from the init values).
void configure (EQStage& stage, const Settings& s)
{
    stage.prepare (kRate);
    stage.setModel (s.model);
    stage.setHiFreq (s.hiFreq);
    stage.setHiGain (s.hiGain);
    stage.setMidFreq (s.midFreq);
    stage.setMidGain (s.midGain);
    stage.setLowFreq (s.lowFreq);
    stage.setLowGain (s.lowGain);
    stage.setSharp (s.sharp);
    stage.setAutogain (s.autogain);
    // The reset comes after every setter. Moving it earlier would leave the parameters gliding,
    // and the sample-exact comparisons below would then fail.
    stage.reset();
}

// Flat gains on every model, with sharp both on and off, must give bit-identical output, even with
// a supply attached.
TEST (EQStageTest, FlatSettingsPassTheInputUnchangedForEveryModel)
{
    PowerSupply supply;
    supply.prepare (kRate);
    for (int model = 0; model < 4; ++model)
        for (bool sharp : { false, true })
        {
            EQStage stage;
            stage.setPowerSupply (&supply);
            Settings s;
            s.model = model;
            s.sharp = sharp;
            configure (stage, s);
            // Frequencies move while flat: retuning must not colour anything either.
            stage.setHiFreq (7000.0);
            stage.setMidFreq (300.0);
            stage.setLowFreq (350.0);

            // The seed differs per model, so each model sees different noise.
            velmar::dsp::SplitMix64 rng (0xEEull + static_cast<unsigned> (model));
            for (int n = 0; n < 20000; ++n)
            {
                // The 1.5 scale sends samples past ±1, so any saturation left on a flat path would
                // break exact equality.
                const double xl = 1.5 * rng.nextBipolar(), xr = 1.5 * rng.nextBipolar();
                double l = xl, r = xr;
                stage.process (l, r);
                supply.step();
                ASSERT_EQ (l, xl) << kModelNames[model] << " sharp " << sharp << " sample " << n;
                ASSERT_EQ (r, xr) << kModelNames[model] << " sharp " << sharp << " sample " << n;
            }
        }
}

// Settings below the stage's floor behave exactly like the floor itself.
TEST (EQStageTest, FrequencyFloors)
{
    // Each case pairs a setting below the floor with the floor itself and expects identical output
    // from both.
    struct Case
    {
        const char* name;
        std::function<void (EQStage&, double)> set;
        double below, floor;
    };
    const Case cases[] = {
        { "hi 4000 -> 6000", [] (EQStage& s, double f) { s.setHiFreq (f); }, 4000.0, 6000.0 },
        { "low 20 -> 40", [] (EQStage& s, double f) { s.setLowFreq (f); }, 20.0, 40.0 },
    };

    for (const auto& c : cases)
        for (int model = 0; model < 4; ++model)
        {
            Settings s;
            s.model = model;
            // The nonzero gains make the band frequencies audible. At flat gains both stages would
            // pass the input unchanged whatever the frequency.
            s.hiGain = 6.0;
            s.lowGain = -6.0;
            // The two stages differ only in the frequency under test.
            EQStage a, b;
            configure (a, s);
            configure (b, s);
            c.set (a, c.below);
            c.set (b, c.floor);

            velmar::dsp::SplitMix64 rng (0xF100Dull);
            for (int n = 0; n < 20000; ++n)
            {
                const double x = 0.5 * rng.nextBipolar();
                // The right channel carries the negated input, so both channels are compared with
                // signal on them.
                double la = x, ra = -x, lb = x, rb = -x;
                a.process (la, ra);
                b.process (lb, rb);
                ASSERT_EQ (la, lb) << c.name << " " << kModelNames[model] << " sample " << n;
                ASSERT_EQ (ra, rb) << c.name << " " << kModelNames[model] << " sample " << n;
            }
            // Floors under 1 kHz belong to the low pair (0) and the others to the high pair (2):
            // 40 Hz maps to pair 0 and 6000 Hz to pair 2. The stage set below the floor must
            // report the floor as its base frequency.
            const int pair = c.floor < 1000.0 ? 0 : 2;
            EXPECT_NEAR (a.topology (model).baseFrequency (pair), c.floor, 1.0) << c.name;
        }
}

// Pultey and Maney hear each band leaning 8 % toward its neighbours once the gains move;
// Nevy and SllAmok get the gains as set. A reset hands out the plain gains.
TEST (EQStageTest, GainCouplingOfThePassiveModels)
{
    // The gains are changed after configure's reset, so they move. The 20000 silent samples (about
    // 0.21 s) let them settle.
    EQStage stage;
    configure (stage, Settings {});
    stage.setMidGain (6.0);
    stage.setHiGain (-2.0);
    for (int n = 0; n < 20000; ++n)
    {
        double l = 0.0, r = 0.0;
        stage.process (l, r);
    }

    using B = velmar::circuits::eqcore::EQTopologyBase;
    // topology(model) exposes every model's topology, not only the active one, so all four are
    // checked.
    for (int model = 0; model < 4; ++model)
    {
        const bool coupled = model == velmar::eqstage::pultey || model == velmar::eqstage::maney;
        const auto& t = stage.topology (model);
        // Coupled: high = -2 + 0.08·6 = -1.52, mid = 6 + 0.08·(-2) = 5.84, low = 0.08·6 = 0.48,
        // because low neighbours only mid. Only the left bands are read.
        EXPECT_NEAR (t.band (B::highLeft).gain(), coupled ? -2.0 + 0.08 * 6.0 : -2.0, 0.03) << kModelNames[model];
        EXPECT_NEAR (t.band (B::midLeft).gain(), coupled ? 6.0 + 0.08 * -2.0 : 6.0, 0.03) << kModelNames[model];
        EXPECT_NEAR (t.band (B::lowLeft).gain(), coupled ? 0.08 * 6.0 : 0.0, 0.03) << kModelNames[model];
    }

    // After the reset the gains must match exactly, not just within the tolerance used above.
    stage.reset();
    for (int model = 0; model < 4; ++model)
    {
        const auto& t = stage.topology (model);
        EXPECT_EQ (t.band (B::highLeft).gain(), -2.0) << kModelNames[model];
        EXPECT_EQ (t.band (B::midLeft).gain(), 6.0) << kModelNames[model];
        EXPECT_EQ (t.band (B::lowLeft).gain(), 0.0) << kModelNames[model];
    }
}

// A sine through the stage for `seconds`; returns the autogain's range over the run.
struct AutogainRun
{
    // All values start at unity, so a run whose autogain never moves reports exactly 1.
    double lowest = 1.0, highest = 1.0, last = 1.0;
};

AutogainRun runAutogain (const Settings& s, double hz, double seconds)
{
    EQStage stage;
    configure (stage, s);
    AutogainRun run;
    // For example, 6 s gives 576000 samples.
    const int length = static_cast<int> (seconds * kRate);
    for (int n = 0; n < length; ++n)
    {
        const double x = 0.3 * std::sin (2.0 * kPi * hz * n / kRate);
        double l = x, r = x;
        stage.process (l, r);
        run.lowest = std::min (run.lowest, stage.autogainValue());
        run.highest = std::max (run.highest, stage.autogainValue());
    }
    run.last = stage.autogainValue();
    return run;
}

// The bounds 0.7943 and 1.2589 are 10^(∓2/20), which is ±2 dB.
TEST (EQStageTest, AutogainStaysWithin2DbAndIgnoresSmallRatios)
{
    struct Case
    {
        const char* name;
        int model;
        double lowGain, midGain, hiGain;
        double hz;
        double expected; // settled gain, 1 = left alone
        double tolerance;
    };
    // The 1 dB bell expects 10^(-1/20) ≈ 0.891. Cases with zero tolerance are the ones that must
    // stay at unity.
    const Case cases[] = {
        { "12 dB treble boost hits -2 dB", velmar::eqstage::maney, 0.0, 0.0, 12.0, 16000.0, 0.7943, 1e-3 },
        { "12 dB bass cut hits +2 dB", velmar::eqstage::pultey, -12.0, 0.0, 0.0, 30.0, 1.2589, 1e-3 },
        { "1 dB bell is matched", velmar::eqstage::sllamok, 0.0, 1.0, 0.0, 4000.0, std::pow (10.0, -1.0 / 20.0), 2e-3 },
        { "+0.2 dB bell is ignored", velmar::eqstage::sllamok, 0.0, 0.2, 0.0, 4000.0, 1.0, 0.0 },
        { "-0.25 dB bell is ignored", velmar::eqstage::nevy, 0.0, -0.25, 0.0, 4000.0, 1.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        Settings s;
        s.model = c.model;
        s.lowGain = c.lowGain;
        s.midGain = c.midGain;
        s.hiGain = c.hiGain;
        s.autogain = true;
        const auto run = runAutogain (s, c.hz, 6.0);
        // The bounds must hold at every sample of the run, not only at the end.
        EXPECT_GE (run.lowest, 0.7943) << c.name;
        EXPECT_LE (run.highest, 1.2589) << c.name;
        EXPECT_NEAR (run.last, c.expected, c.tolerance) << c.name;
        // For the ignored ratios, unity must hold throughout the run and not just once it has
        // settled.
        if (c.tolerance == 0.0)
        {
            EXPECT_EQ (run.lowest, 1.0) << c.name;
            EXPECT_EQ (run.highest, 1.0) << c.name;
        }
    }

    // Off: never leaves unity, whatever the EQ does.
    Settings off;
    off.model = velmar::eqstage::maney;
    off.hiGain = 12.0;
    // A 12 dB treble boost at 16 kHz would trip the autogain if it were on.
    const auto run = runAutogain (off, 16000.0, 1.0);
    EXPECT_EQ (run.lowest, 1.0);
    EXPECT_EQ (run.highest, 1.0);
}

// Model and sharp changes dip the processed path: down for the 3 ms hold at the 20 ms
// ramp rate, then back up at the same rate. Re-sending the same value does nothing.
TEST (EQStageTest, ModelAndSharpChangesDip)
{
    struct Case
    {
        const char* name;
        std::function<void (EQStage&)> change;
        bool dips;
    };
    const Case cases[] = {
        { "model", [] (EQStage& s) { s.setModel (velmar::eqstage::pultey); }, true },
        { "sharp", [] (EQStage& s) { s.setSharp (true); }, true },
        { "same model", [] (EQStage& s) { s.setModel (velmar::eqstage::sllamok); }, false },
        { "same sharp", [] (EQStage& s) { s.setSharp (false); }, false },
    };

    // hold = ceil(0.003·96000) = 288 samples, and step = 1/1920 per sample for the 20 ms ramp.
    const int hold = static_cast<int> (std::ceil (0.003 * kRate));
    const double step = 1.0 / (0.02 * kRate);

    for (const auto& c : cases)
    {
        EQStage stage;
        configure (stage, Settings {});
        // The expectations below assume that the stage's own hold matches this figure.
        ASSERT_EQ (stage.holdSamples(), hold);
        c.change (stage);

        std::vector<double> mix;
        // 864 samples hold 288 going down, 288 coming back up, and 288 to spare.
        for (int n = 0; n < 3 * hold; ++n)
        {
            double l = 0.1, r = 0.1;
            stage.process (l, r);
            mix.push_back (stage.mixValue());
        }

        if (! c.dips)
        {
            EXPECT_EQ (*std::min_element (mix.begin(), mix.end()), 1.0) << c.name;
            continue;
        }
        const auto lowest = std::min_element (mix.begin(), mix.end());
        // The lowest point is at index 287, after 288 steps, where mix = 1 - 288/1920 = 0.85.
        EXPECT_EQ (lowest - mix.begin(), hold - 1) << c.name;
        EXPECT_NEAR (*lowest, 1.0 - hold * step, 1e-9) << c.name;
        // Index 143 must read 1 - 144/1920 = 0.925, which checks that the ramp is linear.
        EXPECT_NEAR (mix[static_cast<size_t> (hold / 2 - 1)], 1.0 - (hold / 2) * step, 1e-9) << c.name;
        EXPECT_EQ (mix.back(), 1.0) << c.name;
    }
}

// Off: the output reaches the dry input after the 20 ms ramp, and the stage stops
// drawing current; on, it draws (|gains| * 0.004 + 0.005).
TEST (EQStageTest, DisablingFadesToDryAndStopsTheSupplyLoad)
{
    PowerSupply supply;
    supply.prepare (kRate);
    supply.reset();

    EQStage stage;
    stage.setPowerSupply (&supply);
    Settings s;
    // By the formula above, |6| + |-3| = 9 gives a load of 9·0.004 + 0.005 = 0.041. The test only
    // requires the load to be positive.
    s.model = velmar::eqstage::nevy;
    s.hiGain = 6.0;
    s.midGain = -3.0;
    configure (stage, s);

    double l = 0.2, r = 0.2;
    stage.process (l, r);
    supply.step();
    EXPECT_GT (supply.loadSmooth, 0.0);

    stage.setEnabled (false);
    // ramp = 1920 samples. The two extra samples are margin.
    const int ramp = static_cast<int> (0.02 * kRate);
    velmar::dsp::SplitMix64 rng (0xD15Aull);
    for (int n = 0; n < ramp + 2; ++n)
    {
        l = r = 0.5 * rng.nextBipolar();
        stage.process (l, r);
        supply.step();
    }
    EXPECT_EQ (stage.mixValue(), 0.0);

    // Clearing the supply's smoothed load means any later draw would show up in the check at the
    // end.
    supply.reset();
    for (int n = 0; n < 1000; ++n)
    {
        const double x = 0.5 * rng.nextBipolar();
        l = r = x;
        stage.process (l, r);
        supply.step();
        ASSERT_EQ (l, x);
        ASSERT_EQ (r, x);
    }
    // After 1000 bypassed samples, the stage has added nothing to the load.
    EXPECT_EQ (supply.loadSmooth, 0.0);
}

// Rail sag only reaches the inductor drive: it changes the inductor models' output
// and leaves the model without inductors alone.
TEST (EQStageTest, SagActsOnTheInductorDrive)
{
    for (int model = 0; model < 4; ++model)
    {
        PowerSupply sagged;
        sagged.prepare (kRate);
        sagged.reset();
        // The stage without a supply serves as the reference with no sag.
        EQStage plain, withSupply;
        withSupply.setPowerSupply (&sagged);
        Settings s;
        s.model = model;
        s.lowGain = 9.0;
        s.midGain = 6.0;
        configure (plain, s);
        configure (withSupply, s);

        double largest = 0.0;
        // 9600 samples is 0.1 s.
        for (int n = 0; n < 9600; ++n)
        {
            // The supply is never stepped here. Instead, the rail is rewritten before each sample
            // to hold it at 90 % of nominal.
            sagged.vPos = 0.9 * sagged.vPosNominal; // held low: the sag factor sits near 1.05
            // An 80 Hz tone at 0.8, with the low and mid bands boosted, drives the inductor cores
            // hard.
            const double x = 0.8 * std::sin (2.0 * kPi * 80.0 * n / kRate);
            double la = x, ra = x, lb = x, rb = x;
            plain.process (la, ra);
            withSupply.process (lb, rb);
            largest = std::max (largest, std::abs (la - lb));
        }
        // SllAmok must match to the bit. Every other model must differ by more than 1e-9.
        if (model == velmar::eqstage::sllamok)
            EXPECT_EQ (largest, 0.0);
        else
            EXPECT_GT (largest, 1e-9) << kModelNames[model];
    }
}

} // namespace
