// Exponential, logarithm and power for the device models, which call them several times
// per sample. FastMath and StdMath share one interface so a model can be built on either
// (the tests compare the two).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace velmar::dsp
{

namespace fastmath
{
    constexpr double kLn2 = 0.69314718055994530942;
    constexpr double kLn2Hi = 6.93147180369123816490e-01; // kLn2 split so n * kLn2Hi is exact
    constexpr double kLn2Lo = 1.90821492927058770002e-10;
    constexpr double kLog2e = 1.44269504088896340736;
    constexpr double kInvLn10 = 0.43429448190325182765;
    constexpr double kSqrtHalf = 0.70710678118654752440;

    inline double bitsToDouble (std::uint64_t bits) noexcept
    {
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    }

    inline std::uint64_t doubleToBits (double d) noexcept
    {
        std::uint64_t bits;
        std::memcpy (&bits, &d, sizeof bits);
        return bits;
    }
} // namespace fastmath

// exp(x) = 2^n * e^r with n = round(x / ln 2), |r| <= ln 2 / 2. e^r is the fifth-order
// Taylor polynomial at r / 8, squared three times: the small range keeps the relative
// error below 1e-10 for three extra multiplies. (The polynomial over the whole remainder
// errs by ~1e-7, and as that error ripples with the argument the models would turn it
// into a small-signal gain error of a few ppm.) 0 below -700, +inf above 709.
inline double fastExp (double x) noexcept
{
    using namespace fastmath;
    if (x < -700.0)
        return 0.0;
    if (! (x <= 709.0))
        return x != x ? x : std::numeric_limits<double>::infinity(); // NaN stays NaN
    const double n = std::floor (x * kLog2e + 0.5);
    const double r = ((x - n * kLn2Hi) - n * kLn2Lo) * 0.125;
    double p = 1.0 + r * (1.0 + r * (0.5 + r * (1.0 / 6.0 + r * (1.0 / 24.0 + r * (1.0 / 120.0)))));
    p *= p;
    p *= p;
    p *= p;
    // n is within -1010..1023 here, so 2^n is a normal double.
    const auto biased = static_cast<std::uint64_t> (static_cast<std::int64_t> (n) + 1023);
    return p * bitsToDouble (biased << 52);
}

// ln(x) = e ln 2 + ln m with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s), s = (m - 1) / (m + 1),
// |s| <= 0.172, by its odd series to s^15 (error below 1e-13).
inline double fastLog (double x) noexcept
{
    using namespace fastmath;
    if (! (x > 0.0))
        return x == 0.0 ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
    if (x == std::numeric_limits<double>::infinity())
        return x;

    int extra = 0;
    if (x < std::numeric_limits<double>::min())
    {
        x *= 18014398509481984.0; // 2^54, lifts subnormals
        extra = -54;
    }

    const std::uint64_t bits = doubleToBits (x);
    int e = static_cast<int> ((bits >> 52) & 0x7FF) - 1023 + extra;
    double m = bitsToDouble ((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull); // [1, 2)
    if (m > 2.0 * kSqrtHalf)
    {
        m *= 0.5;
        ++e;
    }

    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    const double series = 1.0 + s2 * (1.0 / 3.0 + s2 * (1.0 / 5.0 + s2 * (1.0 / 7.0 + s2 * (1.0 / 9.0 + s2 * (1.0 / 11.0 + s2 * (1.0 / 13.0 + s2 * (1.0 / 15.0)))))));
    return static_cast<double> (e) * kLn2Hi + (2.0 * s * series + static_cast<double> (e) * kLn2Lo);
}

inline double fastLog10 (double x) noexcept { return fastLog (x) * fastmath::kInvLn10; }

// x^y for x > 0 (0 for x == 0 and y > 0), as the models need it.
inline double fastPow (double x, double y) noexcept
{
    if (x == 0.0)
        return y > 0.0 ? 0.0 : (y == 0.0 ? 1.0 : std::numeric_limits<double>::infinity());
    return fastExp (y * fastLog (x));
}

// Policies the device models are templated on.
struct FastMath
{
    static double exp (double x) noexcept { return fastExp (x); }
    static double log (double x) noexcept { return fastLog (x); }
    static double log10 (double x) noexcept { return fastLog10 (x); }
    static double pow (double x, double y) noexcept { return fastPow (x, y); }
};

struct StdMath
{
    static double exp (double x) noexcept { return std::exp (x); }
    static double log (double x) noexcept { return std::log (x); }
    static double log10 (double x) noexcept { return std::log10 (x); }
    static double pow (double x, double y) noexcept { return std::pow (x, y); }
};

} // namespace velmar::dsp
