// Shared body of the four EQ circuit models: a stereo low shelf, mid bell and high shelf
// in series. Models with inductors put a magnetic core behind every band; the core's
// effective inductance, driven by the signal and the band gain, pulls the band's
// frequency while it works (f ~ 1 / sqrt(L)).
//
// The subclasses only answer the table slots (Qs, saturation, inductances, core type,
// drive); the per-sample path stays non-virtual inside process(), and the owner calls
// process() on the concrete object, so no sample pays for a virtual dispatch.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "circuits/dsp/Double2.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/eqcore/InductorCore.h"
#include "circuits/eqcore/SvfBand.h"

namespace velmar::circuits::eqcore
{

class EQTopologyBase
{
public:
    // Order of bands, cores and smoothed inductances: pair p holds bands 2p (left), 2p + 1 (right).
    enum BandIndex
    {
        lowLeft = 0,
        lowRight,
        midLeft,
        midRight,
        highLeft,
        highRight,
        numBands
    };

    enum Pair
    {
        lowPair = 0,
        midPair,
        highPair,
        numPairs
    };

    EQTopologyBase() noexcept
        : bands { { SvfBand (SvfBand::lowShelf), SvfBand (SvfBand::lowShelf),
                    SvfBand (SvfBand::bell), SvfBand (SvfBand::bell),
                    SvfBand (SvfBand::highShelf), SvfBand (SvfBand::highShelf) } }
    {
    }

    EQTopologyBase (const EQTopologyBase&) = delete;
    EQTopologyBase& operator= (const EQTopologyBase&) = delete;

    // The virtual slots, in table order.
    virtual ~EQTopologyBase() = default;
    virtual const char* id() const noexcept = 0;

    virtual void setLowFreq (double hz) noexcept { setPairFreq (lowPair, hz); }

    virtual void setLowGain (double db) noexcept
    {
        const double g = clampGain (db, pairGain[lowPair]);
        pairGain[lowPair] = g;
        bandGain[lowPair] = g;
        updatePair (lowPair);
    }

    virtual void setSharp (bool shouldBeSharp) noexcept
    {
        sharp = shouldBeSharp;
        for (int p = 0; p < numPairs; ++p)
            updatePair (p);
    }

    virtual void process (double& left, double& right) noexcept
    {
        if (! inductorModelled)
        {
            for (int p = 0; p < numPairs; ++p)
            {
                left = bands[static_cast<size_t> (2 * p)].process (left);
                right = bands[static_cast<size_t> (2 * p + 1)].process (right);
            }
            return;
        }

        // The cores only retune the bands every few samples, so this sample's audio runs
        // first and the cores follow on what each band was fed.
        BandInputs in;
        left = runBand (lowLeft, left, in.left[lowPair]);
        left = runBand (midLeft, left, in.left[midPair]);
        left = runBand (highLeft, left, in.left[highPair]);
        right = runBand (lowRight, right, in.right[lowPair]);
        right = runBand (midRight, right, in.right[midPair]);
        right = runBand (highRight, right, in.right[highPair]);
        driveCores (in);
        advanceRetune();
    }

    // Q normal / Q sharp for low, mid and high: { lowN, lowS, midN, midS, highN, highS }.
    virtual std::array<double, 6> qTable() const noexcept = 0;

    // Only the first value is used: it scales the inductor drive and, when non-zero,
    // makes the Qs grow with gain.
    virtual std::array<double, 3> saturationProfile() const noexcept { return { 0.0, 0.0, 0.0 }; }

protected:
    virtual void prepareExtra (double /*rate*/) noexcept {}
    virtual void resetExtra() noexcept {}

public:
    virtual bool hasInductors() const noexcept { return false; }
    virtual int coreType() const noexcept { return 0; }
    virtual std::array<double, 3> inductances() const noexcept { return { 0.1, 0.047, 0.022 }; }
    virtual double driveScale() const noexcept { return 1.0; }

    // Non-virtual settings.
    void setMidFreq (double hz) noexcept { setPairFreq (midPair, hz); }
    void setHighFreq (double hz) noexcept { setPairFreq (highPair, hz); }

    void setMidGain (double db) noexcept { setPairGain (midPair, db); }
    void setHighGain (double db) noexcept { setPairGain (highPair, db); }

    // Supply sag factor, set by the owner before each sample.
    void setSag (double factor) noexcept { sag = factor; }

    void prepare (double sampleRate) noexcept
    {
        fs = dsp::clampRate (sampleRate);
        sat0 = saturationProfile()[0];
        inductorModelled = hasInductors();

        for (auto& band : bands)
            band.prepare (fs); // reset() below puts every band back on its base frequency
        for (int p = 0; p < numPairs; ++p)
            updatePair (p);

        // 0.5 ms: the inductance follows the core closely but without sample jitter.
        kL = dsp::onePoleFromTime (0.5e-3, fs);

        // Configured either way so the read-outs stay meaningful; only inductor models run them.
        inductance = inductances();
        scaleOfDrive = driveScale();
        const int type = coreType();
        for (int b = 0; b < numBands; ++b)
            cores[static_cast<size_t> (b)].configure (type, inductance[static_cast<size_t> (b / 2)]);
        for (int p = 0; p < numPairs; ++p)
            updateDrive (p);

        prepareExtra (fs);
        reset();
    }

    void reset() noexcept
    {
        for (auto& band : bands)
            band.reset();

        for (int b = 0; b < numBands; ++b)
        {
            const auto i = static_cast<size_t> (b);
            cores[i].reset();
            lSmooth[i] = cores[i].nominalInductance();
            sendFreq (b, baseFreq[i / 2]);
        }

        retuneCount = 0;
        resetExtra();
    }

    // Read-outs for the owner and for tests.
    const SvfBand& band (int index) const noexcept { return bands[static_cast<size_t> (std::clamp (index, 0, numBands - 1))]; }
    double baseFrequency (int pair) const noexcept { return baseFreq[static_cast<size_t> (std::clamp (pair, 0, numPairs - 1))]; }
    double smoothedInductance (int index) const noexcept { return lSmooth[static_cast<size_t> (std::clamp (index, 0, numBands - 1))]; }
    double nominalInductance (int index) const noexcept { return cores[static_cast<size_t> (std::clamp (index, 0, numBands - 1))].nominalInductance(); }
    bool isSharp() const noexcept { return sharp; }
    bool isInductorModelled() const noexcept { return inductorModelled; }
    double sampleRate() const noexcept { return fs; }

protected:
    static constexpr int retuneEvery = 8;

    static double clampGain (double db, double fallback) noexcept
    {
        return std::isfinite (db) ? std::clamp (db, -24.0, 24.0) : fallback;
    }

    // The Q of a pair: the table's column for the sharp state, widened by 3 % per dB of
    // gain on models that saturate, so bigger moves get narrower bands.
    double pairQ (int pair) const noexcept
    {
        const auto table = qTable();
        double q = table[static_cast<size_t> (2 * pair + (sharp ? 1 : 0))];
        if (sat0 > 1e-6)
            q *= 1.0 + 0.03 * std::abs (pairGain[static_cast<size_t> (pair)]);
        return std::clamp (q, 0.1, 10.0);
    }

    void updatePair (int pair) noexcept
    {
        const double q = pairQ (pair);
        const double g = bandGain[static_cast<size_t> (pair)];
        bands[static_cast<size_t> (2 * pair)].setGainAndQ (g, q);
        bands[static_cast<size_t> (2 * pair + 1)].setGainAndQ (g, q);
        updateDrive (pair);
    }

    void setPairGain (int pair, double db) noexcept
    {
        const auto p = static_cast<size_t> (pair);
        pairGain[p] = clampGain (db, pairGain[p]);
        bandGain[p] = pairGain[p];
        updatePair (pair);
    }

    void setPairFreq (int pair, double hz) noexcept
    {
        if (! std::isfinite (hz))
            return;
        const auto p = static_cast<size_t> (pair);
        baseFreq[p] = std::max (hz, 10.0);
        sendFreq (2 * pair, baseFreq[p]);
        sendFreq (2 * pair + 1, baseFreq[p]);
        updateDrive (pair);
    }

    void sendFreq (int index, double hz) noexcept
    {
        const auto i = static_cast<size_t> (index);
        bands[i].setFreq (hz);
        appliedFreq[i] = hz;
    }

    // The part of the inductor drive that only changes with the settings:
    // a smooth step in |G| up to 1 dB, less drive for higher bands, scaled by |G| / 12.
    void updateDrive (int pair) noexcept
    {
        const auto p = static_cast<size_t> (pair);
        const double g = std::abs (pairGain[p]);
        const double d = std::min (g, 1.0);
        driveCoef[p] = (3.0 - 2.0 * d) * d * d * scaleOfDrive * 100.0 / (std::max (baseFreq[p], 20.0) + 100.0) * g / 12.0;
    }

    double driveSaturation() const noexcept { return sat0 * sag * 0.16 + 0.02; }

    // What each band was fed this sample, per pair: it drives that band's cores.
    struct BandInputs
    {
        std::array<double, numPairs> left {}, right {};
    };

    double runBand (int index, double x, double& input) noexcept
    {
        input = x;
        return bands[static_cast<size_t> (index)].process (x);
    }

    // Each band's two cores, left and right side by side, then their smoothed inductances.
    void driveCores (const BandInputs& in) noexcept
    {
        const double saturation = driveSaturation();
        for (int p = 0; p < numPairs; ++p)
        {
            const auto i = static_cast<size_t> (2 * p);
            const auto pp = static_cast<size_t> (p);
            const dsp::Double2 drive = dsp::Double2 (driveCoef[pp] * saturation) * dsp::Double2 (in.left[pp], in.right[pp]);
            const dsp::Double2 lEff = InductorCore::processPair (cores[i], cores[i + 1], drive);
            dsp::Double2 smooth (lSmooth[i], lSmooth[i + 1]);
            smooth += (lEff - smooth) * dsp::Double2 (kL);
            lSmooth[i] = smooth.first();
            lSmooth[i + 1] = smooth.second();
        }
    }

    // Counts the sample; every 8th one retunes the six bands. True when it retuned.
    bool advanceRetune() noexcept
    {
        if (++retuneCount < retuneEvery)
            return false;
        retuneCount = 0;

        for (int b = 0; b < numBands; ++b)
        {
            const auto i = static_cast<size_t> (b);
            const double f0 = baseFreq[i / 2];
            const double ratio = std::sqrt (cores[i].nominalInductance() / std::max (lSmooth[i], 1e-9));
            const double f = std::clamp (ratio * f0, 0.5 * f0, 3.0 * f0);
            if (std::abs (f - appliedFreq[i]) / std::max (appliedFreq[i], 1.0) >= 1e-4)
            {
                bands[i].setFreq (f);
                appliedFreq[i] = f;
            }
        }
        return true;
    }

    double fs = 48000.0;
    bool sharp = false;
    std::array<SvfBand, numBands> bands;
    std::array<double, numPairs> baseFreq { { 120.0, 1000.0, 12000.0 } };
    std::array<double, numPairs> pairGain { { 0.0, 0.0, 0.0 } }; // as set: drives the core and the Q
    std::array<double, numPairs> bandGain { { 0.0, 0.0, 0.0 } }; // as carried by the band filters
    std::array<double, numBands> appliedFreq { { 120.0, 120.0, 1000.0, 1000.0, 12000.0, 12000.0 } };
    bool inductorModelled = false;
    std::array<InductorCore, numBands> cores {};
    std::array<double, numPairs> inductance { { 0.1, 0.047, 0.022 } };
    std::array<double, numBands> lSmooth { { 0.1, 0.1, 0.047, 0.047, 0.022, 0.022 } };
    std::array<double, numPairs> driveCoef { { 0.0, 0.0, 0.0 } };
    double scaleOfDrive = 1.0;
    double sat0 = 0.0;
    double sag = 1.0;
    double kL = 1.0;
    int retuneCount = 0;
};

} // namespace velmar::circuits::eqcore
