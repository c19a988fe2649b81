// Two doubles in one register, for the stereo pair (or independent samples of one
// channel) going through the same instructions. SSE2 on x86-64, where it is always
// there; plain scalar code elsewhere. Each operation is the IEEE operation the scalar
// code performs, lane by lane, and min / max / clamp follow std::min / std::max /
// std::clamp exactly, so a lane gives bit for bit what the scalar expression gives.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if (defined(__SSE2__) || defined(_M_X64) || defined(_M_AMD64)) && ! defined(VELMAR_NO_SIMD)
 // Defining VELMAR_NO_SIMD forces the scalar branch even where SSE2 exists. Both branches declare
 // the same names and signatures, so code written against Double2 compiles unchanged either way.
 #define VELMAR_DOUBLE2_SSE2 1
 #include <emmintrin.h>
#else
 #define VELMAR_DOUBLE2_SSE2 0
#endif

// For the few helpers a compiler would rather call than inline, although the call (with
// its vectors passed through memory) costs more than the body; and the other way round,
// for rare paths that would crowd a hot loop's registers.
#if defined(_MSC_VER)
 #define VELMAR_FORCE_INLINE __forceinline
 #define VELMAR_NO_INLINE __declspec (noinline)
#elif defined(__GNUC__)
 #define VELMAR_FORCE_INLINE inline __attribute__ ((always_inline))
 #define VELMAR_NO_INLINE __attribute__ ((noinline))
#else
 // Other compilers get only the plain inline hint and no noinline attribute, so both macros leave
 // the inlining choice to the compiler.
 #define VELMAR_FORCE_INLINE inline
 #define VELMAR_NO_INLINE
#endif

namespace velmar::dsp
{

#if VELMAR_DOUBLE2_SSE2

// Each lane is all 64 bits set (true) or all clear (false), as the SSE compares produce. select
// and the logical operators depend on that all-or-nothing pattern.
struct Mask2
{
    __m128d m;
};

struct Double2
{
    // The low element is the first lane and the high element is the second.
    __m128d v;
    static constexpr int size = 2;

    Double2() noexcept : v (_mm_setzero_pd()) {}
    // This implicit conversion lets the operators below return intrinsic results directly.
    Double2 (__m128d x) noexcept : v (x) {}
    explicit Double2 (double both) noexcept : v (_mm_set1_pd (both)) {}
    // _mm_set_pd takes the high element first, so the arguments are swapped. For example, Double2
    // (1.0, 2.0).first() is 1.0.
    Double2 (double first, double second) noexcept : v (_mm_set_pd (second, first)) {}

    // These are unaligned load and store, so p needs no 16-byte alignment. p[0] maps to the first
    // lane and p[1] to the second.
    static Double2 load (const double* p) noexcept { return _mm_loadu_pd (p); }
    void store (double* p) const noexcept { _mm_storeu_pd (p, v); }

    double first() const noexcept { return _mm_cvtsd_f64 (v); }
    // unpackhi copies the high lane into the low position, so the same low-lane read can return
    // it.
    double second() const noexcept { return _mm_cvtsd_f64 (_mm_unpackhi_pd (v, v)); }
};

inline Double2 operator+ (Double2 a, Double2 b) noexcept { return _mm_add_pd (a.v, b.v); }
inline Double2 operator- (Double2 a, Double2 b) noexcept { return _mm_sub_pd (a.v, b.v); }
inline Double2 operator* (Double2 a, Double2 b) noexcept { return _mm_mul_pd (a.v, b.v); }
inline Double2 operator/ (Double2 a, Double2 b) noexcept { return _mm_div_pd (a.v, b.v); }
// Negation flips only the sign bit through xor with -0.0. That matches scalar -x for zeros too:
// 0.0 becomes -0.0.
inline Double2 operator- (Double2 a) noexcept { return _mm_xor_pd (a.v, _mm_set1_pd (-0.0)); }

// Ordered compares give false in a lane holding NaN, while != gives true, the same as the scalar
// C++ operators.
inline Mask2 operator< (Double2 a, Double2 b) noexcept { return { _mm_cmplt_pd (a.v, b.v) }; }
inline Mask2 operator<= (Double2 a, Double2 b) noexcept { return { _mm_cmple_pd (a.v, b.v) }; }
inline Mask2 operator> (Double2 a, Double2 b) noexcept { return { _mm_cmpgt_pd (a.v, b.v) }; }
inline Mask2 operator>= (Double2 a, Double2 b) noexcept { return { _mm_cmpge_pd (a.v, b.v) }; }
inline Mask2 operator== (Double2 a, Double2 b) noexcept { return { _mm_cmpeq_pd (a.v, b.v) }; }
inline Mask2 operator!= (Double2 a, Double2 b) noexcept { return { _mm_cmpneq_pd (a.v, b.v) }; }
// An overloaded && or || evaluates both operands and never short-circuits. Each side is always
// computed.
inline Mask2 operator&& (Mask2 a, Mask2 b) noexcept { return { _mm_and_pd (a.m, b.m) }; }
inline Mask2 operator|| (Mask2 a, Mask2 b) noexcept { return { _mm_or_pd (a.m, b.m) }; }
// Xor with all-ones inverts every bit, turning all-set lanes clear and clear lanes set.
inline Mask2 operator! (Mask2 a) noexcept { return { _mm_xor_pd (a.m, _mm_castsi128_pd (_mm_set1_epi32 (-1))) }; }

// movemask packs each lane's sign bit: bit 0 comes from the first lane and bit 1 from the second,
// so 3 means both lanes are true.
inline bool any (Mask2 a) noexcept { return _mm_movemask_pd (a.m) != 0; }
inline bool all (Mask2 a) noexcept { return _mm_movemask_pd (a.m) == 3; }

// mask ? a : b, per lane.
inline Double2 select (Mask2 mask, Double2 a, Double2 b) noexcept
{
    // The and / andnot blend works only because each mask lane is all ones or all zeros. A partial
    // mask would mix bits of a and b.
    return _mm_or_pd (_mm_and_pd (mask.m, a.v), _mm_andnot_pd (mask.m, b.v));
}

// std::min (a, b) is (b < a ? b : a); minpd (x, y) is (x < y ? x : y).
inline Double2 min (Double2 a, Double2 b) noexcept { return _mm_min_pd (b.v, a.v); }
// std::max (a, b) is (a < b ? b : a) and maxpd (x, y) is (x > y ? x : y). Passing b first makes
// ties return a, as std::max does.
inline Double2 max (Double2 a, Double2 b) noexcept { return _mm_max_pd (b.v, a.v); }
// The result is lo only when x < lo, then hi only when hi exceeds that, mirroring std::clamp. For
// example, x = 5, lo = 0, hi = 1 gives max 5, then 1.
inline Double2 clamp (Double2 x, Double2 lo, Double2 hi) noexcept { return _mm_min_pd (hi.v, _mm_max_pd (lo.v, x.v)); }
// Clearing the sign bit gives |a| for every value, and -0.0 becomes +0.0.
inline Double2 abs (Double2 a) noexcept { return _mm_andnot_pd (_mm_set1_pd (-0.0), a.v); }
inline Double2 sqrt (Double2 a) noexcept { return _mm_sqrt_pd (a.v); }

// Exact floor for |x| < 2^31 (the only range the fast exponential hands it).
inline Double2 floorSmall (Double2 x) noexcept
{
    // The conversion truncates toward zero into 32-bit integers, which is why the input range is
    // limited.
    const __m128d t = _mm_cvtepi32_pd (_mm_cvttpd_epi32 (x.v));
    // Truncation rounds negative non-integers up, so 1 is subtracted where t > x. For x = -2.5, t
    // = -2 and the result is -3. For x = 2.5, the result is 2.
    return _mm_sub_pd (t, _mm_and_pd (_mm_cmpgt_pd (t, x.v), _mm_set1_pd (1.0)));
}

// 2^n for whole n with -1022 <= n <= 1023.
inline Double2 exp2Whole (Double2 n) noexcept
{
    // Truncating n and adding the bias 1023 gives the IEEE exponent field. For example, n = 3
    // becomes 1026.
    const __m128i biased = _mm_add_epi32 (_mm_cvttpd_epi32 (n.v), _mm_set1_epi32 (1023));
    // Interleaving with zero widens each 32-bit value into a 64-bit lane. Shifting by 52 places it
    // in the exponent field with a zero fraction, so the lane is exactly 2^n. For example, 1026
    // yields 8.0.
    return _mm_castsi128_pd (_mm_slli_epi64 (_mm_unpacklo_epi32 (biased, _mm_setzero_si128()), 52));
}

// Splits positive normal x into its binary exponent (as a double) and mantissa in [1, 2).
inline void splitExponent (Double2 x, Double2& exponent, Double2& mantissa) noexcept
{
    const __m128i bits = _mm_castpd_si128 (x.v);
    // After the shift, each 64-bit lane holds only the 11-bit exponent field.
    const __m128i e = _mm_srli_epi64 (bits, 52); // sign bit is 0 for positive x
    // The shuffle gathers 32-bit words 0 and 2, the low halves of the two lanes, into the bottom
    // two positions for the int-to-double conversion; subtracting 1023 removes the bias. For x =
    // 6.0 the field is 1025, so the exponent is 2.
    exponent = _mm_sub_pd (_mm_cvtepi32_pd (_mm_shuffle_epi32 (e, _MM_SHUFFLE (3, 1, 2, 0))), _mm_set1_pd (1023.0));
    // Keeping the 52 fraction bits and setting the exponent field to the bias yields a value in
    // [1, 2). For 6.0 that is 1.5, and 1.5 × 2^2 = 6.
    const __m128i m = _mm_or_si128 (_mm_and_si128 (bits, _mm_set1_epi64x (0x000FFFFFFFFFFFFFll)),
                                    _mm_set1_epi64x (0x3FF0000000000000ll));
    mantissa = _mm_castsi128_pd (m);
}

#else

// The scalar mask holds one bool per lane, with a as the first lane and b as the second.
struct Mask2
{
    bool a, b;
};

struct Double2
{
    // a is the first lane and b the second, matching first() and second().
    double a = 0.0, b = 0.0;
    static constexpr int size = 2;

    Double2() noexcept = default;
    explicit Double2 (double both) noexcept : a (both), b (both) {}
    Double2 (double first, double second) noexcept : a (first), b (second) {}

    // load reads two consecutive doubles, p[0] then p[1], with no alignment requirement.
    static Double2 load (const double* p) noexcept { return { p[0], p[1] }; }
    void store (double* p) const noexcept
    {
        p[0] = a;
        p[1] = b;
    }

    double first() const noexcept { return a; }
    double second() const noexcept { return b; }
};

inline Double2 operator+ (Double2 x, Double2 y) noexcept { return { x.a + y.a, x.b + y.b }; }
inline Double2 operator- (Double2 x, Double2 y) noexcept { return { x.a - y.a, x.b - y.b }; }
inline Double2 operator* (Double2 x, Double2 y) noexcept { return { x.a * y.a, x.b * y.b }; }
inline Double2 operator/ (Double2 x, Double2 y) noexcept { return { x.a / y.a, x.b / y.b }; }
inline Double2 operator- (Double2 x) noexcept { return { -x.a, -x.b }; }

inline Mask2 operator< (Double2 x, Double2 y) noexcept { return { x.a < y.a, x.b < y.b }; }
inline Mask2 operator<= (Double2 x, Double2 y) noexcept { return { x.a <= y.a, x.b <= y.b }; }
inline Mask2 operator> (Double2 x, Double2 y) noexcept { return { x.a > y.a, x.b > y.b }; }
inline Mask2 operator>= (Double2 x, Double2 y) noexcept { return { x.a >= y.a, x.b >= y.b }; }
inline Mask2 operator== (Double2 x, Double2 y) noexcept { return { x.a == y.a, x.b == y.b }; }
inline Mask2 operator!= (Double2 x, Double2 y) noexcept { return { x.a != y.a, x.b != y.b }; }
inline Mask2 operator&& (Mask2 x, Mask2 y) noexcept { return { x.a && y.a, x.b && y.b }; }
inline Mask2 operator|| (Mask2 x, Mask2 y) noexcept { return { x.a || y.a, x.b || y.b }; }
inline Mask2 operator! (Mask2 x) noexcept { return { ! x.a, ! x.b }; }

inline bool any (Mask2 x) noexcept { return x.a || x.b; }
inline bool all (Mask2 x) noexcept { return x.a && x.b; }

inline Double2 select (Mask2 m, Double2 x, Double2 y) noexcept { return { m.a ? x.a : y.a, m.b ? x.b : y.b }; }
// std::min and std::max are used directly here. These define the results the SSE branch reproduces
// lane for lane.
inline Double2 min (Double2 x, Double2 y) noexcept { return { std::min (x.a, y.a), std::min (x.b, y.b) }; }
inline Double2 max (Double2 x, Double2 y) noexcept { return { std::max (x.a, y.a), std::max (x.b, y.b) }; }
inline Double2 clamp (Double2 x, Double2 lo, Double2 hi) noexcept
{
    return { std::clamp (x.a, lo.a, hi.a), std::clamp (x.b, lo.b, hi.b) };
}
inline Double2 abs (Double2 x) noexcept { return { std::abs (x.a), std::abs (x.b) }; }
inline Double2 sqrt (Double2 x) noexcept { return { std::sqrt (x.a), std::sqrt (x.b) }; }
// std::floor here is exact for any finite input, so the |x| < 2^31 limit only binds the SSE
// branch.
inline Double2 floorSmall (Double2 x) noexcept { return { std::floor (x.a), std::floor (x.b) }; }

inline Double2 exp2Whole (Double2 n) noexcept
{
    auto one = [] (double w) {
        // This takes the same steps as the SSE branch: truncate, add 1023, and shift into the
        // exponent field. For example, n = -1 gives 1022 << 52, which is 0.5.
        const auto bits = static_cast<std::uint64_t> (static_cast<std::int64_t> (w) + 1023) << 52;
        double d;
        std::memcpy (&d, &bits, sizeof d);
        return d;
    };
    return { one (n.a), one (n.b) };
}

inline void splitExponent (Double2 x, Double2& exponent, Double2& mantissa) noexcept
{
    auto one = [] (double v, double& e, double& m) {
        std::uint64_t bits;
        std::memcpy (&bits, &v, sizeof bits);
        // The 0x7FF mask drops the sign bit, so for positive normal input both branches give the
        // same exponent.
        e = static_cast<double> (static_cast<int> ((bits >> 52) & 0x7FF) - 1023);
        // Setting the exponent field to the bias keeps the fraction and maps the mantissa into [1,
        // 2), as the SSE branch does.
        bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FF0000000000000ull;
        std::memcpy (&m, &bits, sizeof m);
    };
    one (x.a, exponent.a, mantissa.a);
    one (x.b, exponent.b, mantissa.b);
}

#endif

// The compound assignments are written once for both branches in terms of the binary operators.
inline Double2& operator+= (Double2& a, Double2 b) noexcept { return a = a + b; }
inline Double2& operator-= (Double2& a, Double2 b) noexcept { return a = a - b; }
inline Double2& operator*= (Double2& a, Double2 b) noexcept { return a = a * b; }
inline Double2& operator/= (Double2& a, Double2 b) noexcept { return a = a / b; }

// Twice a vector: Double4 is two Double2, Double8 two Double4 and so on. Several
// independent chains in flight at once keep the multipliers and the divider busy where
// one chain would wait on its own latency; the lanes still compute exactly what the
// scalar code computes.
template <typename HalfMask>
struct TwiceMask
{
    HalfMask a, b;
};

template <typename Half>
struct Twice
{
    // a holds the first Half::size lanes and b the rest. For Double4, a covers lanes 0 to 1 and b
    // lanes 2 to 3.
    Half a, b;

    // Defaulted construction runs Half's default constructor, so in both branches every lane
    // starts at 0.0.
    Twice() noexcept = default;
    Twice (Half first, Half second) noexcept : a (first), b (second) {}
    // This is explicit, like Double2's broadcast constructor, so a bare double never converts
    // silently into a vector.
    explicit Twice (double all) noexcept : a (all), b (all) {}

    // The size doubles at each level, so Double4, Double8 and Double16 hold 4, 8 and 16 lanes.
    static constexpr int size = 2 * Half::size;
    // The second half is read from p + Half::size. For example, Double4 reads p[0..1] and then
    // p[2..3].
    static Twice load (const double* p) noexcept { return { Half::load (p), Half::load (p + Half::size) }; }
    void store (double* p) const noexcept
    {
        a.store (p);
        b.store (p + Half::size);
    }
};

using Double4 = Twice<Double2>;
using Double8 = Twice<Double4>;
using Double16 = Twice<Double8>;

// Each operator recurses into both halves until it reaches Double2, so Double16 runs eight Double2
// operations.
template <typename H> inline Twice<H> operator+ (Twice<H> x, Twice<H> y) noexcept { return { x.a + y.a, x.b + y.b }; }
template <typename H> inline Twice<H> operator- (Twice<H> x, Twice<H> y) noexcept { return { x.a - y.a, x.b - y.b }; }
template <typename H> inline Twice<H> operator* (Twice<H> x, Twice<H> y) noexcept { return { x.a * y.a, x.b * y.b }; }
template <typename H> inline Twice<H> operator/ (Twice<H> x, Twice<H> y) noexcept { return { x.a / y.a, x.b / y.b }; }
template <typename H> inline Twice<H> operator- (Twice<H> x) noexcept { return { -x.a, -x.b }; }
template <typename H> inline Twice<H>& operator+= (Twice<H>& x, Twice<H> y) noexcept { return x = x + y; }
template <typename H> inline Twice<H>& operator-= (Twice<H>& x, Twice<H> y) noexcept { return x = x - y; }
template <typename H> inline Twice<H>& operator*= (Twice<H>& x, Twice<H> y) noexcept { return x = x * y; }
template <typename H> inline Twice<H>& operator/= (Twice<H>& x, Twice<H> y) noexcept { return x = x / y; }

// The mask type comes from what the half's < returns. Double4 compares give TwiceMask<Mask2>, and
// Double8 compares give TwiceMask<TwiceMask<Mask2>>.
template <typename H> using TwiceMaskOf = TwiceMask<decltype (H() < H())>;
template <typename H> inline TwiceMaskOf<H> operator< (Twice<H> x, Twice<H> y) noexcept { return { x.a < y.a, x.b < y.b }; }
template <typename H> inline TwiceMaskOf<H> operator<= (Twice<H> x, Twice<H> y) noexcept { return { x.a <= y.a, x.b <= y.b }; }
template <typename H> inline TwiceMaskOf<H> operator> (Twice<H> x, Twice<H> y) noexcept { return { x.a > y.a, x.b > y.b }; }
template <typename H> inline TwiceMaskOf<H> operator>= (Twice<H> x, Twice<H> y) noexcept { return { x.a >= y.a, x.b >= y.b }; }
template <typename H> inline TwiceMaskOf<H> operator== (Twice<H> x, Twice<H> y) noexcept { return { x.a == y.a, x.b == y.b }; }
template <typename H> inline TwiceMaskOf<H> operator!= (Twice<H> x, Twice<H> y) noexcept { return { x.a != y.a, x.b != y.b }; }
template <typename M> inline TwiceMask<M> operator&& (TwiceMask<M> x, TwiceMask<M> y) noexcept { return { x.a && y.a, x.b && y.b }; }
template <typename M> inline TwiceMask<M> operator|| (TwiceMask<M> x, TwiceMask<M> y) noexcept { return { x.a || y.a, x.b || y.b }; }
template <typename M> inline TwiceMask<M> operator! (TwiceMask<M> x) noexcept { return { ! x.a, ! x.b }; }
// any is true when some lane in either half is set, and all is true only when every lane in both
// halves is set.
template <typename M> inline bool any (TwiceMask<M> x) noexcept { return any (x.a) || any (x.b); }
template <typename M> inline bool all (TwiceMask<M> x) noexcept { return all (x.a) && all (x.b); }

template <typename M, typename H>
inline Twice<H> select (TwiceMask<M> m, Twice<H> x, Twice<H> y) noexcept { return { select (m.a, x.a, y.a), select (m.b, x.b, y.b) }; }
template <typename H> inline Twice<H> min (Twice<H> x, Twice<H> y) noexcept { return { min (x.a, y.a), min (x.b, y.b) }; }
template <typename H> inline Twice<H> max (Twice<H> x, Twice<H> y) noexcept { return { max (x.a, y.a), max (x.b, y.b) }; }
template <typename H> inline Twice<H> clamp (Twice<H> x, Twice<H> lo, Twice<H> hi) noexcept
{
    return { clamp (x.a, lo.a, hi.a), clamp (x.b, lo.b, hi.b) };
}
template <typename H> inline Twice<H> abs (Twice<H> x) noexcept { return { abs (x.a), abs (x.b) }; }
template <typename H> inline Twice<H> sqrt (Twice<H> x) noexcept { return { sqrt (x.a), sqrt (x.b) }; }
template <typename H> inline Twice<H> floorSmall (Twice<H> x) noexcept { return { floorSmall (x.a), floorSmall (x.b) }; }
template <typename H> inline Twice<H> exp2Whole (Twice<H> n) noexcept { return { exp2Whole (n.a), exp2Whole (n.b) }; }
template <typename H>
inline void splitExponent (Twice<H> x, Twice<H>& exponent, Twice<H>& mantissa) noexcept
{
    splitExponent (x.a, exponent.a, mantissa.a);
    splitExponent (x.b, exponent.b, mantissa.b);
}

// Scalar twins, so maths written once as a template runs on double or Double2.
inline double select (bool m, double a, double b) noexcept { return m ? a : b; }
inline bool any (bool m) noexcept { return m; }
inline bool all (bool m) noexcept { return m; }
// They forward to std, so scalar template code computes exactly the expression it replaces.
inline double min (double a, double b) noexcept { return std::min (a, b); }
inline double max (double a, double b) noexcept { return std::max (a, b); }
inline double clamp (double x, double lo, double hi) noexcept { return std::clamp (x, lo, hi); }
inline double abs (double x) noexcept { return std::abs (x); }
inline double sqrt (double x) noexcept { return std::sqrt (x); }
// Exact floor for |x| < 2^52 (-0 gives +0): the truncating conversion is one instruction
// where std::floor without SSE4.1 is a library call.
inline double floorSmall (double x) noexcept
{
    // The cast to long long truncates toward zero, so -0.0 becomes +0.0.
    const double t = static_cast<double> (static_cast<long long> (x));
    // Truncation rounds negative fractions up, so 1 is subtracted when t > x. For x = -0.5, t = 0
    // and the result is -1. For x = 3.7, the result is 3.
    return t > x ? t - 1.0 : t;
}

} // namespace velmar::dsp
