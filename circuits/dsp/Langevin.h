// The Langevin function L(x) = coth(x) - 1/x and its slope, the anhysteretic curve of the
// Jiles-Atherton magnetic cores. Both subtract two large, nearly equal terms near zero,
// so below |x| = 0.05 they switch to their series. The exponentials are the library's:
// the cancellation would multiply a fast approximation's error about a thousandfold.
#pragma once

#include <cmath>

namespace velmar::dsp
{

inline double langevin (double x) noexcept
{
    if (std::abs (x) < 0.05)
    {
        const double x2 = x * x;
        return x * (1.0 / 3.0 - x2 * (1.0 / 45.0 - x2 * (2.0 / 945.0 - x2 * (1.0 / 4725.0))));
    }
    // tanh(x) = 1 - 2 / (e^2x + 1), taken as +-1 beyond |x| > 18.
    const double t = x > 18.0 ? 1.0 : (x < -18.0 ? -1.0 : 1.0 - 2.0 / (std::exp (2.0 * x) + 1.0));
    return 1.0 / t - 1.0 / x;
}

// L'(x) = 1/x^2 - 1/sinh^2(x) = 1/x^2 - 4 / (e^x - e^-x)^2.
inline double langevinSlope (double x) noexcept
{
    if (std::abs (x) < 0.05)
    {
        const double x2 = x * x;
        return 1.0 / 3.0 - x2 / 15.0 + 2.0 * x2 * x2 / 189.0;
    }
    const double e = std::exp (x);
    const double d = e - 1.0 / e; // overflows to inf far out, where the term is 0 anyway
    return 1.0 / (x * x) - 4.0 / (d * d);
}

} // namespace velmar::dsp
