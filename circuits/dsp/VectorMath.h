// The library's exp and tanh for the vector types (Double2, Double8, ...), lane by lane,
// for stages that run several samples at once. These are not approximations in the sense
// of FastMath: each is a rational form accurate to a couple of units in the last place
// (the classic Cody-Waite / Cephes forms), so they stand in for std::exp and std::tanh
// where those were used. Scalar callers keep the library functions (which are as quick
// per value, and quicker along a dependency chain).
#pragma once

#include "circuits/dsp/Double2.h"

#include <cmath>
#include <limits>

namespace velmar::dsp::vmath
{

namespace detail
{
    constexpr double kLog2e = 1.4426950408889634073599;
    constexpr double kLn2Hi = 6.93145751953125e-1; // few bits, so n * kLn2Hi is exact
    constexpr double kLn2Lo = 1.42860682030941723212e-6;

    template <typename V>
    inline V polynomial (V x, const double* c, int n) noexcept // c[0] x^n + ... + c[n]
    {
        V y (c[0]);
        for (int i = 1; i <= n; ++i)
            y = y * x + V (c[i]);
        return y;
    }

    template <typename V>
    inline V monicPolynomial (V x, const double* c, int n) noexcept // x^n + c[0] x^(n-1) + ... + c[n-1]
    {
        V y = x + V (c[0]);
        for (int i = 1; i < n; ++i)
            y = y * x + V (c[i]);
        return y;
    }
} // namespace detail

// e^x: x = n ln 2 + r, e^r = 1 + 2 r P(r^2) / (Q(r^2) - r P(r^2)), 2^n in two exact steps
// (so results down to the subnormals come out as std::exp gives them).
template <typename V>
inline V exp (V x) noexcept
{
    static constexpr double P[] { 1.26177193074810590878e-4, 3.02994407707441961300e-2, 9.99999999999999999910e-1 };
    static constexpr double Q[] { 3.00198505138664455042e-6, 2.52448340349684104192e-3, 2.27265548208155028766e-1,
                                  2.00000000000000000009e0 };
    const V xc = clamp (select (x != x, V (0.0), x), V (-745.2), V (709.79)); // no NaN reaches floorSmall
    const V n = floorSmall (xc * V (detail::kLog2e) + V (0.5));
    const V r = (xc - n * V (detail::kLn2Hi)) - n * V (detail::kLn2Lo);
    const V r2 = r * r;
    const V pr = r * detail::polynomial (r2, P, 2);
    const V er = V (1.0) + V (2.0) * (pr / (detail::polynomial (r2, Q, 3) - pr));
    const V half = floorSmall (n * V (0.5));
    const V y = er * exp2Whole (half) * exp2Whole (n - half);
    const V inf (std::numeric_limits<double>::infinity());
    return select (x > V (709.79), inf, select (x < V (-745.2), V (0.0), select (x != x, x, y)));
}

// tanh x: x + x^3 P(x^2) / Q(x^2) below |x| = 0.625, else 1 - 2 / (e^2|x| + 1) with the sign.
template <typename V>
inline V tanh (V x) noexcept
{
    static constexpr double P[] { -9.64399179425052238628e-1, -9.92877231001918586564e1, -1.61468768441708447952e3 };
    static constexpr double Q[] { 1.12811678491632931402e2, 2.23548839060100448583e3, 4.84406305325125486048e3 };
    const V a = abs (x);
    const V x2 = x * x;
    const V small = x + x * x2 * (detail::polynomial (x2, P, 2) / detail::monicPolynomial (x2, Q, 3));
    const V big = V (1.0) - V (2.0) / (exp (V (2.0) * min (a, V (40.0))) + V (1.0));
    const V signedBig = select (x < V (0.0), -big, big);
    return select (a < V (0.625), small, signedBig);
}

// tanh with the limits the circuit models use: exactly +-1 beyond |x| > 18 (limitedTanh).
template <typename V>
inline V limitedTanh (V x) noexcept
{
    return select (x > V (18.0), V (1.0), select (x < V (-18.0), V (-1.0), tanh (x)));
}

} // namespace velmar::dsp::vmath
