// Latency bookkeeping and the reset of every fade in prepareToPlay, in-process.
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

namespace
{
using velmar::VelmarProcessor;

void setRaw (VelmarProcessor& p, const char* id, float raw)
{
    auto* param = p.getParameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

void process (VelmarProcessor& p, int blocks, float amplitude = 0.25f)
{
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, amplitude * std::sin (0.02f * (float) (b * 256 + i)));
        p.processBlock (buffer, midi);
    }
}
} // namespace

TEST (Latency, IsTheOversamplerPlusTheInputCircuitAtEveryFactor)
{
    VelmarProcessor processor;
    processor.prepareToPlay (48000.0, 256);

    // The input circuit's own 2x linear-phase resampler, counted as it reports it.
    juce::dsp::Oversampling<double> inputCircuitResampler (2, 1, juce::dsp::Oversampling<double>::filterHalfBandFIREquiripple, true, true);
    inputCircuitResampler.initProcessing (256); // settles the integer-latency compensation
    const double inputCircuitLatency = std::ceil (inputCircuitResampler.getLatencyInSamples());

    for (int choice : { 0, 1, 2, 3 })
    {
        setRaw (processor, "output-oversampling", (float) choice);
        process (processor, 12); // fade out, rebuild, hold, fade in
        ASSERT_EQ (processor.getOversamplingExponent(), choice + 1);

        juce::dsp::Oversampling<double> main (2, (size_t) choice + 1, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, true, true);
        main.initProcessing (256);
        const double inputCircuitHostSamples = inputCircuitLatency / (double) (2 << choice);
        const int expected = juce::roundToInt (inputCircuitHostSamples + main.getLatencyInSamples());
        EXPECT_EQ (processor.computeLatency(), expected) << "factor " << (2 << choice);
        std::cout << (2 << choice) << "x: " << expected << " samples\n";
    }

    setRaw (processor, "input-enable", 0.0f);
    process (processor, 4);
    EXPECT_EQ (processor.computeLatency(), 0);
}

TEST (Latency, PrepareReportsItAtOnce)
{
    VelmarProcessor processor;
    setRaw (processor, "output-oversampling", 2.0f);
    processor.prepareToPlay (44100.0, 128);
    EXPECT_EQ (processor.getLatencySamples(), processor.computeLatency());
    EXPECT_EQ (processor.getOversamplingExponent(), 3);
}

TEST (Fades, PrepareToPlayDropsEveryPendingFadeAndRequest)
{
    VelmarProcessor processor;
    processor.setRateAndBufferSizeDetails (48000.0, 256); // as a host does: the warm-up needs it
    processor.prepareToPlay (48000.0, 256);
    process (processor, 10);

    // A recall dip and an oversampling change are requested, then the host re-prepares.
    processor.setCurrentProgram (2);
    setRaw (processor, "output-oversampling", 1.0f);
    processor.prepareToPlay (48000.0, 256);
    EXPECT_EQ (processor.getOversamplingExponent(), 2) << "prepare applies the factor directly";

    juce::AudioBuffer<float> buffer (2, 256);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            buffer.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i));
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    // No dip: a recall fade would hold the first samples near silence for 40 ms.
    EXPECT_GT (buffer.getMagnitude (0, 150, 100), 0.1f);
}
