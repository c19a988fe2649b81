// The two active devices the input circuit and the soft clipper are built from: a
// common-emitter transistor stage with emitter degeneration (Shockley law solved per
// sample by Newton, current gain that sags at low and high currents) and a triode with
// a plate load (Koren's plate-current law around a fixed operating point, grid current
// that charges the coupling capacitor). Both are per channel, AC-coupled at 20 Hz, and
// take this unit's component spread from the seed.
#pragma once

#include "circuits/dsp/Double2.h"
#include "circuits/dsp/FastMath.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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

    double process (double x) noexcept { return dcBlock (swingAt (baseDrive (x))); }

    // process() in its three parts, for callers that run many samples: the base drive and
    // the solve depend only on their input, so a block can solve its samples in any order
    // (several at a time in vector lanes); only the DC blocker carries state.
    double baseDrive (double x) const noexcept { return drive * p.inputScale * x; }

    // Newton on the base loop, started from the small-signal estimate; returns the collector
    // swing from the quiescent point. A vector type (Double2, Double8, ...) solves one sample
    // per lane, each lane taking exactly the steps it would take alone.
    template <typename V>
    V swingAt (V xb) noexcept
    {
        const double ib = p.Ic0 * devicemodels::kMilli;
        const double vb0 = biasShift + p.Vbe0;
        const V target = V (ib * p.Re + vb0) + xb; // v + Ic(v) Re at the solution
        const V re (p.Re), vt (p.Vt), one (1.0);

        V v = xb / V (ib / p.Vt * p.Re + 1.0) + V (vb0);
        V ic = collectorCurrent (v);
        const V stepLimit (4.0 * p.Vt);
        auto running = V (0.0) == V (0.0); // every lane
        int applied = 0;
        while (applied < 8)
        {
            const V step = dsp::clamp ((ic * re + v - target) / (ic * re / vt + one), -stepLimit, stepLimit);
            // The last, small step is still taken, to first order: moving v by it moves
            // the current by its slope, which solves the linearised loop exactly. Left
            // out, a quiet signal barely moves the junction and the output moves in
            // 1 uV jumps (grit at -40 dBFS).
            const auto converged = running && dsp::abs (step) < V (1e-6);
            v = dsp::select (converged, v - step, v);
            ic = dsp::select (converged, ic - step * ic / vt, ic);
            running = running && ! converged;
            if (! dsp::any (running))
                break;
            v = dsp::select (running, v - step, v);
            ++applied;
            ic = dsp::select (running, collectorCurrent (v), ic);
        }
        if constexpr (std::is_same_v<V, double>)
            stepsTaken = applied;

        const V vc = dsp::clamp (V (p.Vcc) - ic * V (p.Rc), V (p.Vsat), V (p.Vcc));
        return (V (vq) - vc) / V (p.Rc * p.outputScale);
    }

    // First-order DC blocker at 20 Hz on the swing; the output is held to +-2.
    double dcBlock (double swing) noexcept
    {
        out = dcPole * out + (swing - prevSwing);
        prevSwing = swing;
        return std::clamp (out, -2.0, 2.0);
    }

    // Collector current at base-emitter voltage v, with the current-dependent gain.
    template <typename V>
    VELMAR_FORCE_INLINE V collectorCurrent (V v) const noexcept
    {
        if constexpr (std::is_same_v<V, double>)
            if (v <= 0.0)
                return 0.0;
        const V u = dsp::min (v * V (invVt), V (40.0));
        V ie, l;
        if constexpr (std::is_same_v<Math, dsp::FastMath>)
        {
            // From about 0.5 V up (every sample of a running stage) ln(Ie) follows from the
            // exponential itself: ln(e^u - 1) = ln(e^u) - e^-u to 1e-18.
            V lnE;
            const V e = dsp::fastExpWithLog (u, lnE);
            ie = (e - V (1.0)) * V (p.Is);
            const auto direct = u >= V (20.0) && ie * V (1000.0) >= V (1e-6);
            const V fromExp = (lnE - V (1.0) / e + V (lnMilliIs)) * V (dsp::fastmath::kInvLn10);
            l = dsp::all (direct) ? fromExp : dsp::select (direct, fromExp, Math::log10 (dsp::max (ie * V (1000.0), V (1e-6))));
        }
        else
        {
            ie = (Math::exp (u) - V (1.0)) * V (p.Is);
            l = Math::log10 (dsp::max (ie * V (1000.0), V (1e-6)));
        }
        const V high = V (p.beta0) + V (300.0 - p.beta0) * dsp::clamp ((l - V (logI0)) * V (highSpan), V (0.0), V (1.0));
        const V low = V (200.0) + V (p.beta0 - 200.0) * dsp::clamp ((l + V (2.0)) * V (lowSpan), V (0.0), V (1.0));
        const V beta = dsp::select (l > V (logI0), high, low);
        const V current = ie * beta * V (invBeta0);
        if constexpr (std::is_same_v<V, double>)
            return current;
        else
            return dsp::select (v <= V (0.0), V (0.0), current);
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
        invVt = 1.0 / p.Vt;
        invBeta0 = 1.0 / p.beta0;
        lnMilliIs = std::log (p.Is * 1000.0);
    }

    devicemodels::TransistorParams p = devicemodels::kTransistorTypes[0];
    int type = 0;
    double vq = 0.0, logI0 = 0.0, lowSpan = 1.0, highSpan = 1.0;
    double invVt = 1.0, invBeta0 = 1.0; // the solver multiplies where the law divides
    double lnMilliIs = 0.0;              // ln(Is in mA)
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

    double process (double x) noexcept { return saturate (dcBlock (swingAt (gridVoltage (x)))); }

    // process() in its parts, for callers that run many samples: the grid (with its
    // charge) and the DC blocker carry state from sample to sample, the plate current and
    // the output tanh do not, so those two can run over a block two or more at a time.
    double gridVoltage (double x) noexcept
    {
        gridCharge *= gridDecay;
        const double vg = drive * p.inputScale * x + p.Vbias + biasSpread * 0.1 * p.Vbias + biasOffset - gridCharge;
        if (vg > 0.0)
            gridCharge += vg * gridChargeCoeff; // grid conducts and charges the coupling cap
        return vg;
    }

    // The plate sits at the operating point; the load line is not re-solved per sample.
    template <typename V>
    V swingAt (V vg) const noexcept
    {
        const V ip = plateCurrent (V (vp0), vg, V (kg1Heated));
        const V vp = dsp::clamp (V (p.Bplus) - ip * V (p.Rp), V (1.0), V (p.Bplus));
        return (vp - V (vp0)) / V (p.Rp * p.outputScale);
    }

    double dcBlock (double swing) noexcept
    {
        const double z = out * dcPole + (swing - prevSwing);
        prevSwing = swing;
        out = z;
        return z;
    }

    // Two triodes of the same type, variation and settings (the soft clipper's left and
    // right) side by side: lane by lane what process() gives for each.
    static dsp::Double2 processPair (BasicTriodeStage& left, BasicTriodeStage& right, double xl, double xr) noexcept
    {
        const double vgL = left.gridVoltage (xl);
        const double vgR = right.gridVoltage (xr);
        dsp::Double2 swing;
        if (left.sameCurveAs (right))
            swing = left.swingAt (dsp::Double2 (vgL, vgR));
        else
            swing = dsp::Double2 (left.swingAt (vgL), right.swingAt (vgR));
        return saturate (dsp::Double2 (left.dcBlock (swing.first()), right.dcBlock (swing.second())));
    }

    // True when the plate law and load of both are the same (what swingAt reads).
    bool sameCurveAs (const BasicTriodeStage& o) const noexcept
    {
        return vp0 == o.vp0 && kg1Heated == o.kg1Heated && p.Kp == o.p.Kp && p.mu == o.p.mu && p.Kvb == o.p.Kvb && p.Ex == o.p.Ex
               && p.Bplus == o.p.Bplus && p.Rp == o.p.Rp && p.outputScale == o.p.outputScale;
    }

    // tanh, exactly +-1 beyond |z| > 18.
    template <typename V>
    static V saturate (V z) noexcept
    {
        if constexpr (std::is_same_v<V, double>)
        {
            if (z > 18.0)
                return 1.0;
            if (z < -18.0)
                return -1.0;
            return 1.0 - 2.0 / (Math::exp (2.0 * z) + 1.0);
        }
        else
        {
            const V t = V (1.0) - V (2.0) / (Math::exp (V (2.0) * z) + V (1.0));
            return dsp::select (z > V (18.0), V (1.0), dsp::select (z < V (-18.0), V (-1.0), t));
        }
    }

    // Koren: E1 = Vp / Kp * ln(1 + e^E), E = Kp (1 / mu + Vg / sqrt(Vp^2 + Kvb)); Ip = E1^Ex / Kg1.
    // ln(1 + e^E) is E + ln(1 + e^-E) for E > 0, so the exponential never overflows.
    template <typename V>
    VELMAR_FORCE_INLINE V plateCurrent (V vp, V vg, V kg1) const noexcept
    {
        const V e = V (p.Kp) * (V (1.0 / p.mu) + vg / dsp::sqrt (vp * vp + V (p.Kvb)));
        const V soft = dsp::max (e, V (0.0)) + Math::log (V (1.0) + Math::exp (-dsp::abs (e)));
        const V e1 = vp / V (p.Kp) * soft;
        if constexpr (std::is_same_v<V, double>)
            return e1 > 0.0 ? Math::pow (e1, p.Ex) / kg1 : 0.0;
        else
            return dsp::select (e1 > V (0.0), Math::pow (e1, V (p.Ex)) / kg1, V (0.0));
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
