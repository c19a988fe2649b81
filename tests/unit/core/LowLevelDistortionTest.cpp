// Distortion against level through the whole processor: a smooth circuit distorts
// less as the level falls. Grit that grows at low level (a solver that moves the
// junction in steps) shows as THD rising again below the top of the sweep.
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kSettleSamples = 48000;
constexpr int kMeasureSamples = 24000; // whole cycles of 100 Hz and 1 kHz
constexpr double kTopDb = -30.0;

struct Setting
{
    const char* id;
    float raw;
};

struct Case
{
    std::string name;
    std::vector<Setting> settings;
};

// The last kMeasureSamples of the left output for a sine at `hz` and `dbfs`.
std::vector<double> playSine (const Case& c, double hz, double dbfs)
{
    velmar::VelmarProcessor processor;
    processor.getUnitVariation().setSeed (0x7D15C0DE5EED0001ull);
    for (const auto& s : c.settings)
    {
        auto* p = processor.getParameterTree().getParameter (s.id);
        p->setValueNotifyingHost (p->convertTo0to1 (s.raw));
    }
    processor.prepareToPlay (kRate, kBlock);

    const double amplitude = std::pow (10.0, dbfs / 20.0);
    const int total = kSettleSamples + kMeasureSamples;
    std::vector<double> out;
    out.reserve ((size_t) kMeasureSamples);
    juce::AudioBuffer<double> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += kBlock)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            const double x = amplitude * std::sin (2.0 * M_PI * hz * (double) (start + i) / kRate);
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        processor.processBlock (buffer, midi);
        for (int i = 0; i < kBlock; ++i)
            if (start + i >= kSettleSamples && (int) out.size() < kMeasureSamples)
                out.push_back (buffer.getSample (0, i));
    }
    return out;
}

// Hann-windowed amplitude of the component at `hz`.
double amplitudeAt (const std::vector<double>& x, double hz)
{
    const auto n = (double) x.size();
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / n);
        const double phase = 2.0 * M_PI * hz * (double) i / kRate;
        re += w * x[i] * std::cos (phase);
        im += w * x[i] * std::sin (phase);
    }
    return 4.0 * std::sqrt (re * re + im * im) / n;
}

// Harmonics 2..10 against the fundamental, in dB.
double thdDb (const std::vector<double>& x, double hz)
{
    const double fundamental = amplitudeAt (x, hz);
    double sum = 0.0;
    for (int k = 2; k <= 10 && k * hz < 20000.0; ++k)
    {
        const double a = amplitudeAt (x, k * hz);
        sum += a * a;
    }
    return 10.0 * std::log10 (std::max (sum, 1e-30) / std::max (fundamental * fundamental, 1e-30));
}
} // namespace

TEST (LowLevelDistortion, NoCircuitDistortsMoreBelowMinus30dBFS)
{
    const std::vector<Case> cases {
        { "SLL", { { "input-circuit-selector", 0.0f } } },
        { "Nevy", { { "input-circuit-selector", 1.0f } } },
        { "Amok", { { "input-circuit-selector", 2.0f } } },
    };
    const double levels[] { -30.0, -36.0, -42.0, -48.0, -54.0, -60.0, -66.0 };

    std::cout << "THD (H2..H10) in dB            ";
    for (double level : levels)
        std::cout << std::setw (7) << level;
    std::cout << "\n";

    for (const auto& c : cases)
        for (double hz : { 1000.0, 100.0 })
        {
            std::vector<double> thd;
            for (double level : levels)
                thd.push_back (thdDb (playSine (c, hz, level), hz));

            std::cout << "  " << std::left << std::setw (22) << c.name << std::right << std::setw (5) << (int) hz << " Hz";
            for (double t : thd)
                std::cout << std::fixed << std::setprecision (1) << std::setw (7) << t;
            std::cout << "\n";

            for (size_t i = 1; i < thd.size(); ++i)
                EXPECT_LE (thd[i], thd[0] + 1.0) << c.name << " at " << hz << " Hz, " << levels[i] << " dBFS against " << kTopDb;
        }
}
