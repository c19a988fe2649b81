// Runs a per-sample stage over a block of one or two channels. A mono block
// feeds the left sample to both sides and keeps only the left result.
#pragma once

namespace velmar::dsp
{

template <typename Stage, typename Sample>
void processStageBlock (Stage& stage, Sample* const* channels, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || channels == nullptr)
        return;
    Sample* l = channels[0];
    Sample* r = numChannels > 1 ? channels[1] : nullptr;
    for (int i = 0; i < numSamples; ++i)
    {
        double a = static_cast<double> (l[i]);
        double b = r != nullptr ? static_cast<double> (r[i]) : a;
        stage.process (a, b);
        l[i] = static_cast<Sample> (a);
        if (r != nullptr)
            r[i] = static_cast<Sample> (b);
    }
}

} // namespace velmar::dsp
