#include "circuits/InputCircuitStage.h"

#include <juce_dsp/juce_dsp.h>

namespace velmar
{

namespace
{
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
        using Resampler = juce::dsp::Oversampling<double>;
        static constexpr std::size_t kChannels = 2;

        Resampler* get (int exponent) const noexcept
        {
            return exponent >= 1 && exponent <= static_cast<int> (banks.size())
                       ? banks[static_cast<std::size_t> (exponent - 1)].get()
                       : nullptr;
        }

        std::array<std::unique_ptr<Resampler>, 4> banks;
    };
} // namespace

std::unique_ptr<InputOversampling> makeJuceInputOversampling()
{
    return std::make_unique<JuceInputOversampling>();
}

InputCircuitStage::InputCircuitStage() : InputCircuitStage (makeJuceInputOversampling()) {}

} // namespace velmar
