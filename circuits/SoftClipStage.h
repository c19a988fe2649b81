// The HF soft clipper as a dynamic high shelf. The band above the crossover drives a
// saturating side-chain ("Tube": a triode pair with a cubic term; "DPX": a fast soft-knee
// limiter); the power that side-chain loses, in dB, becomes the cut of a high shelf on
// the full-band signal. The saturated side-chain itself is never heard.
#pragma once

#include "circuits/dsp/StageBlock.h"
#include "circuits/CompressorCircuit.h"
#include "circuits/DeviceModels.h"
#include "circuits/PowerSupply.h"
#include "circuits/dsp/Biquad.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/OnePole.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace velmar
{

namespace softclip
{
    enum Model
    {
        tube = 0,
        dpx = 1
    };

    struct Constants
    {
        double thresholdMin, thresholdMax, thresholdDefault;
        double xoverMin, xoverMax, xoverDefault; // the parameter reaches 22 kHz; the stage stops at 20
        double makeupLimit;
        double parallelDefault;
        double measureOffDb;                     // threshold at or above this measures nothing

        // Side-chain feed: the band is lifted 1 dB and sags with the positive rail.
        double bandGain;
        double sagDepth;

        // "Tube": drive from the threshold, split between the triodes and a pre-gain.
        int triodeType, triodeSubSteps;
        double triodeBiasSpread;
        std::uint64_t triodeSalt;
        double tubeThresholdOffset, tubeTMin, tubeDriveMax, triodeDriveMax;
        double tubeInputDivisor, tubeOutputNumerator, tubeCubic;
        double tubeNormScale, tubeNormFloor, tubeNormGain; // norm = max(drive^2 scale, floor) gain

        // "DPX": peak limiter.
        double dpxThresholdOffset, dpxThresholdMin, dpxThresholdMax, dpxThresholdFloor, dpxThresholdCeil;
        double dpxRatio, dpxKnee;
        double dpxAttackMs, dpxReleaseMs;
        double dpxGrTime;                        // s, limiter reduction smoothing
        double dpxSquareTerm;

        // Measurement and report.
        double powerFloor;                       // input power below this reads no reduction
        double compFloor, compOffsetDb;

        // Smoothing times, s.
        double paramTime, xoverTime, powerTime, grAttackTime, grReleaseTime;
        double compAttackTime, compReleaseTime, shelfTime, autoTime;

        // Filters.
        double hpMinHz, hpMaxFraction, hpQ;
        double shelfMinHz, shelfMaxFraction, shelfQ, shelfLimit;
        double shelfUpdateDb, xoverUpdateHz;

        // Current draw.
        double loadPerReduction, loadIdle;
    };

    constexpr Constants kC {
        -18.0, 6.0, -6.0,
        6000.0, 20000.0, 8000.0,
        12.0,
        0.5,
        5.9,

        1.1220184543019633, // +1 dB
        0.05,

        1, 4,
        0.06,
        47372,
        6.0, -44.0, 8.0, 2.0,
        60.0, 225.0, 0.14,
        0.25, 1e-6, 4.999696000000001,

        10.0, -42.0, 6.0, -60.0, 12.0,
        50.0, 3.0,
        0.05, 50.0,
        0.0003,
        0.016,

        1e-6,
        1e-12, 6.0,

        0.03, 0.02, 0.005, 0.001, 0.4,
        0.001, 0.08, 0.01, 6.0,

        5.0, 0.49, 0.7071067811865476,
        10.0, 0.45, 0.7071, 24.0,
        0.05, 1.0,

        0.0075, 0.005,
    };
} // namespace softclip

class SoftClipStage
{
public:
    SoftClipStage() noexcept
    {
        for (auto& t : triodes)
            t.setType (softclip::kC.triodeType);
        prepare (48000.0);
    }

    SoftClipStage (const SoftClipStage&) = delete;
    SoftClipStage& operator= (const SoftClipStage&) = delete;

    void setPowerSupply (PowerSupply* ps) noexcept { supply = ps; }

    void prepare (double rate) noexcept
    {
        const auto& c = softclip::kC;
        fs = dsp::clampRate (rate);

        for (auto& t : triodes)
        {
            t.prepare (fs, c.triodeSubSteps);
            t.setBiasSpread (c.triodeBiasSpread);
        }
        for (auto& d : detectors)
        {
            d.prepare (fs);
            d.setRms (false);
            d.setAttack (c.dpxAttackMs);
            d.setRelease (c.dpxReleaseMs);
        }

        kParam = dsp::onePoleFromTime (c.paramTime, fs);
        kXover = dsp::onePoleFromTime (c.xoverTime, fs);
        kPower = dsp::onePoleFromTime (c.powerTime, fs);
        kGrAttack = dsp::onePoleFromTime (c.grAttackTime, fs);
        kGrRelease = dsp::onePoleFromTime (c.grReleaseTime, fs);
        kCompAttack = dsp::onePoleFromTime (c.compAttackTime, fs);
        kCompRelease = dsp::onePoleFromTime (c.compReleaseTime, fs);
        kShelf = dsp::onePoleFromTime (c.shelfTime, fs);
        kAuto = dsp::onePoleFromTime (c.autoTime, fs);
        kLimiterGr = dsp::onePoleFromTime (c.dpxGrTime, fs);
        crossfade.prepare (fs);

        setThreshold (thresholdDb);
        reset();
    }

    void reset() noexcept
    {
        for (auto& t : triodes)
            t.reset();
        for (auto& d : detectors)
            d.reset();
        limiterGr = 0.0;

        xoverSmoothed = xoverApplied = xoverHz;
        makeupSmoothed = makeupDb;
        parallelSmoothed = parallel;
        crossfade.snap (enabled);

        pInL = pInR = pOutL = pOutR = pIn = pOut = 0.0;
        grL = grR = grMax = 0.0;
        compL = compR = compMax = 0.0;
        agSmooth = 0.0;
        shelfGainL = shelfGainR = shelfAppliedL = shelfAppliedR = 0.0;
        shelfDb = { 0.0, 0.0 };

        for (auto& f : highPass)
            f.reset();
        for (auto& f : shelf)
            f.reset();
        retune();
    }

    // Both triodes draw the same parts: left and right of one unit are matched.
    void setVariation (std::uint64_t seed, double tolerance) noexcept
    {
        for (auto& t : triodes)
            t.setVariation (seed, softclip::kC.triodeSalt, 0, tolerance);
    }

    // 0 "Tube", 1 "DPX". A change dips the stage.
    void setModel (int m) noexcept
    {
        const int clamped = std::clamp (m, 0, 1);
        if (clamped == model)
            return;
        model = clamped;
        crossfade.startHold();
    }

    // Sets up both side-chains, so a later model change needs no re-push.
    void setThreshold (double db) noexcept
    {
        const auto& c = softclip::kC;
        thresholdDb = std::clamp (db, c.thresholdMin, c.thresholdMax);

        const double t = std::clamp (thresholdDb - c.tubeThresholdOffset, c.tubeTMin, 0.0);
        driveD = std::clamp (std::pow (10.0, -t / 20.0), 1.0, c.tubeDriveMax);
        triodeDrive = std::min (driveD, c.triodeDriveMax);
        preGain = driveD / triodeDrive;
        for (auto& tr : triodes)
            tr.setDrive (triodeDrive);

        limiterThresholdDb = std::clamp (std::clamp (thresholdDb - c.dpxThresholdOffset, c.dpxThresholdMin, c.dpxThresholdMax),
                                         c.dpxThresholdFloor, c.dpxThresholdCeil);
        limiter.threshold = limiterThresholdDb;
        limiter.ratio = c.dpxRatio;
        limiter.knee = c.dpxKnee;
    }

    // Target only; the filters follow a 20 ms glide inside process().
    void setXover (double hz) noexcept { xoverHz = std::clamp (hz, softclip::kC.xoverMin, softclip::kC.xoverMax); }

    // dB and 0..1; the pipeline passes both already scaled by the parallel mix.
    void setMakeup (double db) noexcept { makeupDb = std::clamp (db, -softclip::kC.makeupLimit, softclip::kC.makeupLimit); }
    void setParallel (double amount) noexcept { parallel = std::clamp (amount, 0.0, 1.0); }

    // The soft switch does not change this stage's sound; a change only dips it.
    void setSoft (bool on) noexcept
    {
        if (on == soft)
            return;
        soft = on;
        crossfade.startHold();
    }

    // A link change dips the stage itself; the pipeline may also call startHold().
    void setLink (bool on) noexcept
    {
        if (on == link)
            return;
        link = on;
        crossfade.startHold();
    }

    void setEnabled (bool on) noexcept { enabled = on; }
    void setAutogain (bool on) noexcept { autogain = on; }

    // Plain flag read by the pipeline; on a change it calls startHold() itself.
    void setPostComp (bool on) noexcept { postComp = on; }

    // Holds the stage dry for at least 3 ms, then fades back over 20 ms.
    void startHold() noexcept { crossfade.startHold(); }

    void process (double& left, double& right) noexcept
    {
        const auto& c = softclip::kC;
        const double x = left, y = right;

        makeupSmoothed += (makeupDb - makeupSmoothed) * kParam;
        parallelSmoothed += (parallel - parallelSmoothed) * kParam;
        xoverSmoothed += (xoverHz - xoverSmoothed) * kXover;
        if (std::abs (xoverSmoothed - xoverApplied) >= c.xoverUpdateHz)
        {
            xoverApplied = xoverSmoothed;
            retune();
        }

        const double mix = crossfade.advance (enabled);

        const double uL = highPass[0].process (x) * c.bandGain;
        const double uR = highPass[1].process (y) * c.bandGain;

        double sag = 1.0;
        if (supply != nullptr && supply->vPosNominal > 0.0)
            sag = supply->sagFactor (c.sagDepth);
        double sL = uL * sag, sR = uR * sag;

        if (model == softclip::tube)
            tubeSideChain (sL, sR);
        else
            limiterSideChain (sL, sR);

        measure (uL, uR, sL, sR);
        updateCompensation();

        agSmooth += (std::abs (grMax) - agSmooth) * kAuto;
        const double base = (autogain ? agSmooth : 0.0) + makeupSmoothed;
        updateShelves (base);

        left = dsp::BypassCrossfade::blend (x, shelf[0].process (x), mix);
        right = dsp::BypassCrossfade::blend (y, shelf[1].process (y), mix);

        if (supply != nullptr && mix > 0.0)
            supply->addSymmetricLoad (((std::abs (grL) + std::abs (grR)) * c.loadPerReduction + c.loadIdle) * mix);
    }

    // One or two channels; a mono buffer feeds both sides and keeps the left result.
    template <typename Sample>
    void processBlock (Sample* const* channels, int numChannels, int numSamples) noexcept
    {
        dsp::processStageBlock (*this, channels, numChannels, numSamples);
    }

    // Meter read-outs, dB. The processor's soft-clip LEDs show the compensation values.
    double getGrMax() const noexcept { return grMax; }
    double getGrL() const noexcept { return grL; }
    double getGrR() const noexcept { return grR; }
    double getCompMax() const noexcept { return compMax; }
    double getCompL() const noexcept { return compL; }
    double getCompR() const noexcept { return compR; }

    // The gain a channel's shelf runs at (limited to +-24 dB) and the smoothed gain it follows.
    double getShelfGain (int channel) const noexcept { return shelfDb[channel != 0 ? 1 : 0]; }
    double getShelfGainTarget (int channel) const noexcept { return channel != 0 ? shelfGainR : shelfGainL; }
    const dsp::BiquadCoefficients& getShelfCoefficients (int channel) const noexcept { return shelf[channel != 0 ? 1 : 0].k; }
    const dsp::BiquadCoefficients& getHighPassCoefficients (int channel) const noexcept
    {
        return highPass[channel != 0 ? 1 : 0].k;
    }
    double getAutogainDb() const noexcept { return agSmooth; }

    int getModel() const noexcept { return model; }
    double getThreshold() const noexcept { return thresholdDb; }
    double getDrive() const noexcept { return driveD; }
    double getTriodeDrive() const noexcept { return triodeDrive; }
    double getPreGain() const noexcept { return preGain; }
    double getLimiterThreshold() const noexcept { return limiterThresholdDb; }
    double getXover() const noexcept { return xoverHz; }
    double getXoverSmoothed() const noexcept { return xoverSmoothed; }
    double getMakeup() const noexcept { return makeupDb; }
    double getParallel() const noexcept { return parallel; }
    double getMix() const noexcept { return crossfade.value(); }
    bool isSoft() const noexcept { return soft; }
    bool isEnabled() const noexcept { return enabled; }
    bool isLinked() const noexcept { return link; }
    bool isAutogain() const noexcept { return autogain; }
    bool isPostComp() const noexcept { return postComp; }
    const TriodeStage& triode (int channel) const noexcept { return triodes[channel != 0 ? 1 : 0]; }

private:
    // The triode inverts; subtracting it puts the saturated band back in phase with the
    // cubic term, which adds the odd harmonics of a driven plate.
    void tubeSideChain (double& sL, double& sR) noexcept
    {
        const auto& c = softclip::kC;
        const double k = preGain / c.tubeInputDivisor;
        const double g = c.tubeOutputNumerator / preGain;
        const auto plate = TriodeStage::processPair (triodes[0], triodes[1], sL * k, sR * k);
        sL = c.tubeCubic * sL * sL * sL - plate.first() * g;
        sR = c.tubeCubic * sR * sR * sR - plate.second() * g;
    }

    // Linked peak limiter with a 3 dB knee and a little even-order bend.
    void limiterSideChain (double& sL, double& sR) noexcept
    {
        const auto& c = softclip::kC;
        const double envL = detectors[0].process (std::abs (sL));
        const double envR = detectors[1].process (std::abs (sR));
        const double target = limiter.ofMagnitude (std::max (envL, envR));
        limiterGr += (target - limiterGr) * kLimiterGr;
        const double g = compressor::dbToGain (-limiterGr);
        sL = sL * g + c.dpxSquareTerm * sL * sL;
        sR = sR * g + c.dpxSquareTerm * sR * sR;
    }

    // Reduction from the power the side-chain lost, in dB (0 when there is nothing to lose).
    double powerLoss (double powerIn, double powerOut, double norm, bool off) const noexcept
    {
        const double q = powerOut / norm;
        if (off || powerIn <= softclip::kC.powerFloor || q <= 0.0 || q >= powerIn)
            return 0.0;
        return 10.0 * std::log10 (powerIn / q);
    }

    static void follow (double& value, double target, double attack, double release) noexcept
    {
        value += (target - value) * (target > value ? attack : release);
    }

    void measure (double uL, double uR, double sL, double sR) noexcept
    {
        const auto& c = softclip::kC;
        const bool off = thresholdDb >= c.measureOffDb;
        // The triode pair's small-signal gain grows with the drive; the norm takes it out.
        const double norm = model == softclip::tube ? std::max (driveD * driveD * c.tubeNormScale, c.tubeNormFloor) * c.tubeNormGain
                                                    : 1.0;
        if (link)
        {
            pIn += (uL * uL + uR * uR - pIn) * kPower;
            pOut += (sL * sL + sR * sR - pOut) * kPower;
            follow (grMax, powerLoss (pIn, pOut, norm, off), kGrAttack, kGrRelease);
            if (off)
                grMax = 0.0;
            grL = grR = grMax;
            pInL = pInR = pIn;
            pOutL = pOutR = pOut;
        }
        else
        {
            pInL += (uL * uL - pInL) * kPower;
            pInR += (uR * uR - pInR) * kPower;
            pOutL += (sL * sL - pOutL) * kPower;
            pOutR += (sR * sR - pOutR) * kPower;
            follow (grL, powerLoss (pInL, pOutL, norm, off), kGrAttack, kGrRelease);
            follow (grR, powerLoss (pInR, pOutR, norm, off), kGrAttack, kGrRelease);
            if (off)
                grL = grR = 0.0;
            grMax = std::max (grL, grR);
            // The linked followers pick up from the channel that leads.
            const bool leftLeads = grL >= grR;
            pIn = leftLeads ? pInL : pInR;
            pOut = leftLeads ? pOutL : pOutR;
        }
    }

    // What the LEDs show: for "Tube", the reduction only once the band is loud enough to
    // make it audible; "DPX" shows the reduction as measured.
    void updateCompensation() noexcept
    {
        const auto& c = softclip::kC;
        if (thresholdDb >= c.measureOffDb)
        {
            compL = compR = compMax = 0.0;
            return;
        }
        if (model == softclip::dpx)
        {
            compMax = grMax;
            compL = grL;
            compR = grR;
            return;
        }

        if (driveD != driveDbFor) // moves with the threshold only
        {
            driveDbFor = driveD;
            driveDb = 20.0 * std::log10 (std::max (driveD, 1.0));
        }
        auto target = [&] (double power, double gr)
        {
            return std::clamp (10.0 * std::log10 (std::max (power, c.compFloor)) + driveDb + gr + c.compOffsetDb, 0.0,
                               std::max (gr, 0.0));
        };
        if (link)
        {
            // The linked power already sums both channels.
            follow (compMax, target (pIn, grMax), kCompAttack, kCompRelease);
            compL = compR = compMax;
        }
        else
        {
            follow (compL, target (2.0 * pInL, grL), kCompAttack, kCompRelease);
            follow (compR, target (2.0 * pInR, grR), kCompAttack, kCompRelease);
            compMax = std::max (compL, compR);
        }
    }

    void updateShelves (double base) noexcept
    {
        if (link)
        {
            shelfGainL += ((base - grMax) * parallelSmoothed - shelfGainL) * kShelf;
            shelfGainR = shelfGainL;
        }
        else
        {
            shelfGainL += ((base - grL) * parallelSmoothed - shelfGainL) * kShelf;
            shelfGainR += ((base - grR) * parallelSmoothed - shelfGainR) * kShelf;
        }

        const double step = softclip::kC.shelfUpdateDb;
        if (std::abs (shelfGainL - shelfAppliedL) > step)
        {
            shelfAppliedL = shelfGainL;
            setShelfGain (0, shelfGainL);
        }
        if (std::abs (shelfGainR - shelfAppliedR) > step)
        {
            shelfAppliedR = shelfGainR;
            setShelfGain (1, shelfGainR);
        }
    }

    // High-pass and shelves follow the applied crossover; the shelves keep their gains.
    void retune() noexcept
    {
        const auto& c = softclip::kC;
        const auto hp = dsp::highPass (std::clamp (xoverApplied, c.hpMinHz, c.hpMaxFraction * fs), c.hpQ, fs);
        for (auto& f : highPass)
            f.k = hp;
        setShelfGain (0, shelfDb[0]);
        setShelfGain (1, shelfDb[1]);
    }

    void setShelfGain (int ch, double db) noexcept
    {
        const auto& c = softclip::kC;
        const auto i = static_cast<std::size_t> (ch);
        shelfDb[i] = std::clamp (db, -c.shelfLimit, c.shelfLimit);
        const double hz = std::clamp (xoverApplied, c.shelfMinHz, c.shelfMaxFraction * fs);
        if (hz != shelfShapeHz || fs != shelfShapeRate) // the gain moves far more often than the crossover
        {
            shelfShapeHz = hz;
            shelfShapeRate = fs;
            shelfShape = dsp::biquadShape (hz, c.shelfQ, fs);
        }
        shelf[i].k = dsp::highShelf (shelfShape, shelfDb[i]);
    }

    PowerSupply* supply = nullptr;
    double fs = 48000.0;

    std::array<TriodeStage, 2> triodes;
    std::array<compressor::EnvelopeDetector, 2> detectors;
    compressor::GainComputer limiter;
    std::array<dsp::BiquadDF1, 2> highPass;
    std::array<dsp::BiquadDF1, 2> shelf;
    dsp::BiquadShape shelfShape;
    double shelfShapeHz = -1.0, shelfShapeRate = 0.0;
    dsp::BypassCrossfade crossfade;

    int model = softclip::tube;
    double thresholdDb = softclip::kC.thresholdDefault;
    double xoverHz = softclip::kC.xoverDefault;
    double makeupDb = 0.0;
    double parallel = softclip::kC.parallelDefault;
    bool soft = true, enabled = true, link = true, autogain = false, postComp = false;

    double driveD = 1.0, triodeDrive = 1.0, preGain = 1.0;
    double driveDb = 0.0, driveDbFor = -1.0; // 20 log10 (max (driveD, 1)) and the drive it is for
    double limiterThresholdDb = -16.0, limiterGr = 0.0;

    double xoverSmoothed = softclip::kC.xoverDefault, xoverApplied = softclip::kC.xoverDefault;
    double makeupSmoothed = 0.0, parallelSmoothed = softclip::kC.parallelDefault;

    double pInL = 0.0, pInR = 0.0, pOutL = 0.0, pOutR = 0.0, pIn = 0.0, pOut = 0.0;
    double grL = 0.0, grR = 0.0, grMax = 0.0;
    double compL = 0.0, compR = 0.0, compMax = 0.0;
    double agSmooth = 0.0;
    double shelfGainL = 0.0, shelfGainR = 0.0, shelfAppliedL = 0.0, shelfAppliedR = 0.0;
    std::array<double, 2> shelfDb {};

    double kParam = 0.0, kXover = 0.0, kPower = 0.0, kGrAttack = 0.0, kGrRelease = 0.0;
    double kCompAttack = 0.0, kCompRelease = 0.0, kShelf = 0.0, kAuto = 0.0, kLimiterGr = 0.0;
};

} // namespace velmar
