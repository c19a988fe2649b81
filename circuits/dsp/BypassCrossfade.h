// The on/off crossfade every stage shares: 20 ms ramps, and a 3 ms hold at the
// dry side before a change that would otherwise click (model, structure, link, noise).
#pragma once

#include <algorithm>
#include <cmath>

namespace velmar::dsp
{

class BypassCrossfade
{
public:
    void prepare (double rate) noexcept
    {
        const double ramp = 0.02 * rate;
        mixStep = ramp > 1.0 ? 1.0 / ramp : 1.0;
        holdLength = static_cast<int> (std::ceil (0.003 * rate));
    }

    // Jump straight to the resting position for the current enable state.
    void snap (bool enabled) noexcept
    {
        mix = enabled ? 1.0 : 0.0;
        holdCountdown = 0;
    }

    // Fade the processed path out for at least the hold length, then back in.
    void startHold() noexcept { holdCountdown = std::max (holdCountdown, holdLength); }

    // Once per sample: returns the mix to use for this sample.
    double advance (bool enabled) noexcept
    {
        double target;
        if (holdCountdown > 0)
        {
            --holdCountdown;
            target = 0.0;
        }
        else
        {
            target = enabled ? 1.0 : 0.0;
        }

        if (mix < target)
            mix = std::min (target, mix + mixStep);
        else if (mix > target)
            mix = std::max (target, mix - mixStep);
        return mix;
    }

    static double blend (double dry, double processed, double m) noexcept
    {
        return (1.0 - m) * dry + m * processed;
    }

    double value() const noexcept { return mix; }
    int holdRemaining() const noexcept { return holdCountdown; }
    int holdSamples() const noexcept { return holdLength; }
    // Fully dry and resting: a stage may skip its processing.
    bool isResting (bool enabled) const noexcept { return ! enabled && mix <= 0.0 && holdCountdown == 0; }

private:
    double mix = 1.0;
    double mixStep = 1.0 / 960.0;
    int holdLength = 144;
    int holdCountdown = 0;
};

} // namespace velmar::dsp
