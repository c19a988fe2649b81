// What the processor measures once per block and publishes for the editor:
// needle and LED meters on input and output, block peaks, the signal entering
// each stage, the stages' gain reduction and the output correlation.
#pragma once

#include "../circuits/LedLadder.h"
#include "../circuits/VUMeter.h"
#include "../gui/MeteringTaps.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cmath>

namespace velmar
{

// The processing side feeds sample data in and publishes readings through atomics. stageMax, the
// VU meters and the LED ladders are plain members and are not synchronised.
class Metering
{
public:
    // Stages whose entering peak is published, in tap order.
    enum StageTap { inputTransformer, filter, subcomp, hfcomp, hfsoftclip, compressor, eq, width, outputTransformer, numStageTaps };

    // Reductions in tap order: overall, then left/right per stage.
    struct Reductions
    {
        // Values may arrive signed; publishReductions stores their magnitudes.
        float subcomp = 0, hfcomp = 0, hfsoftclip = 0, compressor = 0;
        float subcompLeft = 0, subcompRight = 0, hfcompLeft = 0, hfcompRight = 0;
        float hfsoftclipLeft = 0, hfsoftclipRight = 0, compressorLeft = 0, compressorRight = 0;
    };

    // Reading for zero, negative or missing signal: toDb, bufferPeakDb and the idle state all fall
    // back to it.
    static constexpr float kPeakFloorDb = -120.0f;
    // Rest value for the published needle readings after setIdle.
    static constexpr float kVuFloorDb = -60.0f;
    // Published when there is no correlation to show: idle, fewer than two channels, an empty
    // block or near-silence.
    static constexpr float kNoCorrelation = -2.0f;

    // Calling setIdle here gives the atomics their floor values before any block runs, so the
    // editor never reads them unset.
    Metering() { setIdle (true); }

    void prepare (double hostRate);

    // Meters back to rest; the published values to their idle readings.
    void setIdle (bool includingReductions);

    // Not clamped below the floor: 0.5 gives about -6.02 dB, while 1e-7 gives -140 dB. Only zero
    // or negative input yields kPeakFloorDb.
    static float toDb (double magnitude) noexcept
    {
        return magnitude > 0.0 ? static_cast<float> (20.0 * std::log10 (magnitude)) : kPeakFloorDb;
    }

    // With one channel, right reads the left samples, so both input needles move together while
    // the right LED ladder stays untouched.
    template <typename T>
    void meterInput (const juce::AudioBuffer<T>& buffer, int start, int n, int numChannels) noexcept;

    // Output meters. With one channel the processed path mirrors the left peak
    // to the right; the bypass path reports no right channel.
    template <typename T>
    void meterOutput (const juce::AudioBuffer<T>& buffer, int start, int n, int numChannels, bool mirrorMono) noexcept;

    // Publishes the normalised left/right correlation of one block, clamped to -1..1, or
    // kNoCorrelation.
    template <typename T>
    void measureCorrelation (const juce::AudioBuffer<T>& buffer, int start, int n, int numChannels) noexcept;

    // Stage peaks: cleared at the block start, raised per sample, published at the end.
    void beginStagePeaks() noexcept { stageMax.fill (0.0); }
    // Mono callers can pass the same value twice; only the larger magnitude of the two channels
    // counts toward the block's maximum.
    void noteStageInput (StageTap tap, double left, double right) noexcept
    {
        const double p = std::max (std::abs (left), std::abs (right));
        if (p > stageMax[(size_t) tap])
            stageMax[(size_t) tap] = p;
    }
    void publishStagePeaks() noexcept;

    void publishReductions (const Reductions& r) noexcept;
    void setInputEnabled (bool on) noexcept { inputEnabled.store (on, std::memory_order_relaxed); }

    gui::MeteringTaps makeTaps() const;

    float inputVuDb() const noexcept { return inputVu.load(); }
    float outputVuDb() const noexcept { return outputVu.load(); }
    // Any channel other than 0 reads the right slot, so -1 or 5 both return index 1.
    float inputPeak (int ch) const noexcept { return inputPeakDb[ch == 0 ? 0 : 1].load(); }
    float outputPeak (int ch) const noexcept { return outputPeakDb[ch == 0 ? 0 : 1].load(); }
    float correlationValue() const noexcept { return correlation.load(); }
    float stagePeak (StageTap tap) const noexcept { return stagePeakDb[(size_t) tap].load(); }
    const std::array<std::atomic<float>, 12>& reductionValues() const noexcept { return reductions; }
    // meter indexes the leds array directly, so it must be 0 to 3 in the order noted on leds.
    double ledBrightness (int meter, int led) const noexcept { return leds[(size_t) meter].brightness (led); }

private:
    template <typename T>
    static float bufferPeakDb (const juce::AudioBuffer<T>& buffer, int channel, int start, int n) noexcept;

    // meterInput drives indices 0 and 1; meterOutput drives 2 and 3.
    std::array<VUMeter, 4> vus;    // input L, input R, output L, output R
    std::array<LedLadder, 4> leds; // same order

    // These are default-constructed and get their first values from setIdle in the constructor.
    std::atomic<float> inputVu, outputVu, correlation;
    std::array<std::atomic<float>, 2> inputPeakDb, outputPeakDb;
    std::array<std::atomic<float>, 12> reductions;
    std::array<std::atomic<float>, numStageTaps> stagePeakDb;
    std::atomic<bool> inputEnabled { true };
    // Linear magnitudes, not decibels; publishStagePeaks converts them once per block.
    std::array<double, numStageTaps> stageMax {};
};

//==============================================================================
template <typename T>
float Metering::bufferPeakDb (const juce::AudioBuffer<T>& buffer, int channel, int start, int n) noexcept
{
    // A buffer flagged as cleared reads the floor without scanning. A channel past the buffer's
    // end also reads the floor, as does an empty range.
    if (channel >= buffer.getNumChannels() || buffer.hasBeenCleared() || n <= 0)
        return kPeakFloorDb;
    const auto range = buffer.findMinMax (channel, start, n);
    // The larger of the two extremes counts, so a range from -0.8 to 0.5 gives 0.8, about -1.94
    // dB.
    return toDb (std::max (std::abs ((double) range.getStart()), std::abs ((double) range.getEnd())));
}

template <typename T>
void Metering::meterInput (const juce::AudioBuffer<T>& buffer, int start, int n, int numChannels) noexcept
{
    const T* left = numChannels > 0 ? buffer.getReadPointer (0, start) : nullptr;
    // In mono, right aliases left. With no channels both pointers are null and every sample reads
    // as 0.
    const T* right = numChannels > 1 ? buffer.getReadPointer (1, start) : left;

    for (int i = 0; i < n; ++i)
    {
        const double l = left != nullptr ? (double) left[i] : 0.0;
        const double r = right != nullptr ? (double) right[i] : 0.0;
        vus[0].process (l);
        vus[1].process (r);
        leds[0].process (std::abs (l));
        // The right ladder advances only for a real second channel, so in mono it keeps its last
        // state.
        if (numChannels > 1)
            leds[1].process (std::abs (r));
    }

    // Peaks come from bufferPeakDb, which honours the cleared flag, rather than from the loop
    // above.
    inputPeakDb[0].store (numChannels > 0 ? bufferPeakDb (buffer, 0, start, n) : kPeakFloorDb, std::memory_order_relaxed);
    inputPeakDb[1].store (numChannels > 1 ? bufferPeakDb (buffer, 1, start, n) : kPeakFloorDb, std::memory_order_relaxed);
    // The louder of the two needles is published as the single input VU reading.
    inputVu.store ((float) std::max (vus[0].needleDb(), vus[1].needleDb()), std::memory_order_relaxed);
}

template <typename T>
void Metering::meterOutput (const juce::AudioBuffer<T>& buffer, int start, int n, int numChannels, bool mirrorMono) noexcept
{
    const T* left = numChannels > 0 ? buffer.getReadPointer (0, start) : nullptr;
    const T* right = numChannels > 1 ? buffer.getReadPointer (1, start) : left;
    double maxL = 0.0, maxR = 0.0;

    for (int i = 0; i < n; ++i)
    {
        const double l = left != nullptr ? (double) left[i] : 0.0;
        const double r = right != nullptr ? (double) right[i] : 0.0;
        vus[2].process (l);
        vus[3].process (r);
        leds[2].process (std::abs (l));
        if (numChannels > 1)
            leds[3].process (std::abs (r));
        // In mono, maxR ends equal to maxL, because right aliases left.
        maxL = std::max (maxL, std::abs (l));
        maxR = std::max (maxR, std::abs (r));
    }

    outputPeakDb[0].store (toDb (maxL), std::memory_order_relaxed);
    // Mono case: mirrorMono true copies the left peak, and false reports the floor for the absent
    // right channel.
    outputPeakDb[1].store (numChannels > 1 ? toDb (maxR) : (mirrorMono ? toDb (maxL) : kPeakFloorDb), std::memory_order_relaxed);
    outputVu.store ((float) std::max (vus[2].needleDb(), vus[3].needleDb()), std::memory_order_relaxed);
}

template <typename T>
void Metering::measureCorrelation (const juce::AudioBuffer<T>& buffer, int start, int n, int numChannels) noexcept
{
    // Fewer than two channels, or an empty block, gives the sentinel at once, before any pointer
    // is read.
    if (numChannels < 2 || n <= 0)
    {
        correlation.store (kNoCorrelation, std::memory_order_relaxed);
        return;
    }

    const T* l = buffer.getReadPointer (0, start);
    const T* r = buffer.getReadPointer (1, start);
    double slr = 0.0, sll = 0.0, srr = 0.0;
    for (int i = 0; i < n; ++i)
    {
        slr += (double) l[i] * (double) r[i];
        sll += (double) l[i] * (double) l[i];
        srr += (double) r[i] * (double) r[i];
    }

    float value;
    // Mean RMS of the two channels below 1e-6 counts as silence and yields the sentinel. Identical
    // channels give slr = sll = srr and a reading of 1, and l = -r gives -1.
    if (std::sqrt ((sll + srr) * 0.5 / n) < 1.0e-6)
        value = kNoCorrelation;
    else if (std::sqrt (sll * srr) > 1.0e-18)
        value = (float) juce::jlimit (-1.0, 1.0, slr / std::sqrt (sll * srr));
    else
        value = 1.0f;
    correlation.store (value, std::memory_order_relaxed);
}

} // namespace velmar
