// Programme loudness after ITU-R BS.1770 (K-weighted, gated, integrated) and
// sample peak, measured while a render streams through.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace velmar::render
{

class LoudnessMeter
{
public:
    // Channels beyond the second would need their surround weights; we render stereo at most.
    void prepare (double sampleRate, int numChannels)
    {
        channels = std::clamp (numChannels, 1, 2);
        designKWeighting (sampleRate);
        for (auto& f : filters)
            f = {};
        stepLength = std::max (1, (int) std::lround (0.1 * sampleRate));
        stepFill = 0;
        stepEnergy = 0.0;
        recentSteps.clear();
        blockPowers.clear();
        peak = 0.0;
    }

    // One frame: channel samples at data[ch][index].
    void process (const double* const* data, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            double energy = 0.0;
            for (int ch = 0; ch < channels; ++ch)
            {
                const double x = data[ch][i];
                peak = std::max (peak, std::abs (x));
                const double y = filters[(size_t) ch].run (x, shelf, highPass);
                energy += y * y; // both front channels weigh 1
            }
            stepEnergy += energy;
            if (++stepFill == stepLength)
                closeStep();
        }
    }

    double samplePeak() const noexcept { return peak; }

    // Integrated loudness in LUFS; minus infinity when nothing passes the gates.
    double integrated() const
    {
        constexpr double absoluteGate = -70.0;
        double sum = 0.0;
        int count = 0;
        for (double p : blockPowers)
            if (toLufs (p) > absoluteGate)
            {
                sum += p;
                ++count;
            }
        if (count == 0)
            return -std::numeric_limits<double>::infinity();

        const double relativeGate = toLufs (sum / count) - 10.0;
        sum = 0.0;
        count = 0;
        for (double p : blockPowers)
        {
            const double l = toLufs (p);
            if (l > absoluteGate && l > relativeGate)
            {
                sum += p;
                ++count;
            }
        }
        return count == 0 ? -std::numeric_limits<double>::infinity() : toLufs (sum / count);
    }

    static double toLufs (double meanSquare) noexcept
    {
        return meanSquare > 0.0 ? -0.691 + 10.0 * std::log10 (meanSquare) : -std::numeric_limits<double>::infinity();
    }

private:
    struct Coefficients
    {
        double b0, b1, b2, a1, a2;
    };

    // Two cascaded biquads in transposed direct form II.
    struct Filter
    {
        double s1 = 0.0, s2 = 0.0, t1 = 0.0, t2 = 0.0;

        double run (double x, const Coefficients& a, const Coefficients& b) noexcept
        {
            const double y = a.b0 * x + s1;
            s1 = a.b1 * x - a.a1 * y + s2;
            s2 = a.b2 * x - a.a2 * y;
            const double z = b.b0 * y + t1;
            t1 = b.b1 * y - b.a1 * z + t2;
            t2 = b.b2 * y - b.a2 * z;
            return z;
        }
    };

    // The K-weighting pre-filter (a high shelf, +4 dB above about 1.7 kHz) and the
    // RLB high-pass, from their analogue prototypes so that any rate matches the
    // 48 kHz coefficients of the recommendation.
    void designKWeighting (double rate)
    {
        {
            const double f0 = 1681.974450955533, gainDb = 3.999843853973347, q = 0.7071752369554196;
            const double k = std::tan (M_PI * f0 / rate);
            const double vh = std::pow (10.0, gainDb / 20.0);
            const double vb = std::pow (vh, 0.4996667741545416);
            const double a0 = 1.0 + k / q + k * k;
            shelf = { (vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0, (vh - vb * k / q + k * k) / a0,
                      2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
        }
        {
            const double f0 = 38.13547087602444, q = 0.5003270373238773;
            const double k = std::tan (M_PI * f0 / rate);
            const double a0 = 1.0 + k / q + k * k;
            highPass = { 1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0 };
        }
    }

    // Gating blocks are 400 ms long and start every 100 ms: four 100 ms steps each.
    void closeStep()
    {
        recentSteps.push_back (stepEnergy);
        stepEnergy = 0.0;
        stepFill = 0;
        if (recentSteps.size() > 4)
            recentSteps.erase (recentSteps.begin());
        if (recentSteps.size() == 4)
        {
            double total = 0.0;
            for (double e : recentSteps)
                total += e;
            blockPowers.push_back (total / (4.0 * stepLength));
        }
    }

    int channels = 2;
    Coefficients shelf {}, highPass {};
    std::vector<Filter> filters = std::vector<Filter> (2);
    int stepLength = 4800, stepFill = 0;
    double stepEnergy = 0.0;
    std::vector<double> recentSteps;
    std::vector<double> blockPowers;
    double peak = 0.0;
};

} // namespace velmar::render
