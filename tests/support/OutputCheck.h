// What a host may expect of every output sample, whatever it throws at the
// plug-in: finite, below +24 dBFS, and after the first second never subnormal
// (a subnormal there means a decaying state that escaped the denormal guard).
#pragma once

#include <cmath>
#include <string>

namespace velmar::testing
{

constexpr double kOutputCeiling = 15.848931924611133; // +24 dBFS

// The first offending sample of `n` starting at stream index `first`, or empty.
template <typename T>
std::string checkOutput (const T* samples, int n, long first, long firstSecondEnd, int channel)
{
    for (int i = 0; i < n; ++i)
    {
        const T y = samples[i];
        const long at = first + i;
        const auto where = " at sample " + std::to_string (at) + " of channel " + std::to_string (channel);
        if (! std::isfinite (y) || std::abs ((double) y) >= kOutputCeiling)
            return "output " + std::to_string ((double) y) + where;
        if (at >= firstSecondEnd && std::fpclassify (y) == FP_SUBNORMAL)
            return "subnormal output" + where;
    }
    return {};
}

} // namespace velmar::testing
