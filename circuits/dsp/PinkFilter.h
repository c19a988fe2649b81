// Kellet's seven-term pink filter: turns one white sample per call into pink noise.
// The circuits that hiss (compressor cells, side amplifier) colour their white stream with it.
#pragma once

#include <array>

namespace velmar::dsp
{

class PinkFilter
{
public:
    // b6 is the one-sample delayed white term, so it joins the sum before it is updated.
    double process (double w) noexcept
    {
        auto& b = state;
        b[0] = 0.99886 * b[0] + 0.0555179 * w;
        b[1] = 0.99332 * b[1] + 0.0750759 * w;
        b[2] = 0.969 * b[2] + 0.153852 * w;
        b[3] = 0.8665 * b[3] + 0.3104856 * w;
        b[4] = 0.55 * b[4] + 0.5329522 * w;
        b[5] = -0.7616 * b[5] - 0.016898 * w;
        const double pink = 0.11 * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6]) + 0.058982 * w;
        b[6] = 0.115926 * w;
        return pink;
    }

    void reset() noexcept { state.fill (0.0); }

private:
    std::array<double, 7> state {};
};

} // namespace velmar::dsp
