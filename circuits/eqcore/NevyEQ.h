// Console-style inductor EQ: narrower bands, its own core and light drive, so it detunes little.
#pragma once

#include <array>

#include "circuits/eqcore/EQTopologyBase.h"

namespace velmar::circuits
{

class NevyEQ final : public eqcore::EQTopologyBase
{
public:
    // At every index but the first these are the highest Qs of the shown tables; at index 0,
    // PulteyEQ's 0.9 is higher.
    static constexpr std::array<double, 6> kQ { { 0.8, 2.5, 1.1, 3.0, 0.95, 2.5 } };
    // Each entry is below the matching entry of ManeyEQ (0.075, 0.04, 0.18) and PulteyEQ (0.05,
    // 0.025, 0.22).
    static constexpr std::array<double, 3> kSaturation { { 0.025, 0.015, 0.1 } };
    static constexpr std::array<double, 3> kInductances { { 0.12, 0.056, 0.027 } };
    static constexpr int kCoreType = 1;
    // 0.3 is about a quarter of ManeyEQ's 1.15.
    static constexpr double kDriveScale = 0.3;

    // Preparing at 48 kHz in the constructor gives usable coefficients before the owner calls
    // prepare with the real rate.
    NevyEQ() noexcept { prepare (48000.0); }

    const char* id() const noexcept override { return "circuit-eq-nevy"; }
    std::array<double, 6> qTable() const noexcept override { return kQ; }
    std::array<double, 3> saturationProfile() const noexcept override { return kSaturation; }
    bool hasInductors() const noexcept override { return true; }
    int coreType() const noexcept override { return kCoreType; }
    std::array<double, 3> inductances() const noexcept override { return kInductances; }
    double driveScale() const noexcept override { return kDriveScale; }
};

} // namespace velmar::circuits
