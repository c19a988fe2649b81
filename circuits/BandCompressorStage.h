// A compressor that works as a dynamic shelf. A filtered copy of the input (low-passed for
// the low band, high-passed for the high band) drives the selected compressor circuit; its
// reduction, with makeup and the parallel amount, sets the gain of a shelf at the
// crossover, which is the only filter the audio passes. The circuit's own output is unused.
#pragma once

#include "circuits/dsp/StageBlock.h"
#include "circuits/CompressorCircuit.h"
#include "circuits/PowerSupply.h"
#include "circuits/dsp/Biquad.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/OnePole.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace velmar
{

namespace bandcomp
{
    // What differs between the two bands.
    struct BandConstants
    {
        bool highBand;                         // high-pass side-chain and high shelf
        double xoverMin, xoverMax, xoverDefault;
        double attackDefault, releaseDefault, ratioDefault;
        double sidechainGain, sidechainGainManey;
        double attackScaleSoft, attackScaleHard; // attack handed to the circuits = clamp(scale * attack)
        double circuitSidechainMax;            // Hz, the circuits get min(0.5 xover, this)
        double loadPerReduction, loadIdle, loadPerSignal;
        std::uint32_t salt;
    };

    constexpr std::array<BandConstants, 2> kBands { {
        { false, 40.0, 250.0, 100.0, 30.0, 300.0, 3.0, 2.2387211385683394, 2.2387211385683394, 1.0, 1.0, 1000.0,
          0.015, 0.008, 0.006, 20913 },
        { true, 6000.0, 20000.0, 14000.0, 3.0, 150.0, 4.0, 3.548133892335755, 3.9810717055349722, 3.0, 0.15, 400.0,
          0.0125, 0.006, 0.004, 45552 },
    } };

    struct Constants
    {
        double thresholdMin, thresholdMax, thresholdDefault;
        double attackMin, attackMax;
        double circuitAttackMin, circuitAttackMax;
        double releaseMin, releaseMax;
        double ratioMin, ratioMax;
        double makeupLimit;
        double parallelDefault;
        double shelfLimit, shelfMinHz, shelfMaxFraction, shelfQ;
        double sidechainMinHz, sidechainMaxFraction, sidechainQ;
        double sidechainFraction;              // of the crossover, for the circuits' own high-pass
        double shelfUpdateDb, xoverUpdateHz;
        double paramTime, xoverTime, bandGainTime, averageTime; // s
        double sagDepth;
    };

    constexpr Constants kC {
        -18.0, 6.0, -6.0,
        0.1, 500.0,
        0.1, 1500.0,
        50.0, 8000.0,
        1.0, 20.0,
        12.0,
        0.5,
        24.0, 10.0, 0.45, 0.7071,
        5.0, 0.49, 0.7071067811865475,
        0.5,
        0.05, 1.0,
        0.03, 0.02, 0.01, 6.0,
        0.025,
    };
} // namespace bandcomp

class BandCompressorStage
{
public:
    enum class Band
    {
        low = 0,
        high = 1
    };

    explicit BandCompressorStage (Band whichBand) noexcept
        : band (whichBand), bc (bandcomp::kBands[static_cast<std::size_t> (whichBand)]),
          xover (bc.xoverDefault), attack (bc.attackDefault), release (bc.releaseDefault), ratio (bc.ratioDefault)
    {
        prepare (48000.0);
    }

    BandCompressorStage (const BandCompressorStage&) = delete;
    BandCompressorStage& operator= (const BandCompressorStage&) = delete;

    void setPowerSupply (PowerSupply* ps) noexcept { supply = ps; }

    void prepare (double rate) noexcept
    {
        fs = dsp::clampRate (rate);
        circuits.prepare (fs);
        crossfade.prepare (fs);
        kParam = dsp::onePoleFromTime (bandcomp::kC.paramTime, fs);
        kXover = dsp::onePoleFromTime (bandcomp::kC.xoverTime, fs);
        kBandGain = dsp::onePoleFromTime (bandcomp::kC.bandGainTime, fs);
        kAverage = dsp::onePoleFromTime (bandcomp::kC.averageTime, fs);

        // The circuits came back on their defaults: give them this stage's settings,
        // including the flags the pipeline only pushes when they change.
        circuits.setThreshold (threshold);
        circuits.setAttack (circuitAttack());
        circuits.setRelease (release);
        circuits.setRatio (ratio);
        circuits.setSoft (soft);
        circuits.setLinked (linked);
        circuits.setNoise (noise);
        reset();
    }

    void reset() noexcept
    {
        circuits.reset();
        makeupSmoothed = makeup;
        parallelSmoothed = parallel;
        gainReduction = gainReductionAverage = 0.0;
        bandGain = bandGainLeft = bandGainRight = 0.0;
        lastSet = lastSetLeft = lastSetRight = 0.0;
        shelfGain = { 0.0, 0.0 };
        crossfade.snap (enabled);
        xoverSmoothed = lastXover = xover;
        for (auto& f : sidechainFilter)
            f.reset();
        for (auto& f : shelf)
            f.reset();
        retune();
    }

    // Seeds the four circuits with this band's salt.
    void setSeed (std::uint64_t seed, double tolerance) noexcept { circuits.setSeed (seed, bc.salt, tolerance); }

    // Internal index 0 "SLL", 1 "Nevy", 2 "Amok", 3 "Maney". A change dips the stage.
    void setModel (int m) noexcept
    {
        const int clamped = std::clamp (m, 0, compressor::numModels - 1);
        if (clamped == model)
            return;
        model = clamped;
        crossfade.startHold();
    }

    void setThreshold (double db) noexcept
    {
        threshold = std::clamp (db, bandcomp::kC.thresholdMin, bandcomp::kC.thresholdMax);
        circuits.setThreshold (threshold);
    }

    // Target only; the filters follow a 20 ms glide inside process().
    void setXover (double hz) noexcept { xover = std::clamp (hz, bc.xoverMin, bc.xoverMax); }

    void setAttack (double ms) noexcept
    {
        attack = std::clamp (ms, bandcomp::kC.attackMin, bandcomp::kC.attackMax);
        circuits.setAttack (circuitAttack());
    }

    void setRelease (double ms) noexcept
    {
        release = std::clamp (ms, bandcomp::kC.releaseMin, bandcomp::kC.releaseMax);
        circuits.setRelease (release);
    }

    // The ratio is fixed per band; the pipeline never moves it.
    void setRatio (double r) noexcept
    {
        ratio = std::clamp (r, bandcomp::kC.ratioMin, bandcomp::kC.ratioMax);
        circuits.setRatio (ratio);
    }

    // dB and 0..1; the pipeline passes both already scaled by the parallel mix.
    void setMakeup (double db) noexcept { makeup = std::clamp (db, -bandcomp::kC.makeupLimit, bandcomp::kC.makeupLimit); }
    void setParallel (double amount) noexcept { parallel = std::clamp (amount, 0.0, 1.0); }

    // Soft changes the circuits' knee and, on the high band, the attack it hands them.
    void setSoft (bool on) noexcept
    {
        if (on == soft)
            return;
        soft = on;
        circuits.setSoft (soft);
        circuits.setAttack (circuitAttack());
        crossfade.startHold();
    }

    void setEnabled (bool on) noexcept { enabled = on; }
    void setAutoGain (bool on) noexcept { autoGain = on; }

    // Plain flags: on a change the pipeline stores the new value and calls startHold() itself.
    void setPostComp (bool on) noexcept { postComp = on; }

    void setLinked (bool on) noexcept
    {
        linked = on;
        circuits.setLinked (on);
    }

    void setNoise (bool on) noexcept
    {
        noise = on;
        circuits.setNoise (on);
    }

    // Holds the stage dry for at least 3 ms, then fades back over 20 ms.
    void startHold() noexcept { crossfade.startHold(); }

    void process (double& left, double& right) noexcept
    {
        const auto& c = bandcomp::kC;
        const double xL = left, xR = right;

        makeupSmoothed += (makeup - makeupSmoothed) * kParam;
        parallelSmoothed += (parallel - parallelSmoothed) * kParam;
        xoverSmoothed += (xover - xoverSmoothed) * kXover;
        if (std::abs (xoverSmoothed - lastXover) >= c.xoverUpdateHz)
        {
            lastXover = xoverSmoothed;
            retune();
        }

        const double mix = crossfade.advance (enabled);

        const double scGain = model == compressor::maney ? bc.sidechainGainManey : bc.sidechainGain;
        const double sL = sidechainFilter[0].process (xL) * scGain;
        const double sR = sidechainFilter[1].process (xR) * scGain;

        // Only the circuit's reduction is used here, never its processed samples.
        auto& circuit = circuits.get (model);
        circuit.supplyFactor = supplyFactor();
        const double reduction = circuits.measure (model, sL, sR);
        const double gL = circuit.getGainReductionLeft();
        const double gR = circuit.getGainReductionRight();

        gainReduction = reduction;
        gainReductionAverage += (std::abs (reduction) - gainReductionAverage) * kAverage;
        const double ag = autoGain ? gainReductionAverage : 0.0;

        if (linked)
        {
            bandGain += ((ag + makeupSmoothed - reduction) * parallelSmoothed - bandGain) * kBandGain;
            if (std::abs (bandGain - lastSet) > c.shelfUpdateDb)
            {
                lastSet = bandGain;
                setShelfGain (0, bandGain);
                setShelfGain (1, bandGain);
            }
            // Keep the per-channel followers on the same track for a later unlink.
            bandGainLeft = bandGainRight = bandGain;
            lastSetLeft = lastSetRight = lastSet;
        }
        else
        {
            bandGainLeft += ((ag + makeupSmoothed - gL) * parallelSmoothed - bandGainLeft) * kBandGain;
            bandGainRight += ((ag + makeupSmoothed - gR) * parallelSmoothed - bandGainRight) * kBandGain;
            if (std::abs (bandGainLeft - lastSetLeft) > c.shelfUpdateDb)
            {
                lastSetLeft = bandGainLeft;
                setShelfGain (0, bandGainLeft);
            }
            if (std::abs (bandGainRight - lastSetRight) > c.shelfUpdateDb)
            {
                lastSetRight = bandGainRight;
                setShelfGain (1, bandGainRight);
            }
            bandGain = std::max (bandGainLeft, bandGainRight);
            lastSet = std::max (lastSetLeft, lastSetRight);
        }

        const double yL = shelf[0].process (xL);
        const double yR = shelf[1].process (xR);
        left = dsp::BypassCrossfade::blend (xL, yL, mix);
        right = dsp::BypassCrossfade::blend (xR, yR, mix);

        if (supply != nullptr && mix > 0.0)
            supply->addLoad (((std::abs (gL) + std::abs (gR)) * bc.loadPerReduction + bc.loadIdle
                              + (std::abs (xL) + std::abs (xR)) * bc.loadPerSignal) * mix,
                             (xL + xR) * bc.loadPerSignal * mix);
    }

    // One or two channels; a mono buffer feeds both sides and keeps the left result.
    template <typename Sample>
    void processBlock (Sample* const* channels, int numChannels, int numSamples) noexcept
    {
        dsp::processStageBlock (*this, channels, numChannels, numSamples);
    }

    // Meter read-outs: the stage's reduction and the selected circuit's channels.
    double getGainReduction() const noexcept { return gainReduction; }
    double getGainReductionLeft() const noexcept { return circuits.get (model).getGainReductionLeft(); }
    double getGainReductionRight() const noexcept { return circuits.get (model).getGainReductionRight(); }
    double getGainReductionAverage() const noexcept { return gainReductionAverage; }

    double getBandGain() const noexcept { return bandGain; }
    double getBandGainLeft() const noexcept { return bandGainLeft; }
    double getBandGainRight() const noexcept { return bandGainRight; }
    // The gain the shelf of a channel runs at, in dB (limited to +-24).
    double getShelfGain (int channel) const noexcept { return shelfGain[channel != 0 ? 1 : 0]; }
    const dsp::BiquadCoefficients& getShelfCoefficients (int channel) const noexcept { return shelf[channel != 0 ? 1 : 0].k; }
    const dsp::BiquadCoefficients& getSidechainCoefficients (int channel) const noexcept
    {
        return sidechainFilter[channel != 0 ? 1 : 0].k;
    }

    Band getBand() const noexcept { return band; }
    int getModel() const noexcept { return model; }
    double getThreshold() const noexcept { return threshold; }
    double getXover() const noexcept { return xover; }
    double getXoverSmoothed() const noexcept { return xoverSmoothed; }
    double getAttack() const noexcept { return attack; }
    double getCircuitAttack() const noexcept { return circuitAttack(); }
    double getRelease() const noexcept { return release; }
    double getRatio() const noexcept { return ratio; }
    double getMakeup() const noexcept { return makeup; }
    double getParallel() const noexcept { return parallel; }
    double getMix() const noexcept { return crossfade.value(); }
    bool isSoft() const noexcept { return soft; }
    bool isEnabled() const noexcept { return enabled; }
    bool isPostComp() const noexcept { return postComp; }
    bool isLinked() const noexcept { return linked; }
    bool isNoiseOn() const noexcept { return noise; }
    bool isAutoGain() const noexcept { return autoGain; }
    const CompressorCircuit& circuit (int m) const noexcept { return circuits.get (m); }

private:
    // The high band's circuits time the attack by the soft switch.
    double circuitAttack() const noexcept
    {
        return std::clamp (attack * (soft ? bc.attackScaleSoft : bc.attackScaleHard),
                           bandcomp::kC.circuitAttackMin, bandcomp::kC.circuitAttackMax);
    }

    // 1 - 0.025 tanh(25 (rail / nominal - 1)): a sagging rail compresses a little harder.
    double supplyFactor() const noexcept
    {
        if (supply == nullptr || supply->vPosNominal <= 0.0)
            return 1.0;
        return supply->sagFactor (bandcomp::kC.sagDepth);
    }

    // Side-chain filters, shelves and the circuits' own high-pass follow the crossover.
    void retune() noexcept
    {
        const auto& c = bandcomp::kC;
        const double scHz = std::clamp (lastXover, c.sidechainMinHz, c.sidechainMaxFraction * fs);
        const auto sc = bc.highBand ? dsp::highPass (scHz, c.sidechainQ, fs) : dsp::lowPass (scHz, c.sidechainQ, fs);
        for (auto& f : sidechainFilter)
            f.k = sc;
        for (int ch = 0; ch < 2; ++ch)
            setShelfGain (ch, shelfGain[static_cast<std::size_t> (ch)]);
        circuits.setSidechainFrequency (std::min (c.sidechainFraction * lastXover, bc.circuitSidechainMax));
    }

    void setShelfGain (int ch, double db) noexcept
    {
        const auto& c = bandcomp::kC;
        const double g = std::clamp (db, -c.shelfLimit, c.shelfLimit);
        const double hz = std::clamp (lastXover, c.shelfMinHz, c.shelfMaxFraction * fs);
        if (hz != shelfShapeHz || fs != shelfShapeRate) // the gain moves far more often than the crossover
        {
            shelfShapeHz = hz;
            shelfShapeRate = fs;
            shelfShape = dsp::biquadShape (hz, c.shelfQ, fs);
        }
        const auto i = static_cast<std::size_t> (ch);
        shelfGain[i] = g;
        shelf[i].k = bc.highBand ? dsp::highShelf (shelfShape, g) : dsp::lowShelf (shelfShape, g);
    }

    const Band band;
    const bandcomp::BandConstants& bc;
    PowerSupply* supply = nullptr;
    double fs = 48000.0;

    CompressorCircuitSet circuits;
    std::array<dsp::BiquadDF1, 2> sidechainFilter;
    std::array<dsp::BiquadDF1, 2> shelf;
    std::array<double, 2> shelfGain {};
    dsp::BiquadShape shelfShape;
    double shelfShapeHz = -1.0, shelfShapeRate = 0.0;

    int model = compressor::sll;
    double threshold = bandcomp::kC.thresholdDefault;
    double xover, attack, release, ratio;
    bool soft = true;
    double makeup = 0.0;
    double parallel = bandcomp::kC.parallelDefault;
    bool postComp = false, enabled = true, noise = true, linked = true, autoGain = false;

    double makeupSmoothed = 0.0, parallelSmoothed = bandcomp::kC.parallelDefault;
    double xoverSmoothed = 0.0, lastXover = 0.0;
    double gainReduction = 0.0, gainReductionAverage = 0.0;
    double bandGain = 0.0, bandGainLeft = 0.0, bandGainRight = 0.0;
    double lastSet = 0.0, lastSetLeft = 0.0, lastSetRight = 0.0;

    double kParam = 0.0, kXover = 0.0, kBandGain = 0.0, kAverage = 0.0;
    dsp::BypassCrossfade crossfade;
};

} // namespace velmar
