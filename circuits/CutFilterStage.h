// High-cut / low-cut filter of the front of the chain. Two filter structures run per
// channel every sample (a 12 dB/oct state-variable pair and a 24 dB/oct Butterworth
// pair); the model picks the one that is heard, so a model switch never starts cold.
#pragma once

#include "circuits/dsp/StageBlock.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/Double2.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SvfSection.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmar
{

namespace cutfilter
{
    // Every corner setter in this file clamps into these ranges. The defaults sit at the open
    // ends: high-cut at 22000 Hz and low-cut at 15 Hz. At 15 Hz lowcutEngagement still returns
    // 0.375, so the default low-cut is not fully open.
    constexpr double kHighcutMin = 4000.0, kHighcutMax = 22000.0;
    constexpr double kLowcutMin = 15.0, kLowcutMax = 200.0;

    // Recompute a section only when its corner really moved.
    constexpr double kCornerEpsilon = 1e-6;

    // High-cut Q of the state-variable pair.
    constexpr double kSvfLowPassQ = 0.7071, kSvfLowPassQSharp = 1.2;

    // Fourth-order Butterworth as two cascaded second-order sections.
    constexpr double kButterworthQ1 = 0.541196100146197;
    // kButterworthQ1 and kButterworthQ2 are the two section Qs of a fourth-order Butterworth
    // response. Both sections of a cut share one corner frequency.
    constexpr double kButterworthQ2 = 1.3065629648763766;
    // With sharp on, only the second section of each Butterworth cut takes this Q. The first
    // section keeps kButterworthQ1.
    constexpr double kButterworthQ2Sharp = 1.2;

    // One row per model, indexed by the CutFilterStage::Model value. The two Qs reach only the
    // state-variable pair's high-pass, through setQ. The flag picks which structure's output is
    // used.
    struct ModelRow
    {
        const char* name;
        double qNormal;     // state-variable low-cut Q
        double qSharp;      // the same with "sharp"
        bool butterworth;   // heard through the 24 dB/oct pair
    };

    // Row order must match the Model enum (pultey 0 … nevy 3), since the stage indexes this array
    // by its model number. The SllAmok Qs still tune the state-variable pair, which keeps running
    // but is not heard.
    constexpr std::array<ModelRow, 4> kModels { {
        { "Pultey",  0.7071, 1.2,  false },
        { "Maney",   0.4,    0.65, false },  // over-damped: soft knee
        { "SllAmok", 0.7071, 1.2,  true },
        { "Nevy",    1.4,    1.8,  false },  // resonant bump above the cut
    } };

    inline double clampHighcut (double hz) noexcept { return std::clamp (hz, kHighcutMin, kHighcutMax); }
    inline double clampLowcut (double hz) noexcept { return std::clamp (hz, kLowcutMin, kLowcutMax); }

    // Shared blend of one pair: the low-cut fades in by e, the high-cut by f.
    template <typename V, typename HighPass, typename LowPass>
    inline V blendCuts (V x, double e, double f, HighPass&& hp, LowPass&& lp) noexcept
    {
        // hp runs on every sample whatever e is, so the high-pass state keeps tracking the input.
        // Example: e = 0.375 gives u = 0.375·hp(x) + 0.625·x, and e = 0 passes x straight through.
        const V u = V (e) * hp (x) + V (1.0 - e) * x;
        // The low-pass always filters the low-cut result u, not the raw input, so the two cuts are
        // in series.
        const V y = lp (u);
        // f = 0 returns u unchanged and f = 1 returns only the low-passed signal.
        return V (f) * y + V (1.0 - f) * u;
    }
} // namespace cutfilter

// 12 dB/oct high-pass then 12 dB/oct low-pass; the model sets the low-cut Q.
class SvfCutPair
{
public:
    // Section coefficients depend on the rate, so both sections are retuned.
    // CutFilterStage::prepare calls this, which is what first tunes the sections from the member
    // defaults.
    void setRate (double newRate) noexcept
    {
        rate = dsp::clampRate (newRate);
        updateHighPass();
        updateLowPass();
    }

    // The high-cut corner tunes the low-pass section. Moves smaller than kCornerEpsilon return
    // early and leave the coefficients as they are.
    void setHighcut (double hz) noexcept
    {
        const double c = cutfilter::clampHighcut (hz);
        if (std::abs (c - highcut) < cutfilter::kCornerEpsilon)
            return;
        highcut = c;
        updateLowPass();
    }

    // The low-cut corner tunes the high-pass section.
    void setLowcut (double hz) noexcept
    {
        const double c = cutfilter::clampLowcut (hz);
        if (std::abs (c - lowcut) < cutfilter::kCornerEpsilon)
            return;
        lowcut = c;
        updateHighPass();
    }

    // Sharp changes the Q of both sections, so both are retuned, but only when the flag actually
    // flips.
    void setSharp (bool s) noexcept
    {
        if (s == sharp)
            return;
        sharp = s;
        updateHighPass();
        updateLowPass();
    }

    // Both Qs are floored at 0.001 so a zero or negative Q never reaches the section. Only the
    // high-pass is retuned, because the low-pass Q comes from fixed constants.
    void setQ (double normal, double sharpQ) noexcept
    {
        qNormal = std::max (normal, 0.001);
        qSharp = std::max (sharpQ, 0.001);
        updateHighPass();
    }

    // Clears filter memory only; corners, Q and rate stay as set.
    void reset() noexcept
    {
        highPass.reset();
        lowPass.reset();
    }

    double process (double x, double e, double f) noexcept
    {
        return cutfilter::blendCuts (x, e, f,
                                     [this] (double v) { return highPass.highPass (v); },
                                     [this] (double v) { return lowPass.lowPass (v); });
    }

    // Left and right, tuned alike, side by side.
    static dsp::Double2 processPair (SvfCutPair& l, SvfCutPair& r, dsp::Double2 x, double e, double f) noexcept
    {
        // The left and right sections run together, and each lane takes the .high or .low output
        // it needs. Both channels share one e and one f.
        return cutfilter::blendCuts (x, e, f,
                                     [&] (dsp::Double2 v) { return dsp::SvfSection::processPair (l.highPass, r.highPass, v).high; },
                                     [&] (dsp::Double2 v) { return dsp::SvfSection::processPair (l.lowPass, r.lowPass, v).low; });
    }

private:
    // Low-cut corner with the model Q, switched by sharp.
    void updateHighPass() noexcept { highPass.setup (lowcut, sharp ? qSharp : qNormal, rate); }
    void updateLowPass() noexcept
    {
        lowPass.setup (highcut, sharp ? cutfilter::kSvfLowPassQSharp : cutfilter::kSvfLowPassQ, rate);
    }

    // These defaults match CutFilterStage's targets, so the first push of corners changes nothing
    // and returns early.
    double rate = 48000.0;
    double highcut = cutfilter::kHighcutMax;
    double lowcut = cutfilter::kLowcutMin;
    bool sharp = false;
    double qNormal = cutfilter::kModels[0].qNormal;
    double qSharp = cutfilter::kModels[0].qSharp;
    dsp::SvfSection highPass, lowPass;
};

// 24 dB/oct Butterworth high-pass then low-pass, each two sections in series.
class ButterworthCutPair
{
public:
    // Same tuning rules as SvfCutPair, applied to four sections.
    void setRate (double newRate) noexcept
    {
        rate = dsp::clampRate (newRate);
        updateHighPass();
        updateLowPass();
    }

    void setHighcut (double hz) noexcept
    {
        const double c = cutfilter::clampHighcut (hz);
        if (std::abs (c - highcut) < cutfilter::kCornerEpsilon)
            return;
        highcut = c;
        updateLowPass();
    }

    void setLowcut (double hz) noexcept
    {
        const double c = cutfilter::clampLowcut (hz);
        if (std::abs (c - lowcut) < cutfilter::kCornerEpsilon)
            return;
        lowcut = c;
        updateHighPass();
    }

    void setSharp (bool s) noexcept
    {
        if (s == sharp)
            return;
        sharp = s;
        updateHighPass();
        updateLowPass();
    }

    // Clears the state of all four sections; tuning is untouched.
    void reset() noexcept
    {
        for (auto* s : { &highPass1, &highPass2, &lowPass1, &lowPass2 })
            s->reset();
    }

    // Each cut is two sections in series; the first section's output feeds the second.
    double process (double x, double e, double f) noexcept
    {
        return cutfilter::blendCuts (x, e, f,
                                     [this] (double v) { return highPass2.highPass (highPass1.highPass (v)); },
                                     [this] (double v) { return lowPass2.lowPass (lowPass1.lowPass (v)); });
    }

    // Left and right, tuned alike, side by side.
    static dsp::Double2 processPair (ButterworthCutPair& l, ButterworthCutPair& r, dsp::Double2 x, double e, double f) noexcept
    {
        using dsp::SvfSection;
        // The same cascade as process, with the left and right sections of each stage run
        // together.
        return cutfilter::blendCuts (x, e, f,
                                     [&] (dsp::Double2 v) {
                                         const auto first = SvfSection::processPair (l.highPass1, r.highPass1, v).high;
                                         return SvfSection::processPair (l.highPass2, r.highPass2, first).high;
                                     },
                                     [&] (dsp::Double2 v) {
                                         const auto first = SvfSection::processPair (l.lowPass1, r.lowPass1, v).low;
                                         return SvfSection::processPair (l.lowPass2, r.lowPass2, first).low;
                                     });
    }

private:
    // Sharp touches only the second section's Q.
    double secondQ() const noexcept { return sharp ? cutfilter::kButterworthQ2Sharp : cutfilter::kButterworthQ2; }

    // Both high-pass sections take the low-cut corner; only their Qs differ.
    void updateHighPass() noexcept
    {
        highPass1.setup (lowcut, cutfilter::kButterworthQ1, rate);
        highPass2.setup (lowcut, secondQ(), rate);
    }

    void updateLowPass() noexcept
    {
        lowPass1.setup (highcut, cutfilter::kButterworthQ1, rate);
        lowPass2.setup (highcut, secondQ(), rate);
    }

    double rate = 48000.0;
    double highcut = cutfilter::kHighcutMax;
    double lowcut = cutfilter::kLowcutMin;
    bool sharp = false;
    dsp::SvfSection highPass1, highPass2, lowPass1, lowPass2;
};

class CutFilterStage
{
public:
    // These values index cutfilter::kModels directly.
    enum Model { pultey = 0, maney = 1, sllAmok = 2, nevy = 3 };

    // Prepared at 48 kHz so the stage has valid coefficients and a reset state before any host
    // call to prepare.
    CutFilterStage() noexcept { prepare (48000.0); }

    void prepare (double newRate) noexcept
    {
        sampleRate = dsp::clampRate (newRate);
        for (int ch = 0; ch < 2; ++ch)
        {
            // Both structures are tuned on both channels, because process runs all four pairs
            // every sample.
            svf[ch].setRate (sampleRate);
            butterworth[ch].setRate (sampleRate);
        }
        applyModelQ();
        // This is a one-pole coefficient with a 60 ms time constant, since 16.6667 = 1/0.06. At 48
        // kHz it is about 1/2880 ≈ 3.47e-4.
        smoothCoeff = 1.0 - std::exp (-16.666666666666668 / sampleRate); // 60 ms
        autoGainCoeff = dsp::onePoleFromTime (0.5, sampleRate);
        crossfade.prepare (sampleRate);
        // Reset comes last, so the smoothed corners and the crossfade snap using the new rate's
        // setup.
        reset();
    }

    void reset() noexcept
    {
        for (int ch = 0; ch < 2; ++ch)
        {
            svf[ch].reset();
            butterworth[ch].reset();
        }
        // Snapping the smoothed corners to their targets means no glide follows a reset.
        highcutSmoothed = highcutTarget;
        lowcutSmoothed = lowcutTarget;
        // The push must follow the snap so the pairs are tuned to the snapped corners.
        pushCorners();
        crossfade.snap (enabled);
        autoGainSmoothed = 1.0;
    }

    // Out-of-range numbers fall back to pultey; for example, setModel(7) selects model 0.
    void setModel (int newModel) noexcept
    {
        if (newModel < 0 || newModel >= static_cast<int> (cutfilter::kModels.size()))
            newModel = pultey;
        if (newModel == model)
            return;
        model = newModel;
        // The structures keep their filter state; only the state-variable Qs and the output that
        // is read change. Like sharp and pre-transformer changes, this calls startHold on the
        // crossfade.
        applyModelQ();
        crossfade.startHold();
    }

    // Only the targets move here; process glides the smoothed corners toward them and pushes the
    // result.
    void setHighcut (double hz) noexcept { highcutTarget = cutfilter::clampHighcut (hz); }
    void setLowcut (double hz) noexcept { lowcutTarget = cutfilter::clampLowcut (hz); }

    // Forwards the flag to all four pairs.
    void setSharp (bool s) noexcept
    {
        if (s == sharp)
            return;
        sharp = s;
        for (int ch = 0; ch < 2; ++ch)
        {
            svf[ch].setSharp (s);
            butterworth[ch].setSharp (s);
        }
        crossfade.startHold();
    }

    // The pipeline reads this flag to place the stage before or after the input transformer.
    void setPreTransformer (bool pre) noexcept
    {
        if (pre == preTransformer)
            return;
        preTransformer = pre;
        crossfade.startHold();
    }

    // Read each sample by crossfade.advance and by the auto-gain target in process.
    void setEnabled (bool on) noexcept { enabled = on; }
    void setAutoGain (bool on) noexcept { autoGain = on; }

    int getModel() const noexcept { return model; }
    bool isPreTransformer() const noexcept { return preTransformer; }
    bool isEnabled() const noexcept { return enabled; }
    double getMix() const noexcept { return crossfade.value(); }
    double getCompensationGain() const noexcept { return autoGainSmoothed; }

    void process (double& left, double& right) noexcept
    {
        // Example at 48 kHz: after 2880 samples (60 ms) the corner has covered about 63% of the
        // gap.
        lowcutSmoothed += (lowcutTarget - lowcutSmoothed) * smoothCoeff;
        highcutSmoothed += (highcutTarget - highcutSmoothed) * smoothCoeff;
        // pushedLowcut and pushedHighcut start at -1, so the first sample always pushes. While a
        // corner glides, every sample pushes.
        if (lowcutSmoothed != pushedLowcut || highcutSmoothed != pushedHighcut)
            pushCorners(); // the pairs would see no change otherwise

        const double e = lowcutEngagement (lowcutSmoothed);
        const double f = highcutEngagement (highcutSmoothed);

        // Both channels of both structures; the two channels of each are tuned alike.
        const double xL = left, xR = right;
        const dsp::Double2 x (xL, xR);
        // Both structures get the same input and the same e and f, whichever model is heard.
        const dsp::Double2 svfOut = SvfCutPair::processPair (svf[0], svf[1], x, e, f);
        const dsp::Double2 bwOut = ButterworthCutPair::processPair (butterworth[0], butterworth[1], x, e, f);
        // setModel keeps model within 0..3, so this index is always in range.
        const bool heardButterworth = cutfilter::kModels[static_cast<std::size_t> (model)].butterworth;
        const double wetL = heardButterworth ? bwOut.first() : svfOut.first();
        const double wetR = heardButterworth ? bwOut.second() : svfOut.second();

        // Compensation is recomputed only when auto-gain is on and a corner has moved since the
        // last computation. The -1 starting values force the first computation.
        if (autoGain && (lowcutSmoothed != compensatedLowcut || highcutSmoothed != compensatedHighcut))
        {
            compensatedLowcut = lowcutSmoothed;
            compensatedHighcut = highcutSmoothed;
            compensation = compensationGain (lowcutSmoothed, highcutSmoothed); // only moves with the corners
        }
        // With auto-gain off the target is unity, so the gain glides back rather than jumping.
        const double target = autoGain ? compensation : 1.0;
        autoGainSmoothed += (target - autoGainSmoothed) * autoGainCoeff;

        const double m = crossfade.advance (enabled);
        // The compensation gain scales only the filtered signal, not the dry input passed to
        // blend.
        left = dsp::BypassCrossfade::blend (xL, autoGainSmoothed * wetL, m);
        right = dsp::BypassCrossfade::blend (xR, autoGainSmoothed * wetR, m);
    }

    // One or two channels; a mono buffer feeds both sides and keeps the left result.
    template <typename Sample>
    void processBlock (Sample* const* channels, int numChannels, int numSamples) noexcept
    {
        dsp::processStageBlock (*this, channels, numChannels, numSamples);
    }

    // Low-cut engagement: the 15 Hz bottom of the knob still cuts a little (37.5 %),
    // fully engaged from 20 Hz.
    static double lowcutEngagement (double hz) noexcept
    {
        // The ramp reaches exactly 1 at 20 Hz, since (20 − 12) × 0.125 = 1, so the two branches
        // meet without a step.
        if (hz >= 20.0)
            return 1.0;
        if (hz > 12.0)
            return (hz - 12.0) * 0.125;
        return 0.0;
    }

    // High-cut engagement: a smoothstep over the top 1500 Hz of the knob, so 22 kHz is
    // truly open and 20 kHz fully engaged.
    static double highcutEngagement (double hz) noexcept
    {
        if (hz <= 20000.0)
            return 1.0;
        if (hz >= 21500.0)
            return 0.0;
        // t runs from 0 to 1500. The two constants are 3/1500² and 2/1500³, which gives 3s² − 2s³
        // with s = t/1500. Example: 20750 Hz gives t = 750, s = 0.5, and engagement 0.5.
        const double t = 21500.0 - hz;
        return (1.3333333333333334e-6 - t * 5.925925925925926e-10) * (t * t);
    }

    // Level the cut removes, given back as gain: at most +4 dB, exactly 0 dB when open.
    static double compensationGain (double lowcutHz, double highcutHz) noexcept
    {
        // The low term is 0.028·octaves³ dB above 15 Hz. Example: 120 Hz is 3 octaves, so 0.028 ×
        // 27 = 0.756 dB.
        double low = 0.0, high = 0.0;
        if (lowcutHz > 15.5)
        {
            const double octaves = std::log2 (lowcutHz / 15.0);
            low = 0.028 * octaves * octaves * octaves;
        }
        if (highcutHz < 19499.5)
            high = 0.4 * std::pow (std::log2 (22000.0 / highcutHz), 1.7);
        // The sum is capped at 4 dB, then converted from dB to a linear gain. Example: 0.756 +
        // 1.30 ≈ 2.06 dB gives about 1.268.
        return std::pow (10.0, std::min (low + high, 4.0) / 20.0);
    }

private:
    // Only the state-variable pairs take model Qs; the Butterworth pairs keep their fixed Qs.
    void applyModelQ() noexcept
    {
        const auto& row = cutfilter::kModels[static_cast<std::size_t> (model)];
        for (auto& pair : svf)
            pair.setQ (row.qNormal, row.qSharp);
    }

    void pushCorners() noexcept
    {
        // These are recorded before the pairs are called, so process compares against exactly what
        // was offered, even when a pair skips a move below kCornerEpsilon.
        pushedLowcut = lowcutSmoothed;
        pushedHighcut = highcutSmoothed;
        for (int ch = 0; ch < 2; ++ch)
        {
            svf[ch].setLowcut (lowcutSmoothed);
            svf[ch].setHighcut (highcutSmoothed);
            butterworth[ch].setLowcut (lowcutSmoothed);
            butterworth[ch].setHighcut (highcutSmoothed);
        }
    }

    int model = pultey;
    SvfCutPair svf[2];
    ButterworthCutPair butterworth[2];
    double sampleRate = 48000.0;
    double highcutTarget = cutfilter::kHighcutMax, lowcutTarget = cutfilter::kLowcutMin;
    double highcutSmoothed = cutfilter::kHighcutMax, lowcutSmoothed = cutfilter::kLowcutMin;
    double smoothCoeff = 0.0;
    double pushedLowcut = -1.0, pushedHighcut = -1.0; // the corners the pairs last had offered
    // The -1 sentinels never equal a clamped corner, so the first auto-gain check always
    // recomputes.
    double compensatedLowcut = -1.0, compensatedHighcut = -1.0, compensation = 1.0;
    bool sharp = false;
    bool preTransformer = false;
    bool enabled = true;
    // Auto-gain is off by default, so the compensation gain stays at unity until it is enabled.
    bool autoGain = false;
    dsp::BypassCrossfade crossfade;
    double autoGainSmoothed = 1.0;
    double autoGainCoeff = 0.0;
};

} // namespace velmar
