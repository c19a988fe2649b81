// Exponential, logarithm and power for the device models, which call them several times
// per sample. FastMath and StdMath share one interface so a model can be built on either
// (the tests compare the two).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "circuits/dsp/Double2.h"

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
// The core is written once for double and Double2, so both give the same bits.
namespace fastmath
{
    inline double exp2Whole (double n) noexcept
    {
        const auto biased = static_cast<std::uint64_t> (static_cast<std::int64_t> (n) + 1023);
        return bitsToDouble (biased << 52);
    }

    // x = n ln 2 + 8 r, and p = e^(8 r).
    template <typename V>
    struct ExpReduction
    {
        V n, r, p;
    };

    template <typename V>
    VELMAR_FORCE_INLINE ExpReduction<V> reduceExp (V x) noexcept // -700 <= x <= 709
    {
        const V n = floorSmall (x * V (kLog2e) + V (0.5));
        const V r = ((x - n * V (kLn2Hi)) - n * V (kLn2Lo)) * V (0.125);
        V p = V (1.0) + r * (V (1.0) + r * (V (0.5) + r * (V (1.0 / 6.0) + r * (V (1.0 / 24.0) + r * V (1.0 / 120.0)))));
        p *= p;
        p *= p;
        p *= p;
        return { n, r, p };
    }

    template <typename V>
    inline V expCore (V x) noexcept // -700 <= x <= 709
    {
        const auto e = reduceExp (x);
        // n is within -1010..1023 here, so 2^n is a normal double.
        return e.p * exp2Whole (e.n);
    }
} // namespace fastmath

inline double fastExp (double x) noexcept
{
    if (x < -700.0)
        return 0.0;
    if (! (x <= 709.0))
        return x != x ? x : std::numeric_limits<double>::infinity(); // NaN stays NaN
    return fastmath::expCore (x);
}

// Lane by lane the same as the scalar version, for Double2 and Double4.
template <typename V, typename = std::enable_if_t<! std::is_arithmetic_v<V>>>
inline V fastExp (V x) noexcept
{
    // A NaN lane takes 0 through the core, so no lane converts NaN to an integer.
    const V e = fastmath::expCore (clamp (select (x != x, V (0.0), x), V (-700.0), V (709.0)));
    const V big = select (x != x, x, V (std::numeric_limits<double>::infinity()));
    return select (x < V (-700.0), V (0.0), select (x <= V (709.0), e, big));
}

// fastExp (x) together with the natural logarithm of the value it returns, taken from the
// exponential's own reduction instead of a second series: e^r is p(r / 8)^8 with p the
// fifth-order Taylor polynomial, and ln p(y) = y - y^6/720 + y^7/840 - y^8/1920 + y^9/6480
// to 1e-16 for |y| <= ln 2 / 16. Agrees with fastLog (fastExp (x)) to about 1e-14, and
// costs a few multiplies where fastLog costs a division and a long series.
// For -700 <= x <= 709.
template <typename V>
VELMAR_FORCE_INLINE V fastExpWithLog (V x, V& lnResult) noexcept
{
    using namespace fastmath;
    const auto [n, r, p] = reduceExp (x);
    const V r2 = r * r;
    const V r6 = r2 * r2 * r2;
    const V lnP = V (8.0) * (r - r6 * (V (1.0 / 720.0) - r * (V (1.0 / 840.0) - r * (V (1.0 / 1920.0) - r * V (1.0 / 6480.0)))));
    lnResult = n * V (kLn2Hi) + (lnP + n * V (kLn2Lo));
    return p * exp2Whole (n);
}

// ln(x) = e ln 2 + ln m with m in [sqrt(1/2), sqrt(2)), ln m = 2 atanh(s), s = (m - 1) / (m + 1),
// |s| <= 0.172, by its odd series to s^15 (error below 1e-13).
namespace fastmath
{
    // x = 2^e m with m in [1, 2); written once for double and Double2.
    template <typename V>
    inline V logCore (V e, V m) noexcept
    {
        const auto high = m > V (2.0 * kSqrtHalf);
        m = select (high, m * V (0.5), m);
        e = select (high, e + V (1.0), e);
        const V s = (m - V (1.0)) / (m + V (1.0));
        const V s2 = s * s;
        const V series = V (1.0) + s2 * (V (1.0 / 3.0) + s2 * (V (1.0 / 5.0) + s2 * (V (1.0 / 7.0) + s2 * (V (1.0 / 9.0) + s2 * (V (1.0 / 11.0) + s2 * (V (1.0 / 13.0) + s2 * V (1.0 / 15.0)))))));
        return e * V (kLn2Hi) + (V (2.0) * s * series + e * V (kLn2Lo));
    }
} // namespace fastmath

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
    const int e = static_cast<int> ((bits >> 52) & 0x7FF) - 1023 + extra;
    const double m = bitsToDouble ((bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull); // [1, 2)
    return logCore (static_cast<double> (e), m);
}

template <typename V, typename = std::enable_if_t<! std::is_arithmetic_v<V>>>
inline V fastLog (V x) noexcept
{
    using namespace fastmath;
    const V inf (std::numeric_limits<double>::infinity());
    const auto tiny = x < V (std::numeric_limits<double>::min());
    const V lifted = select (tiny, x * V (18014398509481984.0), x);
    V e, m;
    splitExponent (lifted, e, m);
    const V y = logCore (e - select (tiny, V (54.0), V (0.0)), m);
    const V bad = select (x == V (0.0), -inf, V (std::numeric_limits<double>::quiet_NaN()));
    return select (x > V (0.0), select (x == inf, inf, y), bad);
}

inline double fastLog10 (double x) noexcept { return fastLog (x) * fastmath::kInvLn10; }
template <typename V, typename = std::enable_if_t<! std::is_arithmetic_v<V>>>
inline V fastLog10 (V x) noexcept { return fastLog (x) * V (fastmath::kInvLn10); }

// x^y for x > 0 (0 for x == 0 and y > 0), as the models need it.
inline double fastPow (double x, double y) noexcept
{
    if (x == 0.0)
        return y > 0.0 ? 0.0 : (y == 0.0 ? 1.0 : std::numeric_limits<double>::infinity());
    return fastExp (y * fastLog (x));
}

template <typename V, typename = std::enable_if_t<! std::is_arithmetic_v<V>>>
inline V fastPow (V x, V y) noexcept
{
    const V zeroBase = select (y > V (0.0), V (0.0), select (y == V (0.0), V (1.0), V (std::numeric_limits<double>::infinity())));
    return select (x == V (0.0), zeroBase, fastExp (y * fastLog (x)));
}

// Policies the device models are templated on.
struct FastMath
{
    template <typename V>
    static V exp (V x) noexcept { return fastExp (x); }
    template <typename V>
    static V log (V x) noexcept { return fastLog (x); }
    template <typename V>
    static V log10 (V x) noexcept { return fastLog10 (x); }
    template <typename V>
    static V pow (V x, V y) noexcept { return fastPow (x, y); }
};

struct StdMath
{
    static double exp (double x) noexcept { return std::exp (x); }
    static double log (double x) noexcept { return std::log (x); }
    static double log10 (double x) noexcept { return std::log10 (x); }
    static double pow (double x, double y) noexcept { return std::pow (x, y); }
};

} // namespace velmar::dsp
