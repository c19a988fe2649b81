// Active EQ without inductors: fixed Qs that do not change with gain and no detuning.
#pragma once

#include <array>

#include "circuits/eqcore/EQTopologyBase.h"

namespace velmar::circuits
{

class SllamokEQ final : public eqcore::EQTopologyBase
{
public:
    static constexpr std::array<double, 6> kQ { { 0.707, 2.2, 0.85, 2.5, 0.707, 2.2 } };

    SllamokEQ() noexcept { prepare (48000.0); }

    const char* id() const noexcept override { return "circuit-eq-sllamok"; }
    std::array<double, 6> qTable() const noexcept override { return kQ; }
};

} // namespace velmar::circuits
