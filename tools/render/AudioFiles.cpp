/*
 * Picks an audio format from a file name and maps a reader's sample type to an output format.
 * InputFile decodes any basic format through JUCE's integer read interface and turns the samples
 * into doubles. OutputFile does its own rounding and clipping into left-justified 32-bit ints,
 * writes to a hidden temporary file beside the target, and only replaces the target in commit().
 * Both grow a scratch block as needed and reuse it across calls.
 */
#include "AudioFiles.h"

#include <cmath>
#include <cstring>

namespace velmar::render
{

std::unique_ptr<juce::AudioFormat> formatForExtension (const juce::File& file)
{
    // Lower-casing lets names such as "MIX.WAV" match.
    const auto ext = file.getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".wave")
        return std::make_unique<juce::WavAudioFormat>();
    if (ext == ".aif" || ext == ".aiff")
        return std::make_unique<juce::AiffAudioFormat>();
    if (ext == ".flac")
        return std::make_unique<juce::FlacAudioFormat>();
    return nullptr;
}

SampleFormat nearestOutputFormat (const juce::AudioFormatReader& reader)
{
    // Float input, or more than 24 bits, maps to 32-bit float; otherwise 17 to 24 bits gives 24
    // and anything up to 16 gives 16, so 20-bit input becomes 24.
    if (reader.usesFloatingPointData || reader.bitsPerSample > 24)
        return { 32, true };
    return { reader.bitsPerSample > 16 ? 24 : 16, false };
}

bool canStore (juce::AudioFormat& format, const SampleFormat& sample, juce::String& reason)
{
    // JUCE's WAV writer stores 32 bits as float; AIFF and FLAC have no float flavour here.
    const bool floatOk = dynamic_cast<juce::WavAudioFormat*> (&format) != nullptr;
    // Float is accepted only for WAV; integer depths are checked against the format's own list of
    // possible depths.
    if (sample.isFloat ? floatOk : format.getPossibleBitDepths().contains (sample.bits))
        return true;
    reason = format.getFormatName() + " cannot store " + sample.describe() + " samples";
    return false;
}

//==============================================================================
std::unique_ptr<InputFile> InputFile::open (const juce::File& file, juce::String& error)
{
    // Checked before existence so a folder gets its own message.
    if (file.isDirectory())
    {
        error = file.getFullPathName() + " is a folder, not an audio file";
        return nullptr;
    }
    if (! file.existsAsFile())
    {
        error = file.getFullPathName() + ": no such file";
        return nullptr;
    }

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    auto result = std::unique_ptr<InputFile> (new InputFile());
    // Returns null for content no registered format can read, whatever the extension.
    result->source.reset (formats.createReaderFor (file));
    if (result->source == nullptr)
    {
        error = "cannot read " + file.getFullPathName() + " (not a readable WAV, AIFF or FLAC file)";
        return nullptr;
    }
    // A readable file with no frames or no sample rate is refused here.
    if (result->source->lengthInSamples <= 0 || result->source->sampleRate <= 0.0)
    {
        error = file.getFullPathName() + " holds no audio";
        return nullptr;
    }
    return result;
}

bool InputFile::read (double* const* dest, juce::int64 start, int numSamples)
{
    const int channels = numChannels();
    // The scratch block only grows, so a later shorter read reuses it; channel ch uses the
    // numSamples ints starting at ch * numSamples.
    if (scratchSize < numSamples * channels)
    {
        scratchSize = numSamples * channels;
        scratch.allocate ((size_t) scratchSize, true);
    }
    std::vector<int*> pointers ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
        pointers[(size_t) ch] = scratch.get() + ch * numSamples;

    // The integer interface hands out the stored samples untouched: ints scaled
    // to 32 bits, floats as their bit patterns.
    if (! source->read (pointers.data(), channels, start, numSamples, false))
        return false;

    const bool isFloat = source->usesFloatingPointData;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < numSamples; ++i)
        {
            // A 16-bit sample of 16384 arrives scaled to 32 bits as 1073741824, which the division
            // turns into exactly 0.5.
            const int raw = pointers[(size_t) ch][i];
            if (isFloat)
            {
                float f;
                // The float case copies the bit pattern back into a float; it is not a numeric
                // conversion.
                std::memcpy (&f, &raw, sizeof (f));
                dest[ch][i] = f;
            }
            else
                dest[ch][i] = raw / 2147483648.0;
        }
    return true;
}

//==============================================================================
std::unique_ptr<OutputFile> OutputFile::create (const juce::File& target, juce::AudioFormat& format, double sampleRate,
                                                int numChannels, SampleFormat sample, juce::String& error)
{
    auto result = std::unique_ptr<OutputFile> (new OutputFile());
    // The hidden temporary file sits beside the target, so a failed or abandoned render never
    // touches the target.
    result->temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);
    result->format = sample;
    result->channels = numChannels;

    auto stream = result->temporary->getFile().createOutputStream();
    if (stream == nullptr)
    {
        error = "cannot write next to " + target.getFullPathName();
        return nullptr;
    }

    // If no writer can be made, out still owns the stream and destroys it on return.
    std::unique_ptr<juce::OutputStream> out (stream.release());
    result->writer.reset (format.createWriterFor (out.get(), sampleRate, (unsigned int) numChannels, sample.bits, {}, 0));
    if (result->writer == nullptr)
    {
        error = "cannot write " + sample.describe() + " " + format.getFormatName() + " at " + juce::String (sampleRate) + " Hz";
        return nullptr;
    }
    out.release(); // the writer owns the stream now
    return result;
}

OutputFile::~OutputFile()
{
    // The writer is destroyed first to close its stream, then the temporary file is deleted, so an
    // uncommitted render leaves the target unchanged.
    writer.reset();
    if (temporary != nullptr)
        temporary->deleteTemporaryFile();
}

bool OutputFile::write (const double* const* data, int numSamples)
{
    if (scratchSize < numSamples * channels)
    {
        scratchSize = numSamples * channels;
        scratch.allocate ((size_t) scratchSize, true);
    }
    std::vector<const int*> pointers ((size_t) channels);
    // For 24 bits, scale is 8388608, the range is -8388608 to 8388607, and shift is 8.
    const double scale = std::ldexp (1.0, format.bits - 1);
    const double lowest = -scale, highest = scale - 1.0;
    const int shift = 32 - format.bits;

    for (int ch = 0; ch < channels; ++ch)
    {
        int* out = scratch.get() + ch * numSamples;
        pointers[(size_t) ch] = out;
        for (int i = 0; i < numSamples; ++i)
        {
            const double x = data[ch][i];
            if (format.isFloat)
            {
                const float f = (float) x;
                std::memcpy (out + i, &f, sizeof (f));
                continue;
            }
            // Round to the nearest step of the target word, clip at full scale.
            double q = std::floor (x * scale + 0.5);
            if (q < lowest || q > highest)
            {
                q = q < lowest ? lowest : highest;
                ++clipped;
            }
            // The widening to 64 bits keeps the shift from overflowing int before the
            // left-justified value is stored.
            out[i] = (int) ((juce::int64) q * ((juce::int64) 1 << shift));
        }
    }
    return writer->write (pointers.data(), numSamples);
}

bool OutputFile::commit()
{
    // After a successful commit the writer is gone, so a second commit returns false.
    if (writer == nullptr)
        return false;
    writer.reset(); // finishes the header and closes the stream
    // The result is whether the rename over the target succeeded.
    return temporary->overwriteTargetFileWithTemporary();
}

} // namespace velmar::render
