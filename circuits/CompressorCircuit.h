// The four compressor circuits the band and main compressors choose from: "SLL" (VCA cell
// with a soft rectifier), "Nevy" (feedback diode bridge with program-dependent release),
// "Amok" (RMS compressor with a fast limiter path) and "Maney" (optical cell). They share
// one vocabulary: a side-chain high-pass, envelope detectors, one gain computer, reduction
// smoothing, and linked or per-channel operation. Each circuit applies its reduction to the
// pair in place, with its own colouration and noise, and reports the reduction in dB.
#pragma once

#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/PinkFilter.h"
#include "circuits/dsp/SplitMix64.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmar
{

namespace compressor
{
    // Internal model index; each stage maps its own parameter's choice order onto it.
    enum Model
    {
        sll = 0,
        nevy = 1,
        amok = 2,
        maney = 3,
        numModels
    };

    // How a circuit takes the common settings. Times in ms, levels in dB.
    struct CircuitConstants
    {
        const char* name;
        double defaultRatio;
        double kneeSoft, kneeHard;            // knee width with soft on / off; 0 = hard knee
        double attackMin, attackMax;
        double releaseMin, releaseMax;
        double defaultAttack, defaultRelease; // settings restored by prepare
        double detectorAttackScale;           // detector (or optical cell) time = scale * setting
        double detectorReleaseScale;          // "Amok": path 1
        double slowReleaseScale;              // "Amok": path 2
        double smoothScale, smoothMin, smoothMax; // reduction smoothing tau = clamp(scale * attack, min, max)
    };

    // "Amok"'s default attack puts its detectors at 10 ms; its release puts path 1 at
    // 150 ms and path 2 at 540 ms.
    constexpr std::array<CircuitConstants, numModels> kCircuits { {
        { "SLL",   4.0, 5.0, 0.0, 0.1,  30.0,  50.0, 2000.0, 10.0,       300.0, 0.442, 0.24, 0.0, 0.25, 0.05, 1.0 },
        { "Nevy",  3.0, 8.0, 0.0, 1.0,  30.0,  50.0, 2000.0, 10.0,       300.0, 0.633, 0.4,  0.0, 0.3,  0.1,  1.5 },
        { "Amok",  4.0, 8.0, 0.0, 0.5, 100.0,  50.0, 2000.0, 10.0 / 1.4, 300.0, 1.4,   0.5,  1.8, 0.25, 0.1,  0.8 },
        { "Maney", 3.0, 7.0, 2.0, 6.0, 200.0, 200.0, 8000.0, 25.0,       400.0, 1.0,   1.0,  0.0, 0.0,  5.0,  5.0 },
    } };

    struct CommonConstants
    {
        double thresholdMin, thresholdMax, thresholdDefault;
        double sidechainMin, sidechainMax, sidechainDefault;
        double sidechainMaxFraction;  // of the rate
        double levelFloor, levelFloorDb;
        double detectorMinAttack, detectorMinRelease, detectorMinWindow;
    };

    constexpr CommonConstants kCommon { -60.0, 12.0, -6.0, 10.0, 1000.0, 120.0, 0.45, 1e-9, -80.0, 0.05, 5.0, 1.0 };

    // VCA gain cells of "SLL" and "Amok".
    struct GainCellConstants
    {
        double distortion;           // D
        double feedA, feedB;         // feed-through at 0 dB and at -15 dB of gain, in 1e-4
        std::uint64_t saltOffset;    // added to the owning stage's salt
    };

    constexpr std::array<GainCellConstants, 2> kGainCells { {
        { 0.01, 1.0, 1.5, 20752 },   // "SLL"
        { 0.0025, 0.5, 1.0, 42764 }, // "Amok"
    } };

    struct GainCellShared
    {
        double gainMin, gainMax;     // dB
        double distPerDb, distPerDbSag, distBase, distBaseSag;
        double cubic, negativeSquare;
        double feedScale, feedSlopeDb, feedSlopeMin, feedSlopeMax;
        double noiseFloorDb, noiseRiseDb, noiseRiseLevel;
        bool levelDependentNoise;
        double pinkShare;
        double spread;               // feed-through spread per unit tolerance
        double sagMax;
        std::uint64_t zeroFallback;
    };

    constexpr GainCellShared kCell {
        -60.0, 40.0,
        0.0013333333333333333, 0.0026666666666666666, 0.01, 0.02,
        0.7, -0.85,
        1e-4, 15.0, -2.0, 4.0,
        -98.0, 4.0, 20.0,
        true,
        0.3,
        0.1,
        0.2,
        0x0FA8EB2AF0BBED86ull,
    };

    struct NevyConstants
    {
        double holdBand;
        double softenAbove, softenRange;
        double saturationOnset, saturationPerDb, saturationMax, saturationScale, saturationMinAmount;
        double noiseLevel, noiseRise, pinkShare;
        double trimSpread, asymmetrySpread;
        std::uint64_t trimMul, asymmetryMul, noiseMulL, noiseMulR, noiseDefaultL, noiseDefaultR;
    };

    constexpr NevyConstants kNevy {
        1.5,
        18.0, 3.0,
        0.05, 0.1, 1.5, 0.2, 1e-7,
        4.4668e-8, 2.2334e-8, 0.6,
        0.1, 0.02,
        0x9E3779B9ull, 0xA37C43D9F1CB852Dull, 0xC1B14E2D9A4B7E15ull, 0xC2D9F1AC836E4FB3ull,
        0x4E76794C4E6F4C70ull, 0x4E76794E6F526873ull,
    };

    struct AmokConstants
    {
        double rmsWindow;                 // ms
        double fastAttack, fastRelease;   // ms, the limiter's peak detectors
        double slowWeight, fastWeight;    // compressor level = max(slow * p2 + fast * p1, p1)
        double limiterOffset, limiterRatio;
        double colourOnset, colourPerDb, colourMax, colourSquare, colourCube;
    };

    constexpr AmokConstants kAmok { 100.0, 0.197, 80.0, 0.6, 0.4, 6.0, 20.0, 0.1, 0.1, 1.5, 0.006, 0.0017 };

    struct ManeyConstants
    {
        double holdBand;
        double inputScale, inputMax, lightExponentHalf; // light = sensitivity * min(c, max)^1.5
        double sensitivity, darkScale;
        double levelScale;                // cell value to side-chain level
        double minTime;                   // ms
        double saturationPerDb, saturationMax, saturationSlope, saturationBase;
        double noiseLevel, noiseRise, pinkShare;
        double darkSpread, sensitivitySpread, darkMin, sensitivityMin, trimSpread;
        std::uint64_t cellSaltOffset, cellZeroFallback;
        std::uint64_t trimMul, noiseMulL, noiseMulR, noiseDefaultL, noiseDefaultR;
    };

    constexpr ManeyConstants kManey {
        0.3,
        5.0, 50.0, 1.5,
        0.00177, 100000.0,
        7.15e-4,
        0.01,
        0.1, 1.5, 0.017, 0.005,
        1.2589e-6, 6.2945e-7, 0.9,
        0.02, 0.08, 1000.0, 1e-5, 0.1,
        49322, 0x0DA6E928EEB9EB84ull,
        0xD2B74E4B1A6Dull, 0xD7B14C3E9B5C7E25ull, 0xD8E2F4BD846E5FC3ull,
        0x4D616E65794C7831ull, 0x4D616E657952683Cull,
    };

    constexpr std::uint64_t kGolden = dsp::kSplitMixIncrement;

    // U(F(z)): a finalised value as a uniform number in [-1, 1).
    constexpr double bipolarOf (std::uint64_t z) noexcept { return dsp::unitFraction (dsp::splitMixFinalise (z)) * 2.0 - 1.0; }

    // 20 log10 |v|, reading -80 dB for anything quieter.
    inline double levelDb (double v) noexcept
    {
        const double a = std::abs (v);
        if (a < kCommon.levelFloor)
            return kCommon.levelFloorDb;
        return std::max (20.0 * std::log10 (a), kCommon.levelFloorDb);
    }

    // 10^(dB / 20)
    inline double dbToGain (double db) noexcept { return std::exp (db * 0.11512925464970228); }

    // Static curve with an optional quadratic knee of width W centred on the threshold.
    struct GainComputer
    {
        double threshold = -6.0;
        double ratio = 4.0;
        double knee = 0.0; // dB, 0 = hard

        double operator() (double level) const noexcept
        {
            const double over = level - threshold;
            const double half = 0.5 * knee;
            if (over <= -half)
                return 0.0;
            const double slope = 1.0 - 1.0 / ratio;
            if (over >= half)
                return over * slope;
            const double t = over + half;
            return t * t / (2.0 * knee) * slope;
        }

        // (*this) (levelDb (v)). A magnitude clearly below the knee (by a margin far beyond
        // the logarithm's rounding) gives exactly 0 either way, so it skips the logarithm;
        // the bound follows the threshold and knee whenever they change.
        double ofMagnitude (double v) const noexcept
        {
            if (threshold != quietThreshold || knee != quietKnee)
            {
                quietThreshold = threshold;
                quietKnee = knee;
                quietBelow = std::pow (10.0, (threshold - 0.5 * knee) / 20.0) * (1.0 - 1e-9);
            }
            if (std::abs (v) < quietBelow)
                return 0.0;
            return (*this) (levelDb (v));
        }

        mutable double quietThreshold = std::numeric_limits<double>::quiet_NaN(), quietKnee = 0.0, quietBelow = 0.0;
    };

    // k = 1 - exp(-1 / (tau * fs)) with tau in ms, never shorter than 10 us.
    inline double timeCoefficient (double ms, double fs) noexcept
    {
        return 1.0 - std::exp (-1.0 / (std::max (ms * 0.001, 1e-5) * fs));
    }

    // Peak or RMS follower with separate attack and release.
    class EnvelopeDetector
    {
    public:
        void prepare (double rate) noexcept
        {
            fs = dsp::clampRate (rate);
            update();
        }

        void setAttack (double ms) noexcept { attackMs = std::max (ms, kCommon.detectorMinAttack); update(); }
        void setRelease (double ms) noexcept { releaseMs = std::max (ms, kCommon.detectorMinRelease); update(); }
        void setRmsWindow (double ms) noexcept { windowMs = std::max (ms, kCommon.detectorMinWindow); update(); }
        void setRms (bool on) noexcept { rms = on; }

        double process (double s) noexcept
        {
            if (rms)
            {
                meanSquare += (s * s - meanSquare) * kRms;
                s = std::sqrt (std::max (meanSquare, 0.0));
            }
            env += (s - env) * (s > env ? kAttack : kRelease);
            return env;
        }

        void reset() noexcept { env = meanSquare = 0.0; }

        double value() const noexcept { return env; }
        double attack() const noexcept { return attackMs; }
        double release() const noexcept { return releaseMs; }

    private:
        void update() noexcept
        {
            kAttack = timeCoefficient (attackMs, fs);
            kRelease = timeCoefficient (releaseMs, fs);
            kRms = timeCoefficient (windowMs, fs);
        }

        double fs = 48000.0;
        double attackMs = 10.0, releaseMs = 100.0, windowMs = 100.0;
        bool rms = false;
        double kAttack = 0.0, kRelease = 0.0, kRms = 0.0;
        double env = 0.0, meanSquare = 0.0;
    };

    // Release curves after a held peak P, over d release times since the drop.
    struct NevyReleaseCurve
    {
        static constexpr double holdBand = kNevy.holdBand;

        static double apply (double d, double peak, double target) noexcept
        {
            if (d < 1.0)
                return std::max (peak / (2.0 * d + 1.0), target);
            return std::max (std::exp (1.0 - d) * peak / 3.0, target);
        }
    };

    struct ManeyReleaseCurve
    {
        static constexpr double holdBand = kManey.holdBand;

        static double apply (double d, double peak, double target) noexcept
        {
            if (d < 1.7)
                return std::max (peak / (1.35 * d + 1.0), target);
            if (d < 4.0)
                return std::max (0.30349013657056145 * peak * std::exp (-(d - 1.7) / 1.1), target);
            return std::max (0.0, target);
        }
    };

    // Program-dependent release: after a drop of more than the hold band below the held
    // peak, the reduction follows the curve down from that peak instead of the target.
    template <typename Curve>
    class ProgramRelease
    {
    public:
        double process (double target, double releaseMs, double fs) noexcept
        {
            if (target > peak + 0.01)
            {
                peak = target;
                active = false;
                count = 0.0;
            }
            else if (target >= peak - Curve::holdBand)
            {
                active = false;
                count = 0.0;
            }
            else if (active)
            {
                count += 1.0; // a double counts exactly far beyond any session length
            }
            else
            {
                active = true;
                count = 0.0;
            }

            if (! active || peak <= 0.1)
                return target;
            const double d = (1000.0 / releaseMs) * (count / fs);
            return Curve::apply (d, peak, target);
        }

        void reset() noexcept
        {
            peak = 0.0;
            count = 0.0;
            active = false;
        }

    private:
        double peak = 0.0;
        double count = 0.0;
        bool active = false;
    };

    // White from a SplitMix64 stream, blended with its pink-filtered copy.
    class NoiseSource
    {
    public:
        void setStart (std::uint64_t state) noexcept
        {
            start = state;
            restart();
        }

        void restart() noexcept
        {
            generator = dsp::SplitMix64 (start);
            pink.reset();
        }

        double next (double pinkShare) noexcept
        {
            const double w = generator.nextBipolar();
            const double p = pink.process (w);
            return (1.0 - pinkShare) * w + pinkShare * p;
        }

        std::uint64_t startState() const noexcept { return start; }

    private:
        std::uint64_t start = 0;
        dsp::SplitMix64 generator;
        dsp::PinkFilter pink;
    };

    // One channel of a VCA: gain with a little level- and sag-dependent even/odd
    // distortion, a control feed-through offset, and a hiss floor that rises with level.
    class GainCell
    {
    public:
        explicit GainCell (const GainCellConstants& type) noexcept : c (type), feedA (type.feedA), feedB (type.feedB) {}

        // Spreads the feed-through from the nominal values, so a repeated seed does not compound.
        void setSeed (std::uint64_t seed, std::uint64_t salt, std::uint64_t channel, double tolerance) noexcept
        {
            const std::uint64_t a = dsp::SplitMix64::forStage (seed, salt + c.saltOffset, channel).currentState();
            const std::uint64_t a1 = a != 0 ? a + kGolden : kCell.zeroFallback;
            noise.setStart (dsp::splitMixFinalise (a1));
            const std::uint64_t f = a1 + kGolden;
            feedA = c.feedA * (1.0 + bipolarOf (f + 2 * kGolden) * tolerance * kCell.spread);
            feedB = c.feedB * (1.0 + bipolarOf (f + 3 * kGolden) * tolerance * kCell.spread);
        }

        void reset() noexcept { noise.restart(); }

        double process (double x, double reduction, double sag, bool noiseOn) noexcept
        {
            const double gDb = std::clamp (-reduction, kCell.gainMin, kCell.gainMax);
            const double g = dbToGain (gDb);
            const double dist = std::abs (gDb) * (sag * kCell.distPerDbSag + kCell.distPerDb) * c.distortion
                                + (sag * kCell.distBaseSag + kCell.distBase) * c.distortion;
            const double x2 = x * x;
            const double shaped = kCell.cubic * dist * x2 * x + (x >= 0.0 ? 1.0 : kCell.negativeSquare) * dist * x2 + x;
            const double slope = std::clamp (gDb / kCell.feedSlopeDb, kCell.feedSlopeMin, kCell.feedSlopeMax);
            double y = shaped * g + (feedA + (feedB - feedA) * slope) * kCell.feedScale;

            if (noiseOn)
            {
                // From |y| = 0.05 up the hiss sits at its top level, computed once.
                double amplitude = loudHiss;
                if (! kCell.levelDependentNoise || kCell.noiseRiseLevel * std::abs (y) < 1.0)
                {
                    double levelDbNow = kCell.noiseFloorDb;
                    if (kCell.levelDependentNoise)
                        levelDbNow += kCell.noiseRiseDb * std::sqrt (std::min (kCell.noiseRiseLevel * std::abs (y), 1.0));
                    amplitude = dbToGain (levelDbNow);
                }
                y += amplitude * noise.next (kCell.pinkShare);
            }
            return y;
        }

        double feedThroughA() const noexcept { return feedA; }
        double feedThroughB() const noexcept { return feedB; }
        std::uint64_t noiseStart() const noexcept { return noise.startState(); }

    private:
        const GainCellConstants& c;
        double feedA, feedB;
        NoiseSource noise;
        double loudHiss = dbToGain (kCell.noiseFloorDb + kCell.noiseRiseDb * std::sqrt (1.0));
    };

    // Photo-resistor lit by the side-chain: the light rises steeply with level (power 1.5),
    // and the cell follows it with its own attack and release memory.
    class OpticalCell
    {
    public:
        void prepare (double rate) noexcept
        {
            fs = dsp::clampRate (rate);
            update();
        }

        void setAttack (double ms) noexcept { attackMs = ms; update(); }
        void setRelease (double ms) noexcept { releaseMs = ms; update(); }

        void setSeed (std::uint64_t seed, std::uint64_t salt, std::uint64_t channel, double tolerance) noexcept
        {
            const std::uint64_t a = dsp::SplitMix64::forStage (seed, salt + kManey.cellSaltOffset, channel).currentState();
            const std::uint64_t a1 = a != 0 ? a + kGolden : kManey.cellZeroFallback;
            darkScale = std::max (kManey.darkScale * (1.0 + kManey.darkSpread * tolerance * bipolarOf (a1 + kGolden)), kManey.darkMin);
            sensitivity = std::max (kManey.sensitivity * (1.0 + kManey.sensitivitySpread * tolerance * bipolarOf (a1)),
                                    kManey.sensitivityMin);
        }

        double process (double c) noexcept
        {
            const double lit = std::min (c, kManey.inputMax);
            const double light = lit > 0.0 ? sensitivity * lit * std::sqrt (lit) : 0.0;
            const double drive = light * darkScale;
            value += (drive - value) * (drive > value ? kAttack : kRelease);
            return value;
        }

        void reset() noexcept { value = 0.0; }

        double getSensitivity() const noexcept { return sensitivity; }
        double getDarkScale() const noexcept { return darkScale; }

    private:
        // The cell moves by 1 - exp(-1 / (t fs)) per sample.
        void update() noexcept
        {
            kAttack = 1.0 - std::exp (-1.0 / (std::max (attackMs, kManey.minTime) * 0.001 * fs));
            kRelease = 1.0 - std::exp (-1.0 / (std::max (releaseMs, kManey.minTime) * 0.001 * fs));
        }

        double fs = 48000.0;
        double attackMs = 25.0, releaseMs = 400.0;
        double sensitivity = kManey.sensitivity, darkScale = kManey.darkScale;
        double kAttack = 0.0, kRelease = 0.0;
        double value = 0.0;
    };
} // namespace compressor

// The common interface and settings. Setters clamp to the circuit's own ranges; the
// owning stage writes supplyFactor before every sample. Stages hold the concrete
// (final) circuits and call their process() directly, so no call is virtual per sample.
class CompressorCircuit
{
public:
    virtual ~CompressorCircuit() = default;

    CompressorCircuit (const CompressorCircuit&) = delete;
    CompressorCircuit& operator= (const CompressorCircuit&) = delete;

    // Restores the default settings and clears all state. The seeded values stay.
    void prepare (double rate) noexcept
    {
        fs = dsp::clampRate (rate);
        gc.threshold = compressor::kCommon.thresholdDefault;
        gc.ratio = row.defaultRatio;
        soft = true;
        gc.knee = row.kneeSoft;
        sidechainHz = compressor::kCommon.sidechainDefault;
        attackMs = row.defaultAttack;
        releaseMs = row.defaultRelease;
        linked = true;
        noise = true;
        supplyFactor = 1.0;
        updateSidechain();
        prepareCircuit();
        applyTimes();
        reset();
    }

    // Clears detector, release, smoothing, filter and cell state; noise restarts from its seed.
    void reset() noexcept
    {
        sidechainLow = { 0.0, 0.0 };
        reduction = { 0.0, 0.0 };
        gainReduction = gainReductionLeft = gainReductionRight = 0.0;
        clearCircuit();
    }

    virtual void setSeed (std::uint64_t seed, std::uint32_t salt, double tolerance) noexcept = 0;

    void setThreshold (double db) noexcept
    {
        gc.threshold = std::clamp (db, compressor::kCommon.thresholdMin, compressor::kCommon.thresholdMax);
    }

    void setRatio (double r) noexcept { gc.ratio = std::max (r, 1.0); }

    void setSoft (bool on) noexcept
    {
        soft = on;
        gc.knee = on ? row.kneeSoft : row.kneeHard;
    }

    void setAttack (double ms) noexcept
    {
        attackMs = std::clamp (ms, row.attackMin, row.attackMax);
        applyTimes();
    }

    void setRelease (double ms) noexcept
    {
        releaseMs = std::clamp (ms, row.releaseMin, row.releaseMax);
        applyTimes();
    }

    void setSidechainFrequency (double hz) noexcept
    {
        sidechainHz = std::clamp (hz, compressor::kCommon.sidechainMin, compressor::kCommon.sidechainMax);
        updateSidechain();
    }

    void setLinked (bool on) noexcept { linked = on; }
    void setNoise (bool on) noexcept { noise = on; }

    // Processes the pair in place; returns the reduction in dB (the larger channel when unlinked).
    virtual double process (double& left, double& right) noexcept = 0;

    // Only the reduction, for owners that use nothing else (the band stages): the detection
    // never looks at the circuit's own output, so this leaves out the colouration, the cells
    // and the noise; everything the reduction depends on runs as in process().
    virtual double measure (double left, double right) noexcept = 0;

    // Written by the owning stage before every sample (rail sag around 1).
    double supplyFactor = 1.0;

    compressor::Model getModel() const noexcept { return model; }
    const char* getName() const noexcept { return row.name; }
    double getThreshold() const noexcept { return gc.threshold; }
    double getRatio() const noexcept { return gc.ratio; }
    double getKnee() const noexcept { return gc.knee; }
    bool isSoft() const noexcept { return soft; }
    double getAttack() const noexcept { return attackMs; }
    double getRelease() const noexcept { return releaseMs; }
    double getSidechainFrequency() const noexcept { return sidechainHz; }
    bool isLinked() const noexcept { return linked; }
    bool isNoiseOn() const noexcept { return noise; }
    double getSampleRate() const noexcept { return fs; }

    double getGainReduction() const noexcept { return gainReduction; }
    double getGainReductionLeft() const noexcept { return gainReductionLeft; }
    double getGainReductionRight() const noexcept { return gainReductionRight; }

protected:
    explicit CompressorCircuit (compressor::Model m) noexcept
        : model (m), row (compressor::kCircuits[static_cast<std::size_t> (m)])
    {
    }

    // Circuit hooks: defaults and rate-dependent parts, the scaled times, state clearing.
    virtual void prepareCircuit() noexcept = 0;
    virtual void applyTimes() noexcept = 0;
    virtual void clearCircuit() noexcept = 0;

    double detectorAttack() const noexcept { return row.detectorAttackScale * attackMs; }
    double detectorRelease() const noexcept { return row.detectorReleaseScale * releaseMs; }

    void updateSmoothing() noexcept
    {
        kSmooth = compressor::timeCoefficient (std::clamp (row.smoothScale * attackMs, row.smoothMin, row.smoothMax), fs);
    }

    // s = x - lp: a one-pole high-pass keeps the bass from pumping the detectors.
    void sidechain (double left, double right, std::array<double, 2>& s) noexcept
    {
        sidechainLow[0] += (left - sidechainLow[0]) * kSidechain;
        sidechainLow[1] += (right - sidechainLow[1]) * kSidechain;
        s[0] = left - sidechainLow[0];
        s[1] = right - sidechainLow[1];
    }

    // One smoothed reduction for both channels (linked) or one each.
    void smoothLinked (double target) noexcept
    {
        reduction[0] += (target - reduction[0]) * kSmooth;
        reduction[1] = reduction[0];
    }

    void smoothEach (double targetLeft, double targetRight) noexcept
    {
        reduction[0] += (targetLeft - reduction[0]) * kSmooth;
        reduction[1] += (targetRight - reduction[1]) * kSmooth;
    }

    double report() noexcept
    {
        gainReductionLeft = reduction[0];
        gainReductionRight = reduction[1];
        gainReduction = std::max (reduction[0], reduction[1]);
        return gainReduction;
    }

    // The VCA cells see only the rail rising above nominal.
    double cellSag() const noexcept { return std::clamp (supplyFactor - 1.0, 0.0, compressor::kCell.sagMax); }

    const compressor::Model model;
    const compressor::CircuitConstants& row;

    double fs = 48000.0;
    compressor::GainComputer gc;
    bool soft = true;
    double attackMs = 10.0, releaseMs = 300.0;
    double sidechainHz = 120.0;
    bool linked = true;
    bool noise = true;

    double kSmooth = 1.0;
    std::array<double, 2> reduction {};

private:
    void updateSidechain() noexcept
    {
        kSidechain = dsp::onePoleFromFrequency (std::min (sidechainHz, compressor::kCommon.sidechainMaxFraction * fs), fs);
    }

    double kSidechain = 0.0;
    std::array<double, 2> sidechainLow {};
    double gainReduction = 0.0, gainReductionLeft = 0.0, gainReductionRight = 0.0;
};

// "SLL": soft-rectified peak detection into a VCA pair.
class SllCompressorCircuit final : public CompressorCircuit
{
public:
    SllCompressorCircuit() noexcept : CompressorCircuit (compressor::sll)
    {
        setSeed (0, 0, 0.0);
        prepare (48000.0);
    }

    // Both cells take channel index 0: they vary identically and hiss the same sequence.
    void setSeed (std::uint64_t seed, std::uint32_t salt, double tolerance) noexcept override
    {
        for (auto& cell : cells)
            cell.setSeed (seed, salt, 0, tolerance);
    }

    double process (double& left, double& right) noexcept override { return run<true> (left, right); }
    double measure (double left, double right) noexcept override { return run<false> (left, right); }

private:
    template <bool WithAudio>
    double run (double& left, double& right) noexcept
    {
        std::array<double, 2> s;
        sidechain (left, right, s);
        const double eL = detectors[0].process (rectify (s[0]));
        const double eR = detectors[1].process (rectify (s[1]));

        if (linked)
            smoothLinked (gc.ofMagnitude (std::max (eL, eR)));
        else
            smoothEach (gc.ofMagnitude (eL), gc.ofMagnitude (eR));

        if constexpr (WithAudio)
        {
            const double sag = cellSag();
            left = cells[0].process (left, reduction[0], sag, noise);
            right = cells[1].process (right, reduction[1], sag, noise);
        }
        return report();
    }

public:
    const compressor::GainCell& cell (int channel) const noexcept { return cells[channel != 0 ? 1 : 0]; }

private:
    // Square law near zero, then linear: a rectifier with a soft threshold.
    static double rectify (double s) noexcept
    {
        const double a = std::abs (s);
        return a >= 0.015 ? a - 0.0075 : 33.333333333333336 * s * s;
    }

    void prepareCircuit() noexcept override
    {
        for (auto& d : detectors)
            d.prepare (fs);
    }

    void applyTimes() noexcept override
    {
        for (auto& d : detectors)
        {
            d.setAttack (detectorAttack());
            d.setRelease (detectorRelease());
        }
        updateSmoothing();
    }

    void clearCircuit() noexcept override
    {
        for (auto& d : detectors)
            d.reset();
        for (auto& c : cells)
            c.reset();
    }

    std::array<compressor::EnvelopeDetector, 2> detectors;
    std::array<compressor::GainCell, 2> cells { compressor::GainCell (compressor::kGainCells[0]),
                                                compressor::GainCell (compressor::kGainCells[0]) };
};

// "Nevy": peak detection, the gain computer softened above 18 dB, program-dependent
// release, and a diode-bridge tanh bend that grows with the reduction.
class NevyCompressorCircuit final : public CompressorCircuit
{
public:
    NevyCompressorCircuit() noexcept : CompressorCircuit (compressor::nevy)
    {
        setSeed (0, 0, 0.0);
        prepare (48000.0);
    }

    void setSeed (std::uint64_t seed, std::uint32_t salt, double tolerance) noexcept override
    {
        using namespace compressor;
        const std::uint64_t s = salt;
        saturationTrim = 1.0 + bipolarOf ((seed ^ s * kNevy.trimMul) + kGolden) * kNevy.trimSpread * tolerance;
        asymmetry = bipolarOf ((seed ^ s * kNevy.asymmetryMul) + kGolden) * kNevy.asymmetrySpread * tolerance;
        noiseSources[0].setStart (noiseState (seed ^ s * kNevy.noiseMulL, kNevy.noiseDefaultL));
        noiseSources[1].setStart (noiseState (seed ^ s * kNevy.noiseMulR, kNevy.noiseDefaultR));
    }

    double process (double& left, double& right) noexcept override { return run<true> (left, right); }
    double measure (double left, double right) noexcept override { return run<false> (left, right); }

private:
    template <bool WithAudio>
    double run (double& left, double& right) noexcept
    {
        std::array<double, 2> s;
        sidechain (left, right, s);
        const double eL = detectors[0].process (std::abs (s[0]));
        const double eR = detectors[1].process (std::abs (s[1]));

        if (linked)
        {
            smoothLinked (releases[0].process (soften (gc.ofMagnitude (std::max (eL, eR))), releaseMs, fs));
        }
        else
        {
            smoothEach (releases[0].process (soften (gc.ofMagnitude (eL)), releaseMs, fs),
                        releases[1].process (soften (gc.ofMagnitude (eR)), releaseMs, fs));
        }

        if constexpr (WithAudio)
        {
            left = colour (left, reduction[0], 0);
            right = colour (right, reduction[1], 1);
        }
        return report();
    }

public:
    double getSaturationTrim() const noexcept { return saturationTrim; }
    double getAsymmetry() const noexcept { return asymmetry; }
    std::uint64_t noiseStart (int channel) const noexcept { return noiseSources[channel != 0 ? 1 : 0].startState(); }

private:
    // A zero mix falls back to the unseeded stream.
    static std::uint64_t noiseState (std::uint64_t e, std::uint64_t fallback) noexcept
    {
        return e != 0 ? dsp::splitMixFinalise (e + compressor::kGolden) : fallback;
    }

    // Beyond 18 dB the bridge runs out of range: at most 3 dB more.
    static double soften (double t) noexcept
    {
        const auto& c = compressor::kNevy;
        if (t <= c.softenAbove)
            return t;
        return c.softenAbove + c.softenRange * (1.0 - std::exp (-(t - c.softenAbove) / c.softenRange));
    }

    double colour (double x, double red, int ch) noexcept
    {
        const auto& c = compressor::kNevy;
        double y = x * compressor::dbToGain (-red);
        if (red >= c.saturationOnset)
        {
            const double amount = std::min (c.saturationPerDb * red, c.saturationMax) * supplyFactor * c.saturationScale * saturationTrim;
            if (amount >= c.saturationMinAmount)
            {
                const double e = y >= 0.0 ? 1.0 + asymmetry : 1.0 - asymmetry;
                y -= (y - dsp::limitedTanh (e * y) / e) * amount;
            }
        }
        if (noise)
            y += noiseSources[static_cast<std::size_t> (ch)].next (c.pinkShare)
                 * (c.noiseRise * std::sqrt (std::min (2.0 * std::abs (y), 1.0)) + c.noiseLevel);
        return y;
    }

    void prepareCircuit() noexcept override
    {
        for (auto& d : detectors)
            d.prepare (fs);
    }

    void applyTimes() noexcept override
    {
        for (auto& d : detectors)
        {
            d.setAttack (detectorAttack());
            d.setRelease (detectorRelease());
        }
        updateSmoothing();
    }

    void clearCircuit() noexcept override
    {
        for (auto& d : detectors)
            d.reset();
        for (auto& r : releases)
            r.reset();
        for (auto& n : noiseSources)
            n.restart();
    }

    std::array<compressor::EnvelopeDetector, 2> detectors;
    std::array<compressor::ProgramRelease<compressor::NevyReleaseCurve>, 2> releases;
    std::array<compressor::NoiseSource, 2> noiseSources;
    double saturationTrim = 1.0, asymmetry = 0.0;
};

// "Amok": an RMS compressor (a fast and a slow release path) with a peak limiter at
// threshold + 6 dB, ratio 20, that takes over when it asks for more.
class AmokCompressorCircuit final : public CompressorCircuit
{
public:
    AmokCompressorCircuit() noexcept : CompressorCircuit (compressor::amok)
    {
        setSeed (0, 0, 0.0);
        prepare (48000.0);
    }

    void setSeed (std::uint64_t seed, std::uint32_t salt, double tolerance) noexcept override
    {
        for (auto& cell : cells)
            cell.setSeed (seed, salt, 0, tolerance);
    }

    void setLimiter (bool on) noexcept { limiter = on; }
    bool isLimiterOn() const noexcept { return limiter; }

    double process (double& left, double& right) noexcept override { return run<true> (left, right); }
    double measure (double left, double right) noexcept override { return run<false> (left, right); }

private:
    template <bool WithAudio>
    double run (double& left, double& right) noexcept
    {
        const auto& c = compressor::kAmok;
        std::array<double, 2> s;
        sidechain (left, right, s);

        std::array<double, 2> p1, p2, fast;
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            const double a = std::abs (s[ch]);
            p1[ch] = path1[ch].process (a);
            p2[ch] = path2[ch].process (a);
            fast[ch] = peaks[ch].process (a);
        }

        limiterCurve.threshold = std::clamp (gc.threshold + c.limiterOffset, compressor::kCommon.thresholdMin, compressor::kCommon.thresholdMax);
        auto target = [&] (double p1Level, double p2Level, double fastLevel)
        {
            const double level = std::max (c.slowWeight * p2Level + c.fastWeight * p1Level, p1Level);
            const double comp = gc.ofMagnitude (level);
            if (limiter)
            {
                const double lim = limiterCurve.ofMagnitude (fastLevel);
                if (lim > comp)
                    return lim;
            }
            return comp;
        };

        if (linked)
            smoothLinked (target (std::max (p1[0], p1[1]), std::max (p2[0], p2[1]), std::max (fast[0], fast[1])));
        else
            smoothEach (target (p1[0], p2[0], fast[0]), target (p1[1], p2[1], fast[1]));

        if constexpr (WithAudio)
        {
            const double sag = cellSag();
            left = cells[0].process (colour (left, reduction[0]), reduction[0], sag, noise);
            right = cells[1].process (colour (right, reduction[1]), reduction[1], sag, noise);
        }
        return report();
    }

public:
    const compressor::GainCell& cell (int channel) const noexcept { return cells[channel != 0 ? 1 : 0]; }

private:
    // Even and odd bend of the driven stage ahead of the cell.
    double colour (double x, double red) const noexcept
    {
        const auto& c = compressor::kAmok;
        if (red < c.colourOnset)
            return x;
        const double d = std::min (c.colourPerDb * red, c.colourMax);
        const double k = d * d * supplyFactor;
        return x + std::abs (x) * x * k * c.colourSquare - k * c.colourCube * x * x * x;
    }

    void prepareCircuit() noexcept override
    {
        const auto& c = compressor::kAmok;
        limiter = true;
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            for (auto* d : { &path1[ch], &path2[ch] })
            {
                d->prepare (fs);
                d->setRms (true);
                d->setRmsWindow (c.rmsWindow);
            }
            peaks[ch].prepare (fs);
            peaks[ch].setRms (false);
            peaks[ch].setAttack (c.fastAttack);
            peaks[ch].setRelease (c.fastRelease);
        }
    }

    void applyTimes() noexcept override
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            path1[ch].setAttack (detectorAttack());
            path2[ch].setAttack (detectorAttack());
            path1[ch].setRelease (detectorRelease());
            path2[ch].setRelease (row.slowReleaseScale * releaseMs);
        }
        updateSmoothing();
    }

    void clearCircuit() noexcept override
    {
        for (std::size_t ch = 0; ch < 2; ++ch)
        {
            path1[ch].reset();
            path2[ch].reset();
            peaks[ch].reset();
            cells[ch].reset();
        }
    }

    std::array<compressor::EnvelopeDetector, 2> path1, path2, peaks;
    compressor::GainComputer limiterCurve { -6.0 + compressor::kAmok.limiterOffset, compressor::kAmok.limiterRatio, 0.0 }; // hard knee
    std::array<compressor::GainCell, 2> cells { compressor::GainCell (compressor::kGainCells[1]),
                                                compressor::GainCell (compressor::kGainCells[1]) };
    bool limiter = true;
};

// "Maney": an optical cell with its own memory, program-dependent release, and a bend
// of the negative half-waves from the make-up stage.
class ManeyCompressorCircuit final : public CompressorCircuit
{
public:
    ManeyCompressorCircuit() noexcept : CompressorCircuit (compressor::maney)
    {
        setSeed (0, 0, 0.0);
        prepare (48000.0);
    }

    void setSeed (std::uint64_t seed, std::uint32_t salt, double tolerance) noexcept override
    {
        using namespace compressor;
        const std::uint64_t s = salt;
        for (std::size_t ch = 0; ch < 2; ++ch)
            cells[ch].setSeed (seed, s, ch, tolerance);
        saturationTrim = 1.0 + bipolarOf ((seed ^ s * kManey.trimMul) + kGolden) * kManey.trimSpread * tolerance;
        noiseSources[0].setStart (noiseState (seed ^ s * kManey.noiseMulL, kManey.noiseDefaultL));
        noiseSources[1].setStart (noiseState (seed ^ s * kManey.noiseMulR, kManey.noiseDefaultR));
    }

    double process (double& left, double& right) noexcept override { return run<true> (left, right); }
    double measure (double left, double right) noexcept override { return run<false> (left, right); }

private:
    template <bool WithAudio>
    double run (double& left, double& right) noexcept
    {
        const auto& c = compressor::kManey;
        std::array<double, 2> s;
        sidechain (left, right, s);

        auto target = [&] (double cell) { return gc.ofMagnitude (cell * c.levelScale); };
        if (linked)
        {
            const double lit = cells[0].process (c.inputScale * std::max (std::abs (s[0]), std::abs (s[1])));
            smoothLinked (releases[0].process (target (lit), releaseMs, fs));
        }
        else
        {
            const double litL = cells[0].process (std::abs (c.inputScale * s[0]));
            const double litR = cells[1].process (std::abs (c.inputScale * s[1]));
            smoothEach (releases[0].process (target (litL), releaseMs, fs),
                        releases[1].process (target (litR), releaseMs, fs));
        }

        if constexpr (WithAudio)
        {
            left = colour (left, reduction[0], 0);
            right = colour (right, reduction[1], 1);
        }
        return report();
    }

public:
    double getSaturationTrim() const noexcept { return saturationTrim; }
    const compressor::OpticalCell& opticalCell (int channel) const noexcept { return cells[channel != 0 ? 1 : 0]; }
    std::uint64_t noiseStart (int channel) const noexcept { return noiseSources[channel != 0 ? 1 : 0].startState(); }

private:
    static std::uint64_t noiseState (std::uint64_t e, std::uint64_t fallback) noexcept
    {
        return e != 0 ? dsp::splitMixFinalise (e + compressor::kGolden) : fallback;
    }

    double colour (double x, double red, int ch) noexcept
    {
        const auto& c = compressor::kManey;
        // |x| x - x^2 is zero for x >= 0: only the negative half-waves bend.
        const double amount = supplyFactor * saturationTrim * (std::min (c.saturationPerDb * red, c.saturationMax) * c.saturationSlope + c.saturationBase);
        x += (std::abs (x) * x - x * x) * amount;
        double y = x * compressor::dbToGain (-red);
        if (noise)
            y += noiseSources[static_cast<std::size_t> (ch)].next (c.pinkShare)
                 * (c.noiseRise * std::sqrt (std::min (2.0 * std::abs (y), 1.0)) + c.noiseLevel);
        return y;
    }

    void prepareCircuit() noexcept override
    {
        for (auto& cell : cells)
            cell.prepare (fs);
    }

    void applyTimes() noexcept override
    {
        for (auto& cell : cells)
        {
            cell.setAttack (detectorAttack());
            cell.setRelease (detectorRelease());
        }
        updateSmoothing();
    }

    void clearCircuit() noexcept override
    {
        for (auto& cell : cells)
            cell.reset();
        for (auto& r : releases)
            r.reset();
        for (auto& n : noiseSources)
            n.restart();
    }

    std::array<compressor::OpticalCell, 2> cells;
    std::array<compressor::ProgramRelease<compressor::ManeyReleaseCurve>, 2> releases;
    std::array<compressor::NoiseSource, 2> noiseSources;
    double saturationTrim = 1.0;
};

// One of each circuit, as every compressor stage keeps them: settings go to all four,
// only the selected one runs.
class CompressorCircuitSet
{
public:
    template <typename Fn>
    void forEach (Fn&& fn)
    {
        fn (static_cast<CompressorCircuit&> (sll));
        fn (static_cast<CompressorCircuit&> (nevy));
        fn (static_cast<CompressorCircuit&> (amok));
        fn (static_cast<CompressorCircuit&> (maney));
    }

    CompressorCircuit& get (int model) noexcept
    {
        switch (model)
        {
            case compressor::nevy:  return nevy;
            case compressor::amok:  return amok;
            case compressor::maney: return maney;
            default:                return sll;
        }
    }

    const CompressorCircuit& get (int model) const noexcept { return const_cast<CompressorCircuitSet&> (*this).get (model); }

    // The concrete classes are final, so these calls are direct.
    double process (int model, double& left, double& right) noexcept
    {
        switch (model)
        {
            case compressor::nevy:  return nevy.process (left, right);
            case compressor::amok:  return amok.process (left, right);
            case compressor::maney: return maney.process (left, right);
            default:                return sll.process (left, right);
        }
    }

    // The reduction alone (see CompressorCircuit::measure).
    double measure (int model, double left, double right) noexcept
    {
        switch (model)
        {
            case compressor::nevy:  return nevy.measure (left, right);
            case compressor::amok:  return amok.measure (left, right);
            case compressor::maney: return maney.measure (left, right);
            default:                return sll.measure (left, right);
        }
    }

    void prepare (double rate) noexcept { forEach ([rate] (CompressorCircuit& c) { c.prepare (rate); }); }
    void reset() noexcept { forEach ([] (CompressorCircuit& c) { c.reset(); }); }

    void setSeed (std::uint64_t seed, std::uint32_t salt, double tolerance) noexcept
    {
        forEach ([=] (CompressorCircuit& c) { c.setSeed (seed, salt, tolerance); });
    }

    void setThreshold (double db) noexcept { forEach ([db] (CompressorCircuit& c) { c.setThreshold (db); }); }
    void setRatio (double r) noexcept { forEach ([r] (CompressorCircuit& c) { c.setRatio (r); }); }
    void setAttack (double ms) noexcept { forEach ([ms] (CompressorCircuit& c) { c.setAttack (ms); }); }
    void setRelease (double ms) noexcept { forEach ([ms] (CompressorCircuit& c) { c.setRelease (ms); }); }
    void setSoft (bool on) noexcept { forEach ([on] (CompressorCircuit& c) { c.setSoft (on); }); }
    void setLinked (bool on) noexcept { forEach ([on] (CompressorCircuit& c) { c.setLinked (on); }); }
    void setNoise (bool on) noexcept { forEach ([on] (CompressorCircuit& c) { c.setNoise (on); }); }
    void setSidechainFrequency (double hz) noexcept { forEach ([hz] (CompressorCircuit& c) { c.setSidechainFrequency (hz); }); }
    void setLimiter (bool on) noexcept { amok.setLimiter (on); }

    SllCompressorCircuit sll;
    NevyCompressorCircuit nevy;
    AmokCompressorCircuit amok;
    ManeyCompressorCircuit maney;
};

} // namespace velmar
