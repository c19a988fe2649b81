/*
 * Synthesises a fixed stereo groove of kick, snare, hats and plucked bass, one sample at a time,
 * into a double buffer. A sixteen-step pattern at 124 BPM triggers voices by resetting their
 * clocks, and each voice sounds only while its clock is inside its window. Noise from a fixed seed
 * feeds both snare and hats. At the end, the edges are faded and the whole buffer is scaled to a
 * -6 dBFS peak, so the same inputs always give the same samples.
 */
#include "DemoSignal.h"

#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

#include <array>
#include <cmath>

namespace velmar::render
{
namespace
{
constexpr double kTempo = 124.0; // beats per minute
constexpr int kStepsPerBar = 16; // sixteenth notes

// One bar of the pattern: which voice hits on which sixteenth.
struct Step
{
    bool kick, snare, hat, openHat;
    int bassNote; // semitones above the root, or -1 for a rest
};

// Kicks fall on steps 0, 7 and 10, snares on 4 and 12, and open hats on 6 and 14; rests keep the
// previous bass note's pitch.
constexpr std::array<Step, kStepsPerBar> kPattern { {
    { true, false, true, false, 0 },   { false, false, true, false, -1 },
    { false, false, true, false, 0 },  { false, false, true, false, 12 },
    { false, true, true, false, -1 },  { false, false, true, false, 3 },
    { false, false, false, true, -1 }, { true, false, true, false, 5 },
    { false, false, true, false, 0 },  { false, false, true, false, -1 },
    { true, false, true, false, 7 },   { false, false, true, false, -1 },
    { false, true, true, false, 10 },  { false, false, true, false, -1 },
    { false, false, false, true, 7 },  { false, false, true, false, 3 },
} };

constexpr double kRootHz = 41.2; // E1

struct Voices
{
    // Clocks start far beyond every voice's window, so nothing sounds before its first trigger.
    double kickTime = 1.0e9, snareTime = 1.0e9, hatTime = 1.0e9, hatDecay = 0.03;
    double kickPhase = 0.0, snarePhase = 0.0;
    double bassHz = kRootHz, bassPhase = 0.0, bassTime = 1.0e9, bassLowPass = 0.0, bassLowPass2 = 0.0;
    double hatHighPassState = 0.0, snareTone = 0.0;
};
} // namespace

juce::AudioBuffer<double> makeDemoSignal (double sampleRate, double seconds)
{
    // At least one frame, even when seconds rounds to zero.
    const int length = std::max (1, (int) std::lround (seconds * sampleRate));
    juce::AudioBuffer<double> out (2, length);
    out.clear();

    // 60 / 124 / 4 is about 0.121 s per sixteenth, about 5806 samples at 48 kHz.
    const double stepSeconds = 60.0 / kTempo / 4.0;
    const double dt = 1.0 / sampleRate;
    const double hatHighPass = dsp::onePoleFromFrequency (7000.0, sampleRate);
    const double bassCutoff = dsp::onePoleFromFrequency (420.0, sampleRate);

    auto noise = dsp::SplitMix64::forStage (0x56454c4d4152ull, 1); // fixed: the demo never changes
    Voices v;
    int lastStep = -1;

    for (int i = 0; i < length; ++i)
    {
        const double t = i * dt;
        // Each step is taken from the absolute time, so the groove never drifts, and each step
        // triggers only once on its first sample.
        const int step = (int) std::floor (t / stepSeconds);
        if (step != lastStep)
        {
            lastStep = step;
            const auto& s = kPattern[(size_t) (step % kStepsPerBar)];
            if (s.kick)
            {
                v.kickTime = 0.0;
                v.kickPhase = 0.0;
            }
            if (s.snare)
                v.snareTime = 0.0;
            if (s.hat || s.openHat)
            {
                v.hatTime = 0.0;
                v.hatDecay = s.openHat ? 0.16 : 0.025;
            }
            if (s.bassNote >= 0)
            {
                // Every fourth bar climbs a fourth for a little movement.
                const int bar = step / kStepsPerBar;
                // Bars 3, 7, 11 and so on add five semitones; step 10's note of 7 in bar 3 becomes
                // 12 semitones, twice 41.2 Hz, 82.4 Hz.
                const int lift = (bar % 4 == 3) ? 5 : 0;
                v.bassHz = kRootHz * std::pow (2.0, (s.bassNote + lift) / 12.0);
                v.bassTime = 0.0;
            }
        }

        // Kick: a sine swept from 150 Hz down to 45 Hz with a click on top.
        double kick = 0.0;
        if (v.kickTime < 0.5)
        {
            // At trigger time the pitch is 45 + 105 = 150 Hz; the 30 ms decay pulls it towards 45
            // Hz.
            const double f = 45.0 + 105.0 * std::exp (-v.kickTime / 0.03);
            v.kickPhase += dsp::kTwoPi * f * dt;
            kick = std::sin (v.kickPhase) * std::exp (-v.kickTime / 0.18) + 0.3 * std::exp (-v.kickTime / 0.002);
        }

        // Snare: a noise burst over a short 185 Hz body.
        const double white = noise.nextBipolar();
        double snare = 0.0;
        if (v.snareTime < 0.4)
        {
            v.snarePhase += dsp::kTwoPi * 185.0 * dt;
            snare = 0.7 * white * std::exp (-v.snareTime / 0.07) + 0.5 * std::sin (v.snarePhase) * std::exp (-v.snareTime / 0.05);
        }

        // Hats: high-passed noise, short when closed, longer when open.
        v.hatHighPassState += (white - v.hatHighPassState) * hatHighPass;
        double hat = 0.0;
        if (v.hatTime < 0.5)
            hat = (white - v.hatHighPassState) * std::exp (-v.hatTime / v.hatDecay);

        // Bass: a saw through two low-pass poles, plucked.
        double bass = 0.0;
        if (v.bassTime < 0.6)
        {
            v.bassPhase += v.bassHz * dt;
            // Wrapping keeps the phase in [0, 1), so the saw runs from -1 to 1.
            v.bassPhase -= std::floor (v.bassPhase);
            const double saw = 2.0 * v.bassPhase - 1.0;
            // A 4 ms linear attack into a 250 ms decay; the 0.6 s window then cuts what remains.
            const double env = std::min (1.0, v.bassTime / 0.004) * std::exp (-v.bassTime / 0.25);
            bass = saw * env;
        }
        // Both poles run on every sample, so a note's tail keeps fading after its window closes.
        v.bassLowPass += (bass - v.bassLowPass) * bassCutoff;
        v.bassLowPass2 += (v.bassLowPass - v.bassLowPass2) * bassCutoff;

        const double centre = 0.42 * kick + 0.22 * snare + 0.55 * v.bassLowPass2;
        // Hats sit slightly louder on the left than on the right.
        out.setSample (0, i, centre + 0.07 * hat);
        out.setSample (1, i, centre + 0.05 * hat);

        v.kickTime += dt;
        v.snareTime += dt;
        v.hatTime += dt;
        v.bassTime += dt;
    }

    // Fade the edges so the file starts and ends in silence, then set the peak.
    const int fade = std::min (length / 2, (int) (0.005 * sampleRate));
    for (int i = 0; i < fade; ++i)
    {
        // The gain climbs from 0 at the outer edge, so the first and last samples are exactly
        // silent.
        const double g = (double) i / fade;
        for (int ch = 0; ch < 2; ++ch)
        {
            out.setSample (ch, i, out.getSample (ch, i) * g);
            out.setSample (ch, length - 1 - i, out.getSample (ch, length - 1 - i) * g);
        }
    }
    const double peak = out.getMagnitude (0, length);
    if (peak > 0.0)
        out.applyGain (std::pow (10.0, -6.0 / 20.0) / peak);
    return out;
}

} // namespace velmar::render
