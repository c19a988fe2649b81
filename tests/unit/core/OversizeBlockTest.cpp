// Blocks longer than the host declared in prepareToPlay, at every sample rate
// the host sweep covers: the processor cuts them into prepared-size chunks, and
// the output keeps the promises of the sweep (finite, below +24 dBFS, no
// subnormal after the first second). In-process because JUCE's VST3 wrapper
// sizes its own buffers by the declared maximum.
#include "OutputCheck.h"
#include "core/VelmarProcessor.h"
#include "render/DemoSignal.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using velmar::VelmarProcessor;

constexpr int kPreparedBlock = 64;
constexpr int kHostBlocks[] { 4096, 65, 8192, 511 }; // cycled: every one longer than prepared
constexpr double kSeconds = 1.05;

struct Setting
{
    int channels;
    bool doublePrecision;
};

class OversizeBlocks : public ::testing::TestWithParam<double>
{
protected:
    template <typename T>
    std::string run (const Setting& s)
    {
        const double rate = GetParam();
        VelmarProcessor processor;
        juce::AudioProcessor::BusesLayout layout;
        const auto set = s.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! processor.setBusesLayout (layout))
            return "layout refused";
        processor.setProcessingPrecision (s.doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        processor.setRateAndBufferSizeDetails (rate, kPreparedBlock);
        processor.prepareToPlay (rate, kPreparedBlock);

        const int total = signal.getNumSamples();
        juce::AudioBuffer<T> block (s.channels, 8192);
        juce::MidiBuffer midi;
        int blockIndex = 0;
        for (int start = 0; start < total;)
        {
            const int n = std::min (kHostBlocks[(size_t) blockIndex++ % std::size (kHostBlocks)], total - start);
            automate (processor);
            block.setSize (s.channels, n, false, false, true);
            for (int ch = 0; ch < s.channels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, (T) signal.getSample (ch, start + i));
            processor.processBlock (block, midi);
            for (int ch = 0; ch < s.channels; ++ch)
                if (auto failure = velmar::testing::checkOutput (block.getReadPointer (ch), n, start, (long) rate, ch); ! failure.empty())
                    return failure;
            start += n;
        }
        return {};
    }

    // A host moving a few parameters per block, a switch or choice among them,
    // and the message thread's deferred switch edits after it.
    void automate (VelmarProcessor& processor)
    {
        const auto& params = processor.getParameters();
        for (int k = 0; k < 5; ++k)
            if (auto* p = params[random.nextInt (params.size())]; p->isAutomatable())
                p->setValueNotifyingHost (random.nextFloat());
        processor.applyPendingSwitchChanges();
    }

    void SetUp() override { signal = velmar::render::makeDemoSignal (GetParam(), kSeconds); }

    juce::AudioBuffer<double> signal;
    juce::Random random { 11 };
};
} // namespace

TEST_P (OversizeBlocks, AreCutIntoPreparedChunksAndKeepTheOutputSound)
{
    for (const Setting s : { Setting { 2, false }, Setting { 2, true }, Setting { 1, false }, Setting { 1, true } })
    {
        const auto failure = s.doublePrecision ? run<double> (s) : run<float> (s);
        EXPECT_EQ (failure, "") << (s.channels == 1 ? "mono" : "stereo") << (s.doublePrecision ? ", 64-bit" : ", 32-bit");
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, OversizeBlocks, ::testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
                          [] (const auto& rate) { return std::to_string ((int) rate.param) + "Hz"; });
