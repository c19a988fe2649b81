// The built Velmar.vst3 under every host setting we support: each sample rate
// × block size × mono/stereo × 32/64-bit, with the host moving parameters all
// the while (switches, circuit, rail and oversampling now and then) and
// releasing and preparing the plug-in between settings. Every output sample is
// finite and below +24 dBFS; after the first second none is subnormal.
// (Blocks longer than the host declared go in-process: unit/core/OversizeBlockTest.)
#include "OutputCheck.h"
#include "PluginHost.h"
#include "render/DemoSignal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using velmar::host::PluginHost;

constexpr int kBlockSizes[] { 1, 7, 64, 511, 4096, 8192 };
constexpr double kSeconds = 1.05;
constexpr double kAutomationSeconds = 0.005;
constexpr int kStructuralEvery = 10; // automation steps between switch or choice changes

struct Setting
{
    double rate;
    int blockSize;
    int channels;
    bool doublePrecision;

    std::string name() const
    {
        return std::to_string ((int) rate) + " Hz, block " + std::to_string (blockSize) + (channels == 1 ? ", mono" : ", stereo")
               + (doublePrecision ? ", 64-bit" : ", 32-bit");
    }
};

class StressSweep : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override
    {
        juce::String error;
        host = PluginHost::load (VELMAR_BUNDLE_PATH, GetParam(), 512, error);
        ASSERT_NE (host, nullptr) << error;
        ASSERT_TRUE (host->plugin().supportsDoublePrecisionProcessing());

        // The host's automatable parameters, apart from the wrapper's program and bypass.
        for (auto* p : host->plugin().getParameters())
        {
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
            if (hosted == nullptr || ! p->isAutomatable())
                continue;
            const auto id = (juce::uint32) hosted->getParameterID().getLargeIntValue();
            if (id == 0x70727374u || id == 0x62797073u) // 'prst', 'byps'
                continue;
            (p->isDiscrete() ? structural : continuous).push_back (p);
        }
        ASSERT_GT (continuous.size(), 30u);
        ASSERT_GT (structural.size(), 20u);

        const auto demo = velmar::render::makeDemoSignal (GetParam(), kSeconds);
        signal.makeCopyOf (demo);
    }

    // One setting from release and prepare on; the first failure, or empty.
    std::string runSetting (const Setting& s, int settingIndex)
    {
        auto& plugin = host->plugin();
        plugin.releaseResources();
        juce::AudioProcessor::BusesLayout layout;
        const auto set = s.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        if (! plugin.setBusesLayout (layout))
            return "layout refused";
        plugin.setProcessingPrecision (s.doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        plugin.prepareToPlay (s.rate, s.blockSize);

        return s.doublePrecision ? process<double> (s, settingIndex) : process<float> (s, settingIndex);
    }

    template <typename T>
    std::string process (const Setting& s, int settingIndex)
    {
        const int total = signal.getNumSamples();
        const int firstSecond = (int) s.rate;
        const int automationStep = std::max (1, (int) std::lround (kAutomationSeconds * s.rate));
        juce::AudioBuffer<T> block (s.channels, s.blockSize);
        juce::MidiBuffer midi;
        int steps = settingIndex, nextAutomation = 0;

        for (int start = 0; start < total; start += s.blockSize)
        {
            const int n = std::min (s.blockSize, total - start);
            if (start >= nextAutomation)
            {
                automate (steps++);
                nextAutomation = start + automationStep;
            }

            block.setSize (s.channels, n, false, false, true);
            for (int i = 0; i < n; ++i)
            {
                const double l = signal.getSample (0, start + i), r = signal.getSample (1, start + i);
                if (s.channels == 1)
                    block.setSample (0, i, (T) (0.5 * (l + r)));
                else
                {
                    block.setSample (0, i, (T) l);
                    block.setSample (1, i, (T) r);
                }
            }
            host->plugin().processBlock (block, midi);

            for (int ch = 0; ch < s.channels; ++ch)
                if (auto failure = velmar::testing::checkOutput (block.getReadPointer (ch), n, start, firstSecond, ch); ! failure.empty())
                    return failure;
        }
        return {};
    }

    // A host automating: a few continuous parameters every step, a switch or
    // choice (the master switch, circuit, rail and oversampling among them) now and then.
    void automate (int step)
    {
        for (int k = 0; k < 4; ++k)
            continuous[(size_t) random.nextInt ((int) continuous.size())]->setValueNotifyingHost (random.nextFloat());
        if (step % kStructuralEvery == 0)
            structural[(size_t) random.nextInt ((int) structural.size())]->setValueNotifyingHost (random.nextFloat());
    }

    std::unique_ptr<PluginHost> host;
    std::vector<juce::AudioProcessorParameter*> continuous, structural;
    juce::AudioBuffer<double> signal;
    juce::Random random { 7 };
};
} // namespace

TEST_P (StressSweep, EveryBlockSizeLayoutAndPrecisionStaysFiniteBoundedAndFreeOfSubnormals)
{
    int index = 0;
    for (int blockSize : kBlockSizes)
        for (int channels : { 2, 1 })
            for (bool doublePrecision : { false, true })
            {
                const Setting s { GetParam(), blockSize, channels, doublePrecision };
                const auto failure = runSetting (s, index++);
                ASSERT_EQ (failure, "") << s.name();
            }
}

INSTANTIATE_TEST_SUITE_P (Rates, StressSweep, ::testing::Values (22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0),
                          [] (const auto& info) { return std::to_string ((int) info.param) + "Hz"; });
