// The magnetic core of one EQ inductor (Jiles-Atherton hysteresis). Fed with the band's
// drive, it returns the effective inductance: the small-signal slope of the
// magnetisation curve relative to its slope at rest, times the nominal inductance.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <type_traits>

#include "circuits/dsp/Double2.h"
#include "circuits/dsp/Langevin.h"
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
        invA = 1.0 / mat.a;
        invChi0 = 1.0 / chi0;
    }

    void reset() noexcept
    {
        m = 0.0;
        hPrev = 0.0;
    }

    // One sample of drive in, effective inductance out (0.05 .. 5 times nominal).
    double process (double drive) noexcept
    {
        double mm = m, hp = hPrev;
        const double l = step (drive, mm, hp);
        m = mm;
        hPrev = hp;
        return l;
    }

    // The left and right cores of one band (same material and inductance) side by side;
    // each lane computes what process() computes for its core.
    static dsp::Double2 processPair (InductorCore& left, InductorCore& right, dsp::Double2 drive) noexcept
    {
        dsp::Double2 mm (left.m, right.m), hp (left.hPrev, right.hPrev);
        const dsp::Double2 l = left.step (drive, mm, hp);
        left.m = mm.first();
        right.m = mm.second();
        left.hPrev = hp.first();
        right.hPrev = hp.second();
        return l;
    }

    double nominalInductance() const noexcept { return l0; }
    double magnetisation() const noexcept { return m; }

    // coth(e) - 1/e; the series near zero avoids the cancellation of two large terms.
    static double langevin (double e) noexcept
    {
        if (std::abs (e) >= dsp::kLangevinSeriesLimit)
            return 1.0 / dsp::limitedTanh (e) - 1.0 / e;
        return dsp::langevinSeries (e);
    }

    // d/de of the Langevin function: 1/e^2 - 1/sinh^2(e).
    static double langevinSlope (double e) noexcept
    {
        if (std::abs (e) >= dsp::kLangevinSeriesLimit)
        {
            const double s = std::sinh (e);
            return 1.0 / (e * e) - 1.0 / (s * s);
        }
        return dsp::langevinSlopeSeries (e);
    }

private:
    // The Jiles-Atherton step, written once for one core (double) and a pair (Double2).
    template <typename V>
    V step (V drive, V& mm, V& hp) const noexcept
    {
        const V h = drive * V (invInScale);
        const V e = (h + V (mat.alpha) * mm) * V (invA);

        V l, lSlope;
        if constexpr (std::is_same_v<V, double>)
        {
            l = langevin (e);
            lSlope = langevinSlope (e);
        }
        else if (dsp::all (dsp::abs (e) < V (dsp::kLangevinSeriesLimit)))
        {
            l = dsp::langevinSeries (e);
            lSlope = dsp::langevinSlopeSeries (e);
        }
        else
        {
            l = V (langevin (e.first()), langevin (e.second()));
            lSlope = V (langevinSlope (e.first()), langevinSlope (e.second()));
        }

        const V diff = V (mat.ms) * l - mm;
        const V delta = dsp::select (h >= hp, V (1.0), V (-1.0));
        V den = delta * V (mat.k) - V (mat.alpha) * diff;
        den = dsp::select (dsp::abs (den) <= V (1e-6), dsp::select (den < V (0.0), V (-1e-6), V (1e-6)), den);

        const V dH = h - hp;
        const V dIrr = dsp::select (dH * diff > V (0.0), diff / den, V (0.0));
        const V slope = V (1.0 - mat.c) * dIrr + V (mat.c) * lSlope * V (mat.ms * invA);

        mm += dsp::clamp (dH * slope, V (-0.5), V (0.5));
        mm = dsp::clamp (mm, V (-mat.ms), V (mat.ms));
        hp = h;

        return V (l0) * dsp::clamp (slope * V (invChi0), V (0.05), V (5.0));
    }

    Material mat = kMaterials[0];
    double l0 = 0.1;
    double chi0 = 0.22 / 2.7;
    double invInScale = 5.0;
    double invA = 1.0 / 0.9, invChi0 = 2.7 / 0.22; // the step multiplies where the law divides
    double m = 0.0;
    double hPrev = 0.0;
};

} // namespace velmar::circuits::eqcore
