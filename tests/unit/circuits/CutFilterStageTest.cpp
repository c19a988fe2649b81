#include "circuits/CutFilterStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace
{

using velmar::CutFilterStage;

constexpr double kRate = 96000.0; // 2x of 48 kHz
constexpr double kPi = 3.14159265358979323846;
constexpr const char* kModelNames[] = { "Pultey", "Maney", "SllAmok", "Nevy" };

struct Settings
{
    int model = CutFilterStage::pultey;
    double lowcut = 15.0;
    double highcut = 22000.0;
    bool sharp = false;
    bool autoGain = false;
};

// A stage at rest on the given settings: corners snapped, no glide, mix fully on.
CutFilterStage makeStage (const Settings& s)
{
    CutFilterStage stage;
    stage.prepare (kRate);
    stage.setModel (s.model);
    stage.setLowcut (s.lowcut);
    stage.setHighcut (s.highcut);
    stage.setSharp (s.sharp);
    stage.setAutoGain (s.autoGain);
    stage.reset();
    return stage;
}

// Left-channel impulse response; long enough for a 15 Hz resonant cut to die out.
std::vector<double> impulseResponse (const Settings& s, int length = 1 << 16)
{
    auto stage = makeStage (s);
    std::vector<double> h (static_cast<std::size_t> (length));
    for (int n = 0; n < length; ++n)
    {
        double l = n == 0 ? 1.0 : 0.0, r = l;
        stage.process (l, r);
        h[static_cast<std::size_t> (n)] = l;
    }
    return h;
}

double magnitudeAt (const std::vector<double>& h, double hz)
{
    const double w = 2.0 * kPi * hz / kRate;
    std::complex<double> sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -w * static_cast<double> (n));
    return std::abs (sum);
}

double toDb (double x) { return 20.0 * std::log10 (x); }

double dcGain (const std::vector<double>& h)
{
    double sum = 0.0;
    for (double v : h)
        sum += v;
    return sum;
}

double nyquistGain (const std::vector<double>& h)
{
    double sum = 0.0;
    for (std::size_t n = 0; n < h.size(); ++n)
        sum += (n % 2 == 0 ? 1.0 : -1.0) * h[n];
    return sum;
}

// The low-cut never passes DC and the high-cut never passes Nyquist, so the gain there
// reads the engagement directly: 1 - e at DC, 1 - f at Nyquist.
TEST (CutFilterStage, LowcutEngagementFromDcGain)
{
    struct Case { double lowcut, dc; };
    const Case cases[] = { { 15.0, 0.625 }, { 16.0, 0.5 }, { 18.0, 0.25 }, { 20.0, 0.0 }, { 120.0, 0.0 }, { 200.0, 0.0 } };

    for (int model = 0; model < 4; ++model)
        for (const auto& c : cases)
        {
            Settings s;
            s.model = model;
            s.lowcut = c.lowcut;
            EXPECT_NEAR (dcGain (impulseResponse (s)), c.dc, 1e-6) << kModelNames[model] << " lowcut " << c.lowcut;
        }
}

TEST (CutFilterStage, HighcutEngagementFromNyquistGain)
{
    struct Case { double highcut, nyquist; };
    const Case cases[] = { { 22000.0, 1.0 }, { 21750.0, 1.0 }, { 21500.0, 1.0 }, { 20750.0, 0.5 }, { 20000.0, 0.0 }, { 4000.0, 0.0 } };

    for (int model = 0; model < 4; ++model)
        for (bool sharp : { false, true })
            for (const auto& c : cases)
            {
                Settings s;
                s.model = model;
                s.sharp = sharp;
                s.highcut = c.highcut;
                EXPECT_NEAR (nyquistGain (impulseResponse (s)), c.nyquist, 1e-9)
                    << kModelNames[model] << " sharp " << sharp << " highcut " << c.highcut;
            }
}

TEST (CutFilterStage, HighcutEngagementIsASmoothStep)
{
    double previous = 0.0;
    for (double hz = 21500.0; hz >= 20000.0; hz -= 25.0)
    {
        const double f = CutFilterStage::highcutEngagement (hz);
        EXPECT_GE (f, previous);
        EXPECT_LE (f, 1.0);
        previous = f;
    }
    // Flat at both ends of the transition: 10 Hz in, it has moved by about 1e-4 only.
    EXPECT_LT (CutFilterStage::highcutEngagement (21490.0), 2e-4);
    EXPECT_GT (CutFilterStage::highcutEngagement (20010.0), 1.0 - 2e-4);
}

struct SlopeCase
{
    int model;
    bool sharp;
    double dbPerOctave;
};

const SlopeCase kSlopeCases[] = {
    { CutFilterStage::pultey, false, 12.0 }, { CutFilterStage::maney, false, 12.0 },
    { CutFilterStage::sllAmok, false, 24.0 }, { CutFilterStage::nevy, false, 12.0 },
    { CutFilterStage::pultey, true, 12.0 }, { CutFilterStage::maney, true, 12.0 },
    { CutFilterStage::sllAmok, true, 24.0 }, { CutFilterStage::nevy, true, 12.0 },
};

TEST (CutFilterStage, LowcutSlopeFollowsTheModel)
{
    for (const auto& c : kSlopeCases)
    {
        Settings s;
        s.model = c.model;
        s.sharp = c.sharp;
        s.lowcut = 200.0;
        const auto h = impulseResponse (s);
        // Three and four octaves below the corner: the asymptote.
        const double slope = toDb (magnitudeAt (h, 25.0) / magnitudeAt (h, 12.5));
        EXPECT_NEAR (slope, c.dbPerOctave, 0.5) << kModelNames[c.model] << " sharp " << c.sharp;
    }
}

TEST (CutFilterStage, HighcutSlopeFollowsTheModel)
{
    for (const auto& c : kSlopeCases)
    {
        Settings s;
        s.model = c.model;
        s.sharp = c.sharp;
        s.highcut = 4000.0;
        const auto h = impulseResponse (s, 1 << 14);
        // One and two octaves above the corner. Near Nyquist the bilinear mapping squeezes
        // the octave, and the sharp corner's peak lifts the first octave, so the measured
        // slope may only come out a little steeper.
        const double slope = toDb (magnitudeAt (h, 8000.0) / magnitudeAt (h, 16000.0));
        EXPECT_GE (slope, c.dbPerOctave - 0.5) << kModelNames[c.model] << " sharp " << c.sharp;
        EXPECT_LE (slope, c.dbPerOctave * 1.2) << kModelNames[c.model] << " sharp " << c.sharp;
    }
}

// At its corner a second-order section sits at 20 log10(Q) (the Butterworth pair at the
// product of its two Qs): Nevy and the sharp corners peak above unity, Maney rolls off
// early and never overshoots.
TEST (CutFilterStage, CornerCharacterPerModel)
{
    struct Case { int model; bool sharp; double lowcutDb; bool overshoots; double highcutDb; };
    const Case cases[] = {
        { CutFilterStage::pultey, false, -3.01, false, -3.01 },
        { CutFilterStage::maney, false, -7.96, false, -3.01 },
        { CutFilterStage::sllAmok, false, -3.01, false, -3.01 },
        { CutFilterStage::nevy, false, 2.92, true, -3.01 },
        { CutFilterStage::pultey, true, 1.58, true, 1.58 },
        { CutFilterStage::maney, true, -3.74, false, 1.58 },
        { CutFilterStage::sllAmok, true, -3.75, false, -3.75 },
        { CutFilterStage::nevy, true, 5.11, true, 1.58 },
    };

    for (const auto& c : cases)
    {
        Settings s;
        s.model = c.model;
        s.sharp = c.sharp;
        s.lowcut = 100.0;
        const auto h = impulseResponse (s);
        EXPECT_NEAR (toDb (magnitudeAt (h, 100.0)), c.lowcutDb, 0.02) << kModelNames[c.model] << " sharp " << c.sharp;

        double peakDb = -1000.0, previousDb = -1000.0;
        bool monotonic = true;
        for (double hz = 20.0; hz <= 2000.0; hz *= 1.05)
        {
            const double db = toDb (magnitudeAt (h, hz));
            monotonic = monotonic && db >= previousDb - 1e-9;
            previousDb = db;
            peakDb = std::max (peakDb, db);
        }
        if (c.overshoots)
        {
            EXPECT_GT (peakDb, 2.0) << kModelNames[c.model] << " sharp " << c.sharp;
            EXPECT_FALSE (monotonic) << kModelNames[c.model] << " sharp " << c.sharp;
        }
        else
        {
            EXPECT_LT (peakDb, 0.01) << kModelNames[c.model] << " sharp " << c.sharp;
            EXPECT_TRUE (monotonic) << kModelNames[c.model] << " sharp " << c.sharp;
        }

        // The corner is pre-warped, so it holds even at 8 kHz.
        s.lowcut = 15.0;
        s.highcut = 8000.0;
        const auto hh = impulseResponse (s);
        EXPECT_NEAR (toDb (magnitudeAt (hh, 8000.0)), c.highcutDb, 0.02) << kModelNames[c.model] << " sharp " << c.sharp;
    }
}

// Deterministic broadband test signal.
std::vector<double> testSignal (int length, std::uint64_t seed)
{
    std::vector<double> x (static_cast<std::size_t> (length));
    for (auto& v : x)
    {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        v = 0.5 * (static_cast<double> (seed >> 11) / 9007199254740992.0 * 2.0 - 1.0);
    }
    return x;
}

TEST (CutFilterStage, CompensationIsExactlyZeroDbWhenOpen)
{
    Settings plain;
    Settings compensated;
    compensated.autoGain = true;
    auto a = makeStage (plain);
    auto b = makeStage (compensated);

    const auto x = testSignal (48000, 7);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double al = x[i], ar = -x[i], bl = x[i], br = -x[i];
        a.process (al, ar);
        b.process (bl, br);
        ASSERT_EQ (al, bl) << i;
        ASSERT_EQ (ar, br) << i;
    }
    EXPECT_EQ (b.getCompensationGain(), 1.0);
}

TEST (CutFilterStage, CompensationStaysWithinFourDb)
{
    const double limit = std::pow (10.0, 4.0 / 20.0);
    for (double low = 15.0; low <= 200.0; low *= 1.1)
        for (double high = 4000.0; high <= 22000.0; high *= 1.05)
        {
            const double g = CutFilterStage::compensationGain (low, high);
            EXPECT_GE (g, 1.0);
            EXPECT_LE (g, limit);
        }
    EXPECT_EQ (CutFilterStage::compensationGain (15.0, 22000.0), 1.0);
}

// Through the stage: with both cuts at their deepest the compensated output is the
// plain output times a gain that settles (0.5 s) above 0 dB and within 4 dB.
TEST (CutFilterStage, CompensationAppliesThroughTheStage)
{
    Settings plain;
    plain.lowcut = 200.0;
    plain.highcut = 4000.0;
    Settings compensated = plain;
    compensated.autoGain = true;
    auto a = makeStage (plain);
    auto b = makeStage (compensated);

    double ratio = 0.0;
    const int length = static_cast<int> (4.0 * kRate);
    for (int i = 0; i < length; ++i)
    {
        const double x = 0.5 * std::sin (2.0 * kPi * 1000.0 * i / kRate);
        double al = x, ar = x, bl = x, br = x;
        a.process (al, ar);
        b.process (bl, br);
        if (std::abs (al) > 0.1)
            ratio = bl / al;
    }
    EXPECT_GT (toDb (ratio), 2.5);
    EXPECT_LE (toDb (ratio), 4.0);
    EXPECT_NEAR (ratio, b.getCompensationGain(), 1e-6);
}

// With DC in and the low-cut fully engaged the filtered path settles to 0, so the output
// is (1 - mix): it shows the crossfade exactly.
class CutFilterMute : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Settings s;
        s.lowcut = 200.0;
        stage = makeStage (s);
        run (static_cast<int> (0.2 * kRate));
        ASSERT_LT (std::abs (lastOut), 1e-9);
    }

    // Returns the largest output over n samples of DC.
    double run (int n)
    {
        double peak = 0.0;
        for (int i = 0; i < n; ++i)
        {
            double l = 1.0, r = 1.0;
            stage.process (l, r);
            lastOut = l;
            peak = std::max (peak, l);
        }
        return peak;
    }

    CutFilterStage stage;
    double lastOut = 0.0;
};

TEST_F (CutFilterMute, StructuralChangesHoldThreeMsThenReturnOverTwentyMs)
{
    const int hold = static_cast<int> (std::ceil (0.003 * kRate));
    const double dipDepth = hold / (0.02 * kRate);

    struct Case { const char* what; void (*change) (CutFilterStage&); };
    const Case cases[] = {
        { "model", [] (CutFilterStage& s) { s.setModel (CutFilterStage::nevy); } },
        { "sharp", [] (CutFilterStage& s) { s.setSharp (true); } },
        { "pre-transformer", [] (CutFilterStage& s) { s.setPreTransformer (true); } },
        { "model back", [] (CutFilterStage& s) { s.setModel (CutFilterStage::pultey); } },
    };

    for (const auto& c : cases)
    {
        c.change (stage);
        const double peak = run (2 * hold + 4);
        EXPECT_NEAR (peak, dipDepth, 2.0 / (0.02 * kRate)) << c.what;
        EXPECT_LT (std::abs (lastOut), 1e-9) << c.what;
        EXPECT_EQ (stage.getMix(), 1.0) << c.what;
    }
}

TEST_F (CutFilterMute, UnchangedSettingsDoNotDip)
{
    stage.setModel (stage.getModel());
    stage.setSharp (false);
    stage.setPreTransformer (stage.isPreTransformer());
    stage.setHighcut (22000.0);
    EXPECT_LT (run (1000), 1e-9);
}

TEST_F (CutFilterMute, DisableFadesToDryOverTwentyMs)
{
    const int ramp = static_cast<int> (0.02 * kRate);
    stage.setEnabled (false);
    run (ramp / 2);
    EXPECT_NEAR (lastOut, 0.5, 2.0 / ramp);
    run (ramp / 2 + 2);
    EXPECT_EQ (lastOut, 1.0);
    EXPECT_EQ (stage.getMix(), 0.0);
}

// Both structures run all the time: after a switch to SllAmok (and the dip) the output
// is exactly that of a stage that ran SllAmok from the start.
TEST (CutFilterStage, ModelSwitchStartsFromWarmState)
{
    Settings s;
    s.lowcut = 80.0;
    s.highcut = 9000.0;
    auto switched = makeStage (s);
    s.model = CutFilterStage::sllAmok;
    auto reference = makeStage (s);

    const auto x = testSignal (20000, 3);
    const std::size_t switchAt = 8000, settledAt = 12000;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (i == switchAt)
            switched.setModel (CutFilterStage::sllAmok);
        double al = x[i], ar = 0.3 * x[i], bl = x[i], br = 0.3 * x[i];
        switched.process (al, ar);
        reference.process (bl, br);
        if (i >= settledAt)
        {
            ASSERT_EQ (al, bl) << i;
            ASSERT_EQ (ar, br) << i;
        }
    }
}

TEST (CutFilterStage, CornerChangesGlideInsteadOfJumping)
{
    Settings s;
    s.lowcut = 200.0;
    auto stage = makeStage (s);
    for (int i = 0; i < 1000; ++i)
    {
        double l = 1.0, r = 1.0;
        stage.process (l, r);
    }
    // Down to 15 Hz lets DC through again (62.5 %), but only as the 60 ms glide arrives.
    stage.setLowcut (15.0);
    double l = 1.0, r = 1.0;
    stage.process (l, r);
    EXPECT_LT (std::abs (l), 0.01);
    for (int i = 0; i < static_cast<int> (1.0 * kRate); ++i)
    {
        l = 1.0;
        r = 1.0;
        stage.process (l, r);
    }
    EXPECT_NEAR (l, 0.625, 1e-3);
}

TEST (CutFilterStage, MonoBlockMatchesTheLeftOfAStereoPair)
{
    Settings s;
    s.lowcut = 60.0;
    s.highcut = 12000.0;
    s.model = CutFilterStage::nevy;
    auto mono = makeStage (s);
    auto stereo = makeStage (s);

    const auto x = testSignal (512, 11);
    std::vector<float> buffer (x.begin(), x.end());
    float* channels[] = { buffer.data() };
    mono.processBlock (channels, 1, static_cast<int> (buffer.size()));

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double l = static_cast<float> (x[i]), r = l;
        stereo.process (l, r);
        EXPECT_EQ (buffer[i], static_cast<float> (l)) << i;
    }
}

TEST (CutFilterStage, SettersClampAndTinyRatesStayFinite)
{
    CutFilterStage stage;
    stage.prepare (10.0); // treated as 1 kHz
    stage.setLowcut (-5.0);
    stage.setHighcut (1e9);
    stage.setModel (17);
    EXPECT_EQ (stage.getModel(), CutFilterStage::pultey);
    stage.reset();
    for (int i = 0; i < 2000; ++i)
    {
        double l = std::sin (0.3 * i), r = -l;
        stage.process (l, r);
        ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << i;
    }
}

} // namespace
