// The full-band stereo compressor. The audio itself runs through the selected compressor
// circuit, 7 dB hotter so the circuits sit where their colour lives, and comes back down
// by the same amount; makeup, automatic makeup and a parallel blend follow.
#pragma once

#include "circuits/dsp/StageBlock.h"
#include "circuits/CompressorCircuit.h"
#include "circuits/PowerSupply.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/OnePole.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmar
{

namespace maincomp
{
    // Each field below is set by position in kC, so the order of these fields and the order of the
    // values in kC must stay the same.
    struct Constants
    {
        double thresholdMin, thresholdMax, thresholdDefault;
        double offAtThreshold;             // settings from here up switch the compression off
        double xoverMin, xoverMax, xoverDefault;
        double attackMin, attackMax, attackDefault;
        double releaseMin, releaseMax, releaseDefault;
        double ratioMin, ratioMax, ratioDefault;
        double makeupLimit;
        double parallelDefault;
        double thresholdTime, xoverTime, paramTime, averageTime; // s
        double thresholdStepDb, xoverStepHz;
        double hotGain;                    // +7 dB into the circuit
        double sagDepth;
        double loadPerSignal, loadPerReduction, loadIdle, signedLoadPerSignal;
        std::uint32_t salt;
    };

    // Ranges and defaults run threshold (dB), xover (Hz), attack and release (ms), ratio, then the
    // makeup limit (±dB), the parallel default, the four glide times in seconds, the push step
    // sizes, the hot gain, the sag depth and the four supply-load factors.
    constexpr Constants kC {
        -18.0, 6.0, -6.0,
        5.9,
        20.0, 400.0, 120.0,
        0.1, 500.0, 10.0,
        50.0, 8000.0, 200.0,
        1.0, 20.0, 4.0,
        12.0,
        0.5,
        0.005, 0.02, 0.03, 6.0,
        0.05, 1.0,
        2.2387211385683394,
        0.05,
        0.01, 0.025, 0.005, 0.01,
        24697,
    };
} // namespace maincomp

// Wraps a CompressorCircuitSet. Each sample it glides the settings, runs the selected model at hot
// level, then applies auto gain, makeup, the parallel blend and the bypass crossfade, and reports
// power draw to an optional supply.
class MainCompressorStage
{
public:
    MainCompressorStage() noexcept { prepare (48000.0); }

    // Copying is deleted, so each stage keeps its own circuit set, smoother state and supply
    // pointer.
    MainCompressorStage (const MainCompressorStage&) = delete;
    MainCompressorStage& operator= (const MainCompressorStage&) = delete;

    // The stage does not own the supply. Null is allowed: supplyFactor() then returns 1.0 and no
    // load is reported.
    void setPowerSupply (PowerSupply* ps) noexcept { supply = ps; }

    // Re-preparing keeps the stage's own smoothers where they are (only the first
    // prepare, at construction, resets them); the circuits start clean on this stage's settings.
    void prepare (double rate) noexcept
    {
        const auto& c = maincomp::kC;
        fs = dsp::clampRate (rate);
        circuits.prepare (fs);
        crossfade.prepare (fs);
        // The smoothing coefficients depend on the rate, so they are derived again on every
        // prepare.
        kThreshold = dsp::onePoleFromTime (c.thresholdTime, fs);
        kXover = dsp::onePoleFromTime (c.xoverTime, fs);
        kParam = dsp::onePoleFromTime (c.paramTime, fs);
        kAverage = dsp::onePoleFromTime (c.averageTime, fs);

        threshold = std::clamp (threshold, c.thresholdMin, c.thresholdMax);
        xover = std::clamp (xover, c.xoverMin, c.xoverMax);
        attack = std::clamp (attack, c.attackMin, c.attackMax);
        release = std::clamp (release, c.releaseMin, c.releaseMax);
        ratio = std::clamp (ratio, c.ratioMin, c.ratioMax);

        // Including the flags the pipeline only pushes when they change.
        circuits.setThreshold (threshold);
        circuits.setAttack (attack);
        circuits.setRelease (release);
        circuits.setRatio (ratio);
        circuits.setSoft (soft);
        circuits.setSidechainFrequency (xover);
        circuits.setLinked (linked);
        circuits.setNoise (noise);
        circuits.setLimiter (limiter);
        // The glides and the last-pushed values snap to their targets, so prepare starts with no
        // glide pending and matches what was just sent to the circuits.
        thresholdSmoothed = lastThreshold = threshold;
        xoverSmoothed = lastXover = xover;

        // Only the constructor's prepare reaches reset(). Later calls keep the makeup and parallel
        // smoothers, the crossfade position and the meters.
        if (! preparedOnce)
        {
            preparedOnce = true;
            reset();
        }
    }

    // Snaps the makeup and parallel smoothers to their targets and the crossfade to the enabled
    // state with no fade, and clears all meters. It does not touch the threshold or xover glides.
    void reset() noexcept
    {
        circuits.reset();
        makeupSmoothed = makeupGain;
        parallelSmoothed = parallel;
        crossfade.snap (enabled);
        gainReduction = gainReductionAverage = 0.0;
        gainReductionLeft = gainReductionRight = 0.0;
    }

    void setSeed (std::uint64_t newSeed, double tolerance) noexcept
    {
        // The seed is stored for getSeed()/isSeeded() and passed to the circuits together with
        // this stage's fixed salt.
        seed = newSeed;
        seeded = true;
        circuits.setSeed (seed, maincomp::kC.salt, tolerance);
    }

    // Internal index 0 "SLL", 1 "Nevy", 2 "Amok", 3 "Maney". A change dips the stage.
    void setModel (int m) noexcept
    {
        const int clamped = std::clamp (m, 0, compressor::numModels - 1);
        // Out-of-range values are clamped to the nearest model. Picking the model that is already
        // active returns before startHold(), so it causes no dip.
        if (clamped == model)
            return;
        model = clamped;
        crossfade.startHold();
    }

    // Targets only: the circuits follow a 5 ms (threshold) and 20 ms (xover) glide.
    void setThreshold (double db) noexcept { threshold = std::clamp (db, maincomp::kC.thresholdMin, maincomp::kC.thresholdMax); }
    // The circuits' side-chain high-pass, Hz.
    void setXover (double hz) noexcept { xover = std::clamp (hz, maincomp::kC.xoverMin, maincomp::kC.xoverMax); }

    // Attack and release go to the circuits at once, with no glide, unlike threshold and xover.
    void setAttack (double ms) noexcept
    {
        attack = std::clamp (ms, maincomp::kC.attackMin, maincomp::kC.attackMax);
        circuits.setAttack (attack);
    }

    void setRelease (double ms) noexcept
    {
        release = std::clamp (ms, maincomp::kC.releaseMin, maincomp::kC.releaseMax);
        circuits.setRelease (release);
    }

    // Fixed for the unit; the pipeline never moves it.
    void setRatio (double r) noexcept
    {
        ratio = std::clamp (r, maincomp::kC.ratioMin, maincomp::kC.ratioMax);
        circuits.setRatio (ratio);
    }

    // dB; the pipeline passes it already scaled by the parallel mix.
    void setMakeup (double db) noexcept
    {
        const double clamped = std::clamp (db, -maincomp::kC.makeupLimit, maincomp::kC.makeupLimit);
        // An unchanged value returns early, which skips the dbToGain conversion. makeupGain is the
        // linear target that makeupSmoothed follows.
        if (clamped == makeup)
            return;
        makeup = clamped;
        makeupGain = compressor::dbToGain (makeup);
    }

    // Wet share 0..1; already scaled by the parallel mix.
    void setParallel (double amount) noexcept { parallel = std::clamp (amount, 0.0, 1.0); }

    void setSoft (bool on) noexcept
    {
        // Only a real change reaches the circuits and dips the stage.
        if (on == soft)
            return;
        soft = on;
        circuits.setSoft (soft);
        crossfade.startHold();
    }

    // The flag is only read by crossfade.advance in process(), so toggling it fades instead of
    // switching.
    void setEnabled (bool on) noexcept { enabled = on; }
    void setAutoGain (bool on) noexcept { autoGain = on; }

    // Plain flags passed to the circuits: on a change the pipeline calls startHold() itself
    // (for the limiter only while "Amok" runs).
    void setLinked (bool on) noexcept
    {
        linked = on;
        circuits.setLinked (on);
    }

    void setNoise (bool on) noexcept
    {
        noise = on;
        circuits.setNoise (on);
    }

    void setLimiter (bool on) noexcept
    {
        limiter = on;
        circuits.setLimiter (on);
    }

    // Holds the stage dry for at least 3 ms, then fades back over 20 ms.
    void startHold() noexcept { crossfade.startHold(); }

    // Processes one stereo sample in place, in this order: glides, crossfade, circuit, auto gain,
    // output mix, supply load.
    void process (double& left, double& right) noexcept
    {
        const auto& c = maincomp::kC;
        const double xL = left, xR = right;

        makeupSmoothed += (makeupGain - makeupSmoothed) * kParam;
        parallelSmoothed += (parallel - parallelSmoothed) * kParam;
        thresholdSmoothed += (threshold - thresholdSmoothed) * kThreshold;
        // The circuits only get a new threshold once the glide has moved at least 0.05 dB past the
        // last value sent. For example, a change from -6 to -12 dB reaches them as a series of
        // steps of about 0.05 dB or more, not as a call on every sample.
        if (std::abs (thresholdSmoothed - lastThreshold) >= c.thresholdStepDb)
        {
            lastThreshold = thresholdSmoothed;
            circuits.setThreshold (lastThreshold);
        }
        xoverSmoothed += (xover - xoverSmoothed) * kXover;
        // Same scheme for the side-chain frequency, with a 1 Hz step.
        if (std::abs (xoverSmoothed - lastXover) >= c.xoverStepHz)
        {
            lastXover = xoverSmoothed;
            circuits.setSidechainFrequency (lastXover);
        }

        const double mix = crossfade.advance (enabled);

        double wetL = xL, wetR = xR;
        // With compression off, the wet path stays equal to the dry input and the meters read 0.
        // Makeup, parallel and the crossfade still apply below.
        if (isCompressionOff())
        {
            gainReduction = gainReductionAverage = 0.0;
            gainReductionLeft = gainReductionRight = 0.0;
        }
        else
        {
            auto& circuit = circuits.get (model);
            // The sag factor is refreshed on every sample, just before the circuit runs.
            circuit.supplyFactor = supplyFactor();
            // The signal is scaled up by hotGain and back down by its exact inverse, so apart from
            // what the circuit itself does, the level is unchanged.
            wetL *= c.hotGain;
            wetR *= c.hotGain;
            const double reduction = circuits.process (model, wetL, wetR);
            wetL *= kInverseHotGain;
            wetR *= kInverseHotGain;
            gainReduction = reduction;
            gainReductionLeft = circuit.getGainReductionLeft();
            gainReductionRight = circuit.getGainReductionRight();
            // A slow (6 s) average of the reduction's magnitude. Because of abs(), it is never
            // negative, and it is what auto gain turns back into gain.
            gainReductionAverage += (std::abs (reduction) - gainReductionAverage) * kAverage;
        }

        if (autoGain)
        {
            const double g = compressor::dbToGain (gainReductionAverage);
            wetL *= g;
            wetR *= g;
        }

        // Parallel blends processed and dry, then the crossfade blends that with dry again.
        // Example: makeup 1, parallel 0.5, mix 1, xL 1.0, wetL 0.5 gives 0.5·0.5 + 0.5·1.0 = 0.75.
        // With mix 0 the output is exactly xL.
        left = ((makeupSmoothed * wetL) * parallelSmoothed + (1.0 - parallelSmoothed) * xL) * mix + (1.0 - mix) * xL;
        right = ((makeupSmoothed * wetR) * parallelSmoothed + (1.0 - parallelSmoothed) * xR) * mix + (1.0 - mix) * xR;

        // Load is only reported while the processed path is heard, and it is scaled by mix. Each
        // channel adds a term for input size, one for its own gain reduction and a fixed idle
        // term, plus a signed term that follows the raw input sample.
        if (supply != nullptr && mix > 0.0)
            supply->addLoadPerChannel ((std::abs (xL) * c.loadPerSignal + std::abs (gainReductionLeft) * c.loadPerReduction + c.loadIdle) * mix,
                                       (std::abs (gainReductionRight) * c.loadPerReduction + c.loadIdle + std::abs (xR) * c.loadPerSignal) * mix,
                                       c.signedLoadPerSignal * mix * xL,
                                       c.signedLoadPerSignal * mix * xR);
    }

    // One or two channels; a mono buffer feeds both sides and keeps the left result.
    template <typename Sample>
    void processBlock (Sample* const* channels, int numChannels, int numSamples) noexcept
    {
        dsp::processStageBlock (*this, channels, numChannels, numSamples);
    }

    // The threshold setting itself (not its glide) at 5.9 dB or above switches compression off.
    bool isCompressionOff() const noexcept { return threshold >= maincomp::kC.offAtThreshold; }

    // Meter read-outs. Left and right are the selected circuit's, 0 while compression is off.
    double getGainReduction() const noexcept { return gainReduction; }
    double getGainReductionLeft() const noexcept { return gainReductionLeft; }
    double getGainReductionRight() const noexcept { return gainReductionRight; }
    double getGainReductionAverage() const noexcept { return gainReductionAverage; }

    int getModel() const noexcept { return model; }
    double getThreshold() const noexcept { return threshold; }
    double getThresholdSmoothed() const noexcept { return thresholdSmoothed; }
    double getXover() const noexcept { return xover; }
    double getXoverSmoothed() const noexcept { return xoverSmoothed; }
    double getAttack() const noexcept { return attack; }
    double getRelease() const noexcept { return release; }
    double getRatio() const noexcept { return ratio; }
    double getMakeup() const noexcept { return makeup; }
    double getMakeupSmoothed() const noexcept { return makeupSmoothed; }
    double getParallel() const noexcept { return parallel; }
    double getParallelSmoothed() const noexcept { return parallelSmoothed; }
    double getMix() const noexcept { return crossfade.value(); }
    bool isSoft() const noexcept { return soft; }
    bool isEnabled() const noexcept { return enabled; }
    bool isLinked() const noexcept { return linked; }
    bool isNoiseOn() const noexcept { return noise; }
    bool isLimiterOn() const noexcept { return limiter; }
    bool isAutoGain() const noexcept { return autoGain; }
    bool isSeeded() const noexcept { return seeded; }
    std::uint64_t getSeed() const noexcept { return seed; }
    const CompressorCircuit& circuit (int m) const noexcept { return circuits.get (m); }

private:
    // Computed at compile time, so the down-scale exactly matches hotGain.
    static constexpr double kInverseHotGain = 1.0 / maincomp::kC.hotGain;

    // 1 - 0.05 tanh(25 (rail / nominal - 1)).
    double supplyFactor() const noexcept
    {
        // With no supply, or a nominal rail at or below zero, the factor stays at a neutral 1.0.
        if (supply == nullptr || supply->vPosNominal <= 0.0)
            return 1.0;
        return supply->sagFactor (maincomp::kC.sagDepth);
    }

    PowerSupply* supply = nullptr;
    double fs = 48000.0;
    // Becomes true in the constructor's prepare, which is what limits reset() to the first
    // prepare.
    bool preparedOnce = false;

    CompressorCircuitSet circuits;

    int model = compressor::sll;
    double threshold = maincomp::kC.thresholdDefault;
    double xover = maincomp::kC.xoverDefault;
    double attack = maincomp::kC.attackDefault;
    double release = maincomp::kC.releaseDefault;
    double ratio = maincomp::kC.ratioDefault;
    bool soft = true;
    double makeup = 0.0, makeupGain = 1.0;
    double parallel = maincomp::kC.parallelDefault;
    bool enabled = true, noise = true, limiter = true, linked = true, autoGain = false;

    std::uint64_t seed = 0;
    bool seeded = false;

    // These start at the defaults, so a fresh stage has no glide pending. makeupSmoothed starts at
    // 1.0, matching makeupGain for 0 dB makeup.
    double thresholdSmoothed = maincomp::kC.thresholdDefault, lastThreshold = maincomp::kC.thresholdDefault;
    double xoverSmoothed = maincomp::kC.xoverDefault, lastXover = maincomp::kC.xoverDefault;
    double makeupSmoothed = 1.0, parallelSmoothed = maincomp::kC.parallelDefault;
    double gainReduction = 0.0, gainReductionLeft = 0.0, gainReductionRight = 0.0;
    double gainReductionAverage = 0.0;

    // These are 0 only until prepare, which the constructor already calls.
    double kThreshold = 0.0, kXover = 0.0, kParam = 0.0, kAverage = 0.0;
    dsp::BypassCrossfade crossfade;
};

} // namespace velmar
