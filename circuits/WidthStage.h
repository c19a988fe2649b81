// Stereo width: mid/side matrix with a side gain, a 3 kHz side bell ("space"), mono below
// the mono-sum frequency, and a slightly nonlinear, slightly noisy active side amplifier
// whose share grows with the width setting. Also measures the output correlation.
#pragma once

#include "circuits/dsp/PinkFilter.h"
#include "circuits/dsp/StageBlock.h"
#include "circuits/PowerSupply.h"
#include "circuits/dsp/Biquad.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace velmar
{

namespace widthstage
{
    struct Constants
    {
        double monoFreqMin, monoFreqMax, monoFreqDefault;
        double monoFreqMaxFraction;   // of the rate, for the mono-sum coefficient
        double productLimit;          // width * space when both widen
        double bellHz, bellQ, bellMaxDb;
        double bellOnDb, bellUpdateDb;
        double monoUpdateHz;
        double amountOn;
        double sagDepth;
        // Active side stage: one device on a 1.4 power law around its bias point; the
        // slope scale is 1.4 * voltsPerBias, so gm0 is the law's small-signal slope.
        double biasNominal, biasSpread, gainSpread;
        double lawScale, lawExponent, slopeExponent, voltsPerBias, voltsOffset, slopeScale;
        double inputScale;
        double dcBlockHz;
        double noiseLevel48k;
        double pinknessSeeded, pinknessDefault;
        double loadPerSignal, loadIdle, signedLoadPerSignal;
        double agDeadLow, agDeadHigh, agMin, agMax, agFloor;
    };

    constexpr Constants kC {
        20.0, 200.0, 100.0,                    // mono-sum range and default, Hz
        0.45,                                  // mono-sum corner at most 0.45 fs
        0.1,                                   // width * space limit
        3000.0, 0.7, 3.0,                      // side bell: Hz, Q, dB at full space
        0.001, 0.002,                          // bell skipped below / retuned beyond, dB
        1.0,                                   // mono-sum retuned beyond, Hz
        1e-4,                                  // active stage runs above this amount
        0.1,                                   // sag depth
        0.15, 0.02, 0.05,                      // bias, bias spread, gain spread (x tolerance)
        0.0004393673110720562 * 1.4695437681284802, 1.4, 0.4, 86.9, 9.84251968503937, 121.66,
        0.032,                                 // side signal into the device
        8.0,                                   // DC blocker, Hz
        1.7320508075688771e-6,                 // noise level at 48 kHz
        0.9, 1.0,                              // pinkness seeded / unseeded
        0.03, 0.04, 0.03,                      // current per signal, idle, signed per signal
        0.9661, 1.0351, 0.8414, 1.1885, 1e-7,  // autogain dead band, +-1.5 dB, level floor
    };

    constexpr std::uint64_t kVariationXor = 0xCC59D25A401F0A6Eull;
    constexpr std::uint64_t kZeroStateFallback = 0x5A5A5A5A5A5A5A5Aull;
    constexpr std::uint64_t kDefaultNoiseState = 0x57494454484E5345ull;
    constexpr std::uint64_t kDefaultNoiseSeed = 0x469B2046D410CE82ull;
    constexpr std::uint64_t kNoiseXor = 0xC731E58F92A4BD16ull;

    constexpr int kPhaseBins = 9;
    constexpr double kPhaseBinDegrees = 22.5;
} // namespace widthstage

class WidthStage
{
public:
    WidthStage() noexcept
    {
        applyBias (widthstage::kC.biasNominal, 1.0);
        noise = dsp::SplitMix64 (widthstage::kDefaultNoiseState);
        pinkness = widthstage::kC.pinknessDefault;
        prepare (48000.0);
    }

    void setPowerSupply (PowerSupply* ps) noexcept { supply = ps; }

    void prepare (double rate) noexcept
    {
        fs = dsp::clampRate (rate);
        kSmooth = 1.0 - std::exp (-200.0 / fs);
        kCorr = 1.0 - std::exp (-50.0 / fs);
        kDc = dsp::onePoleFromFrequency (widthstage::kC.dcBlockHz, fs);
        kLevel = 1.0 - std::exp (-2.0 / fs);
        crossfade.prepare (fs);
        noiseLevel = std::sqrt (fs / 48000.0) * widthstage::kC.noiseLevel48k;

        monoFreq = std::clamp (monoFreq, widthstage::kC.monoFreqMin, widthstage::kC.monoFreqMax);
        monoFreqSmoothed = monoFreqApplied = monoFreq;
        monoCoeff = monoCoefficient (monoFreq);
        applyWidthSpace();
        reset();
    }

    void reset() noexcept
    {
        sideGain = sideGainTarget;
        amount = amountTarget;
        bellDb = bellDbTarget;
        sideLP = 0.0;
        bell.reset();
        dcState = 0.0;
        pLL = pRR = pLR = 0.0;
        updateBell();
        correlationMeasured = false; // reads 1 until the next sample
        inEnv = outEnv = 0.0;
        agGain = 1.0;
        crossfade.snap (enabled);
    }

    // Percent, -100..100; the pipeline passes them already scaled by the parallel mix.
    void setWidth (double pct) noexcept
    {
        widthPct = std::clamp (pct, -100.0, 100.0);
        applyWidthSpace();
    }

    void setSpace (double pct) noexcept
    {
        spacePct = std::clamp (pct, -100.0, 100.0);
        applyWidthSpace();
    }

    void setMonoFreq (double hz) noexcept
    {
        monoFreq = std::clamp (hz, widthstage::kC.monoFreqMin, widthstage::kC.monoFreqMax);
    }

    void setEnabled (bool on) noexcept { enabled = on; }
    void setAutogain (bool on) noexcept { autogain = on; }

    // Switching the noise is audible as a step in the floor: dip the stage first.
    void setNoise (bool on) noexcept
    {
        if (on == noiseOn)
            return;
        noiseOn = on;
        crossfade.startHold();
    }

    // Component values of this unit's side amplifier and its own noise stream.
    void setVariation (std::uint64_t seed, double tolerance) noexcept
    {
        std::uint64_t s0 = seed ^ widthstage::kVariationXor;
        if (s0 == 0)
            s0 = widthstage::kZeroStateFallback;

        dsp::SplitMix64 draw (s0);
        const double u1 = draw.nextBipolar();
        const double u2 = draw.nextBipolar();
        applyBias (widthstage::kC.biasNominal + u1 * widthstage::kC.biasSpread * tolerance,
                   1.0 + u2 * widthstage::kC.gainSpread * tolerance);

        noise = dsp::SplitMix64 (seed == widthstage::kDefaultNoiseSeed
                                     ? widthstage::kDefaultNoiseState
                                     : widthstage::kNoiseXor ^ (s0 + 2 * dsp::kSplitMixIncrement));
        pinkness = widthstage::kC.pinknessSeeded;
        pink.reset();
    }

    double getCorrelation() const noexcept
    {
        if (! correlationMeasured)
            return 1.0;
        return std::clamp (pLR / std::sqrt (std::max (pLL * pRR, 1e-20)), -1.0, 1.0);
    }

    std::array<double, widthstage::kPhaseBins> getPhaseWeights() const noexcept
    {
        constexpr double kDegrees = 57.295779513082320876798154814105;
        const double angle = std::acos (getCorrelation()) * kDegrees;
        std::array<double, widthstage::kPhaseBins> weights {};
        for (int i = 0; i < widthstage::kPhaseBins; ++i)
        {
            const double d = std::abs (angle - widthstage::kPhaseBinDegrees * i) / widthstage::kPhaseBinDegrees;
            weights[static_cast<std::size_t> (i)] = std::max (1.0 - d, 0.0);
        }
        return weights;
    }
    // Width and space after the joint widening limit, as fractions (-1..1).
    double getEffectiveWidth() const noexcept { return effWidth; }
    double getEffectiveSpace() const noexcept { return effSpace; }
    double getMix() const noexcept { return crossfade.value(); }
    bool isEnabled() const noexcept { return enabled; }
    bool isNoiseOn() const noexcept { return noiseOn; }

    void process (double& left, double& right) noexcept
    {
        const auto& c = widthstage::kC;
        const double xL = left, xR = right;

        const double mid = (xL + xR) * 0.5;
        const double side = (xL - xR) * 0.5;
        sideLP += (side - sideLP) * monoCoeff;

        sideGain += (sideGainTarget - sideGain) * kSmooth;
        amount += (amountTarget - amount) * kSmooth;
        bellDb += (bellDbTarget - bellDb) * kSmooth;
        monoFreqSmoothed += (monoFreq - monoFreqSmoothed) * kSmooth;
        if (std::abs (monoFreqSmoothed - monoFreqApplied) >= c.monoUpdateHz)
        {
            monoCoeff = monoCoefficient (monoFreqSmoothed);
            monoFreqApplied = monoFreqSmoothed;
        }

        if (supply != nullptr && supply->vPosNominal > 0.0)
            sagDrive = supply->sagFactor (c.sagDepth);

        if (std::abs (bellDb - bellDbApplied) > c.bellUpdateDb)
            updateBell();

        // Below the mono-sum frequency the side is removed.
        double g = side - sideLP;
        if (bellOn)
            g = bell.process (g);

        const double mixNow = crossfade.value();
        if (amount > c.amountOn)
        {
            const double drive = gainSpread * c.inputScale * sagDrive;
            const double v = std::max ((drive * g + vBias) * c.voltsPerBias + c.voltsOffset, 0.0);
            double e = c.lawScale * std::pow (v, c.lawExponent) - iQuiescent;
            const double slope = gm0 * drive;
            if (slope > 1e-12)
                e /= slope;

            // The pink filter keeps running with the noise off so it never restarts cold.
            const double n = noise.nextBipolar();
            const double p = pink.process (n);
            if (noiseOn)
                e += (1.0 + 0.5 * std::sqrt (std::min (2.0 * std::abs (e), 1.0))) * noiseLevel
                     * ((1.0 - pinkness) * n + pinkness * p);

            dcState += (e - dcState) * kDc;

            if (supply != nullptr && mixNow > 0.0)
                supply->addLoad ((std::abs (g) * c.loadPerSignal * amount + c.loadIdle * amount) * mixNow,
                                 c.signedLoadPerSignal * amount * g * mixNow);

            g = amount * (e - dcState) + (1.0 - amount) * g;
        }

        double outL = mid + sideGain * g;
        double outR = mid - sideGain * g;

        // The correlation and phase weights follow from these powers; they are worked out
        // when read (getCorrelation, getPhaseWeights), which gives the values a per-sample
        // update would leave.
        pLL += (outL * outL - pLL) * kCorr;
        pRR += (outR * outR - pRR) * kCorr;
        pLR += (outL * outR - pLR) * kCorr;
        correlationMeasured = true;

        inEnv += (std::abs (xL) + std::abs (xR) - inEnv) * kLevel;
        outEnv += (std::abs (outL) + std::abs (outR) - outEnv) * kLevel;
        double agTarget = 1.0;
        if (autogain && inEnv > c.agFloor && outEnv > c.agFloor)
        {
            const double r = inEnv / outEnv;
            agTarget = (r >= c.agDeadLow && r <= c.agDeadHigh) ? 1.0 : std::clamp (r, c.agMin, c.agMax);
        }
        agGain += (agTarget - agGain) * kLevel;
        outL *= agGain;
        outR *= agGain;

        const double m = crossfade.advance (enabled);
        left = m * outL + (1.0 - m) * xL;
        right = m * outR + (1.0 - m) * xR;
    }

    // One or two channels; a mono buffer feeds both sides and keeps the left result.
    template <typename Sample>
    void processBlock (Sample* const* channels, int numChannels, int numSamples) noexcept
    {
        dsp::processStageBlock (*this, channels, numChannels, numSamples);
    }

private:
    double monoCoefficient (double hz) const noexcept
    {
        return dsp::onePoleFromFrequency (std::min (hz, widthstage::kC.monoFreqMaxFraction * fs), fs);
    }

    // Widening both ways at once is limited: their product stays at most 0.1.
    void applyWidthSpace() noexcept
    {
        double w = widthPct / 100.0;
        double s = spacePct / 100.0;
        if (w > 0.0 && s > 0.0 && w * s > widthstage::kC.productLimit)
        {
            const double scale = std::sqrt (widthstage::kC.productLimit / (w * s));
            w *= scale;
            s *= scale;
        }
        effWidth = w;
        effSpace = s;
        sideGainTarget = 1.0 + w;
        amountTarget = std::abs (w);
        bellDbTarget = widthstage::kC.bellMaxDb * s;
    }

    void applyBias (double bias, double spread) noexcept
    {
        const auto& c = widthstage::kC;
        vBias = bias;
        gainSpread = spread;
        const double v = std::max (c.voltsPerBias * vBias + c.voltsOffset, 0.0);
        iQuiescent = c.lawScale * std::pow (v, c.lawExponent);
        gm0 = c.lawScale * c.slopeScale * std::pow (v, c.slopeExponent);
    }

    // Cookbook peaking filter; the state is kept across coefficient changes.
    void updateBell() noexcept
    {
        const auto& c = widthstage::kC;
        bell.k = dsp::peaking (c.bellHz, c.bellQ, bellDb, fs);
        bellOn = std::abs (bellDb) >= c.bellOnDb;
        bellDbApplied = bellDb;
    }

    PowerSupply* supply = nullptr;
    double fs = 48000.0;

    double widthPct = 0.0, spacePct = 0.0;
    double effWidth = 0.0, effSpace = 0.0;
    double monoFreq = widthstage::kC.monoFreqDefault;
    bool enabled = true, autogain = false, noiseOn = true;

    double sideGainTarget = 1.0, sideGain = 1.0;
    double amountTarget = 0.0, amount = 0.0;
    double bellDbTarget = 0.0, bellDb = 0.0, bellDbApplied = 0.0;
    double monoFreqSmoothed = widthstage::kC.monoFreqDefault, monoFreqApplied = widthstage::kC.monoFreqDefault;
    double monoCoeff = 0.0;
    double sideLP = 0.0;

    dsp::Biquad bell;
    bool bellOn = false;

    double sagDrive = 1.0;
    double vBias = 0.15, gainSpread = 1.0, iQuiescent = 0.0, gm0 = 0.0;
    double dcState = 0.0;

    dsp::SplitMix64 noise;
    dsp::PinkFilter pink;
    double noiseLevel = 0.0, pinkness = 1.0;

    double pLL = 0.0, pRR = 0.0, pLR = 0.0;
    bool correlationMeasured = false;

    double inEnv = 0.0, outEnv = 0.0, agGain = 1.0;
    dsp::BypassCrossfade crossfade;

    double kSmooth = 0.0, kCorr = 0.0, kDc = 0.0, kLevel = 0.0;
};

} // namespace velmar
