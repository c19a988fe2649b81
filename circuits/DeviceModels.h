// The two active devices the input circuit and the soft clipper are built from: a
// common-emitter transistor stage with emitter degeneration (Shockley law solved per
// sample by Newton, current gain that sags at low and high currents) and a triode with
// a plate load (Koren's plate-current law around a fixed operating point, grid current
// that charges the coupling capacitor). Both are per channel, AC-coupled at 20 Hz, and
// take this unit's component spread from the seed.
#pragma once

#include "circuits/dsp/FastMath.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmar
{

namespace devicemodels
{
    struct TransistorParams
    {
        double Is;          // saturation current, A
        double Vt;          // thermal voltage, V
        double beta0;       // current gain at the nominal current
        double Ic0;         // nominal collector current, mA
        double Vcc;         // supply, V
        double Rc, Re;      // collector and emitter resistors, ohm
        double Vbe0;        // quiescent base-emitter voltage, V
        double inputScale;  // base volts per unit input
        double outputScale; // swing / (Rc * outputScale)
        double Vsat;        // lowest collector voltage, V
        double spreadBeta0, spreadVbe0, spreadIs; // variation depths (Vbe0 in mV)
    };

    constexpr std::array<TransistorParams, 1> kTransistorTypes { {
        { 1e-14, 0.02585, 500.0, 2.0, 24.0, 4700.0, 1000.0, 0.673, 0.25, 0.000125, 0.2, 0.005, 0.04, 0.003 },
    } };

    struct TriodeParams
    {
        double mu, Ex, Kg1, Kp, Kvb; // Koren's plate-current law
        double Bplus;                // plate supply, V
        double Rp;                   // plate load, ohm
        double Vbias;                // grid bias, V
        double inputScale;           // grid volts per unit input
        double outputScale;          // swing / (Rp * outputScale)
        double spreadMu, spreadKg1, spreadKp, spreadVbias, spreadEx; // variation depths (Vbias in mV)
    };

    // Type 0 drives the input circuit, type 1 the soft clipper's side-chain.
    constexpr std::array<TriodeParams, 2> kTriodeTypes { {
        { 35.0, 1.4, 780.0, 320.0, 50.0, 250.0, 27000.0, -2.0, 2.5, 0.08, 0.1, 0.15, 0.08, 100.0, 0.02 },
        { 70.0, 1.4, 1060.0, 600.0, 300.0, 250.0, 100000.0, -1.5, 1.5, 0.005, 0.1, 0.15, 0.08, 100.0, 0.02 },
    } };

    constexpr std::uint64_t kTransistorZeroState = 0x8C8C8C8C8C8C8C8Cull;
    constexpr std::uint64_t kTriodeZeroState = 0x5A5A5A5A5A5A5A5Aull;

    constexpr double kDcBlockHz = 20.0;
    constexpr double kMilli = 0.001;

    // Gain spread the triode's variation may cause: +-0.2 dB.
    constexpr double kTriodeGainMin = 0.97724, kTriodeGainMax = 1.02329;

    // The stage stream: seed ^ salt * K1 ^ index * K2, never zero.
    inline std::uint64_t variationState (std::uint64_t seed, std::uint64_t salt, std::uint64_t index,
                                         std::uint64_t zeroFallback) noexcept
    {
        const std::uint64_t s = dsp::SplitMix64::forStage (seed, salt, index).currentState();
        return s != 0 ? s : zeroFallback;
    }
} // namespace devicemodels

// Math is dsp::FastMath in the plug-in; dsp::StdMath gives the reference.
template <typename Math>
class BasicTransistorStage
{
public:
    BasicTransistorStage() noexcept
    {
        setType (0);
        prepare (48000.0);
    }

    // Loads the type's nominal components (type 0 is the only one).
    void setType (int newType) noexcept
    {
        type = std::clamp (newType, 0, static_cast<int> (devicemodels::kTransistorTypes.size()) - 1);
        p = devicemodels::kTransistorTypes[static_cast<std::size_t> (type)];
        updateDerived();
    }

    void setVariation (std::uint64_t seed, std::uint64_t salt, std::uint64_t index, double tolerance) noexcept
    {
        const std::uint64_t s = devicemodels::variationState (seed, salt, index, devicemodels::kTransistorZeroState);
        p = devicemodels::kTransistorTypes[static_cast<std::size_t> (type)];

        dsp::SplitMix64 draw (s);
        const double u1 = draw.nextBipolar();
        const double u2 = draw.nextBipolar();
        const double u3 = draw.nextBipolar();
        p.beta0 *= 1.0 + u1 * tolerance * p.spreadBeta0;
        p.Vbe0 += devicemodels::kMilli * u2 * tolerance * p.spreadVbe0;
        p.Is *= 1.0 + u3 * tolerance * p.spreadIs;
        p.beta0 = std::max (p.beta0, 10.0);
        p.Is = std::max (p.Is, 1e-20);
        updateDerived();
        streamState = draw.currentState();
    }

    void prepare (double rate) noexcept
    {
        fs = dsp::clampRate (rate);
        dcPole = std::exp (-dsp::kTwoPi * devicemodels::kDcBlockHz / fs);
    }

    void reset() noexcept
    {
        prevSwing = 0.0;
        out = 0.0;
    }

    void setDrive (double x) noexcept { drive = std::clamp (x, 0.0, 2.0); }
    void setBiasShift (double volts) noexcept { biasShift = std::clamp (volts, -0.04, 0.04); }

    double process (double x) noexcept
    {
        const double xb = drive * p.inputScale * x;
        const double ib = p.Ic0 * devicemodels::kMilli;
        const double vb0 = biasShift + p.Vbe0;
        const double target = ib * p.Re + vb0 + xb; // v + Ic(v) Re at the solution

        // Newton on the base loop, started from the small-signal estimate.
        double v = xb / (ib / p.Vt * p.Re + 1.0) + vb0;
        double ic = collectorCurrent (v);
        const double stepLimit = 4.0 * p.Vt;
        int applied = 0;
        while (applied < 8)
        {
            double step = (ic * p.Re + v - target) / (ic * p.Re / p.Vt + 1.0);
            step = std::clamp (step, -stepLimit, stepLimit);
            if (std::abs (step) < 1e-6)
                break;
            v -= step;
            ++applied;
            ic = collectorCurrent (v);
        }
        stepsTaken = applied;

        const double vc = std::clamp (p.Vcc - ic * p.Rc, p.Vsat, p.Vcc);
        const double swing = (vq - vc) / (p.Rc * p.outputScale);

        out = dcPole * out + (swing - prevSwing);
        prevSwing = swing;
        return std::clamp (out, -2.0, 2.0);
    }

    // Collector current at base-emitter voltage v, with the current-dependent gain.
    double collectorCurrent (double v) const noexcept
    {
        if (v <= 0.0)
            return 0.0;
        const double ie = (Math::exp (std::min (v / p.Vt, 40.0)) - 1.0) * p.Is;
        const double l = Math::log10 (std::max (ie * 1000.0, 1e-6));
        const double beta = l > logI0
                                ? p.beta0 + (300.0 - p.beta0) * std::clamp ((l - logI0) * highSpan, 0.0, 1.0)
                                : 200.0 + (p.beta0 - 200.0) * std::clamp ((l + 2.0) * lowSpan, 0.0, 1.0);
        return ie * beta / p.beta0;
    }

    const devicemodels::TransistorParams& parameters() const noexcept { return p; }
    double quiescentVoltage() const noexcept { return vq; }
    // Newton steps applied in the last process call (0..8).
    int lastNewtonSteps() const noexcept { return stepsTaken; }
    std::uint64_t variationStreamState() const noexcept { return streamState; }
    double getDrive() const noexcept { return drive; }
    double getBiasShift() const noexcept { return biasShift; }

private:
    void updateDerived() noexcept
    {
        vq = std::clamp (p.Vcc - p.Ic0 * devicemodels::kMilli * p.Rc, p.Vsat, p.Vcc);
        logI0 = std::log10 (p.Ic0);
        lowSpan = logI0 + 2.0 > 1e-12 ? 1.0 / (logI0 + 2.0) : 1.0;  // gain falls to 200 at 10 uA
        highSpan = 2.0 - logI0 > 1e-12 ? 1.0 / (2.0 - logI0) : 1.0; // and rises to 300 at 100 mA
    }

    devicemodels::TransistorParams p = devicemodels::kTransistorTypes[0];
    int type = 0;
    double vq = 0.0, logI0 = 0.0, lowSpan = 1.0, highSpan = 1.0;
    std::uint64_t streamState = 0;

    double fs = 48000.0, dcPole = 0.0;
    double drive = 1.0, biasShift = 0.0;
    double prevSwing = 0.0, out = 0.0;
    int stepsTaken = 0;
};

template <typename Math>
class BasicTriodeStage
{
public:
    BasicTriodeStage() noexcept
    {
        setType (0);
        prepare (48000.0, 1);
    }

    void setType (int newType) noexcept
    {
        type = std::clamp (newType, 0, static_cast<int> (devicemodels::kTriodeTypes.size()) - 1);
        p = devicemodels::kTriodeTypes[static_cast<std::size_t> (type)];
        solveOperatingPoint();
        updateHeatedKg1();
    }

    void setVariation (std::uint64_t seed, std::uint64_t salt, std::uint64_t index, double tolerance) noexcept
    {
        const std::uint64_t s = devicemodels::variationState (seed, salt, index, devicemodels::kTriodeZeroState);
        const auto& nominal = devicemodels::kTriodeTypes[static_cast<std::size_t> (type)];
        p = nominal;

        dsp::SplitMix64 draw (s);
        const double u1 = draw.nextBipolar();
        const double u2 = draw.nextBipolar();
        const double u3 = draw.nextBipolar();
        const double u4 = draw.nextBipolar();
        const double u5 = draw.nextBipolar();
        const double t = tolerance;
        p.mu *= 1.0 + u1 * t * p.spreadMu;
        p.Kg1 *= 1.0 + u2 * t * p.spreadKg1;
        p.Kp *= 1.0 + u3 * t * p.spreadKp;
        p.Vbias += devicemodels::kMilli * u4 * t * p.spreadVbias;
        p.Ex *= 1.0 + u5 * t * p.spreadEx;
        streamState = draw.currentState();

        p.mu = std::max (p.mu, 1.0);
        p.Kg1 = std::max (p.Kg1, 1.0);
        p.Kp = std::max (p.Kp, 1.0);
        p.Ex = std::clamp (p.Ex, 0.5, 3.0);
        solveOperatingPoint();

        // Trim the gain so the spread in transconductance moves the level by at most
        // +-0.2 dB: a real unit's stage gain is set by its feedback, not by the valve.
        const double gmVaried = transconductance();
        const auto varied = p;
        const double vp0Varied = vp0, ip0Varied = ip0;
        p = nominal;
        solveOperatingPoint();
        const double gmNominal = transconductance();
        p = varied;
        vp0 = vp0Varied;
        ip0 = ip0Varied;

        const double ratio = std::max (gmVaried, 1e-12) / std::max (gmNominal, 1e-12);
        const double c = std::clamp (ratio, devicemodels::kTriodeGainMin, devicemodels::kTriodeGainMax);
        const double trim = ratio / c;
        if (trim > 1e-6 && std::isfinite (trim))
            p.outputScale *= trim;
        updateHeatedKg1();
    }

    void prepare (double rate, int newSubSteps) noexcept
    {
        fs = dsp::clampRate (rate);
        subSteps = std::max (newSubSteps, 1);
        dcPole = std::exp (-dsp::kTwoPi * devicemodels::kDcBlockHz / fs);
        gridDecay = std::exp (-10.0 / fs);
        gridChargeCoeff = 1.0 - std::exp (-1000.0 / fs);
    }

    void reset() noexcept
    {
        gridCharge = 0.0;
        prevSwing = 0.0;
        out = 0.0;
    }

    void setDrive (double x) noexcept { drive = std::clamp (x, 0.0, 2.0); }
    void setBiasOffset (double volts) noexcept { biasOffset = std::clamp (volts, -2.0, 2.0); }
    void setBiasSpread (double x) noexcept { biasSpread = std::clamp (x, 0.0, 1.0); }

    void setHeat (double x) noexcept
    {
        heat = std::clamp (x, 0.9, 1.1);
        updateHeatedKg1();
    }

    double process (double x) noexcept
    {
        gridCharge *= gridDecay;
        const double vg = drive * p.inputScale * x + p.Vbias + biasSpread * 0.1 * p.Vbias + biasOffset - gridCharge;
        if (vg > 0.0)
            gridCharge += vg * gridChargeCoeff; // grid conducts and charges the coupling cap

        // The plate sits at the operating point; the load line is not re-solved per sample.
        const double ip = plateCurrent (vp0, vg, kg1Heated);
        const double vp = std::clamp (p.Bplus - ip * p.Rp, 1.0, p.Bplus);
        const double swing = (vp - vp0) / (p.Rp * p.outputScale);

        const double z = out * dcPole + (swing - prevSwing);
        prevSwing = swing;
        out = z;
        if (z > 18.0)
            return 1.0;
        if (z < -18.0)
            return -1.0;
        return 1.0 - 2.0 / (Math::exp (2.0 * z) + 1.0);
    }

    // Koren: E1 = Vp / Kp * ln(1 + e^E), E = Kp (1 / mu + Vg / sqrt(Vp^2 + Kvb)); Ip = E1^Ex / Kg1.
    double plateCurrent (double vp, double vg, double kg1) const noexcept
    {
        const double e = p.Kp * (1.0 / p.mu + vg / std::sqrt (vp * vp + p.Kvb));
        const double soft = e > 0.0 ? e + Math::log (1.0 + Math::exp (-e)) : Math::log (1.0 + Math::exp (e));
        const double e1 = vp / p.Kp * soft;
        return e1 > 0.0 ? Math::pow (e1, p.Ex) / kg1 : 0.0;
    }

    const devicemodels::TriodeParams& parameters() const noexcept { return p; }
    double operatingPlateVoltage() const noexcept { return vp0; }
    double operatingPlateCurrent() const noexcept { return ip0; }
    std::uint64_t variationStreamState() const noexcept { return streamState; }
    int getSubSteps() const noexcept { return subSteps; }
    double getGridCharge() const noexcept { return gridCharge; }

private:
    // Where the load line crosses the plate curve at the bias voltage.
    void solveOperatingPoint() noexcept
    {
        auto f = [this] (double v) { return v - (p.Bplus - plateCurrent (v, p.Vbias, p.Kg1) * p.Rp); };

        double lo = 1.0, hi = p.Bplus;
        double fLo = f (lo);
        if (fLo * f (hi) <= 0.0)
        {
            double mid = 0.5 * (lo + hi);
            for (int i = 0; i < 80; ++i)
            {
                mid = 0.5 * (lo + hi);
                const double fMid = f (mid);
                if (std::abs (fMid) < 1e-6)
                    break;
                if (fLo * fMid <= 0.0)
                {
                    hi = mid;
                }
                else
                {
                    lo = mid;
                    fLo = fMid;
                }
                if (hi - lo < 1e-5)
                    break;
            }
            vp0 = mid;
        }
        else
        {
            vp0 = 0.5 * p.Bplus;
        }
        ip0 = plateCurrent (vp0, p.Vbias, p.Kg1);
    }

    // Plate-current change for 0.1 V at the grid, around the bias.
    double transconductance() const noexcept
    {
        return (plateCurrent (vp0, p.Vbias + 0.05, p.Kg1) - plateCurrent (vp0, p.Vbias - 0.05, p.Kg1)) * 10.0;
    }

    // A warmer cathode emits more: Kg1 / heat.
    void updateHeatedKg1() noexcept { kg1Heated = p.Kg1 / heat; }

    devicemodels::TriodeParams p = devicemodels::kTriodeTypes[0];
    int type = 0;
    double vp0 = 125.0, ip0 = 0.0;
    double kg1Heated = devicemodels::kTriodeTypes[0].Kg1;
    std::uint64_t streamState = 0;

    double fs = 48000.0;
    int subSteps = 1;
    double dcPole = 0.0, gridDecay = 0.0, gridChargeCoeff = 0.0;
    double drive = 1.0, biasOffset = 0.0, biasSpread = 0.0, heat = 1.0;
    double gridCharge = 0.0, prevSwing = 0.0, out = 0.0;
};

using TransistorStage = BasicTransistorStage<dsp::FastMath>;
using TriodeStage = BasicTriodeStage<dsp::FastMath>;

} // namespace velmar
