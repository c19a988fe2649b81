#include "circuits/InputCircuitStage.h"

#include "circuits/dsp/Double2.h"

#include <juce_dsp/juce_dsp.h>

namespace velmar
{

namespace
{
    using Resampler = juce::dsp::Oversampling<double>;
    constexpr std::size_t kChannels = 2;

    // juce::dsp::Oversampling<double> for 2 channels at 2x, 4x, 8x and 16x: half-band
    // FIR equiripple (linear phase), maximum quality, latency padded to whole samples.
    class JuceInputOversampling final : public InputOversampling
    {
    public:
        // The unit always runs its input circuit at 2x; the higher factors stay
        // unbuilt (each would cost megabytes at 16x the host block) and pass the block through.
        void build (int maxBlock) override
        {
            auto& bank = banks[0];
            bank = std::make_unique<Resampler> (kChannels, 1, Resampler::filterHalfBandFIREquiripple,
                                                true,   // maximum quality
                                                true);  // integer latency
            bank->initProcessing (static_cast<std::size_t> (std::max (maxBlock, 1)));
            bank->reset();
        }

        bool isBuilt() const noexcept override { return banks[0] != nullptr; }

        void reset (int exponent) noexcept override
        {
            if (auto* os = get (exponent))
                os->reset();
        }

        double latency (int exponent) const noexcept override
        {
            const auto* os = get (exponent);
            return os != nullptr ? static_cast<double> (os->getLatencyInSamples()) : 0.0;
        }

        Block up (const double* left, const double* right, int n, int exponent) noexcept override
        {
            auto* os = get (exponent);
            if (os == nullptr)
                return {};
            const double* channels[2] = { left, right };
            const juce::dsp::AudioBlock<const double> input (channels, kChannels, static_cast<std::size_t> (n));
            const auto upsampled = os->processSamplesUp (input);
            if (upsampled.getNumChannels() < 2)
                return {};
            return { upsampled.getChannelPointer (0), upsampled.getChannelPointer (1) };
        }

        void down (double* left, double* right, int n, int exponent) noexcept override
        {
            if (auto* os = get (exponent))
            {
                double* channels[2] = { left, right };
                juce::dsp::AudioBlock<double> output (channels, kChannels, static_cast<std::size_t> (n));
                os->processSamplesDown (output);
            }
        }

    private:
        Resampler* get (int exponent) const noexcept
        {
            return exponent >= 1 && exponent <= static_cast<int> (banks.size())
                       ? banks[static_cast<std::size_t> (exponent - 1)].get()
                       : nullptr;
        }

        std::array<std::unique_ptr<Resampler>, 4> banks;
    };

    // The same 2x resampler, sample for sample: JUCE's half-band FIR equiripple filters
    // (designed by JUCE with the parameters its Oversampling uses at maximum quality) and
    // its arithmetic in its order, but with the histories in rings rather than arrays that
    // are shifted every sample, and with both channels side by side. build() checks the
    // result against juce::dsp::Oversampling bit for bit; a JUCE whose design or
    // arithmetic differs gets JUCE's own resampler instead (makeJuceInputOversampling).
    class HalfBandFirInputOversampling final : public InputOversampling
    {
        // One half-band filter's even taps (each in both lanes) and the inputs at its even
        // places, kept twice over so the newest `length` always sit side by side, newest first.
        struct FoldedHistory
        {
            void build (const std::vector<double>& taps)
            {
                even.clear();
                for (std::size_t k = 0; 2 * k < taps.size() / 2; ++k)
                    even.emplace_back (taps[2 * k]);
                length = (static_cast<int> (taps.size()) - 1) / 2 + 1;
                ring.assign (static_cast<std::size_t> (2 * length), dsp::Double2());
                pos = 0;
            }

            void clear() noexcept
            {
                std::fill (ring.begin(), ring.end(), dsp::Double2());
                pos = 0;
            }

            // Takes the newest input; returns the window, newest first.
            const dsp::Double2* push (dsp::Double2 x) noexcept
            {
                pos = pos == 0 ? length - 1 : pos - 1;
                ring[static_cast<std::size_t> (pos)] = x;
                ring[static_cast<std::size_t> (pos + length)] = x;
                return ring.data() + pos;
            }

            // out += (buf[k] + buf[N - k - 1]) fir[k] for the even k, oldest first, as JUCE adds them.
            dsp::Double2 sum (const dsp::Double2* h) const noexcept
            {
                dsp::Double2 out (0.0);
                const int taps = static_cast<int> (even.size());
                for (int j = 0; j < taps; ++j)
                    out = out + (h[length - 1 - j] + h[j]) * even[static_cast<std::size_t> (j)];
                return out;
            }

            std::vector<dsp::Double2> even, ring;
            int length = 1, pos = 0;
        };

    public:
        void build (int maxBlock) override
        {
            maxSamples = std::max (maxBlock, 1);
            // As juce::dsp::Oversampling designs its first stage at maximum quality.
            const auto up = juce::dsp::FilterDesign<double>::designFIRLowpassHalfBandEquirippleMethod (0.10f * 0.5f, -90.0f);
            const auto down = juce::dsp::FilterDesign<double>::designFIRLowpassHalfBandEquirippleMethod (0.12f * 0.5f, -75.0f);
            upTaps.assign (up->getRawCoefficients(), up->getRawCoefficients() + up->getFilterOrder() + 1);
            downTaps.assign (down->getRawCoefficients(), down->getRawCoefficients() + down->getFilterOrder() + 1);
            upHistory.build (upTaps);
            downHistory.build (downTaps);

            // JUCE's filters have N = 4k + 3 taps and keep the inputs at the even places of
            // an N-long array (the newest at N - 1): (N - 1) / 2 + 1 of them. Its down stage
            // passes the odd inputs through a delay of N / 4 + 1.
            upOrderHalf = static_cast<int> (upTaps.size()) / 2;
            downOrderHalf = static_cast<int> (downTaps.size()) / 2;
            upCentre = (static_cast<int> (upTaps.size()) - 2 - upOrderHalf) / 2;
            downQuarter = downOrderHalf / 2;
            oddDelay.assign (static_cast<std::size_t> (downQuarter + 1), dsp::Double2());
            upLeft.assign (static_cast<std::size_t> (2 * maxSamples), 0.0);
            upRight.assign (static_cast<std::size_t> (2 * maxSamples), 0.0);

            reference = std::make_unique<Resampler> (kChannels, 1, Resampler::filterHalfBandFIREquiripple, true, true);
            reference->initProcessing (static_cast<std::size_t> (maxSamples));
            built = true;
            reset (1);
        }

        bool isBuilt() const noexcept override { return built; }

        void reset (int exponent) noexcept override
        {
            if (exponent != 1 || ! built)
                return;
            upHistory.clear();
            downHistory.clear();
            std::fill (oddDelay.begin(), oddDelay.end(), dsp::Double2());
            oddPos = 0;
        }

        double latency (int exponent) const noexcept override
        {
            return exponent == 1 && reference != nullptr ? static_cast<double> (reference->getLatencyInSamples()) : 0.0;
        }

        Block up (const double* left, const double* right, int n, int exponent) noexcept override
        {
            if (exponent != 1 || ! built || n > maxSamples)
                return {};
            const double* fir = upTaps.data();
            const dsp::Double2 centre (fir[upOrderHalf]);
            for (int i = 0; i < n; ++i)
            {
                // JUCE keeps 2x the input: h[0] is the newest, h[m] the one m samples back.
                const dsp::Double2 x = dsp::Double2 (2.0) * dsp::Double2 (left[i], right[i]);
                const dsp::Double2* h = upHistory.push (x);
                const dsp::Double2 out = upHistory.sum (h);
                const dsp::Double2 odd = h[upCentre] * centre;

                upLeft[static_cast<std::size_t> (2 * i)] = out.first();
                upLeft[static_cast<std::size_t> (2 * i + 1)] = odd.first();
                upRight[static_cast<std::size_t> (2 * i)] = out.second();
                upRight[static_cast<std::size_t> (2 * i + 1)] = odd.second();
            }
            return { upLeft.data(), upRight.data() };
        }

        void down (double* left, double* right, int n, int exponent) noexcept override
        {
            if (exponent != 1 || ! built || n > maxSamples)
                return;
            const double* fir = downTaps.data();
            const dsp::Double2 centre (fir[downOrderHalf]);
            for (int i = 0; i < n; ++i)
            {
                const auto even = static_cast<std::size_t> (2 * i);
                const dsp::Double2 x (upLeft[even], upRight[even]);
                dsp::Double2 out = downHistory.sum (downHistory.push (x));

                auto& delayed = oddDelay[static_cast<std::size_t> (oddPos)];
                out = out + delayed * centre;
                delayed = dsp::Double2 (upLeft[even + 1], upRight[even + 1]);
                oddPos = oddPos == 0 ? downQuarter : oddPos - 1;

                left[i] = out.first();
                right[i] = out.second();
            }
        }

        // Runs a test signal through this and through juce::dsp::Oversampling; true when
        // both give the same bits. Allocates; called once after build().
        bool matchesJuce()
        {
            if (! built)
                return false;
            const int n = std::min (maxSamples, 256);
            Resampler juceBank (kChannels, 1, Resampler::filterHalfBandFIREquiripple, true, true);
            juceBank.initProcessing (static_cast<std::size_t> (maxSamples));
            juceBank.reset();
            reset (1);

            std::vector<double> inL (static_cast<std::size_t> (n)), inR (static_cast<std::size_t> (n));
            std::vector<double> outL (inL), outR (inL), refL (inL), refR (inL);
            bool same = true;
            for (int pass = 0; pass < 3 && same; ++pass)
            {
                for (int i = 0; i < n; ++i)
                {
                    inL[static_cast<std::size_t> (i)] = std::sin (0.37 * (i + pass * n)) * 0.8 + 1e-3 * ((i * 7919) % 97);
                    inR[static_cast<std::size_t> (i)] = std::cos (0.11 * (i + pass * n)) * 0.6 - 1e-3 * ((i * 104729) % 89);
                }
                const double* in[2] = { inL.data(), inR.data() };
                auto upRef = juceBank.processSamplesUp (juce::dsp::AudioBlock<const double> (in, kChannels, static_cast<std::size_t> (n)));
                const auto upMine = up (inL.data(), inR.data(), n, 1);
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < 2 * n; ++i)
                    {
                        double* mine = ch == 0 ? upMine.left : upMine.right;
                        double* ref = upRef.getChannelPointer (static_cast<std::size_t> (ch));
                        same = same && mine[i] == ref[i];
                        mine[i] = ref[i] = std::tanh (3.0 * ref[i]); // what the devices do, roughly
                    }
                double* out[2] = { refL.data(), refR.data() };
                juce::dsp::AudioBlock<double> refBlock (out, kChannels, static_cast<std::size_t> (n));
                juceBank.processSamplesDown (refBlock);
                down (outL.data(), outR.data(), n, 1);
                same = same && outL == refL && outR == refR;
            }
            reset (1);
            return same;
        }

    private:
        bool built = false;
        int maxSamples = 0;
        std::vector<double> upTaps, downTaps;
        FoldedHistory upHistory, downHistory;
        int upOrderHalf = 0, downOrderHalf = 0, upCentre = 0, downQuarter = 0;
        std::vector<dsp::Double2> oddDelay;
        int oddPos = 0;
        std::vector<double> upLeft, upRight;
        std::unique_ptr<Resampler> reference; // for its latency
    };

    // The circular bank when it reproduces JUCE's bit for bit, else JUCE's own.
    class InputOversamplingBank final : public InputOversampling
    {
    public:
        void build (int maxBlock) override
        {
            fast.build (maxBlock);
            useFast = fast.matchesJuce();
            if (! useFast)
                fallback.build (maxBlock);
        }

        bool isBuilt() const noexcept override { return useFast ? fast.isBuilt() : fallback.isBuilt(); }
        void reset (int exponent) noexcept override { useFast ? fast.reset (exponent) : fallback.reset (exponent); }
        double latency (int exponent) const noexcept override { return useFast ? fast.latency (exponent) : fallback.latency (exponent); }

        Block up (const double* left, const double* right, int n, int exponent) noexcept override
        {
            return useFast ? fast.up (left, right, n, exponent) : fallback.up (left, right, n, exponent);
        }

        void down (double* left, double* right, int n, int exponent) noexcept override
        {
            useFast ? fast.down (left, right, n, exponent) : fallback.down (left, right, n, exponent);
        }

    private:
        HalfBandFirInputOversampling fast;
        JuceInputOversampling fallback;
        bool useFast = false;
    };
} // namespace

std::unique_ptr<InputOversampling> makeJuceInputOversampling()
{
    return std::make_unique<InputOversamplingBank>();
}

InputCircuitStage::InputCircuitStage() : InputCircuitStage (makeJuceInputOversampling()) {}

} // namespace velmar
