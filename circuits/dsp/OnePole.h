// One-pole smoothing coefficients and the supply sag factor, shared by every stage.
#pragma once

#include <algorithm>
#include <cmath>

namespace velmar::dsp
{

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Stages treat any rate below 1 kHz as 1 kHz.
inline double clampRate (double fs) noexcept { return std::max (fs, 1000.0); }

// k = 1 - exp(-1 / (tau * rate)); tau in seconds. tau <= 0 means "jump at once".
inline double onePoleFromTime (double tauSeconds, double rate) noexcept
{
    if (tauSeconds <= 0.0 || rate <= 0.0)
        return 1.0;
    return 1.0 - std::exp (-1.0 / (tauSeconds * rate));
}

// k = 1 - exp(-2 pi f / rate) for a corner frequency f.
inline double onePoleFromFrequency (double hz, double rate) noexcept
{
    if (rate <= 0.0)
        return 1.0;
    return 1.0 - std::exp (-kTwoPi * hz / rate);
}

// tanh with the limits the circuit models use: exactly +-1 beyond |x| > 18.
inline double limitedTanh (double x) noexcept
{
    if (x > 18.0) return 1.0;
    if (x < -18.0) return -1.0;
    return std::tanh (x);
}

// Rail sag: f = 25 (rail / nominal - 1); 1 - depth * tanh(f). The tanh alone is what the
// supply keeps per sample for all the stages (PowerSupply::sagFactor).
inline double sagTanh (double rail, double nominal) noexcept
{
    if (nominal == 0.0)
        return 0.0;
    return limitedTanh (25.0 * (rail / nominal - 1.0));
}

inline double sagFactor (double rail, double nominal, double depth) noexcept
{
    return 1.0 - depth * sagTanh (rail, nominal);
}

struct OnePole
{
    double state = 0.0;
    double k = 1.0;

    double process (double x) noexcept { state += (x - state) * k; return state; }
    void reset (double value = 0.0) noexcept { state = value; }
};

} // namespace velmar::dsp
