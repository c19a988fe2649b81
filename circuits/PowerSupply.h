// The unit's shared mains supply. Every stage reports its current draw once per sample
// and reads the rails back for its sag; the processor steps the supply after the last
// report, so the stages always see the previous sample's rails. The rails drop with the
// smoothed load (partly taken back by a slow regulator), ripple at twice the mains
// frequency from a reservoir that recharges near the peaks of the rectified mains, and
// split per channel when one side draws more.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

namespace velmar
{

class PowerSupply
{
public:
    struct CircuitData
    {
        double vPosNominal;         // V
        double vNegNominal;         // V (0 on a single rail)
        double sourceR;             // volts of drop per unit load
        double attackTime;          // s, load follower rising
        double releaseTime;         // s, load follower falling
        double rippleDepth;
        double humScale;            // phasor Hz = mains Hz * humScale / 100
        bool singleRail;
        double conductionThreshold; // rectifier conducts while |phasor| exceeds it
        double rippleGain;
        double feedThrough;
        double posGainCoupling;
        double negGainCoupling;
        double regulationTime;      // s, 0 = no regulator
        double regulation;          // fraction of the slow drop taken back
    };

    // Indexed like "input-circuit-selector": SLL, Nevy, Amok.
    static constexpr std::array<CircuitData, 3> kCircuits { {
        { 18.5, -18.5, 0.092, 0.005, 0.0055, 0.0003, 100.0, false, 0.75, 10.0, 0.015, 0.0001, 0.0001, 0.001, 0.2 },
        { 24.0, 0.0, 0.238, 0.008, 0.022, 0.006, 100.0, true, 0.85, 10.0, 0.3, 0.006, 0.0, 0.005, 0.2 },
        { 17.5, -17.5, 0.363, 0.006, 0.0105, 0.002, 100.0, false, 0.9, 10.0, 0.1, 0.03, 0.03, 0.01, 0.4 },
    } };

    static constexpr int kNumCircuits = static_cast<int> (kCircuits.size());
    static constexpr double kDischargePerSecond = 96.0;
    static constexpr double kChargePerSecond = 2880.0;
    static constexpr double kReservoirAverageTime = 0.2; // s: k = 1 - exp(-5 / fs)
    static constexpr double kImbalance = 0.1;            // share of sourceR that splits the channels

    // Rails and outputs. Public so the stages can read them every sample; only the
    // supply writes them.
    double vPosNominal = kCircuits[0].vPosNominal;
    double vNegNominal = kCircuits[0].vNegNominal;
    double vPos = vPosNominal, vPosL = vPosNominal, vPosR = vPosNominal;
    double vNeg = vNegNominal, vNegL = vNegNominal, vNegR = vNegNominal;
    double feedOut = 0.0;    // signed load of the last step times feedThrough
    double loadSmooth = 0.0; // smoothed total load, read by the crosstalk stage

    PowerSupply() noexcept
    {
        setCircuit (0);
        prepare (48000.0);
        reset();
    }

    // Loads the row and puts the rails at its nominal voltages.
    void setCircuit (int index) noexcept
    {
        const int c = std::clamp (index, 0, kNumCircuits - 1);
        if (circuitLoaded && c == circuitIndex)
            return;

        circuitLoaded = true;
        circuitIndex = c;
        data = kCircuits[static_cast<std::size_t> (c)];
        vPosNominal = data.vPosNominal;
        vNegNominal = data.vNegNominal;
        updateCoefficients();
        vPos = vPosL = vPosR = vPosNominal;
        vNeg = vNegL = vNegR = vNegNominal;
    }

    void setMains60 (bool shouldUse60Hz) noexcept
    {
        if (shouldUse60Hz == mains60)
            return;
        mains60 = shouldUse60Hz;
        updatePhaseStep();
    }

    // The hum phase is part of what makes one unit differ from the next.
    void setSeed (std::uint64_t seed) noexcept
    {
        unitSeed = seed;
        restartHum();
    }

    void prepare (double sampleRate) noexcept
    {
        fs = dsp::clampRate (sampleRate);
        updateCoefficients();
    }

    void reset() noexcept
    {
        vPos = vPosL = vPosR = vPosNominal;
        vNeg = vNegL = vNegR = vNegNominal;
        loadTotal = loadL = loadR = signedLoad = 0.0;
        loadSmooth = loadSmoothL = loadSmoothR = 0.0;
        regLP = 0.0;
        res = resLP = 0.0;
        feedOut = 0.0;
        restartHum();
    }

    // Current draw split evenly between the channels.
    void addLoad (double load, double signedPart) noexcept
    {
        loadTotal += load;
        loadL += 0.5 * load;
        loadR += 0.5 * load;
        signedLoad += signedPart;
    }

    void addSymmetricLoad (double load) noexcept
    {
        loadTotal += load;
        loadL += 0.5 * load;
        loadR += 0.5 * load;
    }

    void addLoadPerChannel (double loadLeft, double loadRight, double signedLeft, double signedRight) noexcept
    {
        loadL += loadLeft;
        loadR += loadRight;
        loadTotal += loadLeft + loadRight;
        signedLoad += signedLeft + signedRight;
    }

    // Once per sample, after every stage has reported.
    void step() noexcept
    {
        follow (loadSmooth, loadTotal);
        follow (loadSmoothL, loadL);
        follow (loadSmoothR, loadR);
        const double signedNow = signedLoad;
        loadTotal = loadL = loadR = signedLoad = 0.0;

        // Reservoir: drains with the load, tops up in pulses near the mains peaks.
        // Held at or above 0 so an absurd load cannot make it oscillate and blow up.
        const double keep = std::max (1.0 - (3.0 * std::abs (loadSmooth) + 1.0) * discharge, 0.0);
        res = keep * res + std::max (std::abs (sinP) - data.conductionThreshold, 0.0) * charge;
        resLP += (res - resLP) * kRes;
        const double ripple = data.rippleGain * data.rippleDepth * (res - resLP);

        const double d = std::abs (loadSmooth) * data.sourceR;
        regLP += (d - regLP) * kReg;
        const double drop = d - regLP * data.regulation;

        const double im = (loadSmoothL - loadSmoothR) * data.sourceR * kImbalance;

        vPos = vPosNominal - drop + ripple;
        vPosL = vPos - im;
        vPosR = vPos + im;

        if (data.singleRail)
        {
            vNeg = vNegL = vNegR = 0.0;
        }
        else
        {
            vNeg = vNegNominal + drop - ripple;
            vNegL = vNeg + im;
            vNegR = vNeg - im;
        }

        feedOut = signedNow * data.feedThrough;

        advanceHum();
    }

    // The stages' sag factor 1 - depth * tanh(25 (vPos / vPosNominal - 1)) (dsp::sagFactor).
    // Six stages ask for it every sample with the same rail, so the tanh is remembered for
    // the rail it was taken at.
    double sagFactor (double depth) const noexcept
    {
        if (vPos != sagRail || vPosNominal != sagNominal)
        {
            sagRail = vPos;
            sagNominal = vPosNominal;
            sagShape = dsp::sagTanh (vPos, vPosNominal);
        }
        return 1.0 - depth * sagShape;
    }

    // Gain the rails' deviation imposes on the output; a single rail has no negative term.
    double outputGain() const noexcept
    {
        const double dPos = vPosNominal != 0.0 ? (vPos - vPosNominal) / vPosNominal : 0.0;
        const double dNeg = (data.singleRail || vNegNominal == 0.0) ? 0.0 : (vNeg - vNegNominal) / vNegNominal;
        return 1.0 + data.posGainCoupling * dPos + data.negGainCoupling * dNeg;
    }

    int circuit() const noexcept { return circuitIndex; }
    const CircuitData& circuitData() const noexcept { return data; }
    bool isMains60() const noexcept { return mains60; }
    std::uint64_t seed() const noexcept { return unitSeed; }
    double sampleRate() const noexcept { return fs; }
    double humPhase() const noexcept { return phase; }
    double loadSmoothLeft() const noexcept { return loadSmoothL; }
    double loadSmoothRight() const noexcept { return loadSmoothR; }

    // u in [0, 1) from the seed: the SplitMix64 finaliser on seed ^ increment, no further step.
    static double seedPhase (std::uint64_t seed) noexcept
    {
        return dsp::kTwoPi * dsp::unitFraction (dsp::splitMixFinalise (seed ^ dsp::kSplitMixIncrement));
    }

private:
    void follow (double& smooth, double target) const noexcept
    {
        smooth += (target - smooth) * (std::abs (target) > smooth ? kAttack : kRelease);
    }

    void updateCoefficients() noexcept
    {
        kAttack = dsp::onePoleFromTime (data.attackTime, fs);
        kRelease = dsp::onePoleFromTime (data.releaseTime, fs);
        kReg = data.regulationTime > 0.0 ? dsp::onePoleFromTime (data.regulationTime, fs) : 0.0;
        kRes = dsp::onePoleFromTime (kReservoirAverageTime, fs);
        discharge = kDischargePerSecond / fs;
        charge = kChargePerSecond / fs;
        updatePhaseStep();
    }

    void updatePhaseStep() noexcept
    {
        const double mainsHz = mains60 ? 60.0 : 50.0;
        phaseStep = dsp::kTwoPi * mainsHz * data.humScale / 100.0 / fs;
        cosStep = std::cos (phaseStep);
        sinStep = std::sin (phaseStep);
    }

    void restartHum() noexcept
    {
        phase = seedPhase (unitSeed);
        sinP = std::sin (phase);
        cosP = std::cos (phase);
    }

    void advanceHum() noexcept
    {
        const double s = sinP * cosStep + cosP * sinStep;
        const double c = cosP * cosStep - sinP * sinStep;
        sinP = s;
        cosP = c;

        phase += phaseStep;
        if (phase >= dsp::kTwoPi)
        {
            phase -= dsp::kTwoPi;
            // Once a turn, pull the phasor back onto the unit circle.
            const double g = 1.5 - 0.5 * (sinP * sinP + cosP * cosP);
            sinP *= g;
            cosP *= g;
        }
    }

    CircuitData data = kCircuits[0];
    int circuitIndex = 0;
    bool circuitLoaded = false;
    bool mains60 = false;
    std::uint64_t unitSeed = 0;
    double fs = 48000.0;

    double kAttack = 1.0, kRelease = 1.0, kReg = 0.0, kRes = 1.0;
    double discharge = 0.0, charge = 0.0;

    double loadTotal = 0.0, loadL = 0.0, loadR = 0.0, signedLoad = 0.0;
    double loadSmoothL = 0.0, loadSmoothR = 0.0;
    double regLP = 0.0;
    double res = 0.0, resLP = 0.0;

    double phase = 0.0, phaseStep = 0.0;
    double sinP = 0.0, cosP = 1.0;
    double cosStep = 1.0, sinStep = 0.0;

    mutable double sagRail = std::numeric_limits<double>::quiet_NaN(), sagNominal = 0.0, sagShape = 0.0;
};

} // namespace velmar
