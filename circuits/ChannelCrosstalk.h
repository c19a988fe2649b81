// Leakage between the two channels after the output transformer: a flat part and a part
// above 2 kHz (capacitive coupling), both growing with the supply load by up to +12 dB.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "circuits/dsp/OnePole.h"

namespace velmar
{

class ChannelCrosstalk
{
public:
    struct CircuitData
    {
        double scale;     // of the base leak amounts
        double loadScale; // dB of extra leak per unit of smoothed supply load
    };

    // Indexed like "input-circuit-selector": SLL, Nevy, Amok.
    static constexpr std::array<CircuitData, 3> kCircuits { {
        { 0.35, 4.0 },
        { 1.1, 10.0 },
        { 0.7, 6.0 },
    } };

    static constexpr int kNumCircuits = static_cast<int> (kCircuits.size());
    static constexpr double kFlatBase = 3.16e-4;
    static constexpr double kHighBase = 0.00147;
    static constexpr double kCornerHz = 2000.0;
    static constexpr double kMaxLevelDb = 12.0;
    static constexpr double kLevelHysteresisDb = 1e-4;

    ChannelCrosstalk() noexcept
    {
        setCircuit (0);
        prepare (48000.0);
        reset();
    }

    void setCircuit (int index) noexcept
    {
        circuitIndex = std::clamp (index, 0, kNumCircuits - 1);
        const auto& c = kCircuits[static_cast<std::size_t> (circuitIndex)];
        kFlat = c.scale * kFlatBase;
        kHigh = c.scale * kHighBase;
        loadScale = c.loadScale;
    }

    void prepare (double sampleRate) noexcept
    {
        fs = dsp::clampRate (sampleRate);
        kLP = dsp::onePoleFromFrequency (std::min (0.45 * fs, kCornerHz), fs);
    }

    void reset() noexcept
    {
        lpL = lpR = 0.0;
        leakLevel = 1.0;
        appliedDb = 0.0;
    }

    // Once per sample before process, with the supply's smoothed load.
    void setLoad (double smoothedLoad) noexcept
    {
        const double x = std::clamp (std::abs (smoothedLoad) * loadScale, 0.0, kMaxLevelDb);
        if (std::abs (x - appliedDb) > kLevelHysteresisDb)
        {
            leakLevel = std::pow (10.0, x / 20.0);
            appliedDb = x;
        }
    }

    void process (double& left, double& right) noexcept
    {
        const double inL = left, inR = right;
        lpL += (inL - lpL) * kLP;
        lpR += (inR - lpR) * kLP;
        left = inL + ((inR - lpR) * kHigh + inR * kFlat) * leakLevel;
        right = inR + ((inL - lpL) * kHigh + inL * kFlat) * leakLevel;
    }

    int circuit() const noexcept { return circuitIndex; }
    double level() const noexcept { return leakLevel; }
    double flatLeak() const noexcept { return kFlat; }
    double highLeak() const noexcept { return kHigh; }
    double sampleRate() const noexcept { return fs; }

private:
    int circuitIndex = 0;
    double fs = 48000.0;
    double kFlat = 0.0, kHigh = 0.0, loadScale = 0.0;
    double kLP = 1.0;
    double lpL = 0.0, lpR = 0.0;
    double leakLevel = 1.0;
    double appliedDb = 0.0;
};

} // namespace velmar
