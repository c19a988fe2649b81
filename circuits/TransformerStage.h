// An audio transformer: two cores (left, right) with the unit's spread, a drive that
// pushes the core toward saturation, a load that follows the supply rails, the circuit's
// and the termination's effect on the winding's resonance and roll-off, and a 20 ms
// crossfade that also dips the processed path around model and termination changes.
// The processor owns two: the input transformer (position 0) and the output one (1).
#pragma once

#include "circuits/dsp/StageBlock.h"
#include "circuits/PowerSupply.h"
#include "circuits/TransformerCore.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/Double2.h"
#include "circuits/dsp/OnePole.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace velmar
{

namespace transformerstage
{
    struct CircuitScale
    {
        double peak, high; // resonance gain scale and high-corner scale
    };

    // Indexed like "input-circuit-selector": SLL, Nevy, Amok; other values leave the winding as is.
    constexpr std::array<CircuitScale, 4> kCircuitScales { { { 0.8, 0.46 }, { 0.92, 0.5 }, { 1.0, 0.4 }, { 1.0, 1.0 } } };

    // Indexed like "output-termination": 600 ohm, 150 ohm, open. A heavier load damps less.
    constexpr std::array<double, 3> kTerminationFactors { 1.0, 1.4, 0.6 };

    struct Constants
    {
        std::uint64_t inputSalt, outputSalt;
        double driveScaleInput, driveScaleOutput; // drive into the curve per position
        double driveMax, driveCurve;              // x + driveCurve (x - 1)^2 above 1, at most driveMax
        double driveSmoothRad;                    // rad/s, 30 ms
        double railMin, railMax, loadPerRail;     // supply ratio window and its effect on the load
        double loadPerSignal, loadIdle, signedLoadPerSignal;
    };

    constexpr Constants kC { 29009, 39770, 1.14, 0.88, 4.0, 1.5, 33.333333333333336, 0.9, 1.05, 12.0, 0.02, 0.01, 0.02 };

    inline const CircuitScale& circuitScale (int circuit) noexcept
    {
        return kCircuitScales[static_cast<std::size_t> (circuit >= 0 && circuit < 3 ? circuit : 3)];
    }
} // namespace transformerstage

class TransformerStage
{
public:
    TransformerStage() noexcept
    {
        coreL.loadModel (model);
        coreR.loadModel (model);
        setPosition (0);
        prepare (48000.0, 4);
    }

    void setPowerSupply (PowerSupply* ps) noexcept { supply = ps; }

    // The input transformer's current is summed by the processor with the input circuit's,
    // so it is stored for the processor to read instead of being sent.
    void setDeferLoad (bool shouldDefer) noexcept { deferLoad = shouldDefer; }

    // 0 = input transformer, 1 = output transformer. Call before prepare.
    void setPosition (int newPosition) noexcept
    {
        settleCores();
        position = std::clamp (newPosition, 0, 1);
        coreL.setOutputMode (position == 1);
        coreR.setOutputMode (position == 1);
        if (seeded)
            applyVariation();
    }

    void prepare (double rate, int newSubSteps) noexcept
    {
        settleCores();
        sampleRate = dsp::clampRate (rate);
        subSteps = std::max (newSubSteps, 1);
        coreL.prepare (sampleRate, subSteps);
        coreR.prepare (sampleRate, subSteps);
        driveCoeff = 1.0 - std::exp (-transformerstage::kC.driveSmoothRad / sampleRate);
        crossfade.prepare (sampleRate);
        applyCircuitScaling();

        if (! prepared)
        {
            prepared = true;
            coreL.reset();
            coreR.reset();
            driveSmoothed = driveTarget;
            crossfade.snap (enabled);
        }
    }

    void reset() noexcept
    {
        settleCores();
        coreL.reset();
        coreR.reset();
        driveSmoothed = driveTarget;
        crossfade.snap (enabled);
        pendingLoadValue = pendingSignedLoadValue = 0.0;
    }

    // The unit's seed and tolerance; each core draws its own spread (salted by position).
    void setSeed (std::uint64_t newSeed, double newTolerance) noexcept
    {
        settleCores();
        seed = newSeed;
        tolerance = newTolerance;
        seeded = true;
        applyVariation();
    }

    // 0 "M1166", 1 "C9049", 2 "K1166", 3 "L1544".
    void setModel (int newModel) noexcept
    {
        settleCores();
        if (newModel == model)
            return;
        model = newModel;
        coreL.loadModel (model);
        coreR.loadModel (model);
        if (seeded)
            applyVariation();
        applyCircuitScaling();
        crossfade.startHold();
    }

    // Percent, 0..200; the pipeline passes it already scaled by the parallel mix.
    void setDrive (double percent) noexcept
    {
        drivePercent = std::clamp (percent, 0.0, 200.0);
        driveTarget = drivePercent / 100.0;
    }

    void setCircuit (int newCircuit) noexcept
    {
        settleCores();
        if (circuitSet && newCircuit == circuit)
            return;
        circuit = newCircuit;
        circuitSet = true;
        applyCircuitScaling();
    }

    void setEnabled (bool on) noexcept { enabled = on; }

    // 0 "600", 1 "150", 2 "OPEN"; only the output transformer is terminated.
    void setTermination (int newTermination) noexcept
    {
        settleCores();
        newTermination = std::clamp (newTermination, 0, 2);
        if (newTermination == termination)
            return;
        termination = newTermination;
        terminationFactor = transformerstage::kTerminationFactors[static_cast<std::size_t> (termination)];
        if (circuitSet)
        {
            crossfade.startHold();
            applyCircuitScaling();
        }
    }

    // Thermal factor for both cores (each clamps to 0.9..1.1).
    void setSaturationScale (double s) noexcept
    {
        coreL.setSaturationScale (s);
        coreR.setSaturationScale (s);
        lanes.saturationScale = dsp::Double2 (coreL.getSaturationScale(), coreR.getSaturationScale());
    }

    // Stray field from the input transformer, per channel, before every sample.
    void setExternalField (double left, double right) noexcept
    {
        coreL.setExternalField (left);
        coreR.setExternalField (right);
        lanes.externalField = dsp::Double2 (left, right);
    }

    void process (double& left, double& right) noexcept
    {
        const auto& c = transformerstage::kC;
        const double inL = left, inR = right;

        driveSmoothed += (driveTarget - driveSmoothed) * driveCoeff;
        const double x = std::clamp (driveSmoothed * (position == 0 ? c.driveScaleInput : c.driveScaleOutput), 0.0, c.driveMax);
        const double driveEff = x <= 1.0 ? x : std::min (x + c.driveCurve * (x - 1.0) * (x - 1.0), c.driveMax);
        if (! lanesLive)
        {
            lanes.load (coreL, coreR);
            lanesLive = true;
        }
        coreL.setDriveEff (driveEff);
        coreR.setDriveEff (driveEff);
        lanes.driveEff = dsp::Double2 (driveEff);

        // A sagging rail loads the winding harder.
        if (supply != nullptr && supply->vPosNominal > 0.0)
        {
            const double rL = std::clamp (supply->vPosL / supply->vPosNominal, c.railMin, c.railMax);
            const double rR = std::clamp (supply->vPosR / supply->vPosNominal, c.railMin, c.railMax);
            coreL.setLoadFactor (1.0 + (rL - 1.0) * c.loadPerRail);
            coreR.setLoadFactor (1.0 + (rR - 1.0) * c.loadPerRail);
            lanes.loadFactor = dsp::Double2 (coreL.getLoadFactor(), coreR.getLoadFactor());
        }

        const auto y = lanes.run (dsp::Double2 (inL, inR), coreL.getSubSteps(), coreL.getDt(), coreL.isOutputMode());
        const double yL = y.first(), yR = y.second();
        const double g = transformercore::modelRow (model).makeup;

        const double m = crossfade.advance (enabled);
        left = (1.0 - m) * inL + m * g * yL;
        right = (1.0 - m) * inR + m * g * yR;

        if (m > 0.0)
        {
            const double load = ((std::abs (inL) + std::abs (inR)) * driveSmoothed * c.loadPerSignal + c.loadIdle) * m;
            const double signedLoad = (inL + inR) * driveSmoothed * m * c.signedLoadPerSignal;
            if (deferLoad)
            {
                pendingLoadValue = load;
                pendingSignedLoadValue = signedLoad;
            }
            else if (supply != nullptr)
            {
                supply->addLoad (load, signedLoad);
            }
        }
        else
        {
            pendingLoadValue = pendingSignedLoadValue = 0.0;
        }
    }

    // One or two channels; a mono buffer feeds both sides and keeps the left result.
    template <typename Sample>
    void processBlock (Sample* const* channels, int numChannels, int numSamples) noexcept
    {
        dsp::processStageBlock (*this, channels, numChannels, numSamples);
    }

    // Read by the processor after every sample of the input transformer.
    double pendingLoad() const noexcept { return pendingLoadValue; }
    double pendingSignedLoad() const noexcept { return pendingSignedLoadValue; }
    double magnetisationLeft() const noexcept { return lanesLive ? lanes.M.first() : coreL.magnetisation(); }
    double magnetisationRight() const noexcept { return lanesLive ? lanes.M.second() : coreR.magnetisation(); }

    // A core, with its state up to date (the stage runs both cores side by side in its
    // own lanes and hands the state back here).
    TransformerCore& core (int channel) noexcept
    {
        settleCores();
        return channel == 0 ? coreL : coreR;
    }

    const TransformerCore& core (int channel) const noexcept
    {
        settleCores();
        return channel == 0 ? coreL : coreR;
    }

    int getPosition() const noexcept { return position; }
    int getModel() const noexcept { return model; }
    int getCircuit() const noexcept { return circuit; }
    bool isCircuitSet() const noexcept { return circuitSet; }
    int getTermination() const noexcept { return termination; }
    double getTerminationFactor() const noexcept { return terminationFactor; }
    double getDrivePercent() const noexcept { return drivePercent; }
    double getDriveSmoothed() const noexcept { return driveSmoothed; }
    bool isEnabled() const noexcept { return enabled; }
    bool isSeeded() const noexcept { return seeded; }
    bool isLoadDeferred() const noexcept { return deferLoad; }
    double getMix() const noexcept { return crossfade.value(); }
    int getMuteRemaining() const noexcept { return crossfade.holdRemaining(); }
    int getMuteLength() const noexcept { return crossfade.holdSamples(); }
    double getSampleRate() const noexcept { return sampleRate; }
    int getSubSteps() const noexcept { return subSteps; }
    std::uint64_t salt() const noexcept
    {
        return position == 1 ? transformerstage::kC.outputSalt : transformerstage::kC.inputSalt;
    }

private:
    void applyVariation() noexcept
    {
        coreL.applyVariation (seed, salt(), 0, tolerance);
        coreR.applyVariation (seed, salt(), 1, tolerance);
    }

    void applyCircuitScaling() noexcept
    {
        if (! circuitSet)
            return;
        const auto& s = transformerstage::circuitScale (circuit);
        for (auto* core : { &coreL, &coreR })
        {
            core->setPeakScale (s.peak * terminationFactor);
            core->setHighScale (s.high);
        }
    }

    PowerSupply* supply = nullptr;
    bool deferLoad = false;
    double pendingLoadValue = 0.0, pendingSignedLoadValue = 0.0;

    int position = 0;
    int model = 0;
    int circuit = 2;
    bool circuitSet = false;
    int termination = 0;
    double terminationFactor = 1.0;

    double sampleRate = 48000.0;
    int subSteps = 4;
    bool prepared = false;

    std::uint64_t seed = 0;
    double tolerance = 1.0;
    bool seeded = false;

    double drivePercent = 100.0, driveTarget = 1.0, driveSmoothed = 1.0, driveCoeff = 0.0;
    bool enabled = true;
    dsp::BypassCrossfade crossfade;

    // The cores run as the two lanes of `lanes`, which carry their state from sample to
    // sample while the stage processes; anything that reads or changes a core first gets
    // that state stored back (settleCores), and the next sample loads the lanes afresh.
    mutable TransformerCore coreL, coreR;
    mutable TransformerCore::PairLanes lanes;
    mutable bool lanesLive = false;

    void settleCores() const noexcept
    {
        if (! lanesLive)
            return;
        lanes.store (coreL, coreR);
        lanesLive = false;
    }
};

} // namespace velmar
