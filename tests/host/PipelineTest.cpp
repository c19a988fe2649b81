// The road of one block through the real binary: the non-finite guard and a
// mono bus. (Blocks longer than the host declared are tested in-process: the
// VST3 wrapper's own scratch buffers are sized by the host's declaration.)
#include "HostedState.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using velmar::host::PluginHost;

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 256;

// Programme-like stereo test signal: two tones and a little of their product.
double testSample (int channel, int index)
{
    const double t = index / kRate;
    return 0.3 * std::sin (2.0 * M_PI * (110.0 + 3.0 * channel) * t) + 0.15 * std::sin (2.0 * M_PI * 2750.0 * t + channel);
}

std::unique_ptr<PluginHost> loadPlugin()
{
    juce::String error;
    auto host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kMaxBlock, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

// Two instances that are the same unit: the second takes the first's state (and seed).
std::pair<std::unique_ptr<PluginHost>, std::unique_ptr<PluginHost>> twinUnits (juce::AudioChannelSet layout = juce::AudioChannelSet::stereo())
{
    auto a = loadPlugin();
    auto b = loadPlugin();
    juce::MemoryBlock state;
    a->plugin().getStateInformation (state);
    b->plugin().setStateInformation (state.getData(), (int) state.getSize());
    for (auto* h : { a.get(), b.get() })
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (layout);
        l.outputBuses.add (layout);
        EXPECT_TRUE (h->plugin().setBusesLayout (l));
        h->plugin().prepareToPlay (kRate, kMaxBlock);
    }
    return { std::move (a), std::move (b) };
}

// Runs `lengths` consecutive blocks of the test signal, returning the output.
juce::AudioBuffer<float> run (juce::AudioPluginInstance& plugin, std::initializer_list<int> lengths, int channels = 2, int nanBlock = -1)
{
    int total = 0;
    for (int n : lengths)
        total += n;
    juce::AudioBuffer<float> out (channels, total);
    juce::MidiBuffer midi;
    int start = 0, blockIndex = 0;
    for (int n : lengths)
    {
        juce::AudioBuffer<float> block (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, (float) testSample (ch, start + i));
        if (blockIndex == nanBlock)
            block.setSample (channels - 1, n / 2, std::numeric_limits<float>::quiet_NaN());
        plugin.processBlock (block, midi);
        for (int ch = 0; ch < channels; ++ch)
            out.copyFrom (ch, start, block, ch, 0, n);
        start += n;
        ++blockIndex;
    }
    return out;
}
} // namespace

TEST (HostedPipeline, ABlockWithOneNaNComesOutSilentAndTheStagesKeepTheirState)
{
    auto [withNaN, without] = twinUnits();

    const auto a = run (withNaN->plugin(), { kMaxBlock, kMaxBlock, kMaxBlock, kMaxBlock }, 2, 2);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 2 * kMaxBlock; i < 3 * kMaxBlock; ++i)
            ASSERT_EQ (a.getSample (ch, i), 0.0f) << "ch " << ch << " i " << i;

    // The unit that never saw the bad block, fed the same blocks around it.
    juce::AudioBuffer<float> b (2, 3 * kMaxBlock);
    {
        const auto first = run (without->plugin(), { kMaxBlock, kMaxBlock });
        juce::AudioBuffer<float> last (2, kMaxBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kMaxBlock; ++i)
                last.setSample (ch, i, (float) testSample (ch, 3 * kMaxBlock + i));
        juce::MidiBuffer midi;
        without->plugin().processBlock (last, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kMaxBlock; ++i)
                ASSERT_EQ (a.getSample (ch, 3 * kMaxBlock + i), last.getSample (ch, i)) << "ch " << ch << " i " << i;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 2 * kMaxBlock; ++i)
                ASSERT_EQ (a.getSample (ch, i), first.getSample (ch, i));
    }
}

TEST (HostedPipeline, AMonoBusRunsTheStereoChainOnTheLeftSample)
{
    auto stereoUnit = loadPlugin();
    auto monoUnit = loadPlugin();
    {
        // One fixed unit (seed and the tightest rail), so the comparison is repeatable.
        auto xml = velmar::host::readPluginXml (stereoUnit->plugin());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("velmarInstanceSeed", "5eed1e55");
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "input-truerail")
                param->setAttribute ("value", 0.0);
        ASSERT_TRUE (velmar::host::writePluginXml (stereoUnit->plugin(), *xml));
        ASSERT_TRUE (velmar::host::writePluginXml (monoUnit->plugin(), *xml));
    }
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (monoUnit->plugin().setBusesLayout (mono));
    monoUnit->plugin().prepareToPlay (kRate, kMaxBlock);
    stereoUnit->plugin().prepareToPlay (kRate, kMaxBlock);

    // Stereo fed identical channels is the nearest reference: the two differ only
    // by what the right-hand components (their own tolerances) leak into the left.
    juce::AudioBuffer<float> stereo (2, kMaxBlock), monoBuffer (1, kMaxBlock);
    juce::MidiBuffer midi;
    double maxDifference = 0.0, peak = 0.0;
    for (int block = 0; block < 40; ++block)
    {
        for (int i = 0; i < kMaxBlock; ++i)
        {
            const float x = (float) testSample (0, block * kMaxBlock + i);
            stereo.setSample (0, i, x);
            stereo.setSample (1, i, x);
            monoBuffer.setSample (0, i, x);
        }
        stereoUnit->plugin().processBlock (stereo, midi);
        monoUnit->plugin().processBlock (monoBuffer, midi);
        for (int i = 0; i < kMaxBlock; ++i)
        {
            ASSERT_TRUE (std::isfinite (monoBuffer.getSample (0, i)));
            maxDifference = std::max (maxDifference, (double) std::abs (monoBuffer.getSample (0, i) - stereo.getSample (0, i)));
            peak = std::max (peak, (double) std::abs (stereo.getSample (0, i)));
        }
    }
    EXPECT_GT (peak, 0.1);
    EXPECT_LT (maxDifference, 3.0e-3 * peak) << "mono must be the left side of the stereo chain";
}
