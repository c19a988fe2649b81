// Reference renders of the whole processor: fixed inputs, a fixed unit seed and a set of
// settings per case, compared sample by sample with the files in tests/golden. A speed-up
// of the signal path must leave every case within 1e-6 of the reference's peak.
// VELMAR_REGENERATE_GOLDEN=1 rewrites the files (only when the sound is meant to change).
#include "circuits/dsp/SplitMix64.h"
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#ifndef VELMAR_GOLDEN_DIR
#error "VELMAR_GOLDEN_DIR must name the folder of the reference renders"
#endif

namespace
{
// All renders run at 48 kHz in 512-sample blocks. With 24000 frames that is 46 full blocks and a
// last block of 448 samples.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kFrames = 24000; // 0.5 s
// Set on every processor, so every render gets the same unit variation.
constexpr std::uint64_t kUnitSeed = 0x5EEDC0DE12345678ull;
// A relative limit: for a reference peak of 0.5, the largest allowed deviation is 5e-7.
constexpr double kTolerance = 1e-6; // of the reference's peak

enum class Input
{
    drums,
    sine
};

// Kick, snare and hats on a 120 bpm grid, the hats a little to the right: enough
// transients, low end and stereo difference to move every detector and both cores.
std::vector<float> makeDrums()
{
    // Interleaved stereo, zero-filled, with left at even indices and right at odd ones.
    std::vector<float> out ((size_t) kFrames * 2, 0.0f);
    // Its own fixed seed makes the drum input identical on every run.
    velmar::dsp::SplitMix64 noise (0x0D5C0FFEEull);
    double hatLp = 0.0, snareLp = 0.0;
    for (int i = 0; i < kFrames; ++i)
    {
        const double t = i / kRate;
        // Each value is the time since the last boundary of its period. Adding 0.125 shifts the
        // snare by half a kick period, so it falls midway between kicks.
        const double beat = std::fmod (t, 0.25);          // kick on every beat
        const double offBeat = std::fmod (t + 0.125, 0.25); // snare between
        const double sixteenth = std::fmod (t, 0.0625);

        // The phase is the integral of a frequency of 45 + 75·exp(-beat/0.03) Hz, so each kick
        // sweeps down from 120 Hz toward 45 Hz with a 30 ms time constant.
        const double kickPhase = 2.0 * M_PI * (45.0 * beat + 75.0 * 0.03 * (1.0 - std::exp (-beat / 0.03)));
        const double kick = 0.7 * std::exp (-beat / 0.09) * std::sin (kickPhase);

        // One noise draw per frame feeds both the snare and the hat.
        const double w = noise.nextBipolar();
        // One-pole low-pass filters. The snare uses the smoothed noise, while the hat uses w minus
        // its smoothed noise, which is the high-frequency part.
        snareLp += (w - snareLp) * 0.35;
        const double snare = std::exp (-offBeat / 0.05) * (0.25 * snareLp + 0.15 * std::sin (2.0 * M_PI * 190.0 * offBeat));

        hatLp += (w - hatLp) * 0.6;
        const double hat = 0.12 * std::exp (-sixteenth / 0.012) * (w - hatLp);

        // The channels mix the hat and snare in different amounts, which makes the stereo
        // difference.
        out[(size_t) i * 2] = (float) (kick + snare + 0.6 * hat);
        out[(size_t) i * 2 + 1] = (float) (kick + 0.9 * snare + hat);
    }
    return out;
}

std::vector<float> makeSine()
{
    std::vector<float> out ((size_t) kFrames * 2);
    // -12 dBFS is about 0.251.
    const double amplitude = std::pow (10.0, -12.0 / 20.0);
    for (int i = 0; i < kFrames; ++i)
        out[(size_t) i * 2] = out[(size_t) i * 2 + 1] = (float) (amplitude * std::sin (2.0 * M_PI * 1000.0 * i / kRate));
    return out;
}

struct Setting
{
    const char* id;
    // A value in the parameter's own units; render converts it with convertTo0to1.
    float raw;
};

struct GoldenCase
{
    std::string name;
    Input input;
    std::vector<Setting> settings;
};

// Lets gtest print a case as its name in failure messages.
void PrintTo (const GoldenCase& c, std::ostream* os) { *os << c.name; }

// Builds 23 cases: 4 defaults, 3 input circuits, 4 compressors, 8 EQ and 4 transformer cases.
// Names must be unique, because pathFor turns each name into a file name.
std::vector<GoldenCase> goldenCases()
{
    std::vector<GoldenCase> cases;
    for (auto input : { Input::drums, Input::sine })
    {
        const std::string suffix = input == Input::drums ? "-drums" : "-sine";
        cases.push_back ({ "default-2x" + suffix, input, { { "output-oversampling", 0.0f } } });
        cases.push_back ({ "default-16x" + suffix, input, { { "output-oversampling", 3.0f } } });
    }

    const char* circuits[] { "sll", "nevy", "amok" };
    for (int c = 0; c < 3; ++c)
        cases.push_back ({ std::string ("input-circuit-") + circuits[c] + "-sine", Input::sine, { { "input-circuit-selector", (float) c } } });

    const char* compressors[] { "maney", "sll", "nevy", "amok" };
    for (int c = 0; c < 4; ++c)
        cases.push_back ({ std::string ("compressor-") + compressors[c] + "-drums", Input::drums,
                           { { "compressor-model", (float) c }, { "compressor-threshold", -16.0f } } });

    const char* eqModels[] { "maney", "sllamok", "nevy", "pultey" };
    for (int m = 0; m < 4; ++m)
        for (float gain : { 6.0f, -6.0f })
            cases.push_back ({ std::string ("eq-") + eqModels[m] + (gain > 0 ? "-plus6" : "-minus6") + "-drums", Input::drums,
                               { { "eq-model", (float) m }, { "eq-hi-gain", gain }, { "eq-mid-gain", gain }, { "eq-low-gain", gain } } });

    const char* transformers[] { "m1166", "c9049", "k1166", "l1544" };
    for (int m = 0; m < 4; ++m)
        cases.push_back ({ std::string ("transformer-") + transformers[m] + "-drums", Input::drums,
                           { { "inputtransformer-model", (float) m }, { "outputtransformer-model", (float) m },
                             { "inputtransformer-drive", 170.0f }, { "outputtransformer-drive", 170.0f } } });
    return cases;
}

// Renders a case in 512-sample double blocks; returns interleaved stereo.
std::vector<float> render (const GoldenCase& c)
{
    // A fresh processor for each case, so no state carries over from another render.
    velmar::VelmarProcessor processor;
    processor.getUnitVariation().setSeed (kUnitSeed);
    for (const auto& s : c.settings)
    {
        auto* p = processor.getParameterTree().getParameter (s.id);
        if (p == nullptr)
        {
            ADD_FAILURE() << "no parameter " << s.id;
            // An empty result then fails the size check in the test.
            return {};
        }
        p->setValueNotifyingHost (p->convertTo0to1 (s.raw));
    }
    // Settings are applied before prepareToPlay.
    processor.prepareToPlay (kRate, kBlock);

    const auto input = c.input == Input::drums ? makeDrums() : makeSine();
    std::vector<float> out (input.size());
    juce::AudioBuffer<double> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int start = 0; start < kFrames; start += kBlock)
    {
        const int n = std::min (kBlock, kFrames - start);
        // Shrinks the buffer for the shorter last block. The final true avoids reallocating, and
        // the existing samples are not kept.
        buffer.setSize (2, n, false, false, true);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                buffer.setSample (ch, i, input[(size_t) (start + i) * 2 + (size_t) ch]);
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                out[(size_t) (start + i) * 2 + (size_t) ch] = (float) buffer.getSample (ch, i);
    }
    return out;
}

std::string pathFor (const GoldenCase& c) { return std::string (VELMAR_GOLDEN_DIR) + "/" + c.name + ".f32"; }

// Raw little-endian float32, interleaved stereo.
bool writeFile (const std::string& path, const std::vector<float>& samples)
{
    std::ofstream file (path, std::ios::binary | std::ios::trunc);
    for (float f : samples)
    {
        std::uint32_t bits;
        std::memcpy (&bits, &f, sizeof bits);
        // The bytes are written low to high by hand, so the file is little-endian whatever the
        // host's byte order.
        const unsigned char bytes[4] { (unsigned char) bits, (unsigned char) (bits >> 8), (unsigned char) (bits >> 16), (unsigned char) (bits >> 24) };
        file.write (reinterpret_cast<const char*> (bytes), 4);
    }
    // False if opening or any write failed.
    return (bool) file;
}

bool readFile (const std::string& path, std::vector<float>& samples)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        return false;
    const std::vector<unsigned char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());
    // A length that is not a multiple of four cannot hold whole floats.
    if (bytes.size() % 4 != 0)
        return false;
    samples.resize (bytes.size() / 4);
    for (size_t i = 0; i < samples.size(); ++i)
    {
        const std::uint32_t bits = (std::uint32_t) bytes[i * 4] | ((std::uint32_t) bytes[i * 4 + 1] << 8)
                                   | ((std::uint32_t) bytes[i * 4 + 2] << 16) | ((std::uint32_t) bytes[i * 4 + 3] << 24);
        std::memcpy (&samples[i], &bits, sizeof bits);
    }
    return true;
}

bool regenerating()
{
    const char* flag = std::getenv ("VELMAR_REGENERATE_GOLDEN");
    // Only the exact string "1" counts; any other value compares.
    return flag != nullptr && std::string (flag) == "1";
}

class Golden : public ::testing::TestWithParam<GoldenCase>
{
};
} // namespace

TEST_P (Golden, MatchesTheReferenceRender)
{
    const auto& c = GetParam();
    const auto rendered = render (c);
    ASSERT_EQ (rendered.size(), (size_t) kFrames * 2);

    // When regenerating, the test writes the file and returns without comparing.
    if (regenerating())
    {
        ASSERT_TRUE (writeFile (pathFor (c), rendered)) << pathFor (c);
        return;
    }

    std::vector<float> reference;
    ASSERT_TRUE (readFile (pathFor (c), reference)) << "missing " << pathFor (c) << " (VELMAR_REGENERATE_GOLDEN=1 writes it)";
    ASSERT_EQ (reference.size(), rendered.size());

    double peak = 0.0;
    for (float v : reference)
        peak = std::max (peak, (double) std::abs (v));
    // A near-silent reference would shrink the tolerance to almost nothing.
    ASSERT_GT (peak, 1e-3) << "the reference is silent";

    double worst = 0.0;
    size_t worstAt = 0;
    for (size_t i = 0; i < reference.size(); ++i)
    {
        const double d = std::abs ((double) rendered[i] - (double) reference[i]);
        // Written as a negation so that a NaN difference also replaces worst, which keeps the
        // final check failing.
        if (! (d <= worst))
        {
            worst = d;
            worstAt = i;
        }
    }
    char margin[32];
    std::snprintf (margin, sizeof margin, "%.3g", worst / peak);
    RecordProperty ("deviationOfPeak", margin); // the margin, in --gtest_output=xml
    // Converts the interleaved index to a frame and channel: index 101 is frame 50, right.
    EXPECT_LE (worst, kTolerance * peak) << "largest deviation " << worst / peak << " of the peak at frame " << worstAt / 2
                                         << (worstAt % 2 == 0 ? " left" : " right");
}

namespace
{
// gtest test names allow only letters, digits and underscores, so "default-2x-drums" becomes
// "default_2x_drums".
std::string testNameOf (const ::testing::TestParamInfo<GoldenCase>& param)
{
    std::string name;
    for (char ch : param.param.name)
        name += std::isalnum ((unsigned char) ch) ? ch : '_';
    return name;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Renders, Golden, ::testing::ValuesIn (goldenCases()), testNameOf);
