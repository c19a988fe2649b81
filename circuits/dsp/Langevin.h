// The Langevin function L(x) = coth(x) - 1/x and its slope, the anhysteretic curve of the
// Jiles-Atherton magnetic cores. Both subtract two large, nearly equal terms near zero,
// so below |x| = 0.05 they switch to their series. The exponentials are the library's:
// the cancellation would multiply a fast approximation's error about a thousandfold.
#pragma once

#include <cmath>

namespace velmar::dsp
{

constexpr double kLangevinSeriesLimit = 0.05;

// The series alone, for |x| < kLangevinSeriesLimit; written once for double and the
// vector types, which run them lane by lane.
// (Both in two halves, so the halves evaluate side by side.)
template <typename V>
inline V langevinSeries (V x) noexcept
{
    const V x2 = x * x;
    const V x4 = x2 * x2;
    const V low = V (1.0 / 3.0) - x2 * V (1.0 / 45.0);
    const V high = V (2.0 / 945.0) - x2 * V (1.0 / 4725.0);
    return x * (low + x4 * high);
}

template <typename V>
inline V langevinSlopeSeries (V x) noexcept
{
    const V x2 = x * x;
    return V (1.0 / 3.0) - x2 * V (1.0 / 15.0) + x2 * x2 * V (2.0 / 189.0);
}

inline double langevin (double x) noexcept
{
    if (std::abs (x) < kLangevinSeriesLimit)
        return langevinSeries (x);
    // tanh(x) = 1 - 2 / (e^2x + 1), taken as +-1 beyond |x| > 18.
    const double t = x > 18.0 ? 1.0 : (x < -18.0 ? -1.0 : 1.0 - 2.0 / (std::exp (2.0 * x) + 1.0));
    return 1.0 / t - 1.0 / x;
}

// L'(x) = 1/x^2 - 1/sinh^2(x) = 1/x^2 - 4 / (e^x - e^-x)^2.
inline double langevinSlope (double x) noexcept
{
    if (std::abs (x) < kLangevinSeriesLimit)
        return langevinSlopeSeries (x);
    const double e = std::exp (x);
    const double d = e - 1.0 / e; // overflows to inf far out, where the term is 0 anyway
    return 1.0 / (x * x) - 4.0 / (d * d);
}

// Both at once, from one exponential: e^2x as (e^x)^2 (within two units in the last
// place of the library's e^2x, far below what the cancellation near 0.05 could lift).
inline void langevinAndSlope (double x, double& l, double& slope) noexcept
{
    if (std::abs (x) < kLangevinSeriesLimit)
    {
        l = langevinSeries (x);
        slope = langevinSlopeSeries (x);
        return;
    }
    const double e = std::exp (x);
    const double t = x > 18.0 ? 1.0 : (x < -18.0 ? -1.0 : 1.0 - 2.0 / (e * e + 1.0));
    l = 1.0 / t - 1.0 / x;
    const double d = e - 1.0 / e; // overflows to inf far out, where the term is 0 anyway
    slope = 1.0 / (x * x) - 4.0 / (d * d);
}

} // namespace velmar::dsp
