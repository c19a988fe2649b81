// The input amplifier: "SLL" and "Nevy" on a discrete transistor stage, "Amok" on a
// triode, each with its coupling capacitors, a rail-sagging drive, the unit's slow drift
// and a small DC offset. The nonlinear core runs at twice the working rate through the
// stage's own resampler, so unlike the other stages this one processes whole blocks.
// Per sample it records the current it draws; the processor hands that to the supply.
//
// The resampler sits behind InputOversampling so the circuit maths builds without JUCE;
// the JUCE bank lives in InputCircuitStage.cpp.
#pragma once

#include "circuits/DeviceModels.h"
#include "circuits/PowerSupply.h"
#include "circuits/ThermalDrift.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/VectorMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

namespace velmar
{

// Four stereo resamplers, 2x / 4x / 8x / 16x (exponents 1..4). Called a few times per
// block, never per sample.
class InputOversampling
{
public:
    struct Block
    {
        double* left = nullptr;
        double* right = nullptr;
    };

    virtual ~InputOversampling() = default;

    // Creates all four for blocks of up to maxBlock samples, ready and reset. Allocates.
    virtual void build (int maxBlock) = 0;
    virtual bool isBuilt() const noexcept = 0;
    virtual void reset (int exponent) noexcept = 0;
    // In samples of the outer rate; may be fractional.
    virtual double latency (int exponent) const noexcept = 0;
    // Returns n * 2^exponent samples per channel, owned by the resampler.
    virtual Block up (const double* left, const double* right, int n, int exponent) noexcept = 0;
    // Brings the block returned by the last up() back down into left / right (n samples).
    virtual void down (double* left, double* right, int n, int exponent) noexcept = 0;
};

// The JUCE bank: juce::dsp::Oversampling<double>, half-band FIR equiripple, maximum
// quality, integer latency, run on ring buffers that give its output bit for bit (checked
// against JUCE when built; JUCE's own resampler otherwise). Defined in InputCircuitStage.cpp.
std::unique_ptr<InputOversampling> makeJuceInputOversampling();

namespace inputcircuit
{
    enum Circuit { kSll = 0, kNevy = 1, kAmok = 2 };
    enum Family { kTransistor = 0, kTriode = 1 };

    struct CircuitRow
    {
        const char* name;
        int family;
        double couplingHz; // coupling capacitor corner
        double leak;       // share of the low end that gets past it
        double offset;     // DC at the output
    };

    constexpr std::array<CircuitRow, 3> kCircuits { {
        { "SLL", kTransistor, 0.3, 0.002, 2e-6 },
        { "Nevy", kTransistor, 7.2, 0.05, 200e-6 },
        { "Amok", kTriode, 3.4, 0.008, 800e-6 },
    } };

    struct FamilyRow
    {
        double lowPassHz;   // one-pole after the devices, at the inner rate
        double inputTrim;   // into the device
        double outputTrim;  // after the low-pass
        double idleLoad;    // quiescent current
        double driftDepth;  // gain wobble
    };

    constexpr std::array<FamilyRow, 2> kFamilies { {
        { 40000.0, 0.7079457843841379, 1.4125375446227544, 0.02, 0.005 }, // -3 dB / +3 dB
        { 50000.0, 0.5623413251903491, 1.7782794100389228, 0.04, 0.006 }, // -5 dB / +5 dB
    } };

    struct Constants
    {
        double driveRatePerSecond;             // 30 ms drive smoothing
        double heldMeanRatePerSecond;          // 37 ms held-mean smoothing
        double slowRateA, slowRateB;           // 0.5 s and 5 s low-end followers
        double slowShareA, slowShareB;
        double bassShelfHz, bassShelfGain;     // Nevy: +0.4 dB below about 200 Hz
        double gateThreshold, gateAttackSeconds, gateReleaseRate, gatePeakDecayRate;
        double gateFloor;                      // Amok gate: gain with no input present
        double offsetRampSeconds;
        double sagDriveDepth, sagKneeDepth;
        double biasShiftPerHeat, triodeHeatPerHeat;
        double transistorGain, transistorDriveShare, transistorDriveMin;
        double sllKneeDepth, sllKneeSlope;
        double nevyAsymmetry;
        double triodeGain;
        double wobbleHeatShare, wobbleColdShare, wobbleWarmShare, offsetWobble;
        double loadPerSignal;
        double railCGain;                      // Amok on rail C: -0.1 dB
        std::uint64_t variationSalt;
    };

    constexpr Constants kC {
        33.333333333333336, 27.027027027027028,
        2.0, 0.2,
        0.6, 0.4,
        200.0, 0.0471285480508996,
        1e-4, 0.0018, 5.0, 4.0,
        0.3,
        0.005,
        0.1, 0.05,
        -0.008, -0.01,
        0.956, 0.5, 0.4,
        0.03, 50.0,
        0.008,
        11.4,
        0.5, 0.7, 0.3, 0.1,
        0.03,
        0.9885530946569389,
        54046,
    };

    constexpr int kMinExponent = 1, kMaxExponent = 4;
    constexpr int kDefaultMaxBlock = 4096;
    constexpr double kDefaultRate = 48000.0;
    // A resampler's "integer" latency can come back a hair above the integer.
    constexpr double kLatencyTolerance = 1e-6;

    // Steps reaching the end of a ramp of `seconds` in one sample when it is that short.
    inline double rampStep (double seconds, double rate) noexcept
    {
        const double length = seconds * rate;
        return length > 1.0 ? 1.0 / length : 1.0;
    }
} // namespace inputcircuit

class InputCircuitStage
{
public:
    // With the JUCE resampler bank (InputCircuitStage.cpp).
    InputCircuitStage();

    // With any resampler bank; the tests use a plain one.
    explicit InputCircuitStage (std::unique_ptr<InputOversampling> bank)
        : oversampling (std::move (bank))
    {
        transistorL.setType (0);
        transistorR.setType (0);
        triodeL.setType (0);
        triodeR.setType (0);
        prepare (inputcircuit::kDefaultRate, inputcircuit::kDefaultMaxBlock);
    }

    InputCircuitStage (const InputCircuitStage&) = delete;
    InputCircuitStage& operator= (const InputCircuitStage&) = delete;

    void setPowerSupply (PowerSupply* ps) noexcept { supply = ps; }
    void setThermalDrift (ThermalDrift* d) noexcept { drift = d; }

    // The working rate and the largest block (the processor passes 16 x its host block).
    // Resamplers and buffers are rebuilt only when the block size changes.
    void prepare (double rate, int newMaxBlock)
    {
        fs = dsp::clampRate (rate);
        newMaxBlock = std::max (newMaxBlock, 1);
        if (! oversampling->isBuilt() || newMaxBlock != maxBlock)
        {
            maxBlock = newMaxBlock;
            oversampling->build (maxBlock);
        }
        const auto size = static_cast<std::size_t> (maxBlock);
        for (auto* v : { &workL, &workR, &floatL, &floatR, &loads, &signedLoads })
            v->resize (size);
        loadsValid = 0;

        prepareDevices();

        const auto& c = inputcircuit::kC;
        driveCoeff = 1.0 - std::exp (-c.driveRatePerSecond / fs);
        crossfade.prepare (fs);
        gateAttackStep = inputcircuit::rampStep (c.gateAttackSeconds, fs);
        gateRelease = std::exp (-c.gateReleaseRate / fs);
        gatePeakDecay = std::exp (-c.gatePeakDecayRate / fs);
        offsetRampStep = inputcircuit::rampStep (c.offsetRampSeconds, fs);
        applyCircuit (circuit);

        prepared = true;
        if (! primed)
        {
            reset();
            primed = true;
        }
    }

    void reset() noexcept
    {
        transistorL.reset();
        transistorR.reset();
        triodeL.reset();
        triodeR.reset();
        driveSmoothed = driveTarget;
        crossfade.snap (enabled);
        chanL = chanR = {};
        lpTransistorL.reset();
        lpTransistorR.reset();
        lpTriodeL.reset();
        lpTriodeR.reset();
        heldMeanL = heldMeanR = 0.0;
        gateEnvL = gateEnvR = gateGain = 0.0;
        offsetRamp = 0.0;
        for (int e = inputcircuit::kMinExponent; e <= inputcircuit::kMaxExponent; ++e)
            oversampling->reset (e);
    }

    // "input-circuit-selector": 0 SLL, 1 Nevy, 2 Amok. Moving between the transistor and
    // the triode circuits dips the processed path first; SLL <-> Nevy is immediate.
    void setCircuit (int index) noexcept
    {
        const int c = std::clamp (index, 0, static_cast<int> (inputcircuit::kCircuits.size()) - 1);
        if (circuitApplied && c == circuit)
            return;
        circuitApplied = true;
        applyCircuit (c);
    }

    // "input-truerail": 0 A, 1 B, 2 C.
    void setRailVariant (int variant) noexcept
    {
        railVariant = std::clamp (variant, 0, 2);
        updateRailGain();
    }

    void setEnabled (bool on) noexcept { enabled = on; }

    void setDrivePercent (double pct) noexcept
    {
        drivePercent = std::clamp (pct, 0.0, 200.0);
        driveTarget = drivePercent / 100.0;
    }

    // Component spread of all four devices; left and right get the same draws.
    void setVariation (std::uint64_t seed, double tolerance) noexcept
    {
        variationSeed = seed;
        variationTolerance = tolerance;
        variationSet = true;
        applyVariation();
    }

    // "output-noise-enabled", one flag per device family. The circuit has no noise source
    // of its own; a change of the active family's flag dips the processed path like
    // every other stage's noise switch.
    void setNoise (bool on) noexcept
    {
        const bool activeChanged = noiseOn[static_cast<std::size_t> (family)] != on;
        noiseOn.fill (on);
        if (activeChanged)
            crossfade.startHold();
    }

    // 1..4 (2x..16x); the processor always selects 1.
    void setInternalOversampling (int exponent) noexcept
    {
        osIndex = std::clamp (exponent, inputcircuit::kMinExponent, inputcircuit::kMaxExponent);
        prepareDevices();
        oversampling->reset (osIndex);
    }

    // In place, float or double; one channel (or a null second pointer) is processed as
    // identical left and right and only the left result is written.
    template <typename Sample>
    void process (Sample* const* channels, int numChannels, int numSamples) noexcept
    {
        static_assert (std::is_same_v<Sample, float> || std::is_same_v<Sample, double>);
        if (numSamples <= 0 || numChannels <= 0 || channels == nullptr || channels[0] == nullptr)
            return;
        Sample* left = channels[0];
        Sample* right = numChannels > 1 ? channels[1] : nullptr;

        for (int pos = 0; pos < numSamples; pos += maxBlock)
        {
            const int n = std::min (maxBlock, numSamples - pos);
            if constexpr (std::is_same_v<Sample, double>)
            {
                processChunk (left + pos, right != nullptr ? right + pos : nullptr, n, pos);
            }
            else
            {
                for (int i = 0; i < n; ++i)
                    floatL[static_cast<std::size_t> (i)] = static_cast<double> (left[pos + i]);
                if (right != nullptr)
                    for (int i = 0; i < n; ++i)
                        floatR[static_cast<std::size_t> (i)] = static_cast<double> (right[pos + i]);

                processChunk (floatL.data(), right != nullptr ? floatR.data() : nullptr, n, pos);

                for (int i = 0; i < n; ++i)
                    left[pos + i] = static_cast<Sample> (floatL[static_cast<std::size_t> (i)]);
                if (right != nullptr)
                    for (int i = 0; i < n; ++i)
                        right[pos + i] = static_cast<Sample> (floatR[static_cast<std::size_t> (i)]);
            }
        }
    }

    // Supply current of each sample of the last call (of its last maxBlock samples when
    // it was longer); loadCount() entries are valid.
    const double* loadOut() const noexcept { return loads.data(); }
    const double* signedLoadOut() const noexcept { return signedLoads.data(); }
    int loadCount() const noexcept { return loadsValid; }

    // Whole samples of the working rate the processed path lags; 0 while switched off.
    int getLatencySamples() const noexcept
    {
        if (! prepared || ! enabled)
            return 0;
        const double l = oversampling->latency (osIndex);
        return l > 0.0 ? static_cast<int> (std::ceil (l - inputcircuit::kLatencyTolerance)) : 0;
    }

    int getCircuit() const noexcept { return circuit; }
    int getFamily() const noexcept { return family; }
    int getRailVariant() const noexcept { return railVariant; }
    double getRailGain() const noexcept { return railGain; }
    bool isEnabled() const noexcept { return enabled; }
    bool isPrepared() const noexcept { return prepared; }
    bool isNoiseOn (int deviceFamily) const noexcept { return noiseOn[deviceFamily == 0 ? 0u : 1u]; }
    int getInternalOversampling() const noexcept { return osIndex; }
    int getMaxBlock() const noexcept { return maxBlock; }
    double getSampleRate() const noexcept { return fs; }
    double getInnerSampleRate() const noexcept { return fs * static_cast<double> (1 << osIndex); }
    double getMix() const noexcept { return crossfade.value(); }
    int getHoldRemaining() const noexcept { return crossfade.holdRemaining(); }
    double getDriveSmoothed() const noexcept { return driveSmoothed; }
    double getHeldMean (int channel) const noexcept { return channel == 0 ? heldMeanL : heldMeanR; }
    double getGateGain() const noexcept { return gateGain; }
    const TransistorStage& getTransistor (int channel) const noexcept { return channel == 0 ? transistorL : transistorR; }
    const TriodeStage& getTriode (int channel) const noexcept { return channel == 0 ? triodeL : triodeR; }

private:
    struct Coupling
    {
        double hpOut = 0.0, hpPrevIn = 0.0, lfSlowA = 0.0, lfSlowB = 0.0, shelfLP = 0.0;
    };

    struct BlockDrift
    {
        double a0L = 0.0, a0R = 0.0, slopeL = 0.0, slopeR = 0.0, perSample = 0.0, scale = 0.0;
    };

    void prepareDevices() noexcept
    {
        const double inner = getInnerSampleRate();
        transistorL.prepare (inner);
        transistorR.prepare (inner);
        triodeL.prepare (inner, 1);
        triodeR.prepare (inner, 1);
        lpTransistorL.k = lpTransistorR.k = dsp::onePoleFromFrequency (inputcircuit::kFamilies[0].lowPassHz, inner);
        lpTriodeL.k = lpTriodeR.k = dsp::onePoleFromFrequency (inputcircuit::kFamilies[1].lowPassHz, inner);
    }

    void applyCircuit (int c) noexcept
    {
        const auto& row = inputcircuit::kCircuits[static_cast<std::size_t> (c)];
        circuit = c;
        const int newFamily = row.family;
        if (newFamily == inputcircuit::kTriode)
        {
            triodeL.setType (0);
            triodeR.setType (0);
        }
        else
        {
            transistorL.setType (0);
            transistorR.setType (0);
        }
        if (variationSet)
            applyVariation();
        if (newFamily != family)
            crossfade.startHold();
        family = newFamily;

        const auto& k = inputcircuit::kC;
        couplingPole = std::exp (-dsp::kTwoPi * row.couplingHz / fs);
        leak = row.leak;
        slowCoeffA = 1.0 - std::exp (-k.slowRateA / fs);
        slowCoeffB = 1.0 - std::exp (-k.slowRateB / fs);
        bassShelfCoeff = dsp::onePoleFromFrequency (k.bassShelfHz, fs);
        updateRailGain();
    }

    void applyVariation() noexcept
    {
        const auto salt = inputcircuit::kC.variationSalt;
        transistorL.setVariation (variationSeed, salt, 0, variationTolerance);
        transistorR.setVariation (variationSeed, salt, 0, variationTolerance);
        triodeL.setVariation (variationSeed, salt, 0, variationTolerance);
        triodeR.setVariation (variationSeed, salt, 0, variationTolerance);
    }

    void updateRailGain() noexcept
    {
        railGain = (circuit == inputcircuit::kAmok && railVariant == 2) ? inputcircuit::kC.railCGain : 1.0;
    }

    void advanceDrive() noexcept { driveSmoothed += (driveTarget - driveSmoothed) * driveCoeff; }

    // One block of at most maxBlock samples; right == nullptr means mono. `offset` is the
    // chunk's position inside the caller's block, so the drift runs on across chunks.
    void processChunk (double* left, double* right, int n, int offset) noexcept
    {
        const double* dryRight = right != nullptr ? right : left;
        bool silent = true;
        for (int i = 0; i < n && silent; ++i)
            silent = left[i] == 0.0 && dryRight[i] == 0.0;

        double* wL = workL.data();
        double* wR = workR.data();

        if (silent)
        {
            // Nothing to amplify: the coupling capacitors see what was last there.
            for (int i = 0; i < n; ++i)
            {
                advanceDrive();
                wL[i] = heldMeanL;
                wR[i] = heldMeanR;
            }
        }
        else
        {
            std::copy (left, left + n, wL);
            std::copy (dryRight, dryRight + n, wR);
            runCore (n);
            double sumL = 0.0, sumR = 0.0;
            for (int i = 0; i < n; ++i)
            {
                sumL += wL[i];
                sumR += wR[i];
            }
            const double k = 1.0 - std::exp (-inputcircuit::kC.heldMeanRatePerSecond * n / fs);
            heldMeanL += (sumL / n - heldMeanL) * k;
            heldMeanR += (sumR / n - heldMeanR) * k;
        }

        switch (circuit)
        {
            case inputcircuit::kNevy: finish<inputcircuit::kNevy> (left, right, n, offset, silent); break;
            case inputcircuit::kAmok: finish<inputcircuit::kAmok> (left, right, n, offset, silent); break;
            default:                  finish<inputcircuit::kSll> (left, right, n, offset, silent); break;
        }
    }

    // Upsample workL / workR, run the devices, downsample back into them.
    void runCore (int n) noexcept
    {
        const auto& c = inputcircuit::kC;
        double sagDrive = 1.0, sagKnee = 1.0;
        if (supply != nullptr && supply->vPosNominal > 0.0)
        {
            sagDrive = supply->sagFactor (c.sagDriveDepth);
            sagKnee = supply->sagFactor (c.sagKneeDepth);
        }
        if (drift != nullptr)
        {
            const double h = drift->warm() * drift->heat();
            transistorL.setBiasShift (c.biasShiftPerHeat * h);
            transistorR.setBiasShift (c.biasShiftPerHeat * h);
            triodeL.setHeat (1.0 + c.triodeHeatPerHeat * h);
            triodeR.setHeat (1.0 + c.triodeHeatPerHeat * h);
        }

        const auto up = oversampling->up (workL.data(), workR.data(), n, osIndex);
        if (up.left == nullptr || up.right == nullptr)
        {
            // No resampler: the block passes unamplified rather than not at all.
            for (int i = 0; i < n; ++i)
                advanceDrive();
            return;
        }

        const int m = 1 << osIndex;
        switch (circuit)
        {
            case inputcircuit::kNevy: runTransistors<inputcircuit::kNevy> (up, n, m, sagDrive, sagKnee); break;
            case inputcircuit::kAmok: runTriodes (up, n, m, sagDrive); break;
            default:                  runTransistors<inputcircuit::kSll> (up, n, m, sagDrive, sagKnee); break;
        }

        oversampling->down (workL.data(), workR.data(), n, osIndex);
    }

    template <int Circuit>
    void runTransistors (InputOversampling::Block up, int n, int m, double sagDrive, double sagKnee) noexcept
    {
        const auto& c = inputcircuit::kC;
        const auto& fam = inputcircuit::kFamilies[inputcircuit::kTransistor];
        const int total = n * m;

        // The drive moves once per outer sample; turn every sub-sample into its base drive.
        for (int i = 0; i < n; ++i)
        {
            advanceDrive();
            const double w = std::clamp (driveSmoothed * c.transistorDriveShare, c.transistorDriveMin, 1.0);
            transistorL.setDrive (driveSmoothed * w * sagDrive);
            transistorR.setDrive (driveSmoothed * w * sagDrive);
            for (int j = i * m, end = j + m; j < end; ++j)
            {
                up.left[j] = transistorL.baseDrive (up.left[j] * fam.inputTrim);
                up.right[j] = transistorR.baseDrive (up.right[j] * fam.inputTrim);
            }
        }

        // The Newton solves are independent of each other, so they run sixteen sub-samples
        // at a time; only the DC blockers, the low-passes and the knee carry state.
        solveSwings (transistorL, up.left, total);
        solveSwings (transistorR, up.right, total);

        auto one = [&] (TransistorStage& device, dsp::OnePole& lp, double swing) noexcept
        {
            double g = device.dcBlock (swing) * c.transistorGain;
            if constexpr (Circuit == inputcircuit::kSll)
                g *= 1.0 - c.sllKneeDepth * std::exp (-c.sllKneeSlope * std::abs (g) / sagKnee);
            double y = lp.process (g) * fam.outputTrim;
            if constexpr (Circuit == inputcircuit::kNevy)
                y *= 1.0 + c.nevyAsymmetry * y;
            return y;
        };

        for (int j = 0; j < total; ++j)
        {
            up.left[j] = one (transistorL, lpTransistorL, up.left[j]);
            up.right[j] = one (transistorR, lpTransistorR, up.right[j]);
        }
    }

    template <typename Device>
    static void solveSwings (Device& device, double* samples, int count) noexcept
    {
        int j = 0;
        for (; j + 15 < count; j += 16)
            device.swingAt (dsp::Double16::load (samples + j)).store (samples + j);
        for (; j + 7 < count; j += 8)
            device.swingAt (dsp::Double8::load (samples + j)).store (samples + j);
        for (; j + 1 < count; j += 2)
            device.swingAt (dsp::Double2::load (samples + j)).store (samples + j);
        for (; j < count; ++j)
            samples[j] = device.swingAt (samples[j]);
    }

    void runTriodes (InputOversampling::Block up, int n, int m, double sagDrive) noexcept
    {
        const auto& c = inputcircuit::kC;
        const auto& fam = inputcircuit::kFamilies[inputcircuit::kTriode];
        const double gain = c.triodeGain * railGain;
        const int total = n * m;

        // The grid charge runs sample by sample; the plate current does not depend on it
        // beyond the grid voltage, so the plate law runs over the block afterwards.
        for (int i = 0; i < n; ++i)
        {
            advanceDrive();
            triodeL.setDrive (driveSmoothed * sagDrive);
            triodeR.setDrive (driveSmoothed * sagDrive);
            for (int j = i * m, end = j + m; j < end; ++j)
            {
                up.left[j] = triodeL.gridVoltage (up.left[j] * fam.inputTrim);
                up.right[j] = triodeR.gridVoltage (up.right[j] * fam.inputTrim);
            }
        }
        solveSwings (triodeL, up.left, total);
        solveSwings (triodeR, up.right, total);
        for (int j = 0; j < total; ++j)
        {
            up.left[j] = triodeL.dcBlock (up.left[j]);
            up.right[j] = triodeR.dcBlock (up.right[j]);
        }
        saturateAll (up.left, total);
        saturateAll (up.right, total);

        // The output stage folds the plate swing back through a second, inverting tanh
        // (over the block, then the low-passes run sample by sample).
        outputTanh (up.left, total, gain);
        outputTanh (up.right, total, gain);
        for (int j = 0; j < total; ++j)
        {
            up.left[j] = lpTriodeL.process (-2.0 * up.left[j]) * fam.outputTrim;
            up.right[j] = lpTriodeR.process (-2.0 * up.right[j]) * fam.outputTrim;
        }
    }

    // tanh(0.5 f) of f = plate * gain, +-1 beyond |0.5 f| > 18.
    static void outputTanh (double* samples, int count, double gain) noexcept
    {
        int j = 0;
        for (; j + 7 < count; j += 8)
        {
            const auto f = dsp::Double8::load (samples + j) * dsp::Double8 (gain);
            dsp::vmath::limitedTanh (dsp::Double8 (0.5) * f).store (samples + j);
        }
        for (; j + 1 < count; j += 2)
        {
            const auto f = dsp::Double2::load (samples + j) * dsp::Double2 (gain);
            dsp::vmath::limitedTanh (dsp::Double2 (0.5) * f).store (samples + j);
        }
        for (; j < count; ++j)
            samples[j] = dsp::limitedTanh (0.5 * (samples[j] * gain));
    }

    static void saturateAll (double* samples, int count) noexcept
    {
        int j = 0;
        for (; j + 7 < count; j += 8)
            TriodeStage::saturate (dsp::Double8::load (samples + j)).store (samples + j);
        for (; j + 1 < count; j += 2)
            TriodeStage::saturate (dsp::Double2::load (samples + j)).store (samples + j);
        for (; j < count; ++j)
            samples[j] = TriodeStage::saturate (samples[j]);
    }

    BlockDrift blockDrift (int n, int offset) const noexcept
    {
        BlockDrift d;
        if (drift == nullptr)
            return d;
        const auto& c = inputcircuit::kC;
        d.a0L = drift->wobbleAhead (0, offset);
        d.a0R = drift->wobbleAhead (1, offset);
        d.slopeL = drift->wobbleAhead (0, offset + n) - d.a0L;
        d.slopeR = drift->wobbleAhead (1, offset + n) - d.a0R;
        d.perSample = n > 1 ? 1.0 / (n - 1) : 0.0;
        d.scale = (1.0 + c.wobbleHeatShare * drift->heat()) * (c.wobbleColdShare + c.wobbleWarmShare * drift->warm())
                  * inputcircuit::kFamilies[static_cast<std::size_t> (family)].driftDepth;
        return d;
    }

    // Coupling, circuit colour, gate, drift, offset, crossfade and current, per sample.
    template <int Circuit>
    void finish (double* left, double* right, int n, int offset, bool silent) noexcept
    {
        const auto& c = inputcircuit::kC;
        const auto& fam = inputcircuit::kFamilies[static_cast<std::size_t> (family)];
        const double dcOffset = inputcircuit::kCircuits[static_cast<std::size_t> (Circuit)].offset;
        const BlockDrift d = blockDrift (n, offset);
        const double* wL = workL.data();
        const double* wR = workR.data();

        auto couple = [&] (Coupling& s, double wet) noexcept
        {
            const double hp = (wet + s.hpOut - s.hpPrevIn) * couplingPole;
            s.hpPrevIn = wet;
            s.hpOut = hp;
            const double lf = wet - hp;
            s.lfSlowA += (lf - s.lfSlowA) * slowCoeffA;
            s.lfSlowB += (lf - s.lfSlowB) * slowCoeffB;
            double u = hp + leak * (c.slowShareA * s.lfSlowA + c.slowShareB * s.lfSlowB);
            if constexpr (Circuit == inputcircuit::kNevy)
            {
                s.shelfLP += (u - s.shelfLP) * bassShelfCoeff;
                u += c.bassShelfGain * s.shelfLP;
            }
            return u;
        };

        for (int i = 0; i < n; ++i)
        {
            const double dryL = left[i];
            const double dryR = right != nullptr ? right[i] : dryL;
            double uL = couple (chanL, wL[i]);
            double uR = couple (chanR, wR[i]);

            if constexpr (Circuit == inputcircuit::kAmok)
            {
                // The triode stage mutes to 30 % while no input is present.
                gateEnvL = std::max (std::abs (dryL), gatePeakDecay * gateEnvL);
                gateEnvR = std::max (std::abs (dryR), gatePeakDecay * gateEnvR);
                if (gateEnvL > c.gateThreshold || gateEnvR > c.gateThreshold)
                    gateGain = std::min (gateGain + gateAttackStep, 1.0);
                else
                    gateGain *= gateRelease;
                const double g = (1.0 - c.gateFloor) * gateGain + c.gateFloor;
                uL *= g;
                uR *= g;
            }

            double aL = 0.0, aR = 0.0;
            if (drift != nullptr)
            {
                aL = d.a0L + i * d.perSample * d.slopeL;
                aR = d.a0R + i * d.perSample * d.slopeR;
                uL *= 1.0 + aL * d.scale;
                uR *= 1.0 + aR * d.scale;
            }

            // After a reset the offset settles in over 5 ms rather than stepping.
            const double r = silent ? std::min (offsetRamp + offsetRampStep, 1.0) : 1.0;
            offsetRamp = r;

            const double m = crossfade.advance (enabled);
            left[i] = dryL * (1.0 - m) + (uL + (1.0 + c.offsetWobble * aL) * dcOffset * r) * m;
            if (right != nullptr)
                right[i] = dryR * (1.0 - m) + (uR + (1.0 + c.offsetWobble * aR) * dcOffset * r) * m;

            if (m > 0.0)
            {
                loads[static_cast<std::size_t> (i)] = ((std::abs (dryL) + std::abs (dryR)) * driveSmoothed * c.loadPerSignal + fam.idleLoad) * m;
                signedLoads[static_cast<std::size_t> (i)] = (dryL + dryR) * c.loadPerSignal * m * driveSmoothed;
            }
            else
            {
                loads[static_cast<std::size_t> (i)] = 0.0;
                signedLoads[static_cast<std::size_t> (i)] = 0.0;
            }
        }
        loadsValid = n;
    }

    std::unique_ptr<InputOversampling> oversampling;
    PowerSupply* supply = nullptr;
    ThermalDrift* drift = nullptr;

    double fs = inputcircuit::kDefaultRate;
    int maxBlock = 0;
    int osIndex = 1;
    bool prepared = false, primed = false;

    int circuit = inputcircuit::kSll;
    bool circuitApplied = false;
    int family = inputcircuit::kTransistor;
    int railVariant = 0;
    double railGain = 1.0;
    bool enabled = true;
    std::array<bool, 2> noiseOn { { true, true } };

    TransistorStage transistorL, transistorR;
    TriodeStage triodeL, triodeR;
    dsp::OnePole lpTransistorL, lpTransistorR, lpTriodeL, lpTriodeR;

    double drivePercent = 100.0, driveTarget = 1.0, driveSmoothed = 1.0, driveCoeff = 0.0;
    std::uint64_t variationSeed = 0;
    double variationTolerance = 1.0;
    bool variationSet = false;

    dsp::BypassCrossfade crossfade;

    double couplingPole = 0.0, leak = 0.0, slowCoeffA = 0.0, slowCoeffB = 0.0;
    double bassShelfCoeff = 0.0;
    Coupling chanL, chanR;

    double heldMeanL = 0.0, heldMeanR = 0.0;
    double gateEnvL = 0.0, gateEnvR = 0.0, gateGain = 0.0;
    double gateAttackStep = 1.0, gateRelease = 0.0, gatePeakDecay = 0.0;
    double offsetRamp = 0.0, offsetRampStep = 1.0;

    std::vector<double> workL, workR, floatL, floatR, loads, signedLoads;
    int loadsValid = 0;
};

} // namespace velmar
