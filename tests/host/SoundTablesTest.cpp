// What each circuit does to a test tone, measured on the real binary's output
// and printed as tables: harmonics per input circuit and transformer model,
// and the EQ topologies' magnitude responses.
#include "HostedState.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <map>

namespace
{
using velmar::host::PluginHost;

// Every tone used here has a whole number of cycles in half a second at this rate, which levelDb
// relies on.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// One fixed unit with the given raw parameter values on top of the defaults.
std::unique_ptr<PluginHost> unitWith (const std::map<juce::String, double>& settings)
{
    juce::String error;
    // Each call loads a fresh instance of the built bundle, so no state carries over between rows
    // or responses.
    auto host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kBlock, error);
    EXPECT_NE (host, nullptr) << error;
    auto xml = velmar::host::readPluginXml (host->plugin());
    // The same seed attribute is written into every unit's state, and only the listed parameters
    // change on top of the defaults.
    xml->setAttribute ("velmarInstanceSeed", "0123456789abcdef");
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (auto it = settings.find (param->getStringAttribute ("id")); it != settings.end())
            param->setAttribute ("value", it->second);
    // The state goes in before prepareToPlay, so the unit is prepared with these settings already
    // in place.
    EXPECT_TRUE (velmar::host::writePluginXml (host->plugin(), *xml));
    host->plugin().prepareToPlay (kRate, kBlock);
    return host;
}

// Level in dB of the component at `hz` over the last half second of the output.
struct Analysis
{
    std::vector<double> left;
    double levelDb (double hz) const
    {
        // At 48 kHz this is 24000 samples: a 1 kHz tone gives exactly 500 cycles.
        const size_t n = (size_t) kRate / 2; // whole cycles of every (even-hertz) tone used
        // This needs at least n samples of output. playSine's 1.5 s gives 141 blocks, which is
        // 72192 samples, so the window starts at sample 48192 and the first second of settling is
        // skipped.
        const size_t start = left.size() - n;
        double re = 0.0, im = 0.0;
        for (size_t i = 0; i < n; ++i)
        {
            // Hann window: leakage from the fundamental stays far below the harmonics.
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n);
            // Correlating with a cosine and a sine at `hz` gives one DFT bin without needing hz to
            // land on an FFT bin.
            const double phase = 2.0 * M_PI * hz * (double) i / kRate;
            re += w * left[start + i] * std::cos (phase);
            im += w * left[start + i] * std::sin (phase);
        }
        // The Hann window averages 0.5, so a sine of amplitude A yields a magnitude of about
        // A·n/4. Multiplying by 4/n recovers A.
        const double amplitude = 4.0 * std::sqrt (re * re + im * im) / (double) n;
        // The floor turns a zero bin into -240 dB instead of taking the log of zero.
        return 20.0 * std::log10 (std::max (amplitude, 1.0e-12));
    }
};

// A sum of sines, each at `amplitude`.
Analysis playTones (juce::AudioPluginInstance& plugin, const std::vector<double>& tones, double amplitude, double seconds)
{
    Analysis a;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    // Blocks round down and one more is added, so the output always covers at least `seconds`. For
    // 1.0 s: 48000/512 = 93.75, so 94 blocks, or 48128 samples.
    const int blocks = (int) (seconds * kRate / kBlock) + 1;
    for (int b = 0; b < blocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            double x = 0.0;
            for (double hz : tones)
                x += amplitude * std::sin (2.0 * M_PI * hz * (double) (b * kBlock + i) / kRate);
            // Both channels carry the same signal, so the left output alone stands for the unit.
            buffer.setSample (0, i, (float) x);
            buffer.setSample (1, i, (float) x);
        }
        plugin.processBlock (buffer, midi);
        for (int i = 0; i < kBlock; ++i)
            a.left.push_back (buffer.getSample (0, i));
    }
    return a;
}

Analysis playSine (juce::AudioPluginInstance& plugin, double hz, double amplitude, double seconds = 1.5)
{
    return playTones (plugin, { hz }, amplitude, seconds);
}

// This linear gain of about 0.251 is -12 dBFS.
const double kMinus12 = std::pow (10.0, -12.0 / 20.0);
} // namespace

TEST (SoundTables, HarmonicsOfEachInputCircuitAndTransformerModel)
{
    struct Row { std::string what; double h2, h3; };
    std::vector<Row> rows;

    // The raw choice values 0, 1 and 2 map to the names used in the labels below.
    for (int circuit = 0; circuit < 3; ++circuit)
    {
        auto unit = unitWith ({ { "input-circuit-selector", circuit } });
        const auto a = playSine (unit->plugin(), 1000.0, kMinus12);
        for (double v : a.left)
            ASSERT_TRUE (std::isfinite (v));
        // The harmonic levels are reported in dBc, relative to the measured fundamental rather
        // than the input, so any gain the unit adds cancels.
        const double f = a.levelDb (1000.0);
        rows.push_back ({ std::string ("circuit ") + (circuit == 0 ? "SLL" : circuit == 1 ? "Nevy" : "Amok"), a.levelDb (2000.0) - f, a.levelDb (3000.0) - f });
    }
    const char* models[] { "M1166", "C9049", "K1166", "L1544" };
    for (int model = 0; model < 4; ++model)
    {
        // Input and output transformers get the same model, so each row shows one model's combined
        // colour.
        auto unit = unitWith ({ { "inputtransformer-model", model }, { "outputtransformer-model", model } });
        const auto a = playSine (unit->plugin(), 1000.0, kMinus12);
        const double f = a.levelDb (1000.0);
        rows.push_back ({ std::string ("transformers ") + models[model], a.levelDb (2000.0) - f, a.levelDb (3000.0) - f });
    }

    std::cout << "1 kHz at -12 dBFS, default settings      H2 dBc    H3 dBc\n";
    for (auto& r : rows)
        std::cout << "  " << std::left << std::setw (36) << r.what << std::right << std::fixed << std::setprecision (2)
                  << std::setw (9) << r.h2 << std::setw (10) << r.h3 << "\n";

    // Each circuit and each model leaves its own fingerprint.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = i + 1; j < 3; ++j)
            EXPECT_GT (std::abs (rows[i].h2 - rows[j].h2) + std::abs (rows[i].h3 - rows[j].h3), 0.05) << rows[i].what << " vs " << rows[j].what;
    // Rows 0–2 are circuits and rows 3 onward are transformer models. Each group is compared only
    // within itself, and each pair must differ by more than 0.05 dB summed over H2 and H3.
    for (size_t i = 3; i < rows.size(); ++i)
        for (size_t j = i + 1; j < rows.size(); ++j)
            EXPECT_GT (std::abs (rows[i].h2 - rows[j].h2) + std::abs (rows[i].h3 - rows[j].h3), 0.05) << rows[i].what << " vs " << rows[j].what;
}

TEST (SoundTables, MagnitudeResponseOfEachEqTopology)
{
    // Every other stage switched off, so the table is the EQ (and the wire around it).
    const std::map<juce::String, double> quiet { { "inputtransformer-enable", 0 }, { "filter-enable", 0 }, { "subcomp-enable", 0 },
                                                 { "hfcomp-enable", 0 }, { "hfsoftclip-enable", 0 }, { "compressor-enable", 0 },
                                                 { "width-enable", 0 }, { "outputtransformer-enable", 0 } };
    const double probes[] { 50.0, 100.0, 400.0, 1000.0, 3000.0, 5000.0, 10000.0, 16000.0 }; // whole cycles in 0.5 s
    const char* models[] { "Maney", "SllAmok", "Nevy", "Pultey" };
    const char* bands[] { "eq-low-gain", "eq-mid-gain", "eq-hi-gain" };

    // All probes at once, each quiet enough that the circuits stay linear.
    auto responseOf = [&] (std::map<juce::String, double> settings) {
        auto unit = unitWith (settings);
        // Eight tones at 0.02 peak at 0.16 at most together. A whole second gives levelDb its last
        // half second after settling.
        const auto a = playTones (unit->plugin(), std::vector<double> (std::begin (probes), std::end (probes)), 0.02, 1.0);
        std::vector<double> db;
        for (double hz : probes)
            db.push_back (a.levelDb (hz));
        return db;
    };

    auto flatSettings = quiet;
    for (auto* band : bands)
        flatSettings[band] = 0.0;
    // The table shows each setting's change against this unit with every band at 0 dB. This
    // removes the wire's own response and the probe levels.
    const auto reference = responseOf (flatSettings);

    std::cout << "EQ magnitude (dB re. all gains 0)   ";
    for (double hz : probes)
        std::cout << std::setw (8) << hz;
    std::cout << "\n";

    // This loads 4 models × 3 bands × 2 gains, so 24 units besides the reference.
    for (int model = 0; model < 4; ++model)
        for (auto* band : bands)
            for (double gain : { 6.0, -6.0 })
            {
                auto settings = flatSettings;
                settings["eq-model"] = model;
                settings[band] = gain;
                const auto db = responseOf (settings);
                std::cout << "  " << std::left << std::setw (8) << models[model] << std::setw (12) << band << std::right << std::setw (5)
                          << std::showpos << std::fixed << std::setprecision (0) << gain << std::noshowpos << "   ";
                double largest = 0.0;
                for (size_t i = 0; i < db.size(); ++i)
                {
                    const double d = db[i] - reference[i];
                    largest = std::max (largest, std::abs (d));
                    std::cout << std::setw (8) << std::setprecision (2) << std::showpos << d << std::noshowpos;
                }
                std::cout << "\n";
                // A ±6 dB band must move at least one probe by more than 2 dB and none by 9 dB or
                // more.
                EXPECT_GT (largest, 2.0) << models[model] << " " << band << " " << gain;
                EXPECT_LT (largest, 9.0) << models[model] << " " << band << " " << gain;
            }
}
