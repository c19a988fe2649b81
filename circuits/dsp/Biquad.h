// Second-order sections shared by the filter stages: cookbook coefficient makers, a
// bilinear Butterworth pair, and the two realisations the stages run (transposed
// direct form II and direct form I). Coefficients are normalised by a0.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>

#include "circuits/dsp/OnePole.h"

namespace velmar::dsp
{

struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

    // |H| at a frequency; for tests and displays, not for the audio path.
    double magnitudeAt (double freq, double rate) const noexcept
    {
        const std::complex<double> z1 = std::polar (1.0, -kTwoPi * freq / rate); // z^-1
        const std::complex<double> z2 = z1 * z1;
        return std::abs ((b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2));
    }

    double magnitudeDbAt (double freq, double rate) const noexcept
    {
        return 20.0 * std::log10 (std::max (magnitudeAt (freq, rate), 1e-300));
    }
};

namespace detail
{
    // Callers clamp to their own ranges; this only keeps the maths finite.
    inline double biquadOmega (double freq, double rate) noexcept
    {
        const double fs = rate > 0.0 ? rate : 48000.0;
        return kTwoPi * std::clamp (freq, 0.0, 0.4999 * fs) / fs;
    }

    inline double biquadAlpha (double w, double q) noexcept { return std::sin (w) / (2.0 * std::max (q, 1e-6)); }

    inline BiquadCoefficients normalised (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
    {
        const double n = 1.0 / a0;
        return { b0 * n, b1 * n, b2 * n, a1 * n, a2 * n };
    }
} // namespace detail

// Cookbook forms with w0 = 2 pi f / fs and alpha = sin(w0) / (2 Q).
inline BiquadCoefficients lowPass (double freq, double q, double rate) noexcept
{
    const double w = detail::biquadOmega (freq, rate);
    const double c = std::cos (w), alpha = detail::biquadAlpha (w, q);
    return detail::normalised ((1.0 - c) * 0.5, 1.0 - c, (1.0 - c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

inline BiquadCoefficients highPass (double freq, double q, double rate) noexcept
{
    const double w = detail::biquadOmega (freq, rate);
    const double c = std::cos (w), alpha = detail::biquadAlpha (w, q);
    return detail::normalised ((1.0 + c) * 0.5, -(1.0 + c), (1.0 + c) * 0.5, 1.0 + alpha, -2.0 * c, 1.0 - alpha);
}

// The "FromAmplitude" forms take A directly (A = 10^(dB / 40), i.e. the square root of
// the linear gain), for stages that hold a linear gain rather than decibels.
inline BiquadCoefficients peakingFromAmplitude (double freq, double q, double amplitude, double rate) noexcept
{
    const double w = detail::biquadOmega (freq, rate);
    const double c = std::cos (w), alpha = detail::biquadAlpha (w, q);
    const double A = std::max (amplitude, 1e-12);
    return detail::normalised (1.0 + alpha * A, -2.0 * c, 1.0 - alpha * A, 1.0 + alpha / A, -2.0 * c, 1.0 - alpha / A);
}

// The trigonometry of a section at one frequency and Q. Stages that re-gain a shelf often
// at a fixed frequency keep it and skip the cosine and sine (same coefficients either way).
struct BiquadShape
{
    double cosW = 1.0, alpha = 0.0;
};

inline BiquadShape biquadShape (double freq, double q, double rate) noexcept
{
    const double w = detail::biquadOmega (freq, rate);
    return { std::cos (w), detail::biquadAlpha (w, q) };
}

inline BiquadCoefficients lowShelfFromAmplitude (const BiquadShape& shape, double amplitude) noexcept
{
    const double c = shape.cosW, alpha = shape.alpha;
    const double A = std::max (amplitude, 1e-12);
    const double s = 2.0 * std::sqrt (A) * alpha;
    return detail::normalised (A * ((A + 1.0) - (A - 1.0) * c + s),
                               2.0 * A * ((A - 1.0) - (A + 1.0) * c),
                               A * ((A + 1.0) - (A - 1.0) * c - s),
                               (A + 1.0) + (A - 1.0) * c + s,
                               -2.0 * ((A - 1.0) + (A + 1.0) * c),
                               (A + 1.0) + (A - 1.0) * c - s);
}

inline BiquadCoefficients highShelfFromAmplitude (const BiquadShape& shape, double amplitude) noexcept
{
    const double c = shape.cosW, alpha = shape.alpha;
    const double A = std::max (amplitude, 1e-12);
    const double s = 2.0 * std::sqrt (A) * alpha;
    return detail::normalised (A * ((A + 1.0) + (A - 1.0) * c + s),
                               -2.0 * A * ((A - 1.0) + (A + 1.0) * c),
                               A * ((A + 1.0) + (A - 1.0) * c - s),
                               (A + 1.0) - (A - 1.0) * c + s,
                               2.0 * ((A - 1.0) - (A + 1.0) * c),
                               (A + 1.0) - (A - 1.0) * c - s);
}

inline BiquadCoefficients lowShelfFromAmplitude (double freq, double q, double amplitude, double rate) noexcept
{
    return lowShelfFromAmplitude (biquadShape (freq, q, rate), amplitude);
}

inline BiquadCoefficients highShelfFromAmplitude (double freq, double q, double amplitude, double rate) noexcept
{
    return highShelfFromAmplitude (biquadShape (freq, q, rate), amplitude);
}

inline double shelfAmplitude (double gainDb) noexcept { return std::pow (10.0, gainDb / 40.0); }

inline BiquadCoefficients lowShelf (const BiquadShape& shape, double gainDb) noexcept
{
    return lowShelfFromAmplitude (shape, shelfAmplitude (gainDb));
}

inline BiquadCoefficients highShelf (const BiquadShape& shape, double gainDb) noexcept
{
    return highShelfFromAmplitude (shape, shelfAmplitude (gainDb));
}

inline BiquadCoefficients peaking (double freq, double q, double gainDb, double rate) noexcept
{
    return peakingFromAmplitude (freq, q, shelfAmplitude (gainDb), rate);
}

inline BiquadCoefficients lowShelf (double freq, double q, double gainDb, double rate) noexcept
{
    return lowShelfFromAmplitude (freq, q, shelfAmplitude (gainDb), rate);
}

inline BiquadCoefficients highShelf (double freq, double q, double gainDb, double rate) noexcept
{
    return highShelfFromAmplitude (freq, q, shelfAmplitude (gainDb), rate);
}

// Second-order Butterworth by the bilinear transform, pre-warped with t = tan(pi f / fs):
// c = t^2, d = 1 + sqrt2 t + c. Same response as the cookbook pair at Q = 1/sqrt2.
inline BiquadCoefficients butterworthLowPass (double freq, double rate) noexcept
{
    const double t = std::tan (0.5 * detail::biquadOmega (freq, rate));
    const double c = t * t;
    const double d = 1.0 + std::sqrt (2.0) * t + c;
    return { c / d, 2.0 * c / d, c / d, 2.0 * (c - 1.0) / d, (1.0 - std::sqrt (2.0) * t + c) / d };
}

inline BiquadCoefficients butterworthHighPass (double freq, double rate) noexcept
{
    const double t = std::tan (0.5 * detail::biquadOmega (freq, rate));
    const double c = t * t;
    const double d = 1.0 + std::sqrt (2.0) * t + c;
    return { 1.0 / d, -2.0 / d, 1.0 / d, 2.0 * (c - 1.0) / d, (1.0 - std::sqrt (2.0) * t + c) / d };
}

// Transposed direct form II: y = b0 x + s1; s1 = b1 x - a1 y + s2; s2 = b2 x - a2 y.
// Assigning k keeps the state; the states hold coefficient-weighted sums, so a retune
// leaves a small transient (direct form I has none at DC).
struct Biquad
{
    BiquadCoefficients k;

    double process (double x) noexcept
    {
        const double y = k.b0 * x + s1;
        s1 = k.b1 * x - k.a1 * y + s2;
        s2 = k.b2 * x - k.a2 * y;
        return y;
    }

    void reset() noexcept { s1 = s2 = 0.0; }

private:
    double s1 = 0.0, s2 = 0.0;
};

// Direct form I with histories x1, x2, y1, y2, for the stages whose models are written
// that way. Its state is plain signal history, so retuning while running is clean.
struct BiquadDF1
{
    BiquadCoefficients k;

    double process (double x) noexcept
    {
        const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }

private:
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
};

} // namespace velmar::dsp
