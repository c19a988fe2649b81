/*
 * Tests InputCircuitStage around PlainOversampling, a resampler bank that records every build, up
 * pass, down pass, reset and reported latency in a BankLog, so a test can see when the stage uses
 * its bank. Rig prepares a stage at 96 kHz, picks oversampling exponent 1 (2x), a circuit and full
 * drive, then resets it. Rig::run feeds stereo vectors through the stage in place, in fixed-size
 * blocks. toneGain measures the settled gain at one frequency. The tests cover latency,
 * circuit-family crossfades, bypass, rail variants, silence, mono and float input, drift, part
 * variation and the noise switch.
 */
#include "circuits/InputCircuitStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using velmar::InputCircuitStage;
using velmar::InputOversampling;

constexpr double kRate = 96000.0; // the working rate of a 48 kHz host at 2x
constexpr int kMaxBlock = 8192;
constexpr double kPi = 3.14159265358979323846;
// Fixed seed, so the thermal drift and the part variation come out the same on every run.
constexpr std::uint64_t kSeed = 0x0123456789ABCDEFull;

// Circuit indices as passed to setCircuit; the tests show that kSll and kNevy share family 0 and
// kAmok is family 1.
enum Circuit { kSll = 0, kNevy = 1, kAmok = 2 };

// What the stage asked of its resampler bank.
struct BankLog
{
    // Each override of PlainOversampling adds one to its counter, so a test can compare counts
    // before and after a call.
    int builds = 0, ups = 0, downs = 0, resets = 0;
    // Latency the bank reports for each exponent 0..4; a test writes an entry and the stage reads
    // it back through latency().
    double latency[5] = { 0.0, 0.0, 0.0, 0.0, 0.0 };
};

// Stand-in for the JUCE bank: repeats each sample going up and averages each group
// coming down. Crude, but linear and without delay, which is all the circuit needs.
class PlainOversampling final : public InputOversampling
{
public:
    explicit PlainOversampling (BankLog& l) : log (l) {}

    // Each buffer gets maxBlock << 4 samples, enough for exponent 4 (16x), the highest the stage
    // accepts.
    void build (int maxBlock) override
    {
        ++log.builds;
        for (auto& b : buffers)
            b.assign (static_cast<std::size_t> (maxBlock) << 4, 0.0);
        built = true;
    }

    bool isBuilt() const noexcept override { return built; }
    void reset (int) noexcept override { ++log.resets; }
    double latency (int exponent) const noexcept override { return log.latency[exponent]; }

    // Repeats each input sample m times: at exponent 1 with n = 3, the output is L0 L0 L1 L1 L2
    // L2. The pointers it returns point into the member buffers, so whatever the stage writes
    // there is what down() averages.
    Block up (const double* left, const double* right, int n, int exponent) noexcept override
    {
        ++log.ups;
        const int m = 1 << exponent;
        for (int i = 0; i < n * m; ++i)
        {
            buffers[0][static_cast<std::size_t> (i)] = left[i / m];
            buffers[1][static_cast<std::size_t> (i)] = right[i / m];
        }
        return { buffers[0].data(), buffers[1].data() };
    }

    // Averages each group of m samples back to one. After a plain up() the round trip gives back
    // the input exactly.
    void down (double* left, double* right, int n, int exponent) noexcept override
    {
        ++log.downs;
        const int m = 1 << exponent;
        for (int i = 0; i < n; ++i)
        {
            double l = 0.0, r = 0.0;
            for (int j = 0; j < m; ++j)
            {
                l += buffers[0][static_cast<std::size_t> (i * m + j)];
                r += buffers[1][static_cast<std::size_t> (i * m + j)];
            }
            left[i] = l / m;
            right[i] = r / m;
        }
    }

private:
    BankLog& log;
    std::vector<double> buffers[2];
    bool built = false;
};

struct Rig
{
    BankLog log;
    std::unique_ptr<InputCircuitStage> stage;

    explicit Rig (int circuit = kSll, int maxBlock = kMaxBlock)
        : stage (std::make_unique<InputCircuitStage> (std::make_unique<PlainOversampling> (log)))
    {
        stage->prepare (kRate, maxBlock);
        // Exponent 1 means 2x, so getLatencySamples reads log.latency[1] unless a test changes the
        // exponent.
        stage->setInternalOversampling (1);
        stage->setCircuit (circuit);
        stage->setDrivePercent (100.0);
        stage->reset(); // no family-change dip left over from the set-up
    }

    InputCircuitStage& operator*() { return *stage; }
    InputCircuitStage* operator->() { return stage.get(); }

    // Stereo in place.
    void run (std::vector<double>& l, std::vector<double>& r, int block = 512)
    {
        const int n = static_cast<int> (l.size());
        // The last block is shorter when n is not a multiple of block, so the stage also sees
        // partial blocks.
        for (int pos = 0; pos < n; pos += block)
        {
            double* ch[2] = { l.data() + pos, r.data() + pos };
            stage->process (ch, 2, std::min (block, n - pos));
        }
    }
};

// The phase is counted from start + i, so a call with start = 4800 carries on exactly where a
// 4800-sample call stopped.
std::vector<double> sine (double hz, double amp, int n, int start = 0)
{
    std::vector<double> v (static_cast<std::size_t> (n));
    for (int i = 0; i < n; ++i)
        v[static_cast<std::size_t> (i)] = amp * std::sin (2.0 * kPi * hz * (start + i) / kRate);
    return v;
}

// Amplitude of the tone at hz in the output over one second, after `settle` seconds;
// the projection over whole periods ignores the DC offset.
double toneGain (Rig& rig, double hz, double amp, double settle = 0.5)
{
    // The first settleN output samples are thrown away so that ramps and coupling transients have
    // died out.
    const int settleN = static_cast<int> (settle * kRate);
    const int n = static_cast<int> (kRate);
    auto l = sine (hz, amp, settleN + n);
    auto r = l;
    rig.run (l, r);

    // A single-bin DFT at hz. For A·sin(w) over whole periods |acc| = A·n/2, so 2|acc|/n gives
    // back A, and dividing by amp gives the gain. Any whole-number hz fits whole periods into n =
    // 96000 samples.
    std::complex<double> acc;
    for (int i = 0; i < n; ++i)
    {
        const double w = 2.0 * kPi * hz * (settleN + i) / kRate;
        acc += l[static_cast<std::size_t> (settleN + i)] * std::complex<double> (std::cos (w), -std::sin (w));
    }
    return 2.0 * std::abs (acc) / n / amp;
}

double dB (double ratio) { return 20.0 * std::log10 (ratio); }

// A freshly built stage is already prepared at 48 kHz with blocks of 4096 and has built the bank
// once. prepare rebuilds the bank only when the block size changes.
TEST (InputCircuitStage, ConstructedPreparedAndRebuildsOnlyForANewBlockSize)
{
    BankLog log;
    InputCircuitStage stage (std::make_unique<PlainOversampling> (log));
    EXPECT_TRUE (stage.isPrepared());
    EXPECT_DOUBLE_EQ (stage.getSampleRate(), 48000.0);
    EXPECT_EQ (stage.getMaxBlock(), 4096);
    EXPECT_EQ (log.builds, 1);

    stage.prepare (kRate, 4096);
    EXPECT_EQ (log.builds, 1);
    stage.prepare (kRate, 2048);
    EXPECT_EQ (log.builds, 2);
    EXPECT_EQ (stage.getMaxBlock(), 2048);

    // Out-of-range values are clamped: a rate of 10 Hz becomes 1000 Hz and a block of 0 becomes 1.
    stage.prepare (10.0, 0);
    EXPECT_DOUBLE_EQ (stage.getSampleRate(), 1000.0);
    EXPECT_EQ (stage.getMaxBlock(), 1);
}

TEST (InputCircuitStage, ReportsTheSelectedResamplersLatencyRoundedUp)
{
    struct Case
    {
        double bankLatency;
        int reported;
    };
    // The latency is rounded up, but values within about 1e-10 of a whole number round to it:
    // 23.25 gives 24, while 23.0000000001 and 22.9999999999 both give 23.
    const Case cases[] = { { 0.0, 0 }, { 23.0, 23 }, { 23.25, 24 }, { 23.0000000001, 23 }, { 22.9999999999, 23 } };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.log.latency[1] = c.bankLatency;
        EXPECT_EQ (rig->getLatencySamples(), c.reported) << c.bankLatency;
    }

    Rig rig;
    rig.log.latency[1] = 31.0;
    rig.log.latency[3] = 44.5;
    EXPECT_EQ (rig->getLatencySamples(), 31);
    const int resetsBefore = rig.log.resets;
    // Changing the exponent resets the bank exactly once and switches to latency[3]: 44.5 is
    // reported as 45, and the inner rate becomes 8 × 96 kHz.
    rig->setInternalOversampling (3);
    EXPECT_EQ (rig->getLatencySamples(), 45);
    EXPECT_EQ (rig.log.resets, resetsBefore + 1);
    EXPECT_DOUBLE_EQ (rig->getInnerSampleRate(), 8.0 * kRate);
    // Exponents above 4 are clamped to 4.
    rig->setInternalOversampling (9);
    EXPECT_EQ (rig->getInternalOversampling(), 4);
    rig->setInternalOversampling (1);

    // While disabled, the stage reports no latency; enabling it again restores the bank's value.
    rig->setEnabled (false);
    EXPECT_EQ (rig->getLatencySamples(), 0);
    rig->setEnabled (true);
    EXPECT_EQ (rig->getLatencySamples(), 31);
}

// Mix after each sample following a circuit change, one-sample blocks of a tone.
std::vector<double> mixAfterSwitch (int from, int to, int samples)
{
    // 4800 samples (50 ms) on the first circuit before the switch, so only the switch itself moves
    // the mix.
    Rig rig (from);
    auto l = sine (440.0, 0.3, 4800);
    auto r = l;
    rig.run (l, r);
    rig->setCircuit (to);

    std::vector<double> mix;
    auto tone = sine (440.0, 0.3, samples, 4800);
    for (int i = 0; i < samples; ++i)
    {
        double a = tone[static_cast<std::size_t> (i)], b = a;
        double* ch[2] = { &a, &b };
        // One-sample blocks, so getMix can be read after every sample.
        rig->process (ch, 2, 1);
        mix.push_back (rig->getMix());
    }
    return mix;
}

TEST (InputCircuitStage, ChangingDeviceFamilyHoldsDryThreeMsWithTwentyMsRamps)
{
    const int hold = static_cast<int> (std::ceil (0.003 * kRate)); // 288
    const double step = 1.0 / (0.02 * kRate);                       // 20 ms for a full ramp

    for (const auto& [from, to] : { std::pair { kSll, kAmok }, std::pair { kAmok, kNevy } })
    {
        // With step = 1/1920, the mix falls by one step per sample during the hold: after 288
        // samples it is 1 − 288/1920 = 0.85. Over the next 288 samples it rises back, reaching 1.0
        // at sample 576, and then stays there.
        const auto mix = mixAfterSwitch (from, to, 3 * hold);
        for (int k = 1; k <= hold; ++k)
            ASSERT_NEAR (mix[static_cast<std::size_t> (k - 1)], 1.0 - k * step, 1e-9) << k;
        for (int k = hold + 1; k <= 2 * hold; ++k)
            ASSERT_NEAR (mix[static_cast<std::size_t> (k - 1)], 1.0 - (2 * hold - k) * step, 1e-9) << k;
        for (int k = 2 * hold; k <= 3 * hold; ++k)
            ASSERT_DOUBLE_EQ (mix[static_cast<std::size_t> (k - 1)], 1.0);
    }
}

TEST (InputCircuitStage, SwitchingWithinAFamilyIsImmediate)
{
    // Moving between the two transistor circuits, or choosing the same circuit again, never lowers
    // the mix below 1.
    for (const auto& [from, to] : { std::pair { kSll, kNevy }, std::pair { kNevy, kSll }, std::pair { kAmok, kAmok } })
    {
        const auto mix = mixAfterSwitch (from, to, 600);
        for (double m : mix)
            ASSERT_EQ (m, 1.0);
    }

    Rig rig (kSll);
    rig->setCircuit (kNevy);
    EXPECT_EQ (rig->getHoldRemaining(), 0);
    EXPECT_EQ (rig->getCircuit(), kNevy);
    EXPECT_EQ (rig->getFamily(), 0);
    rig->setCircuit (kAmok);
    EXPECT_EQ (rig->getFamily(), 1);
    // 288 = ceil(0.003 × 96000), the same 3 ms hold the crossfade test traces.
    EXPECT_EQ (rig->getHoldRemaining(), 288);
    rig->setCircuit (7); // clamped to Amok: no new change
    EXPECT_EQ (rig->getCircuit(), kAmok);
}

TEST (InputCircuitStage, SwitchedOffPassesTheInputAfterTwentyMsAndDrawsNoCurrent)
{
    for (int circuit : { kSll, kNevy, kAmok })
    {
        Rig rig (circuit);
        auto l = sine (1000.0, 0.5, 4800);
        auto r = sine (300.0, 0.25, 4800);
        rig.run (l, r);

        rig->setEnabled (false);
        // 1920 samples: the mix ramps from 1 down to 0 over 20 ms.
        const int fade = static_cast<int> (0.02 * kRate);
        const auto inL = sine (1000.0, 0.5, 3 * fade, 4800);
        const auto inR = sine (300.0, 0.25, 3 * fade, 4800);
        l = inL;
        r = inR;
        // 480-sample blocks; loadOut and signedLoadOut hold one value per sample of the last call,
        // which loadCount confirms as 480.
        for (int pos = 0; pos < 3 * fade; pos += 480)
        {
            double* ch[2] = { l.data() + pos, r.data() + pos };
            rig->process (ch, 2, 480);
            for (int i = 0; i < 480; ++i)
            {
                // From this sample on the output must equal the input exactly and the load must
                // read zero; before it, the load must stay above zero.
                const bool faded = pos + i >= fade; // the mix reaches 0 on sample `fade`
                const double load = rig->loadOut()[i], signedLoad = rig->signedLoadOut()[i];
                if (faded)
                {
                    ASSERT_EQ (l[static_cast<std::size_t> (pos + i)], inL[static_cast<std::size_t> (pos + i)]);
                    ASSERT_EQ (r[static_cast<std::size_t> (pos + i)], inR[static_cast<std::size_t> (pos + i)]);
                    ASSERT_EQ (load, 0.0);
                    ASSERT_EQ (signedLoad, 0.0);
                }
                else
                {
                    ASSERT_GT (load, 0.0);
                }
            }
            EXPECT_EQ (rig->loadCount(), 480);
        }
        EXPECT_EQ (rig->getMix(), 0.0);
    }
}

TEST (InputCircuitStage, AmokOnRailCIsATenthOfADbQuieter)
{
    // Measures the 1 kHz small-signal gain for one circuit on one rail variant.
    auto gainOnRail = [] (int circuit, int rail)
    {
        Rig rig (circuit);
        rig->setRailVariant (rail);
        return toneGain (rig, 1000.0, 0.01);
    };

    // For Amok, rails 0 and 1 give the same gain, rail 2 is 0.1 dB lower, and Sll ignores the
    // rail.
    const double a = gainOnRail (kAmok, 0), b = gainOnRail (kAmok, 1), c = gainOnRail (kAmok, 2);
    EXPECT_EQ (a, b);
    EXPECT_NEAR (dB (c / a), -0.1, 0.002);
    EXPECT_EQ (gainOnRail (kSll, 2), gainOnRail (kSll, 0));

    Rig rig (kAmok);
    rig->setRailVariant (2);
    // 0.98855… is 10^(−0.1/20), the −0.1 dB checked above.
    EXPECT_DOUBLE_EQ (rig->getRailGain(), 0.9885530946569389);
    rig->setCircuit (kNevy);
    // The rail gain goes back to 1 once a transistor circuit is selected.
    EXPECT_EQ (rig->getRailGain(), 1.0);
    rig->setRailVariant (-3);
    // Negative rail variants clamp to 0.
    EXPECT_EQ (rig->getRailVariant(), 0);
}

TEST (InputCircuitStage, SilenceAfterResetGivesTheOffsetRampedInOverFiveMs)
{
    struct Case
    {
        int circuit;
        double offset, idleLoad;
    };
    // Each circuit's DC offset and the load it reports while idle.
    const Case cases[] = { { kSll, 2e-6, 0.02 }, { kNevy, 200e-6, 0.02 }, { kAmok, 800e-6, 0.04 } };
    const int ramp = static_cast<int> (0.005 * kRate); // 480

    for (const auto& c : cases)
    {
        Rig rig (c.circuit);
        std::vector<double> l (2 * static_cast<std::size_t> (ramp), 0.0), r = l;
        rig.run (l, r, 2 * ramp);

        EXPECT_EQ (rig.log.ups, 0) << "silent blocks skip the resampler";
        for (int i = 0; i < 2 * ramp; ++i)
        {
            // A linear ramp over 480 samples: at i = 239 the output is offset × 240/480, half the
            // offset; from i = 479 on it is the full offset.
            const double expected = c.offset * std::min ((i + 1) / static_cast<double> (ramp), 1.0);
            ASSERT_NEAR (l[static_cast<std::size_t> (i)], expected, 1e-12 * c.offset) << c.circuit << " " << i;
            ASSERT_EQ (l[static_cast<std::size_t> (i)], r[static_cast<std::size_t> (i)]);
            // The idle load is constant and the signed load stays 0 during silence.
            ASSERT_DOUBLE_EQ (rig->loadOut()[i], c.idleLoad);
            ASSERT_EQ (rig->signedLoadOut()[i], 0.0);
        }
    }
}

TEST (InputCircuitStage, SilenceAfterAudioReplaysTheHeldMeansThroughTheCoupling)
{
    Rig rig (kSll);
    // A 10 ms positive pulse leaves the block a large mean.
    const int n = 960;
    std::vector<double> l (n), r (n);
    for (int i = 0; i < n; ++i)
    {
        l[static_cast<std::size_t> (i)] = 0.3 * std::sin (kPi * i / n);
        r[static_cast<std::size_t> (i)] = 0.5 * l[static_cast<std::size_t> (i)];
    }
    rig.run (l, r, n);
    // getHeldMean returns one mean per channel, captured from the audio block; the test then
    // checks it does not change during silence.
    const double heldL = rig->getHeldMean (0), heldR = rig->getHeldMean (1);
    ASSERT_GT (std::abs (heldL), 1e-3);
    ASSERT_GT (std::abs (heldR), 1e-4);
    const int upsAfterAudio = rig.log.ups;

    // 40 s of silence: the coupling high-pass (0.3 Hz) dies away and the low end that
    // leaks past it settles, leaving leak * held mean plus the offset.
    const int block = 4800;
    std::vector<double> zl (block, 0.0), zr (block, 0.0);
    double first = 0.0;
    // 800 blocks of 4800 samples = 40 s of silence.
    for (int k = 0; k < 40 * 20; ++k)
    {
        std::fill (zl.begin(), zl.end(), 0.0);
        std::fill (zr.begin(), zr.end(), 0.0);
        rig.run (zl, zr, block);
        if (k == 0)
            first = zl[0];
    }
    EXPECT_EQ (rig.log.ups, upsAfterAudio);
    EXPECT_EQ (rig->getHeldMean (0), heldL);
    // The first silent sample still carries the coupling transient: it is more than ten times
    // further from the offset than the settled leak term is.
    EXPECT_GT (std::abs (first - 2e-6), 10.0 * 0.002 * std::abs (heldL)) << "not just the settled value";

    // The settled value is 0.002 × held mean plus Sll's 2e-6 offset.
    const double settledL = 0.002 * heldL + 2e-6, settledR = 0.002 * heldR + 2e-6;
    EXPECT_NEAR (zl.back(), settledL, 1e-3 * std::abs (settledL));
    EXPECT_NEAR (zr.back(), settledR, 1e-3 * std::abs (settledR));
}

TEST (InputCircuitStage, MonoIsTheLeftOfIdenticalStereo)
{
    for (int circuit : { kSll, kAmok })
    {
        Rig mono (circuit), stereo (circuit);
        auto x = sine (700.0, 0.4, 3000);
        auto l = x, r = x;
        stereo.run (l, r);

        auto m = x;
        auto guard = x; // must stay untouched
        // A channel count of 1 with a null second pointer.
        double* ch[2] = { m.data(), nullptr };
        mono->process (ch, 1, 3000);
        // The stereo run used 512-sample blocks and the mono run one 3000-sample block, so
        // equality here also shows that the block size does not change the output.
        EXPECT_EQ (m, l);

        // A null second channel counts as mono too.
        Rig mono2 (circuit);
        auto m2 = x;
        double* ch2[2] = { m2.data(), nullptr };
        mono2->process (ch2, 2, 3000);
        EXPECT_EQ (m2, l);
        EXPECT_EQ (guard, x);
    }
}

TEST (InputCircuitStage, FloatBlocksFollowTheDoubleCoreAndLongBlocksSplit)
{
    // n = 513 with a cap of 256, so a single call is split into chunks of 256, 256 and 1.
    const int cap = 256;
    const int n = 2 * cap + 1;
    const auto x = sine (1500.0, 0.4, n);

    Rig whole (kNevy, cap), pieces (kNevy, cap), single (kNevy, cap);
    auto l1 = x, r1 = x;
    double* ch1[2] = { l1.data(), r1.data() };
    whole->process (ch1, 2, n);
    // After the split, only the last 1-sample chunk is left in the load buffers.
    EXPECT_EQ (whole->loadCount(), 1);

    auto l2 = x, r2 = x;
    for (int pos = 0; pos < n; pos += cap)
    {
        double* ch[2] = { l2.data() + pos, r2.data() + pos };
        pieces->process (ch, 2, std::min (cap, n - pos));
    }
    // Splitting the input by hand gives bit-identical output.
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);

    std::vector<float> fl (x.begin(), x.end()), fr = fl;
    float* chf[2] = { fl.data(), fr.data() };
    // The float overload must stay within 1e-6 of the double result.
    single->process (chf, 2, n);
    for (int i = 0; i < n; ++i)
        ASSERT_NEAR (fl[static_cast<std::size_t> (i)], l1[static_cast<std::size_t> (i)], 1e-6);
}

TEST (InputCircuitStage, NothingHappensForEmptyCalls)
{
    Rig rig;
    std::vector<double> l (16, 0.5);
    double* ch[2] = { l.data(), l.data() };
    // Zero samples, zero channels, a null channel array and all-null channels each leave the data
    // untouched and never call the bank.
    rig->process (ch, 2, 0);
    rig->process (ch, 0, 16);
    rig->process (static_cast<double* const*> (nullptr), 2, 16);
    double* none[2] = { nullptr, nullptr };
    rig->process (none, 2, 16);
    EXPECT_EQ (l, std::vector<double> (16, 0.5));
    EXPECT_EQ (rig.log.ups, 0);
}

TEST (InputCircuitStage, NevyLiftsTheBass)
{
    auto tilt = [] (int circuit)
    {
        Rig low (circuit), high (circuit);
        // Tilt is the gain at 100 Hz (with a 1 s settle) minus the gain at 5 kHz. Subtracting
        // Sll's tilt leaves only Nevy's bass lift.
        return dB (toneGain (low, 100.0, 1e-3, 1.0)) - dB (toneGain (high, 5000.0, 1e-3));
    };
    // +0.32 dB from the shelf at 100 Hz, less a little from the 7.2 Hz coupling.
    EXPECT_NEAR (tilt (kNevy) - tilt (kSll), 0.30, 0.03);
}

TEST (InputCircuitStage, AmokGateDropsToThirtyPercentWithoutInput)
{
    // Both levels well inside the devices' linear range.
    Rig quiet (kAmok), loud (kAmok);
    // 5e-5 against 1e-3 amplitude: the quiet tone comes out at 0.3 of the loud tone's gain, with
    // getGateGain near 0 for the quiet tone and 1 for the loud one.
    const double gQuiet = toneGain (quiet, 1000.0, 5e-5);
    const double gLoud = toneGain (loud, 1000.0, 1e-3);
    EXPECT_NEAR (gQuiet / gLoud, 0.3, 0.003);
    EXPECT_LT (quiet->getGateGain(), 1e-6);
    EXPECT_EQ (loud->getGateGain(), 1.0);

    // The transistor circuits have no gate.
    Rig q (kNevy), l (kNevy);
    // Nevy's gain does not depend on level here, to within 0.1%.
    EXPECT_NEAR (toneGain (q, 1000.0, 5e-5) / toneGain (l, 1000.0, 1e-3), 1.0, 0.001);
}

TEST (InputCircuitStage, EveryCircuitIsCloseToUnityGain)
{
    // The trims around each device bring the small-signal gain back near 0 dB
    // (about -0.5 dB for the transistors, -1.25 dB for the triode).
    for (int circuit : { kSll, kNevy, kAmok })
        for (double level : { 1e-3, 0.1, 0.5 })
        {
            Rig rig (circuit);
            // Within 1.5 dB of unity at every tested level.
            EXPECT_NEAR (dB (toneGain (rig, 1000.0, level)), 0.0, 1.5) << circuit << " " << level;
        }
}

TEST (InputCircuitStage, RailSagAndHeatReachTheDevicesOncePerBlock)
{
    velmar::PowerSupply supply;
    supply.prepare (kRate);
    velmar::ThermalDrift drift;
    drift.setSeed (kSeed);
    drift.prepare (kRate);
    // One second of warm-up, then 2.0 of heat spread over 60 s.
    drift.advance (static_cast<int> (kRate)); // warm
    drift.addHeat (2.0, static_cast<int> (60 * kRate));
    supply.vPos = supply.vPosNominal * 0.99;  // a sagging rail drives the devices harder

    Rig rig (kSll);
    rig->setPowerSupply (&supply);
    rig->setThermalDrift (&drift);
    auto l = sine (1000.0, 0.1, 512), r = l;
    rig.run (l, r);

    // Transistor 0's bias shift is −0.008 × warm × heat. The sag factor is 1 − 0.1·tanh(−0.25) ≈
    // 1.0245, so transistor 1's drive is ≈ 0.512.
    const double h = drift.warm() * drift.heat();
    const double sagDrive = 1.0 - 0.1 * std::tanh (25.0 * (0.99 - 1.0));
    EXPECT_NEAR (rig->getTransistor (0).getBiasShift(), -0.008 * h, 1e-15);
    EXPECT_NEAR (rig->getTransistor (1).getDrive(), 0.5 * sagDrive, 1e-12);

    // Silence reads neither.
    supply.vPos = supply.vPosNominal;
    // The supply is back at nominal, yet the drive keeps its sagged value, because silent blocks
    // do not read the supply.
    std::vector<double> z (512, 0.0), zr = z;
    rig.run (z, zr);
    EXPECT_NEAR (rig->getTransistor (1).getDrive(), 0.5 * sagDrive, 1e-12);
}

TEST (InputCircuitStage, DriftWobbleIsInterpolatedAcrossTheBlockPerChannel)
{
    velmar::ThermalDrift drift;
    drift.setSeed (kSeed);
    drift.prepare (kRate);
    drift.advance (static_cast<int> (200 * kRate)); // warm, but no heat to shift the bias

    Rig plain (kSll), drifting (kSll);
    drifting->setThermalDrift (&drift);
    auto l0 = sine (1000.0, 0.5, 4800), r0 = sine (1000.0, 0.4, 4800);
    auto l1 = l0, r1 = r0;
    plain.run (l0, r0, 4800);
    drifting.run (l1, r1, 4800);

    // u (1 + a scale) + (1 + 0.1 a) offset against u + offset.
    const double offset = 2e-6;
    // The wobble's depth grows with warm, from 0.7 to 1.0 times 0.005.
    const double scale = (0.7 + 0.3 * drift.warm()) * 0.005;
    const int n = 4800;
    for (int ch = 0; ch < 2; ++ch)
    {
        const auto& y0 = ch == 0 ? l0 : r0;
        const auto& y1 = ch == 0 ? l1 : r1;
        // The test expects the wobble to be interpolated linearly from wobble(ch) at the first
        // sample to wobbleAhead(ch, n) at the last.
        const double a0 = drift.wobble (ch), slope = drift.wobbleAhead (ch, n) - a0;
        for (int i = 0; i < n; ++i)
        {
            const double u = y0[static_cast<std::size_t> (i)] - offset;
            // Small samples are skipped so the division below is not by a value near zero.
            if (std::abs (u) < 0.1)
                continue;
            // Solves y1 − y0 = a·(scale·u + 0.1·offset) for a.
            const double a = (y1[static_cast<std::size_t> (i)] - y0[static_cast<std::size_t> (i)]) / (scale * u + 0.1 * offset);
            ASSERT_NEAR (a, a0 + i * slope / (n - 1), 1e-9) << ch << " " << i;
        }
    }
    // Each channel has its own wobble.
    EXPECT_NE (drift.wobble (0), drift.wobble (1));
}

TEST (InputCircuitStage, VariationSurvivesACircuitChange)
{
    Rig rig (kSll);
    // Variation changes beta0; both transistors get the same value, and both triodes share mu.
    const double nominalBeta = rig->getTransistor (0).parameters().beta0;
    rig->setVariation (kSeed, 0.2);
    const double variedBeta = rig->getTransistor (0).parameters().beta0;
    EXPECT_NE (variedBeta, nominalBeta);
    EXPECT_EQ (rig->getTransistor (1).parameters().beta0, variedBeta);
    EXPECT_EQ (rig->getTriode (0).parameters().mu, rig->getTriode (1).parameters().mu);

    // Switching to Amok and back keeps the varied parameters.
    rig->setCircuit (kAmok);
    rig->setCircuit (kSll);
    EXPECT_EQ (rig->getTransistor (0).parameters().beta0, variedBeta);
}

TEST (InputCircuitStage, NoiseSwitchDipsOnlyWhenTheActiveFlagChanges)
{
    Rig rig (kSll);
    // On a fresh rig, setNoise(true) starts no hold, while setNoise(false) starts the 288-sample
    // hold and turns noise off on both channels.
    rig->setNoise (true);
    EXPECT_EQ (rig->getHoldRemaining(), 0);
    rig->setNoise (false);
    EXPECT_EQ (rig->getHoldRemaining(), 288);
    EXPECT_FALSE (rig->isNoiseOn (0));
    EXPECT_FALSE (rig->isNoiseOn (1));
}

} // namespace
