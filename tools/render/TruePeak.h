// True peak (ITU-R BS.1770, Annex 2): the largest magnitude of the signal
// interpolated at four times its rate. A converter or a decoder reconstructs
// the waveform between the samples, and a loud master peaks there, up to
// several dB above its largest sample.
//
// The interpolator is a Kaiser-windowed sinc (beta 6) reaching 16 input samples
// either side: flat within 0.01 dB up to 0.42 of the sample rate (20 kHz at
// 48 kHz), where the recommendation's shorter filter already reads low. Its
// phase 0 is the input itself, so the true peak is never below the sample peak.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace velmar::render
{

class TruePeakMeter
{
public:
    static constexpr int kFactor = 4;
    static constexpr int kReach = 16; // input samples either side of a point

    TruePeakMeter()
    {
        constexpr double beta = 6.0;
        const double norm = std::cyl_bessel_i (0.0, beta);
        for (int p = 1; p < kFactor; ++p)
        {
            // Point between sample m and m + 1 at m + p / 4; tap d weighs sample m + d.
            double sum = 0.0;
            for (int d = -kReach + 1; d <= kReach; ++d)
            {
                const double t = (double) p / kFactor - d;
                const double r = t / kReach;
                const double window = std::cyl_bessel_i (0.0, beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / norm;
                const double c = std::sin (M_PI * t) / (M_PI * t) * window;
                taps[(size_t) p - 1][(size_t) (d + kReach - 1)] = c;
                sum += c;
            }
            // Unity gain at DC for every phase: a constant reads as itself.
            for (auto& c : taps[(size_t) p - 1])
                c /= sum;
        }
    }

    void prepare (int numChannels)
    {
        histories.assign ((size_t) std::max (1, numChannels), History {});
        peak = 0.0;
    }

    // One frame: channel samples at data[ch][index].
    void process (const double* const* data, int numSamples)
    {
        for (size_t ch = 0; ch < histories.size(); ++ch)
            for (int i = 0; i < numSamples; ++i)
                peak = std::max (peak, push (histories[ch], data[ch][i]));
    }

    // Linear; the points after the last sample are read as if silence followed,
    // as it does when playback stops.
    double truePeak() const
    {
        double result = peak;
        for (auto h : histories)
            for (int i = 0; i < kHistory; ++i)
                result = std::max (result, push (h, 0.0));
        return result;
    }

private:
    static constexpr int kHistory = 2 * kReach;

    // The last kHistory samples, twice over so that a window is always contiguous.
    struct History
    {
        std::array<double, 2 * kHistory> samples {};
        int next = 0;
    };

    // Takes one sample; returns the largest magnitude among the points it
    // completes (the sample kReach back and the three points after it).
    double push (History& h, double x) const
    {
        h.samples[(size_t) h.next] = h.samples[(size_t) (h.next + kHistory)] = x;
        h.next = (h.next + 1) % kHistory;
        const double* window = h.samples.data() + h.next; // oldest first
        double result = std::abs (window[kReach - 1]);
        for (const auto& phase : taps)
        {
            double y = 0.0;
            for (int k = 0; k < kHistory; ++k)
                y += phase[(size_t) k] * window[k];
            result = std::max (result, std::abs (y));
        }
        return result;
    }

    std::array<std::array<double, kHistory>, kFactor - 1> taps {};
    std::vector<History> histories = std::vector<History> (2);
    double peak = 0.0;
};

} // namespace velmar::render
