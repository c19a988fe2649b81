// velmar-render run as a user runs it: a subprocess on small files it did not
// make itself, checked by reading its output back.
#include <juce_audio_formats/juce_audio_formats.h>

#include "render/DemoSignal.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#ifdef VELMAR_RENDER_PATH

namespace
{
// Result of one run of the render tool: its exit code and everything it printed on standard output
// and standard error together.
struct ToolRun
{
    // Stays at -1 when the process could not be started, so a failed launch never passes an
    // exit-code check.
    int exitCode = -1;
    juce::String output;
};

// One file read back by `read`, with its samples normalised to doubles whatever word it was stored
// in.
struct Audio
{
    // Left at 0 when no reader could be made for the file, so rate checks fail on unreadable
    // output.
    double rate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::AudioBuffer<double> samples;
};

// Samples on the grid of the word they are stored in, so files hold them exactly.
double onGrid (double x, int bits)
{
    // Half the word's range, e.g. 2^23 = 8388608 for 24 bits; rounding then clamping to [-scale,
    // scale - 1] keeps +1.0 representable (it becomes 8388607 / 8388608) and mirrors how a writer
    // saturates.
    const double scale = std::ldexp (1.0, bits - 1);
    // Example at 24 bits: 0.5 gives round(4194304) = 4194304, unchanged, so 0.5 comes back
    // exactly; 0.1 snaps to the nearest multiple of 2^-23.
    return std::clamp (std::round (x * scale), -scale, scale - 1.0) / scale;
}

// Deterministic noise in [-1, 1).
struct Noise
{
    // Seed given by aggregate initialisation; the same seed always yields the same sequence, which
    // the byte-identical tests rely on.
    std::uint64_t state;
    double next()
    {
        // One 64-bit linear congruential step; unsigned overflow wraps modulo 2^64 by definition.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The top 53 bits scaled by 2^-52 lie in [0, 2); subtracting 1 gives [-1, 1): the largest,
        // 2^53 - 1, maps to 1 - 2^-52.
        return (double) (state >> 11) * 0x1.0p-52 - 1.0;
    }
};

// Fixture giving each test a fresh temporary folder, plus helpers to run the tool, write and read
// audio files, and parse its printed summary.
class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A unique name per test, so tests running at once never share or clobber files.
        folder = velmar::test::uniqueTempFolder ("velmar-render-test");
        ASSERT_TRUE (folder.createDirectory());
    }

    // Removes every input, output and state file the test made, even after a failed assertion.
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    // Starts the tool with the given arguments and collects both output streams; callers print
    // `output` on failure to show the tool's own message.
    static ToolRun run (const juce::StringArray& arguments)
    {
        juce::StringArray command { VELMAR_RENDER_PATH };
        command.addArray (arguments);
        juce::ChildProcess process;
        ToolRun result;
        // A process that cannot be launched returns exitCode -1 and empty output.
        if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
            return result;
        // Reads until the child closes its pipes, so nearly all the output is gathered before the
        // wait below, which allows up to 120 s.
        result.output = process.readAllProcessOutput();
        process.waitForProcessToFinish (120000);
        result.exitCode = (int) process.getExitCode();
        return result;
    }

    // Writes `audio` to `f` in the format chosen by extension (AIFF, FLAC, else WAV), as integer
    // words of `bits` or, with isFloat, 32-bit float.
    static void write (const juce::File& f, const juce::AudioBuffer<double>& audio, double rate, int bits, bool isFloat = false)
    {
        std::unique_ptr<juce::AudioFormat> format;
        if (f.hasFileExtension ("aiff"))
            format = std::make_unique<juce::AiffAudioFormat>();
        else if (f.hasFileExtension ("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();

        // JUCE's file output stream writes after any existing content, so an old file must go
        // first.
        f.deleteFile();
        // Held in a unique_ptr until the writer exists, so it is deleted if writer creation fails
        // and the assertion returns early.
        std::unique_ptr<juce::OutputStream> stream (f.createOutputStream().release());
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), rate, (unsigned) audio.getNumChannels(), bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        // The writer now owns and deletes the stream; keeping it here as well would free it twice.
        stream.release();

        // Integer words scaled to 32 bits (or float bit patterns), as the writers take them.
        const int n = audio.getNumSamples();
        // JUCE writers take int words left-justified in 32 bits; for float files the same slots
        // carry the float's bit pattern.
        std::vector<std::vector<int>> words ((size_t) audio.getNumChannels(), std::vector<int> ((size_t) n));
        std::vector<const int*> pointers;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            for (int i = 0; i < n; ++i)
            {
                const double x = audio.getSample (ch, i);
                if (isFloat)
                {
                    const float v = (float) x;
                    // memcpy moves the bit pattern without a value conversion.
                    std::memcpy (&words[(size_t) ch][(size_t) i], &v, sizeof (v));
                }
                else
                    words[(size_t) ch][(size_t) i] = (int) ((juce::int64) std::llround (onGrid (x, bits) * std::ldexp (1.0, bits - 1)) * (juce::int64 (1) << (32 - bits)));
            }
            // Pointers are taken only after each channel's vector is filled and never resized, so
            // they stay valid until the write.
            pointers.push_back (words[(size_t) ch].data());
        }
        // The file header is finished when the writer is destroyed at the end of this function, so
        // the file is complete only after `write` returns.
        ASSERT_TRUE (writer->write (pointers.data(), n));
    }

    // Reads a whole file back; an unreadable file returns an Audio with rate 0 and no samples
    // rather than failing here.
    static Audio read (const juce::File& f)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        // registerBasicFormats covers WAV, AIFF and FLAC, every format the tests write.
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        Audio a;
        if (reader == nullptr)
            return a;
        a.rate = reader->sampleRate;
        a.bits = (int) reader->bitsPerSample;
        a.isFloat = reader->usesFloatingPointData;
        // The whole file is read at once; test files are at most a few seconds long.
        const int channels = (int) reader->numChannels, n = (int) reader->lengthInSamples;
        std::vector<std::vector<int>> words ((size_t) channels, std::vector<int> ((size_t) n));
        std::vector<int*> pointers;
        for (auto& w : words)
            pointers.push_back (w.data());
        // The final false means channels missing in the file are not filled with copies of the
        // others.
        reader->read (pointers.data(), channels, 0, n, false);
        a.samples.setSize (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                const int w = words[(size_t) ch][(size_t) i];
                float v;
                std::memcpy (&v, &w, sizeof (v));
                // Integer data arrives left-justified in 32 bits, so dividing by 2^31 maps it to
                // [-1, 1) whatever the stored depth; float data is the bit pattern read back as a
                // float.
                a.samples.setSample (ch, i, a.isFloat ? (double) v : w / 2147483648.0);
            }
        return a;
    }

    // Quiet noise with a few full clicks: every sample different, easy to misplace.
    static juce::AudioBuffer<double> clicksInNoise (int channels, int length, std::uint64_t seed)
    {
        // Clicks stand out from the 0.05 noise, so any shift, drop or duplicate of samples breaks
        // a sample-for-sample comparison.
        juce::AudioBuffer<double> audio (channels, length);
        Noise noise { seed };
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                audio.setSample (ch, i, 0.05 * noise.next());
        // Clicks at both ends and in the middle; for length 10007 they fall at 0, 1, 3335, 5010
        // and 10006, testing the first, last and block-boundary samples.
        for (int at : { 0, 1, length / 3, length / 2 + 7, length - 1 })
            for (int ch = 0; ch < channels; ++ch)
                audio.setSample (ch, at, ch == 0 ? 0.9 : -0.7);
        return audio;
    }

    // Identical in every channel, starting at zero phase on sample 0.
    static juce::AudioBuffer<double> sine (int channels, int length, double rate, double hz, double amplitude)
    {
        juce::AudioBuffer<double> audio (channels, length);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < length; ++i)
                audio.setSample (ch, i, amplitude * std::sin (2.0 * M_PI * hz * i / rate));
        return audio;
    }

    // Parses the number right after the first `label` in `text`, e.g. "-20.0" from "loudness -20.0
    // LUFS".
    static double numberAfter (const juce::String& text, const juce::String& label)
    {
        const int at = text.indexOf (label);
        // A missing label gives NaN, which fails every EXPECT_NEAR and EXPECT_EQ against it.
        return at < 0 ? std::nan ("") : text.substring (at + label.length()).getDoubleValue();
    }

    // The first line that holds `part`, or nothing.
    static juce::String lineWith (const juce::String& text, const juce::String& part)
    {
        // Splitting into lines lets the summary and the warning be checked separately.
        for (const auto& line : juce::StringArray::fromLines (text))
            if (line.contains (part))
                return line;
        return {};
    }

    // Created in SetUp and removed in TearDown; the bad-request test counts its children.
    juce::File folder;
};

// Byte-for-byte comparison of two files; false if either cannot be loaded.
bool sameBytes (const juce::File& a, const juce::File& b)
{
    juce::MemoryBlock x, y;
    return a.loadFileAsData (x) && b.loadFileAsData (y) && x == y;
}
} // namespace

TEST_F (RenderTool, WithTheUnitSwitchedOffTheOutputIsTheInputSampleForSample)
{
    // An odd block size, and a length that is not a multiple of it.
    const auto input = clicksInNoise (2, 10007, 7);
    // 24-bit integer file, so the expected output is the input on the 24-bit grid.
    write (file ("in.wav"), input, 48000.0, 24);

    // 10007 = 30 * 333 + 17, so the last block is a 17-sample remainder.
    const auto r = run ({ file ("in.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--set", "input-enable=off", "--block", "333" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // With the unit switched off no latency is reported or removed.
    EXPECT_TRUE (r.output.contains ("latency 0 samples")) << r.output;

    // The tool writes the same depth it read when no --bits is given, checked just below.
    const auto out = read (file ("out.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), input.getNumSamples());
    ASSERT_EQ (out.samples.getNumChannels(), 2);
    EXPECT_EQ (out.bits, 24);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            ASSERT_EQ (out.samples.getSample (ch, i), onGrid (input.getSample (ch, i), 24)) << "ch " << ch << " i " << i;
}

// The reported latency is the resamplers' own figure; the main resampler is an
// IIR whose phase is not linear, so broadband noise may line up one sample
// off that figure. A unit that misreports its input circuit's share (counted
// at the processing rate) would be off by 24 samples or more.
TEST_F (RenderTool, TheRunningUnitsLatencyIsTakenOutOfTheOutput)
{
    // Broadband and quiet, so the unit behaves close to a linear filter: the
    // output correlates best with the input at lag zero.
    constexpr double rate = 48000.0;
    // 0.75 s at 48 kHz, long enough to correlate well past the first 12000 samples.
    const int length = 36000;
    juce::AudioBuffer<double> input (2, length);
    Noise noise { 99 };
    for (int i = 0; i < length; ++i)
    {
        const double x = 0.1 * noise.next();
        input.setSample (0, i, x);
        input.setSample (1, i, x);
    }
    write (file ("noise.wav"), input, rate, 24);

    // A fixed seed makes the run repeatable.
    const auto r = run ({ file ("noise.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--seed", "5eed" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // The reported latency must be positive, or there is nothing to check against.
    EXPECT_GT (numberAfter (r.output, "latency "), 0.0) << r.output;

    const auto out = read (file ("out.wav"));
    ASSERT_EQ (out.samples.getNumSamples(), length);
    // 999 stays only if no lag beats -1.0, which then fails the check.
    int bestLag = 999;
    double best = -1.0;
    for (int lag = -64; lag <= 64; ++lag)
    {
        double sum = 0.0;
        // With lags of ±64, indices run from 11936 to length - 36, always inside the output.
        for (int i = 12000; i < length - 100; ++i) // past the warm-up
            sum += input.getSample (0, i) * out.samples.getSample (0, i + lag);
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    // Correlation peaks where output lines up with input; one sample either side is allowed for
    // the resampler's phase.
    EXPECT_LE (std::abs (bestLag), 1);
}

TEST_F (RenderTool, TheSameSeedRendersTheSameBitsAndItsStateFileToo)
{
    const auto input = clicksInNoise (2, 24000, 3);
    write (file ("in.wav"), input, 48000.0, 24);
    const auto in = file ("in.wav").getFullPathName();

    // Run a saves the unit's state, seed and settings included, to a file that run c loads.
    const auto a = run ({ in, file ("a.wav").getFullPathName(), "--seed", "1234abcd", "--set", "input-gain=2", "--save-state", file ("unit.state").getFullPathName() });
    const auto b = run ({ in, file ("b.wav").getFullPathName(), "--seed", "1234abcd", "--set", "input-gain=2" });
    const auto c = run ({ in, file ("c.wav").getFullPathName(), "--state", file ("unit.state").getFullPathName() });
    // Differs from a only in the last hex digit of the seed.
    const auto d = run ({ in, file ("d.wav").getFullPathName(), "--seed", "1234abce", "--set", "input-gain=2" });
    for (const auto* r : { &a, &b, &c, &d })
        ASSERT_EQ (r->exitCode, 0) << r->output;
    // The summary echoes the seed it used.
    EXPECT_TRUE (a.output.contains ("seed 1234abcd")) << a.output;

    EXPECT_TRUE (sameBytes (file ("a.wav"), file ("b.wav")));
    EXPECT_TRUE (sameBytes (file ("a.wav"), file ("c.wav"))) << "the saved state carries the seed and the settings";
    EXPECT_FALSE (sameBytes (file ("a.wav"), file ("d.wav"))) << "another unit sounds a little different";
}

TEST_F (RenderTool, APresetFileSetsItsParametersButNotTheOversampling)
{
    // The same clicks-in-noise input for both runs.
    write (file ("in.wav"), clicksInNoise (2, 12000, 5), 48000.0, 24);
    // 8x in the preset (index 2) is the user's preference, which presets leave alone.
    file ("quiet.vlmrpreset").replaceWithText (
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
        "<VelmarPreset version=\"1\" name=\"Quiet\" author=\"\" category=\"\" created=\"\">\r\n"
        "  <VelmarState><VELMAR_STATE><PARAM id=\"input-gain\" value=\"-6.0\"/>"
        "<PARAM id=\"output-oversampling\" value=\"2.0\"/></VELMAR_STATE></VelmarState>\r\n"
        "</VelmarPreset>\r\n");
    const auto in = file ("in.wav").getFullPathName();

    // Same seed in both runs, so any difference comes only from what the preset sets.
    const auto preset = run ({ in, file ("p.wav").getFullPathName(), "--seed", "77", "--preset", file ("quiet.vlmrpreset").getFullPathName() });
    const auto set = run ({ in, file ("s.wav").getFullPathName(), "--seed", "77", "--set", "input-gain=-6" });
    ASSERT_EQ (preset.exitCode, 0) << preset.output;
    ASSERT_EQ (set.exitCode, 0) << set.output;
    // Identical bytes show the preset's 8x oversampling was not applied, since the set-only run
    // keeps the default.
    EXPECT_TRUE (sameBytes (file ("p.wav"), file ("s.wav")));
}

// One format round trip: input file, output file, options, and the word type expected in the
// output.
struct FormatCase
{
    const char* name;
    const char* input;
    const char* output;
    double rate;
    int channels;
    int bits;
    bool isFloat;
    int length;
    std::vector<juce::String> options;
    // Can differ from `bits`: 8-bit input renders to 16 bits and 32-bit float to FLAC renders to
    // 24.
    int expectedBits;
    bool expectedFloat;
};

TEST_F (RenderTool, RendersEveryKindOfFileItReads)
{
    // Covers mono, high rate, 8-bit, an uneven block split, float in, and changes of container and
    // oversampling.
    const std::vector<FormatCase> cases {
        { "mono 44.1 kHz 16-bit", "mono.wav", "mono-out.wav", 44100.0, 1, 16, false, 20000, {}, 16, false },
        { "192 kHz", "hi.wav", "hi-out.wav", 192000.0, 2, 24, false, 60000, {}, 24, false },
        { "8-bit mono", "eight.wav", "eight-out.wav", 22050.0, 1, 8, false, 9000, {}, 16, false },
        { "odd length, odd block", "odd.wav", "odd-out.wav", 48000.0, 2, 24, false, 12345, { "--block", "100" }, 24, false },
        { "32-bit float to FLAC", "float.wav", "float-out.flac", 48000.0, 2, 32, true, 15000, {}, 24, false },
        { "AIFF to 32-bit float WAV", "in.aiff", "aiff-out.wav", 48000.0, 2, 16, false, 15000, { "--bits", "32f" }, 32, true },
        { "FLAC to AIFF", "in.flac", "flac-out.aiff", 48000.0, 2, 24, false, 15000, { "--oversampling", "4x" }, 24, false },
    };

    for (const auto& c : cases)
    {
        // Names the failing case in assertion messages, since all cases share one test.
        SCOPED_TRACE (c.name);
        // A 220 Hz sine at 0.25 (-12 dBFS) in every case.
        write (file (c.input), sine (c.channels, c.length, c.rate, 220.0, 0.25), c.rate, c.bits, c.isFloat);
        juce::StringArray args { file (c.input).getFullPathName(), file (c.output).getFullPathName() };
        for (const auto& o : c.options)
            args.add (o);

        const auto r = run (args);
        ASSERT_EQ (r.exitCode, 0) << r.output;

        const auto out = read (file (c.output));
        // The output keeps the input's rate, channel count and length, whatever the processing
        // rate inside.
        EXPECT_EQ (out.rate, c.rate);
        EXPECT_EQ (out.samples.getNumChannels(), c.channels);
        EXPECT_EQ (out.samples.getNumSamples(), c.length);
        EXPECT_EQ (out.bits, c.expectedBits);
        EXPECT_EQ (out.isFloat, c.expectedFloat);
        double peak = 0.0;
        for (int ch = 0; ch < out.samples.getNumChannels(); ++ch)
            peak = std::max (peak, (double) out.samples.getMagnitude (ch, 0, out.samples.getNumSamples()));
        // Between 0.05 and 1.0: the unit's output is present but not clipped.
        EXPECT_GT (peak, 0.05);
        EXPECT_LT (peak, 1.0);
    }
}

TEST_F (RenderTool, BadRequestsStopWithOneLineAndWriteNothing)
{
    // A valid input, so each case fails only on the bad part it names.
    write (file ("in.wav"), sine (2, 4800, 48000.0, 440.0, 0.2), 48000.0, 24);
    file ("garbage.wav").replaceWithText ("this is not audio");
    // A directory with an audio file's name, to be refused as an output path.
    file ("a-folder").createDirectory();
    const auto in = file ("in.wav").getFullPathName();
    const auto out = file ("out.wav").getFullPathName();

    // Each request must be refused before any output is written.
    const std::vector<std::pair<const char*, juce::StringArray>> cases {
        { "unknown parameter", { in, out, "--set", "no-such-knob=1" } },
        { "out of range", { in, out, "--set", "input-gain=20" } },
        { "not a number", { in, out, "--set", "input-gain=abc" } },
        { "not a choice", { in, out, "--set", "input-circuit-selector=Tube" } },
        { "missing input", { file ("missing.wav").getFullPathName(), out } },
        { "unreadable input", { file ("garbage.wav").getFullPathName(), out } },
        { "folder as output", { in, file ("a-folder").getFullPathName() } },
        { "unknown extension", { in, file ("out.mp3").getFullPathName() } },
        { "zero seed", { in, out, "--seed", "0" } },
        { "unknown preset", { in, out, "--preset", "No Such Preset" } },
        { "float FLAC", { in, file ("out.flac").getFullPathName(), "--bits", "32f" } },
        { "unknown option", { in, out, "--loud" } },
    };

    for (const auto& [name, args] : cases)
    {
        SCOPED_TRACE (name);
        const auto r = run (args);
        // Exit code 2 for every refused request, against 0 for a finished render.
        EXPECT_EQ (r.exitCode, 2) << r.output;
        // Exactly one line of message after trimming the trailing newline.
        EXPECT_EQ (juce::StringArray::fromLines (r.output.trim()).size(), 1) << r.output;
        // Only the three files the test made: no output, no temporary left behind.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 3);
        // A leftover hidden temporary (a name starting with a dot) would also fail here.
        EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, ".*"), 0);
    }
}

TEST_F (RenderTool, TheSummaryMeasuresLoudnessAndPeakAsBs1770Does)
{
    // A 997 Hz sine at -20 dBFS in both channels reads -20 LUFS.
    write (file ("tone.wav"), sine (2, 96000, 48000.0, 997.0, 0.1), 48000.0, 24);
    // Switched off, so the output equals the input and both measure alike.
    const auto r = run ({ file ("tone.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--set", "input-enable=off" });
    ASSERT_EQ (r.exitCode, 0) << r.output;
    // An amplitude of 0.1 is -20 dBFS peak; a 997 Hz sine in both channels reads -20 LUFS in both.
    EXPECT_NEAR (numberAfter (r.output, "loudness "), -20.0, 0.051) << r.output;
    EXPECT_NEAR (numberAfter (r.output, "peak "), -20.0, 0.051) << r.output;
    // Printed to one decimal in the summary line.
    EXPECT_TRUE (r.output.contains ("-20.0 LUFS out")) << r.output;
}

TEST_F (RenderTool, TheDemoIsTheSameEveryTime)
{
    // "2" is the demo length in seconds: 96000 samples at 48 kHz.
    const auto a = run ({ "--make-demo", file ("a.wav").getFullPathName(), "2" });
    const auto b = run ({ "--make-demo", file ("b.wav").getFullPathName(), "2" });
    ASSERT_EQ (a.exitCode, 0) << a.output;
    ASSERT_EQ (b.exitCode, 0) << b.output;
    // Two separate processes must produce byte-identical files.
    EXPECT_TRUE (sameBytes (file ("a.wav"), file ("b.wav")));

    const auto demo = read (file ("a.wav"));
    EXPECT_EQ (demo.samples.getNumSamples(), 96000);
    // Demo peak at -6 dBFS, i.e. 10^(-6/20) ≈ 0.501.
    EXPECT_NEAR (demo.samples.getMagnitude (0, 96000), std::pow (10.0, -6.0 / 20.0), 0.01);
}

#endif // VELMAR_RENDER_PATH

#ifdef VELMAR_RENDER_PATH
namespace
{
// The mean power of both channels over [start, start + length), in dB.
double windowLevel (const juce::AudioBuffer<double>& audio, int start, int length)
{
    // Example: a full-scale sine has mean square 0.5, giving about -3.01 dB.
    double sum = 0.0;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = start; i < start + length; ++i)
            sum += audio.getSample (ch, i) * audio.getSample (ch, i);
    // Averaged over every channel and sample in the window, so stereo and mono compare alike.
    return 10.0 * std::log10 (sum / (audio.getNumChannels() * length));
}

// A raised-cosine fade at both ends: a tone that starts abruptly overshoots
// between its first samples, which would be its true peak.
void fadeEnds (juce::AudioBuffer<double>& audio, int length)
{
    // The two fades do not overlap only when 2 * length ≤ n.
    const int n = audio.getNumSamples();
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < length; ++i)
        {
            // Raised-cosine gain: 0 at i = 0, 0.5 at i = length / 2, nearing 1 at the inner end.
            const double g = 0.5 - 0.5 * std::cos (M_PI * i / length);
            audio.setSample (ch, i, audio.getSample (ch, i) * g);
            // Mirrors the same gain onto the tail, so both ends fade symmetrically.
            audio.setSample (ch, n - 1 - i, audio.getSample (ch, n - 1 - i) * g);
        }
}
} // namespace

// A deeply nested file crashed the renderer (and the plug-in): JUCE's parser
// recurses per level, and 50,000 levels overflow the main thread's 8 MB stack.
// Such files are refused like any other broken file; one nested as deep as the
// plug-in accepts still loads.
TEST_F (RenderTool, ADeeplyNestedPresetOrStateFileIsRefusedNotACrash)
{
    // A valid input file, so each case succeeds or fails only on its preset or state file.
    write (file ("in.wav"), sine (2, 4800, 48000.0, 440.0, 0.2), 48000.0, 24);
    // `levels` opening tags then as many closing ones: well-formed XML nested `levels` deep.
    auto nested = [] (int levels) {
        return juce::String::repeatedString ("<n>", levels) + juce::String::repeatedString ("</n>", levels);
    };
    // A preset of the same shape as a real one, with the nesting inside the state element.
    auto presetText = [&] (int levels) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VelmarPreset version=\"1\" name=\"Deep\"><VelmarState><VELMAR_STATE>"
               "<PARAM id=\"input-gain\" value=\"-6.0\"/>" + nested (levels) + "</VELMAR_STATE></VelmarState></VelmarPreset>\r\n";
    };
    // Nesting on this scale is the depth the note above says overflows the stack.
    const auto stateText = "<VELMAR_STATE><PARAM id=\"input-gain\" value=\"-6.0\"/>" + nested (50000) + "</VELMAR_STATE>";
    juce::MemoryBlock blob;
    // Two 32-bit little-endian words, a fixed header value and the text's byte count, then the
    // text itself, as a binary state file.
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u), juce::ByteOrder::swapIfBigEndian ((juce::uint32) stateText.getNumBytesAsUTF8()) };
    blob.append (header, sizeof (header));
    // The +1 adds the terminating zero byte after the text.
    blob.append (stateText.toRawUTF8(), stateText.getNumBytesAsUTF8() + 1);

    // 29 nested levels plus the three enclosing elements gives 32, the depth the note says the
    // plug-in accepts.
    file ("limit.vlmrpreset").replaceWithText (presetText (29)); // 32 levels in all
    file ("deep.vlmrpreset").replaceWithText (presetText (50000));
    file ("deep.xml").replaceWithText (stateText);
    file ("deep.state").replaceWithData (blob.getData(), blob.getSize());

    // The option to pass, the file to load with it, and the expected exit code.
    struct Case
    {
        const char* option;
        const char* name;
        int exitCode;
    };
    // One accepted preset at the limit, then deep XML through each path: preset, plain XML state
    // and binary state.
    const Case cases[] {
        { "--preset", "limit.vlmrpreset", 0 },
        { "--preset", "deep.vlmrpreset", 2 },
        { "--state", "deep.xml", 2 },
        { "--state", "deep.state", 2 },
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = file ("out.wav");
        // Deleted before each case, so the existence checks see only this run's output.
        out.deleteFile();
        const auto r = run ({ file ("in.wav").getFullPathName(), out.getFullPathName(), c.option, file (c.name).getFullPathName() });
        EXPECT_EQ (r.exitCode, c.exitCode) << r.output;
        if (c.exitCode == 0)
        {
            // A process killed by a signal reads as exit code 0 here: the summary says it finished.
            EXPECT_TRUE (r.output.contains ("out.wav: ")) << r.output;
            // An accepted file must yield a rendered output.
            EXPECT_TRUE (out.existsAsFile());
            continue;
        }
        EXPECT_EQ (juce::StringArray::fromLines (r.output.trim()).size(), 1) << r.output;
        // The one-line refusal names the file that was refused.
        EXPECT_TRUE (r.output.contains (file (c.name).getFullPathName())) << r.output;
        // A refused file leaves no output behind.
        EXPECT_FALSE (out.exists());
    }
}

// The processor's startup limiter holds the output under the input for the
// first 0.3 s of audible input, which ducked the start of every render (the
// unit's filters and transformers raise peaks by 1-2 dB). The renderer primes
// the unit first: a loud file's first 500 ms sound as the same samples do
// after 2 s of the same material. --no-preroll keeps the host's behaviour.
TEST_F (RenderTool, ThePrimedUnitStartsAFileAsItContinues)
{
    constexpr double rate = 48000.0;
    // One second of samples, used as the unit of length below.
    const int second = (int) rate;
    // A second of the demo, loud (peaks about -1 dBFS), and the same second three times.
    auto once = velmar::render::makeDemoSignal (rate, 1.0);
    // A gain of 1.8 lifts the demo's peaks to about -1 dBFS, loud enough for the startup limiter
    // to act.
    once.applyGain (1.8);
    // Three copies back to back: the third second sounds as the unit does after 2 s of the same
    // material.
    juce::AudioBuffer<double> thrice (2, 3 * second);
    for (int k = 0; k < 3; ++k)
        for (int ch = 0; ch < 2; ++ch)
            thrice.copyFrom (ch, k * second, once, ch, 0, second);
    write (file ("once.wav"), once, rate, 24);
    write (file ("thrice.wav"), thrice, rate, 24);

    // 2400 samples; the loop below checks the first 0.5 s in 10 such windows.
    const int window = second / 20; // 50 ms
    // Two block sizes, so priming holds whatever block the tool processes.
    for (const char* block : { "512", "64" })
    {
        SCOPED_TRACE (juce::String ("block ") + block);
        auto render = [&] (const char* in, const char* out, bool preroll) {
            // Same seed in every render; 32-bit float output avoids clipping or word-length
            // changes to the levels.
            juce::StringArray args { file (in).getFullPathName(), file (out).getFullPathName(), "--seed", "5eed", "--block", block, "--bits", "32f" };
            if (! preroll)
                args.add ("--no-preroll");
            const auto r = run (args);
            EXPECT_EQ (r.exitCode, 0) << r.output;
            return read (file (out)).samples;
        };
        const auto primed = render ("once.wav", "a.wav", true);
        const auto continued = render ("thrice.wav", "b.wav", true);
        const auto unprimed = render ("once.wav", "c.wav", false);
        ASSERT_EQ (primed.getNumSamples(), second);
        ASSERT_EQ (continued.getNumSamples(), 3 * second);
        ASSERT_EQ (unprimed.getNumSamples(), second);

        double worstPrimed = 0.0, worstUnprimed = 0.0;
        for (int start = 0; start < second / 2; start += window)
        {
            // Reference is the same 50 ms of material in the third copy, after the unit has run 2
            // s.
            const double reference = windowLevel (continued, 2 * second + start, window);
            const double a = windowLevel (primed, start, window) - reference;
            // Each primed window within 0.5 dB of its continued counterpart.
            EXPECT_LE (std::abs (a), 0.5) << "primed, at " << start / rate << " s";
            worstPrimed = std::max (worstPrimed, std::abs (a));
            // The unprimed render is measured against the same reference for the check below.
            worstUnprimed = std::max (worstUnprimed, std::abs (windowLevel (unprimed, start, window) - reference));
        }
        // Over 1 dB somewhere shows the limiter did act without the preroll, so the primed check
        // is not passing trivially.
        EXPECT_GT (worstUnprimed, 1.0) << "without the preroll the startup limiter acts, as in a host (primed: " << worstPrimed << " dB)";
    }
}

// A loud master peaks between its samples and over full scale; a 16- or 24-bit
// file clips those samples flat. The summary always gives the true peak (4x
// oversampled); integer output over full scale gets a warning with the number
// of clipped samples and the true peak. With the unit switched off the output
// is the input, so every figure is known exactly.
TEST_F (RenderTool, TheSummaryGivesTheTruePeakAndOversInIntegerFilesAreCountedAndReported)
{
    // Half a second per file.
    constexpr double rate = 48000.0;
    // Together with the 2400-sample fades at each end, leaves 19200 samples at full level.
    const int length = 24000;
    // A quarter of the rate at 45 degrees: every sample at 0.707 of the peak.
    juce::AudioBuffer<double> quarter (2, length);
    // sin(πi/2 + π/4) takes only ±sin(π/4) ≈ ±0.707, so samples peak at 1.4 × 0.707 ≈ 0.99 while
    // the wave between them reaches 1.4.
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            quarter.setSample (ch, i, 1.4 * std::sin (M_PI / 2.0 * i + M_PI / 4.0));
    // 48 samples per cycle at 48 kHz, so sample 12 lands on the crest: sample peak equals true
    // peak, 1.5 (+3.52 dB).
    auto loud = sine (2, length, rate, 1000.0, 1.5);
    for (auto* audio : { &quarter, &loud })
        fadeEnds (*audio, 2400);
    // Written as 32-bit float, so values over 1.0 survive into the input.
    write (file ("quarter.wav"), quarter, rate, 32, true);
    write (file ("loud.wav"), loud, rate, 32, true);

    // Samples beyond the largest step of the word, as written (float input).
    auto overs = [&] (const juce::AudioBuffer<double>& audio, int bits) {
        // Full scale for the word, e.g. 32768 for 16 bits.
        const double scale = std::ldexp (1.0, bits - 1);
        int count = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
            {
                // Rounded through float first, as the input file stores them, then to the integer
                // grid.
                const double q = std::floor ((double) (float) audio.getSample (ch, i) * scale + 0.5);
                // Counts samples past the largest word, which an integer file must clip.
                count += (q > scale - 1.0 || q < -scale) ? 1 : 0;
            }
        return count;
    };

    struct Case
    {
        const char* input;
        const char* bits;
        const juce::AudioBuffer<double>* audio;
        double samplePeak, truePeak;
    };
    // 20 log10(0.99) ≈ -0.09 dBFS: below full scale at the samples.
    const double quarterSamplePeak = 20.0 * std::log10 (1.4 * std::sqrt (0.5));
    const Case cases[] {
        { "quarter.wav", "16", &quarter, quarterSamplePeak, 20.0 * std::log10 (1.4) }, // over only between samples
        { "loud.wav", "16", &loud, 20.0 * std::log10 (1.5), 20.0 * std::log10 (1.5) },
        { "loud.wav", "24", &loud, 20.0 * std::log10 (1.5), 20.0 * std::log10 (1.5) },
        { "loud.wav", "32f", &loud, 20.0 * std::log10 (1.5), 20.0 * std::log10 (1.5) },
    };
    // Checks the input first: the quarter-rate tone has no 16-bit overs, only a true peak over.
    ASSERT_EQ (overs (quarter, 16), 0);
    // And the loud sine has many, so the warning count has something to test.
    ASSERT_GT (overs (loud, 24), 1000);

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.input) + " to " + c.bits);
        // Switched off, so the figures measured on the output are those of the input.
        const auto r = run ({ file (c.input).getFullPathName(), file ("out.wav").getFullPathName(), "--set", "input-enable=off", "--bits", c.bits });
        ASSERT_EQ (r.exitCode, 0) << r.output;

        // Only the summary line for this output file is parsed.
        const auto summary = lineWith (r.output, "out.wav: ");
        // The summary prints "<peak> dBFS in, ", so the number after it is the true peak in.
        EXPECT_NEAR (numberAfter (summary, "dBFS in, "), c.samplePeak, 0.051) << summary;
        EXPECT_NEAR (numberAfter (summary, "true peak "), c.truePeak, 0.051) << summary;
        EXPECT_NEAR (numberAfter (summary, "dBTP in, "), c.truePeak, 0.051) << summary;
        // The true peak is printed with a sign and one decimal, e.g. "+3.5 dBTP out".
        EXPECT_TRUE (summary.contains (juce::String ("+") + juce::String (c.truePeak, 1) + " dBTP out")) << summary;

        const bool integer = juce::String (c.bits) != "32f";
        // A float output cannot clip, so no warning is expected for "32f".
        const int expectedOvers = integer ? overs (*c.audio, juce::String (c.bits).getIntValue()) : 0;
        const auto warning = lineWith (r.output, "warning");
        // The quarter-rate case at 16 bits lands here: over full scale only between samples, so no
        // warning.
        if (expectedOvers == 0)
        {
            EXPECT_TRUE (warning.isEmpty()) << warning;
            continue;
        }
        // The warning begins with the number of clipped samples.
        EXPECT_EQ (numberAfter (warning, "warning: "), expectedOvers) << warning;
        EXPECT_TRUE (warning.contains ("true peak +" + juce::String (c.truePeak, 1) + " dBTP")) << warning;
    }
}
#endif // VELMAR_RENDER_PATH
