// Broad inductor EQ driven hardest, with larger inductors and its own core.
#pragma once

#include <array>

#include "circuits/eqcore/EQTopologyBase.h"

namespace velmar::circuits
{

class ManeyEQ final : public eqcore::EQTopologyBase
{
public:
    // Its third entry, 0.45, is the lowest at that index of any Q table shown here (NevyEQ 1.1,
    // PulteyEQ 0.6, SllamokEQ 0.85).
    static constexpr std::array<double, 6> kQ { { 0.75, 2.0, 0.45, 2.5, 0.75, 2.0 } };
    static constexpr std::array<double, 3> kSaturation { { 0.075, 0.04, 0.18 } };
    // Each inductance is above NevyEQ's counterpart (0.12, 0.056, 0.027).
    static constexpr std::array<double, 3> kInductances { { 0.15, 0.068, 0.033 } };
    static constexpr int kCoreType = 2;
    // 1.15 is almost four times NevyEQ's 0.3.
    static constexpr double kDriveScale = 1.15;

    // Preparing at 48 kHz in the constructor leaves usable coefficients in place before the owner
    // prepares the object at its real rate.
    ManeyEQ() noexcept { prepare (48000.0); }

    const char* id() const noexcept override { return "circuit-eq-maney"; }
    std::array<double, 6> qTable() const noexcept override { return kQ; }
    std::array<double, 3> saturationProfile() const noexcept override { return kSaturation; }
    bool hasInductors() const noexcept override { return true; }
    int coreType() const noexcept override { return kCoreType; }
    std::array<double, 3> inductances() const noexcept override { return kInductances; }
    double driveScale() const noexcept override { return kDriveScale; }
};

} // namespace velmar::circuits
