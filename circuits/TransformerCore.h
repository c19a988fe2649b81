// One channel of an audio transformer: a Jiles-Atherton core magnetised by the flux (a
// leaky integral of the input, so the core saturates at low frequencies first), read
// back through the inverse of that integral, then the winding's low-frequency corner,
// its low resonance and its high-frequency roll-off.
#pragma once

#include "circuits/dsp/Biquad.h"
#include "circuits/dsp/Langevin.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmar
{

namespace transformercore
{
    struct Model
    {
        const char* name;
        double Ms;               // saturation magnetisation
        double a;                // anhysteretic shape
        double alpha;            // inter-domain coupling
        double k;                // pinning
        double c;                // reversibility
        double lowCornerHz;      // low-frequency corner (also the flux integrator's)
        double peakHz, peakGain, peakQ; // low-frequency resonance
        double highCornerHz;     // high-frequency roll-off
        double outputGain;
        double fieldScale;       // input to field
        double fluxGain;         // gain of the mixed flux value
        double secondOrderScale; // scale inside the second-harmonic term
        double evenCoeff;        // second-harmonic coefficient
        double cubicCoeff;       // static cubic
        double cubicLevelCoeff;  // level-dependent cubic
        double makeup;           // the stage's gain after this core
    };

    // Indexed like the model parameters; the last row serves any other index.
    constexpr std::array<Model, 5> kModels { {
        { "M1166", 1.0, 0.7, 0.0016, 0.02, 0.9, 12.0, 19.0, 2.0, 1.0, 50000.0, 0.89, 0.021, 69.54, 0.010644, 0.353, 0.0, -8.0, 1.479 },
        { "C9049", 0.96, 0.95, 0.0011, 0.02, 0.88, 12.0, 15.5, 1.15, 1.0, 55000.0, 0.91, 0.021, 96.53, 0.004934, 0.5745, -1000.0, 0.0, 1.349 },
        { "K1166", 1.05, 0.58, 0.0018, 0.02, 0.92, 9.0, 21.0, 1.32, 1.0, 48000.0, 0.88, 0.022, 62.97, 0.012765, 0.201, 0.0, -3.0, 1.318 },
        { "L1544", 1.2, 1.2, 0.0005, 0.005, 0.995, 2.0, 5.0, 1.0, 0.5, 70000.0, 0.977, 0.008, 300.0, 1.0, 0.0, 0.0, 0.0, 1.023 },
        { "base", 1.0, 0.7, 0.0016, 0.15, 0.2, 6.0, 19.0, 1.25, 1.0, 45000.0, 0.89, 0.22, 8.0, 1.0, 0.5, 0.0, 0.0, 1.0 },
    } };

    constexpr int kNumModels = 4;

    constexpr const Model& modelRow (int model) noexcept
    {
        return kModels[static_cast<std::size_t> (model >= 0 && model < kNumModels ? model : kNumModels)];
    }

    // Relative spread per unit of tolerance.
    struct Spread
    {
        double Ms, a, k, lowCornerHz, highCornerHz, outputGain, evenCoeff, cubicCoeff;
    };
    constexpr Spread kSpread { 0.0015, 0.0015, 0.002, 0.002, 0.003, 0.0015, 0.002, 0.003 };

    constexpr std::uint64_t kZeroState = 0xA5A5A5A5A5A5A5A5ull;

    struct Limits
    {
        double MsMin, aMin, kMin, lowCornerMin, highCornerMin;
        double highCornerFloorHz, highCornerMaxFraction; // of the rate; the upper limit wins
        double loadFactorMin, loadFactorMax;
        double saturationScaleMin, saturationScaleMax;
        double peakScaleMin, peakScaleMax, highScaleMin, highScaleMax;
        double scaleChange;  // smaller scale changes are ignored
        double driveFloor;   // the core never runs below this drive
        double rateLimit;    // |dM/dt|
        double reversalStep; // smaller field steps keep the direction
        double pinningFloor; // |k delta - alpha (Man - M)| never below this
        double silenceDivisor, silenceDecayPerSecond;
    };
    constexpr Limits kLimits {
        0.1, 0.05, 0.01, 0.5, 1000.0, // floors after variation: Ms, a, k, low corner, high corner
        5000.0, 0.49,                 // high corner window
        0.5, 2.0,                     // load factor
        0.9, 1.1,                     // saturation scale
        0.1, 4.0, 0.25, 4.0,          // peak scale, high scale
        1e-6,                         // scale change
        0.01,                         // drive floor
        1e6,                          // rate limit
        1e-20,                        // reversal step
        1e-6,                         // pinning floor
        2200.0, 4.0,                  // silence below fieldScale / 2200; decay 4 / s
    };

    struct Mixing
    {
        double anhystereticShare; // of Ms' in the reference curve e
        double magnetisationShare, fieldShare;
        double levelScale;        // level = levelScale * lp30^2
        double fieldAverageGain;  // of the slow field average inside He
        double inputLowPassRad, fieldAverageRad, attackRad, releaseRad, outputHighPassRad; // rad/s
        double fluxReferenceHz;   // the flux integrator is normalised at this frequency
        double dcRad;             // rad/s, DC tracker
    };
    constexpr Mixing kMix {
        0.923,                           // anhysteretic share
        0.85, 0.15,                      // magnetisation and field in the mixed value
        16.0,                            // level scale
        4.0,                             // field average gain
        188.49555921538757,              // 30 Hz input low-pass
        2.0, 200.0, 5.0,                 // field average, envelope attack, release
        157.07963267948966,              // 25 Hz output-mode high-pass
        20.0,                            // flux reference, Hz
        3.141592653589793,               // DC tracker (0.5 Hz)
    };
} // namespace transformercore

class TransformerCore
{
public:
    TransformerCore() noexcept
    {
        row = transformercore::modelRow (0);
        prepare (48000.0, 4);
    }

    // Fresh model: table row, coefficients, cleared state.
    void loadModel (int model) noexcept
    {
        modelIndex = model;
        row = transformercore::modelRow (model);
        prepare (fs, subSteps);
        reset();
    }

    // This channel's spread, drawn from the model's nominal row every time.
    void applyVariation (std::uint64_t seed, std::uint64_t salt, std::uint64_t channel, double newTolerance) noexcept
    {
        const auto& sp = transformercore::kSpread;
        const auto& lim = transformercore::kLimits;
        tolerance = newTolerance;
        row = transformercore::modelRow (modelIndex);

        std::uint64_t s0 = dsp::SplitMix64::forStage (seed, salt, channel).currentState();
        if (s0 == 0)
            s0 = transformercore::kZeroState;

        dsp::SplitMix64 draw (s0);
        auto vary = [&] (double& value, double spread) { value *= 1.0 + draw.nextBipolar() * tolerance * spread; };
        vary (row.Ms, sp.Ms);
        vary (row.a, sp.a);
        vary (row.k, sp.k);
        vary (row.lowCornerHz, sp.lowCornerHz);
        vary (row.highCornerHz, sp.highCornerHz);
        vary (row.outputGain, sp.outputGain);
        vary (row.evenCoeff, sp.evenCoeff);
        streamState = draw.currentState();
        if (row.cubicCoeff != 0.0)
            vary (row.cubicCoeff, sp.cubicCoeff);

        row.Ms = std::max (row.Ms, lim.MsMin);
        row.a = std::max (row.a, lim.aMin);
        row.k = std::max (row.k, lim.kMin);
        row.lowCornerHz = std::max (row.lowCornerHz, lim.lowCornerMin);
        row.highCornerHz = std::max (row.highCornerHz, lim.highCornerMin);
        prepare (fs, subSteps);
    }

    void prepare (double rate, int newSubSteps) noexcept
    {
        const auto& mix = transformercore::kMix;
        fs = dsp::clampRate (rate);
        subSteps = std::max (newSubSteps, 1);
        dt = 1.0 / (fs * subSteps);

        kLow = dsp::onePoleFromFrequency (row.lowCornerHz, fs);
        kFlux = kLow;
        updateHighCorner();
        const double ratio = mix.fluxReferenceHz / std::max (row.lowCornerHz, 0.5);
        fluxNorm = std::sqrt (ratio * ratio + 1.0);
        k30 = 1.0 - std::exp (-mix.inputLowPassRad / fs);
        kAvg = 1.0 - std::exp (-mix.fieldAverageRad / fs);
        kAttack = 1.0 - std::exp (-mix.attackRad / fs);
        kRelease = 1.0 - std::exp (-mix.releaseRad / fs);
        kOut = 1.0 - std::exp (-mix.outputHighPassRad / fs);
        updateDcCoefficient();
        silenceLevel = row.fieldScale / transformercore::kLimits.silenceDivisor;
        updateResonance();

        if (! primed)
        {
            primed = true;
            reset();
        }
    }

    void reset() noexcept
    {
        M = 0.0;
        hPrev = 0.0;
        direction = 1.0;
        hLast = 0.0;
        fieldAvg = 0.0;
        lp30 = 0.0;
        flux = 0.0;
        env = 0.0;
        dc = 0.0;
        hpState = 0.0;
        valPrev = 0.0;
        s1 = s2 = 0.0;
        resonance.reset();
        lpHigh = 0.0;
    }

    // The output transformer reads the core against its anhysteretic curve below 25 Hz.
    void setOutputMode (bool isOutput) noexcept
    {
        outputMode = isOutput;
        updateDcCoefficient();
    }

    void setDriveEff (double d) noexcept { driveEff = d; }
    void setLoadFactor (double f) noexcept
    {
        loadFactor = std::clamp (f, transformercore::kLimits.loadFactorMin, transformercore::kLimits.loadFactorMax);
    }
    void setSaturationScale (double s) noexcept
    {
        saturationScale = std::clamp (s, transformercore::kLimits.saturationScaleMin, transformercore::kLimits.saturationScaleMax);
    }
    // Stray field from the other transformer, added to the effective field.
    void setExternalField (double h) noexcept { externalField = h; }

    void setPeakScale (double x) noexcept
    {
        const auto& lim = transformercore::kLimits;
        x = std::clamp (x, lim.peakScaleMin, lim.peakScaleMax);
        if (std::abs (x - peakScale) < lim.scaleChange)
            return;
        peakScale = x;
        updateResonance();
    }

    void setHighScale (double x) noexcept
    {
        const auto& lim = transformercore::kLimits;
        x = std::clamp (x, lim.highScaleMin, lim.highScaleMax);
        if (std::abs (x - highScale) < lim.scaleChange)
            return;
        highScale = x;
        updateHighCorner();
    }

    double process (double x) noexcept
    {
        const double dv = std::max (driveEff, transformercore::kLimits.driveFloor);
        const double H = row.fieldScale / loadFactor * dv * x;
        fieldAvg += (H - fieldAvg) * kAvg;
        lp30 += (x - lp30) * k30;
        const double level = transformercore::kMix.levelScale * lp30 * lp30;

        // Divide the drive back out so the drive sets saturation, not level.
        double y = fluxStep (H, level) / dv;

        // Two cascaded high-passes at the low corner.
        s1 += (y - s1) * kLow;
        s2 += ((y - s1) - s2) * kLow;
        y = y - s1 - s2;

        const double out = resonance.process (y);
        lpHigh += (out - lpHigh) * kHigh;
        return lpHigh * row.outputGain;
    }

    double magnetisation() const noexcept { return M; }
    double saturationMagnetisation() const noexcept { return saturationScale * row.Ms; } // Ms'
    const transformercore::Model& parameters() const noexcept { return row; }
    int model() const noexcept { return modelIndex; }
    double getDriveEff() const noexcept { return driveEff; }
    double getLoadFactor() const noexcept { return loadFactor; }
    double getSaturationScale() const noexcept { return saturationScale; }
    double getExternalField() const noexcept { return externalField; }
    double getPeakScale() const noexcept { return peakScale; }
    double getHighScale() const noexcept { return highScale; }
    double getTolerance() const noexcept { return tolerance; }
    bool isOutputMode() const noexcept { return outputMode; }
    std::uint64_t variationStreamState() const noexcept { return streamState; }
    double highCornerCoefficient() const noexcept { return kHigh; }
    const dsp::BiquadCoefficients& resonanceCoefficients() const noexcept { return resonance.k; }

private:
    double fluxStep (double H, double level) noexcept
    {
        const auto& mix = transformercore::kMix;
        env += (std::abs (H) - env) * (std::abs (H) > env ? kAttack : kRelease);
        flux += (H - flux) * kFlux;
        const double h = fluxNorm * flux;

        for (int j = 1; j <= subSteps; ++j)
            jilesAthertonStep (hLast + (static_cast<double> (j) / subSteps) * (h - hLast));
        hLast = h;

        const double msEff = saturationScale * row.Ms;
        double m = M;
        if (outputMode)
        {
            const double e = mix.anhystereticShare * msEff * dsp::langevin (h / row.a);
            hpState += ((M - e) - hpState) * kOut;
            m = M - hpState;
        }
        dc += (m - dc) * kDc;
        m -= dc;

        const double val = (mix.magnetisationShare * m + mix.fieldShare * h
                            + m * m * m * (row.cubicCoeff + row.cubicLevelCoeff * level))
                           * row.fluxGain;
        // Undo the flux integrator: back from flux to the rate of change of field.
        const double y = (val - (1.0 - kFlux) * valPrev) / (kFlux * fluxNorm);
        valPrev = val;

        const double q = y * row.secondOrderScale;
        return y + (1.0 + level) * row.fluxGain * row.evenCoeff * q * q;
    }

    void jilesAthertonStep (double hj) noexcept
    {
        const auto& lim = transformercore::kLimits;
        const double dH = hj - hPrev;
        if (std::abs (dH) > lim.reversalStep)
            direction = dH > 0.0 ? 1.0 : -1.0;

        const double he = hj + externalField + row.alpha * M + transformercore::kMix.fieldAverageGain * fieldAvg;
        const double msEff = saturationScale * row.Ms;
        const double xe = he / row.a;
        const double man = msEff * dsp::langevin (xe);

        double r = row.k * direction - row.alpha * (man - M);
        if (std::abs (r) <= lim.pinningFloor)
            r = r < 0.0 ? -lim.pinningFloor : lim.pinningFloor;
        const double irreversible = dH * (man - M) > 0.0 ? (man - M) / r : 0.0;
        const double slope = (1.0 - row.c) * irreversible + row.c * (msEff / row.a) * dsp::langevinSlope (xe);

        M += std::clamp ((dH / dt) * slope, -lim.rateLimit, lim.rateLimit) * dt;
        if (silenceLevel > env && M != 0.0)
            M *= std::max (1.0 - lim.silenceDecayPerSecond * dt, 0.0);
        M = std::clamp (M, -msEff, msEff);
        hPrev = hj;
    }

    void updateHighCorner() noexcept
    {
        const auto& lim = transformercore::kLimits;
        const double f = std::min (std::max (row.highCornerHz * highScale, lim.highCornerFloorHz), lim.highCornerMaxFraction * fs);
        kHigh = dsp::onePoleFromFrequency (f, fs);
    }

    void updateDcCoefficient() noexcept { kDc = 1.0 - std::exp (-transformercore::kMix.dcRad / std::max (fs, 1.0)); }

    // Peaking section with the resonance gain scaled by the circuit's peak scale.
    void updateResonance() noexcept
    {
        const double p = 1.0 + (row.peakGain - 1.0) * peakScale;
        resonance.k = dsp::peakingFromAmplitude (std::max (row.peakHz, 1.0), std::max (row.peakQ, 0.1),
                                                 std::sqrt (std::max (p, 1e-6)), fs);
    }

    transformercore::Model row = transformercore::kModels[0];
    int modelIndex = 0;
    double tolerance = 1.0;
    std::uint64_t streamState = 0;

    double fs = 48000.0;
    int subSteps = 4;
    double dt = 1.0 / (48000.0 * 4);
    bool primed = false;
    bool outputMode = false;

    // Settings.
    double driveEff = 1.0, loadFactor = 1.0, saturationScale = 1.0, externalField = 0.0;
    double peakScale = 1.0, highScale = 1.0;

    // Coefficients.
    double kLow = 0.0, kFlux = 0.0, kHigh = 0.0, fluxNorm = 1.0;
    double k30 = 0.0, kAvg = 0.0, kAttack = 0.0, kRelease = 0.0, kOut = 0.0, kDc = 0.0;
    double silenceLevel = 0.0;
    dsp::BiquadDF1 resonance;

    // State.
    double M = 0.0, hPrev = 0.0, direction = 1.0, hLast = 0.0;
    double fieldAvg = 0.0, lp30 = 0.0, flux = 0.0, env = 0.0, dc = 0.0;
    double hpState = 0.0, valPrev = 0.0, s1 = 0.0, s2 = 0.0, lpHigh = 0.0;
};

} // namespace velmar
