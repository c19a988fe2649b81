// The magnetic core of one EQ inductor (Jiles-Atherton hysteresis). Fed with the band's
// drive, it returns the effective inductance: the small-signal slope of the
// magnetisation curve relative to its slope at rest, times the nominal inductance.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include "circuits/dsp/OnePole.h"

namespace velmar::circuits::eqcore
{

class InductorCore
{
public:
    struct Material
    {
        double ms;      // saturation magnetisation
        double a;       // anhysteretic shape
        double alpha;   // inter-domain coupling
        double k;       // pinning (loop width)
        double c;       // reversible fraction
        double inScale; // drive to field
    };

    static constexpr std::array<Material, 3> kMaterials { {
        { 1.0, 0.9, 0.001, 0.08, 0.22, 0.2 },
        { 1.0, 0.7, 0.0015, 0.14, 0.18, 0.08 },
        { 1.4, 0.75, 0.0012, 0.1, 0.25, 0.3 },
    } };

    void configure (int coreType, double inductance) noexcept
    {
        mat = kMaterials[static_cast<size_t> (std::clamp (coreType, 0, 2))];
        l0 = std::max (inductance, 1e-9);
        // Slope of the anhysteretic curve at the origin: the "at rest" reference.
        chi0 = std::max (mat.c * mat.ms / (3.0 * mat.a), 1e-9);
        invInScale = 1.0 / std::max (mat.inScale, 1e-6);
    }

    void reset() noexcept
    {
        m = 0.0;
        hPrev = 0.0;
    }

    // One sample of drive in, effective inductance out (0.05 .. 5 times nominal).
    double process (double drive) noexcept
    {
        const double h = drive * invInScale;
        const double e = (h + mat.alpha * m) / mat.a;

        const double diff = mat.ms * langevin (e) - m;
        const double delta = h >= hPrev ? 1.0 : -1.0;
        double den = delta * mat.k - mat.alpha * diff;
        if (std::abs (den) <= 1e-6)
            den = den < 0.0 ? -1e-6 : 1e-6;

        const double dH = h - hPrev;
        const double dIrr = dH * diff > 0.0 ? diff / den : 0.0;
        const double slope = (1.0 - mat.c) * dIrr + mat.c * langevinSlope (e) * mat.ms / mat.a;

        m += std::clamp (dH * slope, -0.5, 0.5);
        m = std::clamp (m, -mat.ms, mat.ms);
        hPrev = h;

        return l0 * std::clamp (slope / chi0, 0.05, 5.0);
    }

    double nominalInductance() const noexcept { return l0; }
    double magnetisation() const noexcept { return m; }

    // coth(e) - 1/e; the series near zero avoids the cancellation of two large terms.
    static double langevin (double e) noexcept
    {
        if (std::abs (e) >= 0.05)
            return 1.0 / dsp::limitedTanh (e) - 1.0 / e;
        const double e2 = e * e;
        return e * (1.0 / 3.0 - e2 * (1.0 / 45.0 - e2 * (2.0 / 945.0 - e2 / 4725.0)));
    }

    // d/de of the Langevin function: 1/e^2 - 1/sinh^2(e).
    static double langevinSlope (double e) noexcept
    {
        if (std::abs (e) >= 0.05)
        {
            const double s = std::sinh (e);
            return 1.0 / (e * e) - 1.0 / (s * s);
        }
        const double e2 = e * e;
        return 1.0 / 3.0 - e2 / 15.0 + 2.0 * e2 * e2 / 189.0;
    }

private:
    Material mat = kMaterials[0];
    double l0 = 0.1;
    double chi0 = 0.22 / 2.7;
    double invInScale = 5.0;
    double m = 0.0;
    double hPrev = 0.0;
};

} // namespace velmar::circuits::eqcore
