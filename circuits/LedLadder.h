// Six-step peak ladder: each LED holds its peak for 1.5 s, lets it fall over ~20 ms,
// fades in between a 3 dB lower "off" level and its threshold, and glows up fast and
// down slowly.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace velmar
{

class LedLadder
{
public:
    static constexpr int kNumLeds = 6;

    struct Step
    {
        double thresholdDb;
    };

    static constexpr std::array<Step, kNumLeds> kSteps { {
        { 0.0 }, { -3.0 }, { -6.0 }, { -9.0 }, { -12.0 }, { -15.0 },
    } };

    static constexpr double kHysteresisDb = 3.0;
    static constexpr double kHoldSeconds = 1.5;
    static constexpr double kFallSeconds = 0.02;
    static constexpr double kAttackPerSecond = 50.0;
    static constexpr double kReleasePerSecond = 22.22222222222222; // 45 ms time constant

    LedLadder() noexcept
    {
        for (std::size_t i = 0; i < leds.size(); ++i)
        {
            leds[i].on = std::pow (10.0, kSteps[i].thresholdDb / 20.0);
            leds[i].off = std::pow (10.0, (kSteps[i].thresholdDb - kHysteresisDb) / 20.0);
        }
        prepare (48000.0);
    }

    void prepare (double fs) noexcept
    {
        holdLength = fs > 0.0 ? static_cast<int> (kHoldSeconds * fs) : 0;
        fallStep = 1.0 / std::max (kFallSeconds * fs, 1.0);
        kUp = fs > 0.0 ? 1.0 - std::exp (-kAttackPerSecond / fs) : 1.0;
        kDown = fs > 0.0 ? 1.0 - std::exp (-kReleasePerSecond / fs) : 1.0;
        reset();
    }

    void reset() noexcept
    {
        for (auto& led : leds)
        {
            led.peak = 0.0;
            led.holdCountdown = 0;
            led.brightness = 0.0;
        }
    }

    // x is a magnitude (>= 0).
    void process (double x) noexcept
    {
        for (auto& led : leds)
        {
            if (x > led.peak)
            {
                led.peak = x;
                led.holdCountdown = holdLength;
            }
            else if (led.holdCountdown > 0)
            {
                --led.holdCountdown;
            }
            else
            {
                // Falls from the LED's own threshold to zero in kFallSeconds.
                led.peak = std::max (0.0, led.peak - led.on * fallStep);
            }

            const double level = std::clamp ((led.peak - led.off) / std::max (led.on - led.off, 1e-9), 0.0, 1.0);
            led.brightness += (level - led.brightness) * (level > led.brightness ? kUp : kDown);
        }
    }

    // 0..1 for i in 0..5 (0 is the top LED, 0 dBFS); 0 for any other index.
    double brightness (int i) const noexcept
    {
        return (i >= 0 && i < kNumLeds) ? leds[static_cast<std::size_t> (i)].brightness : 0.0;
    }

private:
    struct Led
    {
        double on = 1.0, off = 1.0;
        double peak = 0.0;
        int holdCountdown = 0;
        double brightness = 0.0;
    };

    std::array<Led, kNumLeds> leds {};
    int holdLength = 72000;
    double fallStep = 1.0 / 960.0;
    double kUp = 1.0, kDown = 1.0;
};

} // namespace velmar
