// The host's bypass switch (the one the VST3 wrapper adds after our parameters).
// Bypassed audio is the input delayed by the reported latency, so engaging
// bypass never shifts the programme in time, and the switch crossfades over
// 10 ms so it never clicks.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <vector>

namespace velmar
{

class HostBypass
{
public:
    static constexpr int kMaxChannels = 2;

    // Sized for the largest latency we can report plus one block.
    void prepare (double sampleRate, int maxBlock, int maxLatency)
    {
        const int size = juce::nextPowerOfTwo (std::max (1, maxLatency) + std::max (1, maxBlock) + 1);
        for (auto& line : delayLines)
            line.assign (static_cast<size_t> (size), 0.0);
        mask = size - 1;
        writePos = 0;
        fadeLength = std::max (1, juce::roundToInt (0.01 * sampleRate));
        position = bypassed ? fadeLength : 0;
    }

    // Records the dry input of every block, bypassed or not, so the delayed dry
    // signal is always continuous.
    template <typename T>
    void pushInput (const juce::AudioBuffer<T>& buffer, int numChannels, int start, int n) noexcept
    {
        if (mask == 0)
            return;
        for (int i = 0; i < n; ++i)
        {
            const int w = (writePos + i) & mask;
            for (int ch = 0; ch < kMaxChannels; ++ch)
            {
                const int src = std::min (ch, numChannels - 1);
                delayLines[(size_t) ch][(size_t) w] = src >= 0 ? static_cast<double> (buffer.getSample (src, start + i)) : 0.0;
            }
        }
    }

    void advanceWrite (int n) noexcept { writePos = (writePos + n) & mask; }

    // Dry sample of channel ch at block offset i, `latency` samples late.
    double delayed (int ch, int i, int latency) const noexcept
    {
        const int r = (writePos + i - latency) & mask;
        return delayLines[(size_t) std::min (ch, kMaxChannels - 1)][(size_t) r];
    }

    void setBypassed (bool shouldBypass) noexcept { bypassed = shouldBypass; }
    bool isBypassed() const noexcept { return bypassed; }

    // True while bypassed output is fully the delayed dry signal.
    bool isFullyBypassed() const noexcept { return bypassed && position >= fadeLength; }
    bool isFullyActive() const noexcept { return ! bypassed && position <= 0; }

    // Weight of the delayed dry signal for the next sample; advances the fade.
    double nextDryWeight() noexcept
    {
        position = bypassed ? std::min (fadeLength, position + 1) : std::max (0, position - 1);
        const double x = static_cast<double> (position) / fadeLength;
        return 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * x);
    }

private:
    std::vector<double> delayLines[kMaxChannels];
    int mask = 0;
    int writePos = 0;
    int fadeLength = 480;
    int position = 0;
    bool bypassed = false;
};

} // namespace velmar
