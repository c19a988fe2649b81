// The instance's identity as a physical unit: a 64-bit seed every seeded stage derives
// its component values from, and the component tolerance of the chosen rail variant.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>

namespace velmar
{

class UnitVariation
{
public:
    // Fallbacks keep the seed non-zero: zero would make every stage's stream start alike.
    static constexpr std::uint64_t kDrawnZeroSeed = 0xA5A5A5A5DEADBEEFull;
    static constexpr std::uint64_t kStoredZeroSeed = 0xC0FFEE7EA7C57E01ull;

    struct RailTolerance
    {
        double tolerance;
    };

    // Rail variants A, B, C: looser rails, looser parts.
    static constexpr std::array<RailTolerance, 3> kRails { {
        { 0.0667 },
        { 0.1333 },
        { 0.2 },
    } };

    // A fresh unit: monotonic clock mixed with the system's entropy source.
    UnitVariation() noexcept : unitSeed (drawSeed()) {}

    // A known unit (tests, restored state); zero is replaced as in setSeed.
    explicit UnitVariation (std::uint64_t seed) noexcept { setSeed (seed); }

    // seed = t XOR ((r1 << 32) XOR r2), never 0.
    static constexpr std::uint64_t combineSeed (std::uint64_t clockNanos, std::uint32_t r1, std::uint32_t r2) noexcept
    {
        const std::uint64_t s = clockNanos ^ ((static_cast<std::uint64_t> (r1) << 32) ^ static_cast<std::uint64_t> (r2));
        return s != 0 ? s : kDrawnZeroSeed;
    }

    static std::uint64_t drawSeed() noexcept
    {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto nanos = static_cast<std::uint64_t> (std::chrono::duration_cast<std::chrono::nanoseconds> (now).count());

        std::uint32_t r1 = 0, r2 = 0;
        try
        {
            std::random_device device;
            r1 = static_cast<std::uint32_t> (device());
            r2 = static_cast<std::uint32_t> (device());
        }
        catch (...)
        {
            // No entropy source: the clock alone still tells instances apart.
        }
        return combineSeed (nanos, r1, r2);
    }

    void setSeed (std::uint64_t s) noexcept { unitSeed.store (s != 0 ? s : kStoredZeroSeed, std::memory_order_relaxed); }

    void setRailVariant (int v) noexcept { rail = (v == 1 || v == 2) ? v : 0; }

    // Tolerance follows the rail variant at once; there is nothing to smooth, so the
    // per-block advance only keeps the pipeline's call shape.
    void advance (int /*numSamples*/) noexcept {}

    std::uint64_t seed() const noexcept { return unitSeed.load (std::memory_order_relaxed); }
    int railVariant() const noexcept { return rail; }
    double tolerance() const noexcept { return kRails[static_cast<std::size_t> (rail)].tolerance; }

private:
    // A state load sets the seed while the audio thread may be reading it for a rail change.
    std::atomic<std::uint64_t> unitSeed { kDrawnZeroSeed };
    int rail = 0;
};

} // namespace velmar
