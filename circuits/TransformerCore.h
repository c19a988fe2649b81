// One channel of an audio transformer: a Jiles-Atherton core magnetised by the flux (a
// leaky integral of the input, so the core saturates at low frequencies first), read
// back through the inverse of that integral, then the winding's low-frequency corner,
// its low resonance and its high-frequency roll-off.
#pragma once

#include "circuits/dsp/Biquad.h"
#include "circuits/dsp/Double2.h"
#include "circuits/dsp/Langevin.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SplitMix64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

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
        rx1 = rx2 = ry1 = ry2 = 0.0;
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
        Lanes<double> lanes;
        lanes.load (*this);
        const double y = lanes.run (x, subSteps, dt, outputMode);
        lanes.store (*this);
        return y;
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
    const dsp::BiquadCoefficients& resonanceCoefficients() const noexcept { return resonance; }

    // One sample of the core, written once for a single core (double) and for the two
    // cores of a stage side by side (Double2, left in the first lane): each lane computes
    // exactly what process() computes for its core. The lanes carry the state and the
    // coefficients, loaded from the core(s) and stored back to them. The Langevin
    // functions take their exponentials from the library, lane by lane, only when an
    // argument is outside the series range.
    template <typename V>
    struct Lanes
    {
        // Settings and coefficients.
        V driveEff, loadFactor, saturationScale, externalField;
        V fieldScale, Ms, a, alpha, k, c, fluxGain, secondOrderScale, evenCoeff, cubicCoeff, cubicLevelCoeff, outputGain;
        V kLow, kFlux, kHigh, fluxNorm, k30, kAvg, kAttack, kRelease, kOut, kDc, silenceLevel;
        V b0, b1, b2, a1, a2;
        // State.
        V M, hPrev, direction, hLast, fieldAvg, lp30, flux, env, dc, hpState, valPrev, s1, s2, lpHigh, x1, x2, y1, y2;

        template <typename Get>
        void loadWith (Get&& get) noexcept
        {
            driveEff = get (&TransformerCore::driveEff);
            loadFactor = get (&TransformerCore::loadFactor);
            saturationScale = get (&TransformerCore::saturationScale);
            externalField = get (&TransformerCore::externalField);
            kLow = get (&TransformerCore::kLow);
            kFlux = get (&TransformerCore::kFlux);
            kHigh = get (&TransformerCore::kHigh);
            fluxNorm = get (&TransformerCore::fluxNorm);
            k30 = get (&TransformerCore::k30);
            kAvg = get (&TransformerCore::kAvg);
            kAttack = get (&TransformerCore::kAttack);
            kRelease = get (&TransformerCore::kRelease);
            kOut = get (&TransformerCore::kOut);
            kDc = get (&TransformerCore::kDc);
            silenceLevel = get (&TransformerCore::silenceLevel);
            M = get (&TransformerCore::M);
            hPrev = get (&TransformerCore::hPrev);
            direction = get (&TransformerCore::direction);
            hLast = get (&TransformerCore::hLast);
            fieldAvg = get (&TransformerCore::fieldAvg);
            lp30 = get (&TransformerCore::lp30);
            flux = get (&TransformerCore::flux);
            env = get (&TransformerCore::env);
            dc = get (&TransformerCore::dc);
            hpState = get (&TransformerCore::hpState);
            valPrev = get (&TransformerCore::valPrev);
            s1 = get (&TransformerCore::s1);
            s2 = get (&TransformerCore::s2);
            lpHigh = get (&TransformerCore::lpHigh);
            x1 = get (&TransformerCore::rx1);
            x2 = get (&TransformerCore::rx2);
            y1 = get (&TransformerCore::ry1);
            y2 = get (&TransformerCore::ry2);
        }

        template <typename GetRow, typename GetCoeff>
        void loadRowWith (GetRow&& row, GetCoeff&& coeff) noexcept
        {
            fieldScale = row (&transformercore::Model::fieldScale);
            Ms = row (&transformercore::Model::Ms);
            a = row (&transformercore::Model::a);
            alpha = row (&transformercore::Model::alpha);
            k = row (&transformercore::Model::k);
            c = row (&transformercore::Model::c);
            fluxGain = row (&transformercore::Model::fluxGain);
            secondOrderScale = row (&transformercore::Model::secondOrderScale);
            evenCoeff = row (&transformercore::Model::evenCoeff);
            cubicCoeff = row (&transformercore::Model::cubicCoeff);
            cubicLevelCoeff = row (&transformercore::Model::cubicLevelCoeff);
            outputGain = row (&transformercore::Model::outputGain);
            b0 = coeff (&dsp::BiquadCoefficients::b0);
            b1 = coeff (&dsp::BiquadCoefficients::b1);
            b2 = coeff (&dsp::BiquadCoefficients::b2);
            a1 = coeff (&dsp::BiquadCoefficients::a1);
            a2 = coeff (&dsp::BiquadCoefficients::a2);
        }

        void load (const TransformerCore& t) noexcept
        {
            loadWith ([&] (double TransformerCore::*f) { return t.*f; });
            loadRowWith ([&] (double transformercore::Model::*f) { return t.row.*f; },
                         [&] (double dsp::BiquadCoefficients::*f) { return t.resonance.*f; });
        }

        void load (const TransformerCore& l, const TransformerCore& r) noexcept
        {
            loadWith ([&] (double TransformerCore::*f) { return V (l.*f, r.*f); });
            loadRowWith ([&] (double transformercore::Model::*f) { return V (l.row.*f, r.row.*f); },
                         [&] (double dsp::BiquadCoefficients::*f) { return V (l.resonance.*f, r.resonance.*f); });
        }

        template <typename Put>
        void storeWith (Put&& put) const noexcept
        {
            put (&TransformerCore::driveEff, driveEff);
            put (&TransformerCore::loadFactor, loadFactor);
            put (&TransformerCore::externalField, externalField);
            put (&TransformerCore::M, M);
            put (&TransformerCore::hPrev, hPrev);
            put (&TransformerCore::direction, direction);
            put (&TransformerCore::hLast, hLast);
            put (&TransformerCore::fieldAvg, fieldAvg);
            put (&TransformerCore::lp30, lp30);
            put (&TransformerCore::flux, flux);
            put (&TransformerCore::env, env);
            put (&TransformerCore::dc, dc);
            put (&TransformerCore::hpState, hpState);
            put (&TransformerCore::valPrev, valPrev);
            put (&TransformerCore::s1, s1);
            put (&TransformerCore::s2, s2);
            put (&TransformerCore::lpHigh, lpHigh);
            put (&TransformerCore::rx1, x1);
            put (&TransformerCore::rx2, x2);
            put (&TransformerCore::ry1, y1);
            put (&TransformerCore::ry2, y2);
        }

        void store (TransformerCore& t) const noexcept
        {
            storeWith ([&] (double TransformerCore::*f, double v) { t.*f = v; });
        }

        void store (TransformerCore& l, TransformerCore& r) const noexcept
        {
            storeWith ([&] (double TransformerCore::*f, V v) {
                l.*f = v.first();
                r.*f = v.second();
            });
        }

        V run (V x, int subSteps, double dt, bool outputMode) noexcept
        {
            const V dv = dsp::max (driveEff, V (transformercore::kLimits.driveFloor));
            const V H = fieldScale / loadFactor * dv * x;
            fieldAvg += (H - fieldAvg) * kAvg;
            lp30 += (x - lp30) * k30;
            const V level = V (transformercore::kMix.levelScale) * lp30 * lp30;

            // Divide the drive back out so the drive sets saturation, not level. (Both
            // divisions after the hysteresis are taken as reciprocals worked out before it,
            // which keeps them off the sample's longest chain.)
            const V invDv = V (1.0) / dv;
            V y = fluxStep (H, level, subSteps, dt, outputMode) * invDv;

            // Two cascaded high-passes at the low corner.
            s1 += (y - s1) * kLow;
            s2 += ((y - s1) - s2) * kLow;
            y = y - s1 - s2;

            // The resonance, direct form I.
            const V out = b0 * y + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = y;
            y2 = y1;
            y1 = out;

            lpHigh += (out - lpHigh) * kHigh;
            return lpHigh * outputGain;
        }

        V fluxStep (V H, V level, int subSteps, double dt, bool outputMode) noexcept
        {
            const auto& mix = transformercore::kMix;
            const V invIntegrator = V (1.0) / (kFlux * fluxNorm);
            const V magnitude = dsp::abs (H);
            env += (magnitude - env) * dsp::select (magnitude > env, kAttack, kRelease);
            flux += (H - flux) * kFlux;
            const V h = fluxNorm * flux;

            runSubSteps (h, subSteps, dt);
            hLast = h;
            const V msEff = saturationScale * Ms;

            V m = M;
            if (outputMode)
            {
                const V e = V (mix.anhystereticShare) * msEff * langevinOf (h / a);
                hpState += ((M - e) - hpState) * kOut;
                m = M - hpState;
            }
            dc += (m - dc) * kDc;
            m -= dc;

            const V val = (V (mix.magnetisationShare) * m + V (mix.fieldShare) * h + m * m * m * (cubicCoeff + cubicLevelCoeff * level))
                          * fluxGain;
            // Undo the flux integrator: back from flux to the rate of change of field.
            const V yOut = (val - (V (1.0) - kFlux) * valPrev) * invIntegrator;
            valPrev = val;

            const V q = yOut * secondOrderScale;
            return yOut + (V (1.0) + level) * fluxGain * evenCoeff * q * q;
        }

        // The Jiles-Atherton steps from hLast to h. The magnetisation's own feedback (alpha M)
        // runs from one sub-step to the next, so everything else is taken out of that chain:
        // the field offset, the reciprocal shape, the irreversible and reversible parts
        // scaled by the field step before they are known, the rate limit applied to the
        // step itself (|dM| <= 1e6 dt), and the state kept in locals.
        void runSubSteps (V h, int subSteps, double dt) noexcept
        {
            if (dsp::any (silenceLevel > env))
                runSubSteps<true> (h, subSteps, dt);
            else
                runSubSteps<false> (h, subSteps, dt);
        }

        template <bool MayBeQuiet>
        void runSubSteps (V h, int subSteps, double dt) noexcept
        {
            const auto& lim = transformercore::kLimits;
            const V msEff = saturationScale * Ms;
            const V invA = V (1.0) / a;
            const V alphaOverA = alpha * invA;
            const V offset = externalField + V (transformercore::kMix.fieldAverageGain) * fieldAvg;
            const V reversible = c * (msEff * invA);
            const V oneMinusC = V (1.0) - c;
            const V limit (lim.rateLimit * dt);
            const auto quiet = silenceLevel > env;
            const V decay (std::max (1.0 - lim.silenceDecayPerSecond * dt, 0.0));
            const V span = h - hLast;
            const V step (1.0 / subSteps); // exact: the sub-steps are a power of two

            V m = M, previous = hPrev, dir = direction;
            for (int j = 1; j <= subSteps; ++j)
            {
                const V hj = hLast + V (static_cast<double> (j)) * step * span;
                const V dH = hj - previous;
                dir = dsp::select (dsp::abs (dH) > V (lim.reversalStep), dsp::select (dH > V (0.0), V (1.0), V (-1.0)), dir);
                const V pinning = k * dir;
                const V irreversibleScale = dH * oneMinusC;

                // Man - M, with the Langevin series split so its halves run side by side.
                const V xe = (hj + offset) * invA + alphaOverA * m;
                V d, slopeOfL;
                if (dsp::all (dsp::abs (xe) < V (dsp::kLangevinSeriesLimit)))
                {
                    const V mx = msEff * xe;
                    const V xe2 = xe * xe;
                    const V xe4 = xe2 * xe2;
                    const V low = V (1.0 / 3.0) - xe2 * V (1.0 / 45.0);
                    const V high = V (2.0 / 945.0) - xe2 * V (1.0 / 4725.0);
                    d = (mx * low - m) + (mx * xe4) * high;
                    slopeOfL = dsp::langevinSlopeSeries (xe);
                }
                else
                {
                    V l;
                    langevinByLane (xe, l, slopeOfL);
                    d = msEff * l - m;
                }
                const V reversibleStep = dH * reversible * slopeOfL;

                // |r| stays far above the floor for every model (k >= 0.01 > alpha 2 Ms'),
                // so the floor is checked beside the division rather than before it.
                const V r = pinning - alpha * d;
                V ratio = d / r;
                const auto atFloor = dsp::abs (r) <= V (lim.pinningFloor);
                if (dsp::any (atFloor))
                    ratio = d / dsp::select (atFloor, dsp::select (r < V (0.0), V (-lim.pinningFloor), V (lim.pinningFloor)), r);
                const V irreversible = dsp::select (dH * d > V (0.0), ratio, V (0.0));

                m += dsp::clamp (irreversibleScale * irreversible + reversibleStep, -limit, limit);
                if constexpr (MayBeQuiet)
                    m = dsp::select (quiet && m != V (0.0), m * decay, m);
                m = dsp::clamp (m, -msEff, msEff);
                previous = hj;
            }
            M = m;
            hPrev = previous;
            direction = dir;
        }

        // L(x) and L'(x) lane by lane, coth and 1/sinh^2 from the library's exponential:
        // the fields beyond the series range, which drive and low notes bring.
        VELMAR_NO_INLINE static void langevinByLane (V x, V& l, V& slope) noexcept
        {
            if constexpr (std::is_same_v<V, double>)
            {
                dsp::langevinAndSlope (x, l, slope);
            }
            else
            {
                double l0, l1, s0, s1;
                dsp::langevinAndSlope (x.first(), l0, s0);
                dsp::langevinAndSlope (x.second(), l1, s1);
                l = V (l0, l1);
                slope = V (s0, s1);
            }
        }

        static V langevinOf (V x) noexcept
        {
            if constexpr (std::is_same_v<V, double>)
                return dsp::langevin (x);
            else if (dsp::all (dsp::abs (x) < V (dsp::kLangevinSeriesLimit)))
                return dsp::langevinSeries (x);
            else
                return V (dsp::langevin (x.first()), dsp::langevin (x.second()));
        }
    };

    using PairLanes = Lanes<dsp::Double2>;
    int getSubSteps() const noexcept { return subSteps; }
    double getDt() const noexcept { return dt; }

private:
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
        resonance = dsp::peakingFromAmplitude (std::max (row.peakHz, 1.0), std::max (row.peakQ, 0.1),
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
    dsp::BiquadCoefficients resonance;

    // State.
    double M = 0.0, hPrev = 0.0, direction = 1.0, hLast = 0.0;
    double fieldAvg = 0.0, lp30 = 0.0, flux = 0.0, env = 0.0, dc = 0.0;
    double hpState = 0.0, valPrev = 0.0, s1 = 0.0, s2 = 0.0, lpHigh = 0.0;
    double rx1 = 0.0, rx2 = 0.0, ry1 = 0.0, ry2 = 0.0; // resonance history
};

} // namespace velmar
