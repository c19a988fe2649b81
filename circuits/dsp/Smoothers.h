// Block-level gain smoothers the processor runs at the host rate.
#pragma once

#include <cmath>

namespace velmar::dsp
{

// Moves linearly to a new target over a fixed number of samples.
class LinearSmoother
{
public:
    // Puts current and target on value with no ramp pending; rampLength is kept for later
    // setTarget calls, and zero or less makes every new target jump at once.
    void reset (double value, int rampLength) noexcept
    {
        current = target = value;
        countdown = 0;
        step = 0.0;
        length = rampLength;
    }

    void setTarget (double newTarget) noexcept
    {
        // Targets within 1e-12 of the current one are ignored, so re-sending the same value does
        // not restart a ramp in progress.
        if (std::abs (newTarget - target) <= 1.0e-12)
            return;
        target = newTarget;
        if (length <= 0)
        {
            current = target;
            countdown = 0;
            return;
        }
        countdown = length;
        // Step is fixed here: from 0.5 to 1.0 over 4 samples it is 0.125, giving 0.625, 0.75,
        // 0.875 and then 1.0.
        step = (target - current) / length;
    }

    double next() noexcept
    {
        if (countdown <= 0)
            return current = target;
        --countdown;
        // The last sample is set to target itself, so rounding in the summed steps leaves no
        // residue.
        current = countdown == 0 ? target : current + step;
        return current;
    }

    // Advances n samples at once and returns the value reached.
    double skip (int n) noexcept
    {
        // Reaching or passing the end finishes the ramp; otherwise step * n is added at once.
        if (n >= countdown)
        {
            countdown = 0;
            return current = target;
        }
        countdown -= n;
        current += step * n;
        return current;
    }

    double value() const noexcept { return current; }
    double targetValue() const noexcept { return target; }

private:
    double current = 1.0, target = 1.0, step = 0.0;
    int countdown = 0, length = 0;
};

// Moves geometrically (constant dB per sample) to a new target.
class MultiplicativeSmoother
{
public:
    void reset (double value, int rampLength) noexcept
    {
        current = target = value;
        countdown = 0;
        factor = 1.0;
        length = rampLength;
    }

    void setTarget (double newTarget) noexcept
    {
        if (newTarget == target)
            return;
        target = newTarget;
        // A zero current cannot be scaled, so it jumps; factor is the length-th root of the ratio,
        // e.g. 0.5 to 2 over 4 samples gives about 1.414.
        if (length > 0 && current != 0.0)
        {
            countdown = length;
            factor = std::exp (std::log (target / std::abs (current)) / length);
        }
        else
        {
            current = target;
            countdown = 0;
        }
    }

    double next() noexcept
    {
        if (countdown <= 0)
            return current = target;
        --countdown;
        // As in the linear smoother, the final sample lands exactly on target.
        current = countdown == 0 ? target : current * factor;
        return current;
    }

    double value() const noexcept { return current; }
    double targetValue() const noexcept { return target; }

private:
    double current = 1.0, target = 1.0, factor = 1.0;
    int countdown = 0, length = 0;
};

} // namespace velmar::dsp
