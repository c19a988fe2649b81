// One equaliser band: the shared trapezoidal state-variable section, its g and k warped
// by the band gain and its outputs mixed into a low shelf, a bell or a high shelf. The
// shelves and the bell are exactly flat at 0 dB (m0 = 1, m1 = m2 = 0), so an idle band
// passes the signal bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>

#include "circuits/dsp/OnePole.h"
#include "circuits/dsp/SvfSection.h"

namespace velmar::circuits::eqcore
{

class SvfBand
{
public:
    enum Type
    {
        lowShelf = 0,
        bell = 1,
        highShelf = 2
    };

    explicit SvfBand (int bandType = lowShelf) noexcept : type (std::clamp (bandType, 0, 2))
    {
        retune();
    }

    // The owner hands in a rate already limited to at least 1 kHz.
    void prepare (double rate) noexcept
    {
        fs = rate;
        setFreq (freq);
    }

    void reset() noexcept { svf.reset(); }

    // Stays inside 10 Hz .. 0.45 fs, where the prewarped tangent is well behaved.
    void setFreq (double hz) noexcept
    {
        freq = std::clamp (hz, 10.0, 0.45 * fs);
        retune();
    }

    void setGainDb (double db) noexcept
    {
        gainDb = db;
        updateCoefficients();
    }

    void setQ (double newQ) noexcept
    {
        q = newQ;
        updateCoefficients();
    }

    // Gain and Q usually move together; one recomputation for both.
    void setGainAndQ (double db, double newQ) noexcept
    {
        gainDb = db;
        q = newQ;
        updateCoefficients();
    }

    double process (double x) noexcept
    {
        const auto out = svf.process (x);
        return m0 * x + m1 * out.band + m2 * out.low;
    }

    int bandType() const noexcept { return type; }
    double frequency() const noexcept { return freq; }
    double gain() const noexcept { return gainDb; }
    double quality() const noexcept { return q; }
    double sampleRate() const noexcept { return fs; }

private:
    void retune() noexcept
    {
        t = std::tan (0.5 * dsp::kTwoPi * freq / fs);
        updateCoefficients();
    }

    void updateCoefficients() noexcept
    {
        // A retune moves the frequency far more often than the gain: keep A for its gain.
        if (gainDb != amplitudeDb)
        {
            amplitudeDb = gainDb;
            amplitude = std::pow (10.0, gainDb / 40.0);
            rootAmplitude = std::sqrt (amplitude);
        }
        const double A = amplitude;
        double g, k;
        switch (type)
        {
            case lowShelf:
                g = t / rootAmplitude;
                k = 1.0 / q;
                m0 = 1.0;
                m1 = k * (A - 1.0);
                m2 = A * A - 1.0;
                break;
            case bell:
                g = t;
                k = 1.0 / (q * A);
                m0 = 1.0;
                m1 = k * (A * A - 1.0);
                m2 = 0.0;
                break;
            default:
                g = t * rootAmplitude;
                k = 1.0 / q;
                m0 = A * A;
                m1 = k * A * (1.0 - A);
                m2 = 1.0 - A * A;
                break;
        }
        svf.setCoefficients (g, k);
    }

    double fs = 48000.0;
    int type = lowShelf;
    double freq = 1000.0;
    double gainDb = 0.0;
    double q = 0.707;
    double t = 0.0; // tan(pi freq / fs), kept so gain and Q changes skip the tangent
    double m0 = 1.0, m1 = 0.0, m2 = 0.0;
    double amplitudeDb = std::numeric_limits<double>::quiet_NaN(), amplitude = 1.0, rootAmplitude = 1.0;
    dsp::SvfSection svf;
};

} // namespace velmar::circuits::eqcore
