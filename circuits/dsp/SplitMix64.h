// SplitMix64: the one random stream every seeded component of the unit draws from.
#pragma once

#include <cstdint>

namespace velmar::dsp
{

constexpr std::uint64_t kSplitMixIncrement = 0x9E3779B97F4A7C15ull;

// The SplitMix64 finaliser on its own (no increment).
constexpr std::uint64_t splitMixFinalise (std::uint64_t z) noexcept
{
    z ^= z >> 30;
    z *= 0xBF58476D1CE4E5B9ull;
    z ^= z >> 27;
    z *= 0x94D049BB133111EBull;
    z ^= z >> 31;
    return z;
}

// Top 53 bits of x as a fraction in [0, 1).
constexpr double unitFraction (std::uint64_t x) noexcept
{
    return static_cast<double> (x >> 11) * (1.0 / 9007199254740992.0);
}

class SplitMix64
{
public:
    constexpr explicit SplitMix64 (std::uint64_t initialState = 0) noexcept : state (initialState) {}

    // A stage's own stream: seed XOR (salt * K1) XOR (index * K2).
    static constexpr SplitMix64 forStage (std::uint64_t seed, std::uint64_t salt, std::uint64_t index = 0) noexcept
    {
        return SplitMix64 (seed ^ (salt * 0xD1B54A32D192ED03ull) ^ (index * 0xC4CEB9FE1A85EC53ull));
    }

    constexpr std::uint64_t next() noexcept
    {
        state += kSplitMixIncrement;
        return splitMixFinalise (state);
    }

    // Uniform in [-1, 1).
    constexpr double nextBipolar() noexcept { return unitFraction (next()) * 2.0 - 1.0; }

    // Uniform in [0, 1).
    constexpr double nextUnit() noexcept { return unitFraction (next()); }

    constexpr std::uint64_t currentState() const noexcept { return state; }

private:
    std::uint64_t state;
};

} // namespace velmar::dsp
