// How the unit warms with the programme and drifts slowly: a heat level following the
// mean input power over ~18 s, a warm-up factor, and a slow three-sine wobble whose
// per-channel phase comes from the unit seed.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

namespace velmar
{

class ThermalDrift
{
public:
    struct WobblePartial
    {
        double radiansPerSecond;
        double phaseMultiple; // of the channel's seed phase
    };

    // Periods 780 s, 420 s and 1380 s.
    static constexpr std::array<WobblePartial, 3> kWobble { {
        { 0.008055365778435367, 2.0 },
        { 0.014959965017094254, 1.0 },
        { 0.004553032831289555, 3.0 },
    } };

    // Least common multiple of the three periods: wrapping here leaves the wobble seamless.
    static constexpr double kWrapSeconds = 125580.0;
    static constexpr double kHeatSeconds = 18.0;
    static constexpr double kWarmRatePerSecond = 20.0;
    static constexpr double kMaxHeat = 4.0;
    static constexpr std::uint64_t kLeftSalt = 0x4C4C4C4C4C4C4C4Cull;
    static constexpr std::uint64_t kRightSalt = 0x5252525252525252ull;

    ThermalDrift() noexcept { updateCoefficients(); }

    void setSeed (std::uint64_t s) noexcept
    {
        unitSeed = s;
        phaseL = dsp::kTwoPi * seedFraction (s ^ kLeftSalt);
        phaseR = dsp::kTwoPi * seedFraction (s ^ kRightSalt);
    }

    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }

    // Keeps the position in time when the working rate changes.
    void prepare (double sampleRate) noexcept
    {
        const double newRate = dsp::clampRate (sampleRate);
        if (counter > 0.0 && fs > 0.0)
            counter *= newRate / fs;
        fs = newRate;
        updateCoefficients();
    }

    void reset() noexcept
    {
        counter = 0.0;
        heatState = 0.0;
        warmState = 0.0;
    }

    // Once per block with the block length.
    void advance (int n) noexcept
    {
        if (n <= 0)
            return;
        counter += static_cast<double> (n);
        warmState = 1.0 - std::pow (1.0 - kWarm, static_cast<double> (n)) * (1.0 - warmState);
        const double wrap = kWrapSeconds * fs;
        if (counter >= wrap)
            counter -= wrap;
    }

    // Once per block: n steps of the one-pole towards the block's mean power.
    void addHeat (double meanPower, int n) noexcept
    {
        if (n < 1)
            return;
        // Written so that NaN lands on 0 and +inf on the ceiling.
        const double b = meanPower > kMaxHeat ? kMaxHeat : (meanPower > 0.0 ? meanPower : 0.0);
        heatState = b - std::pow (1.0 - kHeat, static_cast<double> (n)) * (b - heatState);
    }

    // Channel 0 is left, any other value right.
    double wobble (int channel) const noexcept { return wobbleAt (channel, counter / fs); }
    double wobbleAhead (int channel, int n) const noexcept { return wobbleAt (channel, (counter + n) / fs); }

    double heat() const noexcept { return heatState; }
    double warm() const noexcept { return warmState; }
    bool isEnabled() const noexcept { return enabled; }
    std::uint64_t seed() const noexcept { return unitSeed; }
    double sampleRate() const noexcept { return fs; }
    double elapsedSeconds() const noexcept { return counter / fs; }

private:
    // u(x): the SplitMix64 step from state x, as a fraction in [0, 1).
    static double seedFraction (std::uint64_t x) noexcept
    {
        return dsp::unitFraction (dsp::splitMixFinalise (x + dsp::kSplitMixIncrement));
    }

    double wobbleAt (int channel, double seconds) const noexcept
    {
        if (! enabled)
            return 0.0;
        const double p = channel == 0 ? phaseL : phaseR;
        double sum = 0.0;
        for (const auto& partial : kWobble)
            sum += std::sin (partial.radiansPerSecond * seconds + partial.phaseMultiple * p);
        return sum / 3.0;
    }

    void updateCoefficients() noexcept
    {
        kHeat = dsp::onePoleFromTime (kHeatSeconds, fs);
        kWarm = 1.0 - std::exp (-kWarmRatePerSecond / fs);
    }

    bool enabled = true;
    std::uint64_t unitSeed = 0;
    double fs = 48000.0;
    double counter = 0.0; // samples since start, wrapped every kWrapSeconds
    double phaseL = 0.0, phaseR = 0.0;
    double heatState = 0.0;
    double kHeat = 0.0;
    double warmState = 0.0;
    double kWarm = 0.0;
};

} // namespace velmar
