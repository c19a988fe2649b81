// Trapezoidal (topology-preserving, zero-delay feedback) state-variable section.
// It stays well-behaved while its corner moves every sample, which is why the cut
// filter, the EQ bands and the meter ballistics build on it.
#pragma once

#include <algorithm>
#include <cmath>

#include "circuits/dsp/Double2.h"
#include "circuits/dsp/OnePole.h"

namespace velmar::dsp
{

class SvfSection
{
public:
    struct Outputs
    {
        double low, band, high;
    };

    // g = tan(pi f / fs) with f held to 1 Hz .. 0.49 fs (the upper limit wins), k = 1 / max(Q, 0.001).
    void setup (double freq, double q, double rate) noexcept
    {
        const double fs = rate > 0.0 ? rate : 48000.0;
        const double f = std::min (std::max (freq, 1.0), 0.49 * fs);
        setCoefficients (std::tan (0.5 * kTwoPi * f / fs), 1.0 / std::max (q, 0.001));
    }

    // For the shelf and bell forms that warp g and k themselves (g = t / sqrt(A) and so on).
    void setCoefficients (double newG, double newK) noexcept
    {
        gain = newG;
        damping = newK;
        a1 = 1.0 / (1.0 + gain * (gain + damping));
        a2 = gain * a1;
        a3 = gain * a2;
    }

    Outputs process (double v) noexcept
    {
        const double d = v - ic2;
        const double band = a1 * ic1 + a2 * d;
        const double low = ic2 + a2 * ic1 + a3 * d;
        ic1 = 2.0 * band - ic1;
        ic2 = 2.0 * low - ic2;
        return { low, band, v - damping * band - low };
    }

    // Two sections with the same coefficients (a stereo pair tuned together) side by side,
    // left in the first lane; each lane is what process() gives for its section.
    struct PairOutputs
    {
        Double2 low, band, high;
    };

    static PairOutputs processPair (SvfSection& l, SvfSection& r, Double2 v) noexcept
    {
        const Double2 ic1 (l.ic1, r.ic1), ic2 (l.ic2, r.ic2);
        const Double2 d = v - ic2;
        const Double2 band = Double2 (l.a1) * ic1 + Double2 (l.a2) * d;
        const Double2 low = ic2 + Double2 (l.a2) * ic1 + Double2 (l.a3) * d;
        const Double2 nextIc1 = Double2 (2.0) * band - ic1;
        const Double2 nextIc2 = Double2 (2.0) * low - ic2;
        l.ic1 = nextIc1.first();
        r.ic1 = nextIc1.second();
        l.ic2 = nextIc2.first();
        r.ic2 = nextIc2.second();
        return { low, band, v - Double2 (l.damping) * band - low };
    }

    double lowPass (double v) noexcept { return process (v).low; }
    double highPass (double v) noexcept { return process (v).high; }

    void reset() noexcept { ic1 = ic2 = 0.0; }

    double g() const noexcept { return gain; }
    double k() const noexcept { return damping; }

private:
    double gain = 0.0, damping = 1.0;
    double a1 = 1.0, a2 = 0.0, a3 = 0.0;
    double ic1 = 0.0, ic2 = 0.0;
};

} // namespace velmar::dsp
