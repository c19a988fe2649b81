// Reading and writing WAV, AIFF and FLAC for the renderer: exact sample
// values in and out (our own quantiser, no dither), and an output that only
// appears under its name once it is complete.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace velmar::render
{

struct SampleFormat
{
    int bits = 24;
    bool isFloat = false;

    juce::String describe() const { return juce::String (bits) + (isFloat ? "-bit float" : "-bit"); }
};

// The format that writes this file name's extension (.wav, .aif/.aiff, .flac), or null.
std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::File& file);

// What the input holds, as the nearest of 16, 24 and 32-bit float.
SampleFormat nearestOutputFormat (const juce::AudioFormatReader& reader);

// Whether this format can store that sample format; the reason when it cannot.
bool canStore (juce::AudioFormat& format, const SampleFormat& sample, juce::String& reason);

// Reads frames as doubles in [-1, 1): integer samples exactly, float samples as stored.
class InputFile
{
public:
    static std::unique_ptr<InputFile> open (const juce::File& file, juce::String& error);

    juce::AudioFormatReader& reader() noexcept { return *source; }
    double sampleRate() const noexcept { return source->sampleRate; }
    int numChannels() const noexcept { return (int) source->numChannels; }
    juce::int64 length() const noexcept { return source->lengthInSamples; }

    // Fills `numSamples` frames from `start` into dest[ch]; past the end reads silence.
    bool read (double* const* dest, juce::int64 start, int numSamples);

private:
    std::unique_ptr<juce::AudioFormatReader> source;
    juce::HeapBlock<int> scratch;
    int scratchSize = 0;
};

// Written to a hidden temporary file next to the target, renamed over it by commit().
class OutputFile
{
public:
    static std::unique_ptr<OutputFile> create (const juce::File& target, juce::AudioFormat& format, double sampleRate,
                                               int numChannels, SampleFormat sample, juce::String& error);
    ~OutputFile();

    bool write (const double* const* data, int numSamples);
    bool commit();

    // Samples that had to be clipped to full scale (integer formats only).
    juce::int64 clippedSamples() const noexcept { return clipped; }

private:
    OutputFile() = default;

    std::unique_ptr<juce::TemporaryFile> temporary;
    std::unique_ptr<juce::AudioFormatWriter> writer;
    SampleFormat format;
    int channels = 0;
    juce::HeapBlock<int> scratch;
    int scratchSize = 0;
    juce::int64 clipped = 0;
};

} // namespace velmar::render
