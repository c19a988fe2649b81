// A classic VU needle: rectified average scaled to read a sine's RMS, second-order
// ballistics reaching 99 % of a step at 300 ms with a slight overshoot, and a +3 VU stop.
#pragma once

#include <algorithm>
#include <cmath>

#include "circuits/dsp/Biquad.h"

namespace velmar
{

class VUMeter
{
public:
    struct Constants
    {
        double antiAliasFraction;   // of the rate
        double antiAliasCeilingHz;
        double damping;             // k = 2 zeta of the ballistic filter
        double envelopeGain;        // 1 / sqrt(1 - zeta^2)
        double envelopeDecay;       // zeta / sqrt(1 - zeta^2)
        double phase;               // acos zeta
        double settleError;         // step error left at the settle time
        double settleScale;         // maps the solved point to g at 300 ms
        double rectifierGain;       // pi / (2 sqrt 2): average of |sine| reads as its RMS
        double reference;           // level read as 0 VU (-6 dBFS)
        double endStop;             // +3 VU on the scale (-3 dBFS)
        double floorDb;
    };

    static constexpr Constants kMeter {
        0.45, 33900.0,
        1.625433972857355,
        1.7162707592303919, 1.3948423993373824, 0.6219961777569991,
        0.01, 2.8604512653839866,
        1.1107207345395915,
        0.5011872336272722, 0.7079457843841379,
        -60.0,
    };

    VUMeter() noexcept { prepare (48000.0); }

    void prepare (double sampleRate) noexcept
    {
        const double fs = sampleRate < 1.0 ? 48000.0 : sampleRate;
        antiAlias.k = dsp::butterworthLowPass (std::min (kMeter.antiAliasFraction * fs, kMeter.antiAliasCeilingHz), fs);
        g = std::tan (solveSettlePoint() * kMeter.settleScale / fs);
        reset();
    }

    void reset() noexcept
    {
        antiAlias.reset();
        s1 = s2 = 0.0;
        lastReading = 0.0;
        needlePosition = 0.0;
    }

    // One sample in, the reading in VU (linear, 1 = 0 VU, not limited) out.
    double process (double x) noexcept
    {
        const double r = std::abs (antiAlias.process (x)) * kMeter.rectifierGain;

        // Trapezoidal state-variable low-pass.
        const double hp = (r - (g + kMeter.damping) * s1 - s2) / (1.0 + g * (g + kMeter.damping));
        const double bp = g * hp + s1;
        s1 = g * hp + bp;
        const double lp = g * bp + s2;
        s2 = g * bp + lp;

        lastReading = lp / kMeter.reference;
        needlePosition = std::min (lastReading, kNeedleStop);
        return lastReading;
    }

    double reading() const noexcept { return lastReading; }
    double needle() const noexcept { return needlePosition; }

    double needleDb() const noexcept
    {
        if (needlePosition <= 1e-10)
            return kMeter.floorDb;
        return std::max (kMeter.floorDb, 20.0 * std::log10 (needlePosition));
    }

    static constexpr double kNeedleStop = kMeter.endStop / kMeter.reference;

private:
    // Newton on the step-response error A e^(-B u) sin(u + phi) = 0.01, from u = 2;
    // u is the damped phase at which the needle is within 1 % for good.
    static double solveSettlePoint() noexcept
    {
        double u = 2.0;
        for (int i = 0; i < 60; ++i)
        {
            const double e = kMeter.envelopeGain * std::exp (-kMeter.envelopeDecay * u);
            const double f = e * std::sin (u + kMeter.phase) - kMeter.settleError;
            const double d = e * (std::cos (u + kMeter.phase) - kMeter.envelopeDecay * std::sin (u + kMeter.phase));
            if (std::abs (d) < 1e-12)
                break;
            const double step = f / d;
            u -= step;
            if (std::abs (step) < 1e-9)
                break;
        }
        return u;
    }

    dsp::BiquadDF1 antiAlias;
    double g = 0.0;
    double s1 = 0.0, s2 = 0.0;
    double lastReading = 0.0;
    double needlePosition = 0.0;
};

} // namespace velmar
