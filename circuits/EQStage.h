// The three-band equaliser. It owns one of each EQ circuit model and keeps all four tuned
// to the same (smoothed) settings, so a model change needs no coefficient settling; only
// the selected model runs audio. Around it: supply sag on the model's drive, an optional
// level match (autogain) and the on/off crossfade.
#pragma once

#include "circuits/PowerSupply.h"
#include "circuits/dsp/BypassCrossfade.h"
#include "circuits/dsp/OnePole.h"
#include "circuits/eqcore/EQTopologyBase.h"
#include "circuits/eqcore/ManeyEQ.h"
#include "circuits/eqcore/NevyEQ.h"
#include "circuits/eqcore/PulteyEQ.h"
#include "circuits/eqcore/SllamokEQ.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace velmar
{

namespace eqstage
{
    struct Constants
    {
        double hiFreqMin, hiFreqMax, hiFreqInit;
        double midFreqMin, midFreqMax, midFreqInit;
        double lowFreqMin, lowFreqMax, lowFreqInit;
        double gainLimit;
        double smoothTime;          // s, gains and frequencies
        double levelTime;           // s, autogain followers and gain
        double freqUpdateHz;        // retune the models once a smoothed frequency moved this far
        double gainUpdateDb;        // and re-gain them once a smoothed gain moved this far
        double coupling;            // share of the neighbouring bands leaking in (Pultey, Maney)
        double sagDepth;
        double agDeadLow, agDeadHigh; // level ratios left alone
        double agMin, agMax;          // +-2 dB
        double agFloor;               // followers below this are silence
        double loadPerDb, loadIdle;
    };

    constexpr Constants kC {
        6000.0, 18000.0, 12000.0,
        200.0, 12000.0, 4000.0,
        40.0, 400.0, 120.0,
        12.0,
        0.02,
        0.5,
        1.0,
        0.02,
        0.08,
        0.05,
        0.9661, 1.0351,
        0.7943, 1.2589,
        1e-7,
        0.004, 0.005,
    };

    // Model index: 0 Pultey, 1 Maney, 2 Nevy, 3 SllAmok.
    enum Model
    {
        pultey = 0,
        maney = 1,
        nevy = 2,
        sllamok = 3,
        numModels
    };
} // namespace eqstage

class EQStage
{
public:
    EQStage() noexcept { prepare (48000.0); }

    EQStage (const EQStage&) = delete;
    EQStage& operator= (const EQStage&) = delete;

    void setPowerSupply (PowerSupply* ps) noexcept { supply = ps; }

    void prepare (double rate) noexcept
    {
        fs = dsp::clampRate (rate);
        for (auto* t : topologies)
            t->prepare (fs);

        kSmooth = dsp::onePoleFromTime (eqstage::kC.smoothTime, fs);
        kLevel = dsp::onePoleFromTime (eqstage::kC.levelTime, fs);
        crossfade.prepare (fs);

        hiFreq = clampFreq (hiFreq, eqstage::kC.hiFreqMin, eqstage::kC.hiFreqMax, eqstage::kC.hiFreqInit);
        midFreq = clampFreq (midFreq, eqstage::kC.midFreqMin, eqstage::kC.midFreqMax, eqstage::kC.midFreqInit);
        lowFreq = clampFreq (lowFreq, eqstage::kC.lowFreqMin, eqstage::kC.lowFreqMax, eqstage::kC.lowFreqInit);
        hiGain = clampGain (hiGain, 0.0);
        midGain = clampGain (midGain, 0.0);
        lowGain = clampGain (lowGain, 0.0);

        for (auto* t : topologies)
            t->setSharp (sharp);

        reset();
    }

    void reset() noexcept
    {
        for (auto* t : topologies)
            t->reset();

        crossfade.snap (enabled);
        hiFreqSmoothed = hiFreqApplied = hiFreq;
        midFreqSmoothed = midFreqApplied = midFreq;
        lowFreqSmoothed = lowFreqApplied = lowFreq;
        hiGainSmoothed = hiGainApplied = hiGain;
        midGainSmoothed = midGainApplied = midGain;
        lowGainSmoothed = lowGainApplied = lowGain;
        inEnv = outEnv = 0.0;
        agGain = 1.0;

        // Straight from the targets: the band coupling only joins with the next gain movement.
        for (auto* t : topologies)
        {
            t->setHighGain (hiGain);
            t->setMidGain (midGain);
            t->setLowGain (lowGain);
            t->setHighFreq (hiFreq);
            t->setMidFreq (midFreq);
            t->setLowFreq (lowFreq);
        }
    }

    // 0 Pultey, 1 Maney, 2 Nevy, 3 SllAmok. A change dips the processed path.
    void setModel (int m) noexcept
    {
        const int clamped = std::clamp (m, 0, eqstage::numModels - 1);
        if (clamped == model)
            return;
        model = clamped;
        crossfade.startHold();
    }

    // Targets only; the smoothed values reach the models inside process().
    void setHiFreq (double hz) noexcept { hiFreq = clampFreq (hz, eqstage::kC.hiFreqMin, eqstage::kC.hiFreqMax, hiFreq); }
    void setMidFreq (double hz) noexcept { midFreq = clampFreq (hz, eqstage::kC.midFreqMin, eqstage::kC.midFreqMax, midFreq); }
    void setLowFreq (double hz) noexcept { lowFreq = clampFreq (hz, eqstage::kC.lowFreqMin, eqstage::kC.lowFreqMax, lowFreq); }
    void setHiGain (double db) noexcept { hiGain = clampGain (db, hiGain); }
    void setMidGain (double db) noexcept { midGain = clampGain (db, midGain); }
    void setLowGain (double db) noexcept { lowGain = clampGain (db, lowGain); }

    void setSharp (bool shouldBeSharp) noexcept
    {
        if (shouldBeSharp == sharp)
            return;
        sharp = shouldBeSharp;
        for (auto* t : topologies)
            t->setSharp (sharp);
        crossfade.startHold();
    }

    void setEnabled (bool shouldBeEnabled) noexcept { enabled = shouldBeEnabled; }
    void setAutogain (bool shouldMatch) noexcept { autogain = shouldMatch; }

    // "eq-precomp": only stored here; the pipeline reads it to place the stage, and on a
    // change it stores the new value and calls startHold() itself.
    void setPreCompressor (bool shouldRunBeforeCompressor) noexcept { preCompressor = shouldRunBeforeCompressor; }
    bool isPreCompressor() const noexcept { return preCompressor; }

    // Fades the processed path out for at least 3 ms and back in (20 ms ramps).
    void startHold() noexcept { crossfade.startHold(); }

    void process (double& left, double& right) noexcept
    {
        smoothAndApply();

        auto& selected = *topologies[static_cast<size_t> (model)];
        double sag = 1.0;
        if (supply != nullptr && supply->vPosNominal > 0.0)
            sag = supply->sagFactor (eqstage::kC.sagDepth);
        selected.setSag (sag);

        // The concrete members are called directly: no virtual dispatch per sample.
        double wetL = left, wetR = right;
        switch (model)
        {
            case eqstage::pultey: pulteyEQ.process (wetL, wetR); break;
            case eqstage::maney:  maneyEQ.process (wetL, wetR); break;
            case eqstage::nevy:   nevyEQ.process (wetL, wetR); break;
            default:              sllamokEQ.process (wetL, wetR); break;
        }

        double agTarget = 1.0;
        if (autogain)
        {
            inEnv += (std::max (std::abs (left), std::abs (right)) - inEnv) * kLevel;
            outEnv += (std::max (std::abs (wetL), std::abs (wetR)) - outEnv) * kLevel;
            if (inEnv > eqstage::kC.agFloor && outEnv > eqstage::kC.agFloor)
            {
                double r = inEnv / outEnv;
                if (r >= eqstage::kC.agDeadLow && r <= eqstage::kC.agDeadHigh)
                    r = 1.0;
                agTarget = std::clamp (r, eqstage::kC.agMin, eqstage::kC.agMax);
            }
        }
        else
        {
            inEnv = outEnv = 0.0;
        }
        agGain += (agTarget - agGain) * kLevel;

        const double mix = crossfade.advance (enabled);
        left = (1.0 - mix) * left + mix * agGain * wetL;
        right = (1.0 - mix) * right + mix * agGain * wetR;

        if (supply != nullptr && mix > 0.0)
        {
            const double gains = std::abs (hiGain) + std::abs (midGain) + std::abs (lowGain);
            supply->addSymmetricLoad ((gains * eqstage::kC.loadPerDb + eqstage::kC.loadIdle) * mix);
        }
    }

    // Read-outs for the pipeline, meters and tests.
    int getModel() const noexcept { return model; }
    bool isSharp() const noexcept { return sharp; }
    bool isEnabled() const noexcept { return enabled; }
    bool isAutogain() const noexcept { return autogain; }
    double mixValue() const noexcept { return crossfade.value(); }
    int holdSamples() const noexcept { return crossfade.holdSamples(); }
    double autogainValue() const noexcept { return agGain; }
    double sampleRate() const noexcept { return fs; }
    const circuits::eqcore::EQTopologyBase& topology (int index) const noexcept
    {
        return *topologies[static_cast<size_t> (std::clamp (index, 0, eqstage::numModels - 1))];
    }

private:
    static double clampFreq (double hz, double lo, double hi, double fallback) noexcept
    {
        return std::isfinite (hz) ? std::clamp (hz, lo, hi) : fallback;
    }

    static double clampGain (double db, double fallback) noexcept
    {
        return std::isfinite (db) ? std::clamp (db, -eqstage::kC.gainLimit, eqstage::kC.gainLimit) : fallback;
    }

    // Settings glide over 20 ms; the models are only touched once a value moved enough
    // to matter, which keeps the tangents and powers off most samples.
    void smoothAndApply() noexcept
    {
        hiGainSmoothed += (hiGain - hiGainSmoothed) * kSmooth;
        midGainSmoothed += (midGain - midGainSmoothed) * kSmooth;
        lowGainSmoothed += (lowGain - lowGainSmoothed) * kSmooth;
        hiFreqSmoothed += (hiFreq - hiFreqSmoothed) * kSmooth;
        midFreqSmoothed += (midFreq - midFreqSmoothed) * kSmooth;
        lowFreqSmoothed += (lowFreq - lowFreqSmoothed) * kSmooth;

        const double df = eqstage::kC.freqUpdateHz;
        if (std::abs (hiFreqSmoothed - hiFreqApplied) >= df
            || std::abs (midFreqSmoothed - midFreqApplied) >= df
            || std::abs (lowFreqSmoothed - lowFreqApplied) >= df)
        {
            for (auto* t : topologies)
            {
                t->setHighFreq (hiFreqSmoothed);
                t->setMidFreq (midFreqSmoothed);
                t->setLowFreq (lowFreqSmoothed);
            }
            hiFreqApplied = hiFreqSmoothed;
            midFreqApplied = midFreqSmoothed;
            lowFreqApplied = lowFreqSmoothed;
        }

        const double dg = eqstage::kC.gainUpdateDb;
        if (std::abs (hiGainSmoothed - hiGainApplied) >= dg
            || std::abs (midGainSmoothed - midGainApplied) >= dg
            || std::abs (lowGainSmoothed - lowGainApplied) >= dg)
        {
            const double hi = hiGainSmoothed, mid = midGainSmoothed, low = lowGainSmoothed;
            for (auto* t : { static_cast<circuits::eqcore::EQTopologyBase*> (&nevyEQ),
                             static_cast<circuits::eqcore::EQTopologyBase*> (&sllamokEQ) })
            {
                t->setHighGain (hi);
                t->setMidGain (mid);
                t->setLowGain (low);
            }

            // The passive models' bands load each other: each leans a little toward its neighbours.
            const double c = eqstage::kC.coupling;
            for (auto* t : { static_cast<circuits::eqcore::EQTopologyBase*> (&pulteyEQ),
                             static_cast<circuits::eqcore::EQTopologyBase*> (&maneyEQ) })
            {
                t->setHighGain (hi + c * mid);
                t->setMidGain (mid + c * (low + hi));
                t->setLowGain (low + c * mid);
            }

            hiGainApplied = hi;
            midGainApplied = mid;
            lowGainApplied = low;
        }
    }

    circuits::PulteyEQ pulteyEQ;
    circuits::ManeyEQ maneyEQ;
    circuits::NevyEQ nevyEQ;
    circuits::SllamokEQ sllamokEQ;
    // Indexed by model, for the per-setting work.
    std::array<circuits::eqcore::EQTopologyBase*, eqstage::numModels> topologies { { &pulteyEQ, &maneyEQ, &nevyEQ, &sllamokEQ } };

    PowerSupply* supply = nullptr;
    double fs = 48000.0;

    int model = eqstage::sllamok;
    double hiFreq = eqstage::kC.hiFreqInit, midFreq = eqstage::kC.midFreqInit, lowFreq = eqstage::kC.lowFreqInit;
    double hiGain = 0.0, midGain = 0.0, lowGain = 0.0;
    bool sharp = false;
    bool enabled = true;
    bool autogain = false;
    bool preCompressor = false;

    double hiFreqSmoothed = hiFreq, midFreqSmoothed = midFreq, lowFreqSmoothed = lowFreq;
    double hiFreqApplied = hiFreq, midFreqApplied = midFreq, lowFreqApplied = lowFreq;
    double hiGainSmoothed = 0.0, midGainSmoothed = 0.0, lowGainSmoothed = 0.0;
    double hiGainApplied = 0.0, midGainApplied = 0.0, lowGainApplied = 0.0;

    double kSmooth = 1.0, kLevel = 1.0;
    double inEnv = 0.0, outEnv = 0.0, agGain = 1.0;
    dsp::BypassCrossfade crossfade;
};

} // namespace velmar
