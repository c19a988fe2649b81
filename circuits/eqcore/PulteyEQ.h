// Passive-style program EQ: inductor bands on the classic core, plus a separate, narrower
// low shelf that carries the low-band cuts, so boost and cut at the same corner differ in shape.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "circuits/eqcore/EQTopologyBase.h"

namespace velmar::circuits
{

class PulteyEQ final : public eqcore::EQTopologyBase
{
public:
    static constexpr std::array<double, 6> kQ { { 0.9, 2.2, 0.6, 2.5, 0.85, 2.2 } };
    static constexpr std::array<double, 3> kSaturation { { 0.05, 0.025, 0.22 } };

    PulteyEQ() noexcept { prepare (48000.0); }

    const char* id() const noexcept override { return "circuit-eq-pultey"; }

    void setLowFreq (double hz) noexcept override
    {
        EQTopologyBase::setLowFreq (hz);
        tuneCutShelves (baseFreq[lowPair], baseFreq[lowPair]);
    }

    // Boosts go to the inductor shelf, cuts to the cut shelf; the other one stays flat.
    void setLowGain (double db) noexcept override
    {
        const double g = clampGain (db, pairGain[lowPair]);
        pairGain[lowPair] = g;
        bandGain[lowPair] = std::max (g, 0.0);
        updatePair (lowPair);
        updateCutShelves();
    }

    void setSharp (bool shouldBeSharp) noexcept override
    {
        EQTopologyBase::setSharp (shouldBeSharp);
        updateCutShelves();
    }

    // low -> cut -> mid -> high per channel; the cut shelf follows the detuned low band.
    void process (double& left, double& right) noexcept override
    {
        BandInputs in;
        left = runBand (lowLeft, left, in.left[lowPair]);
        left = cutL.process (left);
        left = runBand (midLeft, left, in.left[midPair]);
        left = runBand (highLeft, left, in.left[highPair]);
        right = runBand (lowRight, right, in.right[lowPair]);
        right = cutR.process (right);
        right = runBand (midRight, right, in.right[midPair]);
        right = runBand (highRight, right, in.right[highPair]);
        driveCores (in);

        if (advanceRetune())
            tuneCutShelves (appliedFreq[lowLeft], appliedFreq[lowRight]);
    }

    std::array<double, 6> qTable() const noexcept override { return kQ; }
    std::array<double, 3> saturationProfile() const noexcept override { return kSaturation; }
    bool hasInductors() const noexcept override { return true; }

    const eqcore::SvfBand& cutShelf (int channel) const noexcept { return channel == 0 ? cutL : cutR; }

    // The cut shelf is narrower than the boost shelf and narrows further with depth.
    static double cutShelfQ (double cutDb, bool isSharp) noexcept
    {
        const double c = std::abs (std::min (cutDb, 0.0));
        return std::clamp (isSharp ? 3.0 + 0.09 * c : 1.5 + 0.045 * c, 0.1, 10.0);
    }

protected:
    void prepareExtra (double rate) noexcept override
    {
        cutL.prepare (rate);
        cutR.prepare (rate);
        cutTuned = { { -1.0, -1.0 } }; // a new rate may have moved the clamp: retune in resetExtra()
        updateCutShelves();
    }

    void resetExtra() noexcept override
    {
        cutL.reset();
        cutR.reset();
        tuneCutShelves (appliedFreq[lowLeft], appliedFreq[lowRight]);
    }

private:
    void updateCutShelves() noexcept
    {
        const double cut = std::min (pairGain[lowPair], 0.0);
        const double q = cutShelfQ (cut, sharp);
        cutL.setGainAndQ (cut, q);
        cutR.setGainAndQ (cut, q);
    }

    void tuneCutShelves (double leftHz, double rightHz) noexcept
    {
        if (leftHz != cutTuned[0])
        {
            cutL.setFreq (leftHz);
            cutTuned[0] = leftHz;
        }
        if (rightHz != cutTuned[1])
        {
            cutR.setFreq (rightHz);
            cutTuned[1] = rightHz;
        }
    }

    eqcore::SvfBand cutL { eqcore::SvfBand::lowShelf };
    eqcore::SvfBand cutR { eqcore::SvfBand::lowShelf };
    std::array<double, 2> cutTuned { { 1000.0, 1000.0 } }; // frequency last sent to each cut shelf
};

} // namespace velmar::circuits
