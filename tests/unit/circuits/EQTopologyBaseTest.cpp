/*
 * Tests for the EQ core: SvfBand, InductorCore and the four EQTopologyBase subclasses. The
 * per-model expectations (base Q per pair and sharp state, whether Q grows with gain, whether
 * inductors detune the bands) live in a table built once. makePrepared and setGains build and tune
 * a topology, and magnitudeDb measures its steady-state gain at one frequency with a single-bin
 * correlation. The tests check exact passthrough at 0 dB, the frequency and inductance clamps,
 * Pultey's separate cut shelf and the Q rules, and they print a response table for the log.
 */
#include "circuits/eqcore/EQTopologyBase.h"
#include "circuits/eqcore/InductorCore.h"
#include "circuits/eqcore/ManeyEQ.h"
#include "circuits/eqcore/NevyEQ.h"
#include "circuits/eqcore/PulteyEQ.h"
#include "circuits/eqcore/SllamokEQ.h"
#include "circuits/eqcore/SvfBand.h"
#include "circuits/dsp/SplitMix64.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{

using velmar::circuits::eqcore::EQTopologyBase;
using velmar::circuits::eqcore::InductorCore;
using velmar::circuits::eqcore::SvfBand;
using Topology = EQTopologyBase;

constexpr double kRate = 96000.0;
constexpr double kPi = 3.14159265358979323846;

// The Q arrays are indexed by pair: low, mid, high. detunes tells whether the inductor drive may
// move the band frequencies.
struct TopologyCase
{
    const char* name;
    std::function<std::unique_ptr<Topology>()> make;
    std::array<double, 3> qNormal;
    std::array<double, 3> qSharp;
    bool qGrowsWithGain;
    bool detunes;
};

const std::vector<TopologyCase>& topologyCases()
{
    // The table is built once and shared by all tests. Pultey must stay at index 0, because
    // PulteyCutsWithTheNarrowerCutShelf takes that entry and casts it.
    static const std::vector<TopologyCase> cases {
        { "Pultey", [] { return std::make_unique<velmar::circuits::PulteyEQ>(); }, { 0.9, 0.6, 0.85 }, { 2.2, 2.5, 2.2 }, true, true },
        { "Maney", [] { return std::make_unique<velmar::circuits::ManeyEQ>(); }, { 0.75, 0.45, 0.75 }, { 2.0, 2.5, 2.0 }, true, true },
        { "Nevy", [] { return std::make_unique<velmar::circuits::NevyEQ>(); }, { 0.8, 1.1, 0.95 }, { 2.5, 3.0, 2.5 }, true, true },
        { "SllAmok", [] { return std::make_unique<velmar::circuits::SllamokEQ>(); }, { 0.707, 0.85, 0.707 }, { 2.2, 2.5, 2.2 }, false, false },
    };
    return cases;
}

// The default frequencies match the header of the magnitude table.
std::unique_ptr<Topology> makePrepared (const TopologyCase& c, double low = 120.0, double mid = 4000.0, double high = 12000.0)
{
    auto t = c.make();
    t->prepare (kRate);
    t->setLowFreq (low);
    t->setMidFreq (mid);
    t->setHighFreq (high);
    return t;
}

void setGains (Topology& t, double low, double mid, double high)
{
    t.setLowGain (low);
    t.setMidGain (mid);
    t.setHighGain (high);
}

// Steady-state gain at one frequency: a sine through the left channel, compared with
// the input over whole cycles after the bands have settled.
double magnitudeDb (Topology& t, double hz, double amplitude = 0.1)
{
    // Resetting first makes every measurement start from cleared state, independent of earlier
    // calls on the same topology.
    t.reset();
    // The settle period is 0.15 s, or 14400 samples.
    const int settle = static_cast<int> (0.15 * kRate);
    // The run covers at least 4 cycles, or about 50 ms: 30 Hz gets 4 cycles over 12800 samples,
    // and 4 kHz gets 200 cycles. Rounding to whole cycles keeps the correlation from leaking into
    // other frequencies.
    const int cycles = std::max (4, static_cast<int> (0.05 * hz));
    const int length = static_cast<int> (std::round (cycles * kRate / hz));
    const double w = 2.0 * kPi * hz / kRate;
    std::complex<double> in = 0.0, out = 0.0;
    for (int n = 0; n < settle + length; ++n)
    {
        const double x = amplitude * std::sin (w * n);
        double l = x, r = x;
        t.process (l, r);
        if (n >= settle)
        {
            // Multiplying by e^(-iwn) is a one-bin DFT at hz. The ratio of the output and input
            // magnitudes is the gain there, with phase and harmonics ignored. Only the left
            // channel is measured.
            const auto e = std::polar (1.0, -w * n);
            in += x * e;
            out += l * e;
        }
    }
    return 20.0 * std::log10 (std::abs (out) / std::abs (in));
}

// At 0 dB every band type must return its input exactly, even at Q 2.5.
TEST (SvfBandTest, FlatAtZeroDbForEveryType)
{
    velmar::dsp::SplitMix64 rng (0x5EEDull);
    for (int type = 0; type < 3; ++type)
    {
        SvfBand band (type);
        band.prepare (kRate);
        band.setFreq (900.0);
        band.setGainAndQ (0.0, 2.5);
        for (int n = 0; n < 4096; ++n)
        {
            const double x = rng.nextBipolar();
            ASSERT_EQ (band.process (x), x) << "type " << type << " sample " << n;
        }
    }
}

TEST (SvfBandTest, FrequencyClampedTo10HzAnd045Fs)
{
    SvfBand band (SvfBand::bell);
    band.prepare (kRate);
    band.setFreq (2.0);
    EXPECT_EQ (band.frequency(), 10.0);
    band.setFreq (60000.0);
    EXPECT_EQ (band.frequency(), 0.45 * kRate);
}

// At rest the core returns the nominal 0.047. Under any drive it must stay within 0.05 to 5 times
// nominal, with magnetisation no larger than the material's ms.
TEST (InductorCoreTest, AtRestGivesNominalAndNeverLeavesTheClamp)
{
    for (int type = 0; type < 3; ++type)
    {
        InductorCore core;
        core.configure (type, 0.047);
        core.reset();
        EXPECT_NEAR (core.process (0.0), 0.047, 1e-15) << "type " << type;

        velmar::dsp::SplitMix64 rng (0xC0DEull + static_cast<unsigned> (type));
        for (int n = 0; n < 20000; ++n)
        {
            // The first half is quiet. The second half, at 500, saturates the core.
            const double level = n < 10000 ? 0.05 : 500.0;
            const double l = core.process (level * rng.nextBipolar());
            // The 1e-12 relative slack allows for rounding at the clamp edges.
            ASSERT_GE (l, 0.05 * 0.047 * (1.0 - 1e-12));
            ASSERT_LE (l, 5.0 * 0.047 * (1.0 + 1e-12));
            ASSERT_LE (std::abs (core.magnetisation()), InductorCore::kMaterials[static_cast<size_t> (type)].ms);
        }
    }
}

// Passthrough is checked with sharp on and inputs up to ±2. At rest, no band is detuned and the
// smoothed inductance equals nominal.
TEST (EQTopologyTest, ZeroGainPassesSignalAndKeepsBaseFrequencies)
{
    for (const auto& c : topologyCases())
    {
        auto t = makePrepared (c);
        t->setSharp (true);
        velmar::dsp::SplitMix64 rng (0xF1A7ull);
        for (int n = 0; n < 20000; ++n)
        {
            const double xl = 2.0 * rng.nextBipolar(), xr = 2.0 * rng.nextBipolar();
            double l = xl, r = xr;
            t->process (l, r);
            ASSERT_EQ (l, xl) << c.name << " sample " << n;
            ASSERT_EQ (r, xr) << c.name << " sample " << n;
        }
        for (int b = 0; b < EQTopologyBase::numBands; ++b)
        {
            // Bands come in left/right pairs, so band b belongs to pair b/2.
            EXPECT_EQ (t->band (b).frequency(), t->baseFrequency (b / 2)) << c.name << " band " << b;
            EXPECT_NEAR (t->smoothedInductance (b), t->nominalInductance (b), 1e-12 * t->nominalInductance (b)) << c.name;
        }
    }
}

// Loud and very loud programme on every band: the inductor pulls the bands, but only
// within 0.5..3 x the base frequency and 10 Hz..0.45 fs.
TEST (EQTopologyTest, DetunedFrequenciesStayInBounds)
{
    struct Setting
    {
        double low, mid, high, gain, amplitude, noise;
    };
    // The last two saturate the cores: the bands are pushed onto both clamps.
    const Setting settings[] = {
        { 120.0, 4000.0, 12000.0, 12.0, 1.0, 0.3 },
        { 40.0, 200.0, 6000.0, -12.0, 4.0, 0.3 },
        { 400.0, 12000.0, 18000.0, 12.0, 30.0, 0.3 },
        { 40.0, 1000.0, 18000.0, 24.0, 300.0, 0.0 },
        { 400.0, 200.0, 18000.0, -24.0, 3000.0, 0.1 },
    };

    for (const auto& c : topologyCases())
    {
        // The ratios start at 1, so a topology that never detunes reports exactly 1. They track
        // the extremes across all settings.
        double lowestRatio = 1.0, highestRatio = 1.0;
        for (const auto& s : settings)
        {
            auto t = makePrepared (c, s.low, s.mid, s.high);
            setGains (*t, s.gain, s.gain, s.gain);
            velmar::dsp::SplitMix64 rng (0xD3u);
            for (int n = 0; n < 48000; ++n)
            {
                // A 60 Hz tone plus noise: slow swings drive the cores hardest.
                const double x = s.amplitude * ((1.0 - s.noise) * std::sin (2.0 * kPi * 60.0 * n / kRate) + s.noise * rng.nextBipolar());
                double l = x, r = -x;
                t->process (l, r);
                // The bands are checked on every eighth sample only.
                if (n % 8 != 7)
                    continue;
                for (int b = 0; b < EQTopologyBase::numBands; ++b)
                {
                    const double f0 = t->baseFrequency (b / 2);
                    const double f = t->band (b).frequency();
                    // The lower bound is max(0.5·f0, 10): a 40 Hz low gives 20 Hz. The upper bound
                    // is min(3·f0, 43200): an 18 kHz high gives 43200 Hz, not 54000.
                    ASSERT_GE (f, std::max (0.5 * f0, 10.0) * (1.0 - 1e-12)) << c.name << " band " << b;
                    ASSERT_LE (f, std::min (3.0 * f0, 0.45 * kRate) * (1.0 + 1e-12)) << c.name << " band " << b;
                    lowestRatio = std::min (lowestRatio, f / f0);
                    highestRatio = std::max (highestRatio, f / f0);
                }
            }
        }
        if (c.detunes)
        {
            // Detuning topologies must reach both ratio clamps exactly somewhere across the
            // settings.
            EXPECT_NEAR (lowestRatio, 0.5, 1e-12) << c.name << ": the lower clamp was never reached";
            EXPECT_NEAR (highestRatio, 3.0, 1e-12) << c.name << ": the upper clamp was never reached";
        }
        else
        {
            EXPECT_EQ (lowestRatio, 1.0) << c.name;
            EXPECT_EQ (highestRatio, 1.0) << c.name;
        }
    }
}

TEST (EQTopologyTest, PulteyCutsWithTheNarrowerCutShelf)
{
    const TopologyCase& pulteyCase = topologyCases()[0];
    for (bool sharp : { false, true })
    {
        auto t = makePrepared (pulteyCase);
        auto& pultey = static_cast<velmar::circuits::PulteyEQ&> (*t);
        pultey.setSharp (sharp);

        // On Pultey a low cut goes to the cut shelf, and the boost band stays at 0 dB.
        pultey.setLowGain (-6.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto& boost = pultey.band (EQTopologyBase::lowLeft + ch);
            const auto& cut = pultey.cutShelf (ch);
            EXPECT_EQ (boost.gain(), 0.0);
            EXPECT_EQ (cut.gain(), -6.0);
            EXPECT_EQ (cut.frequency(), 120.0);
            // The cut-shelf Q is 1.5 + 0.045·6 = 1.77 normally and 3 + 0.09·6 = 3.54 when sharp.
            // The boost band's Q is 0.9 or 2.2 at 0 dB.
            EXPECT_NEAR (cut.quality(), sharp ? 3.0 + 0.09 * 6.0 : 1.5 + 0.045 * 6.0, 1e-12);
            EXPECT_GT (cut.quality(), boost.quality()) << "sharp " << sharp;
        }
        // Well below the corner the cut is the full 6 dB.
        EXPECT_NEAR (magnitudeDb (pultey, 15.0), -6.0, 0.3) << "sharp " << sharp;

        // A boost moves back to the band and returns the shelf to 0 dB.
        pultey.setLowGain (6.0);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (pultey.band (EQTopologyBase::lowLeft + ch).gain(), 6.0);
            EXPECT_EQ (pultey.cutShelf (ch).gain(), 0.0);
        }
        // At 15 Hz, far below the 120 Hz corner, the shelf gives its full gain.
        EXPECT_NEAR (magnitudeDb (pultey, 15.0), 6.0, 0.3) << "sharp " << sharp;
    }
}

// Qs come from the column of the sharp state and grow 3 % per dB of the band's gain,
// except on the model without inductors.
TEST (EQTopologyTest, QFromTableGrowingWithGain)
{
    for (const auto& c : topologyCases())
        for (bool sharp : { false, true })
            for (double gain : { 0.0, 6.0, 12.0, -9.0 })
            {
                auto t = makePrepared (c);
                t->setSharp (sharp);
                // For example, Nevy sharp with a 12 dB mid expects a Q of 3.0·(1 + 0.36) = 4.08,
                // and Pultey normal at -9 dB expects 0.9·1.27 = 1.143 on the high pair.
                setGains (*t, std::abs (gain), gain, gain); // Pultey's low cuts live in the cut shelf
                for (int pair = 0; pair < EQTopologyBase::numPairs; ++pair)
                {
                    const auto p = static_cast<size_t> (pair);
                    const double base = sharp ? c.qSharp[p] : c.qNormal[p];
                    const double expected = c.qGrowsWithGain ? base * (1.0 + 0.03 * std::abs (gain)) : base;
                    EXPECT_NEAR (t->band (2 * pair).quality(), expected, 1e-12)
                        << c.name << " pair " << pair << " sharp " << sharp << " gain " << gain;
                    // The right band of each pair must carry the same Q as the left.
                    EXPECT_EQ (t->band (2 * pair + 1).quality(), t->band (2 * pair).quality());
                }
            }
}

// Not a check of exact values: a table for the reader of the test log, with the few
// properties every topology must show (bell centre near the set gain, the sign of each
// move, no runaway resonance at these settings).
TEST (EQTopologyTest, MagnitudeResponseTable)
{
    const double freqs[] = { 30.0, 120.0, 400.0, 1000.0, 4000.0, 8000.0, 12000.0, 20000.0 };
    const char* bandNames[] = { "low", "mid", "high" };
    // The centres are 30 Hz deep in the low shelf, 4 kHz on the bell and 20 kHz deep in the high
    // shelf. There the response must lie within 1 dB of the set gain.
    const double centre[] = { 30.0, 4000.0, 20000.0 }; // deep in each shelf, on the bell centre

    std::printf ("\nMagnitude (dB) at 96 kHz, low 120 Hz, mid 4 kHz, high 12 kHz, -20 dBFS sine\n");
    std::printf ("%-8s %-5s %5s |", "model", "band", "gain");
    for (double f : freqs)
        std::printf (" %7.0f", f);
    std::printf ("\n");

    for (const auto& c : topologyCases())
        for (int pair = 0; pair < 3; ++pair)
            for (double gain : { 6.0, -6.0 })
            {
                auto t = makePrepared (c);
                // Each row moves only one pair's gain.
                setGains (*t, pair == 0 ? gain : 0.0, pair == 1 ? gain : 0.0, pair == 2 ? gain : 0.0);
                std::printf ("%-8s %-5s %+5.1f |", c.name, bandNames[pair], gain);
                for (double f : freqs)
                {
                    // magnitudeDb resets the topology, so each point is measured from cleared
                    // state.
                    const double m = magnitudeDb (*t, f);
                    std::printf (" %+7.2f", m);
                    // With ±6 dB gains, any reading of 7.5 dB or more means a resonant peak or a
                    // wrong sign somewhere.
                    EXPECT_LT (std::abs (m), 7.5) << c.name << " " << bandNames[pair] << " at " << f;
                    if (f == centre[pair])
                    {
                        EXPECT_NEAR (m, gain, 1.0) << c.name << " " << bandNames[pair];
                    }
                }
                std::printf ("\n");
            }
}

} // namespace
