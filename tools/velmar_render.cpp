// velmar-render: renders an audio file through the built Velmar.vst3, loaded as
// a DAW loads it, with the output lined up sample for sample with the input.
//
//   velmar-render IN OUT [--preset NAME|FILE] [--set ID=VALUE ...] [--oversampling 2x|4x|8x|16x]
//                 [--block N] [--seed HEX] [--state FILE] [--save-state FILE] [--plugin PATH]
//                 [--bits 16|24|32f] [--tail SECONDS] [--no-preroll]
//   velmar-render --make-demo OUT [SECONDS]
//
// Exit codes: 0 done, 2 for anything wrong with the command line or its files
// (nothing is written), 1 when the render itself fails.
#include "PluginHost.h"
#include "render/AudioFiles.h"
#include "render/DemoSignal.h"
#include "HostedState.h"
#include "render/Loudness.h"
#include "render/ParameterText.h"
#include "render/TruePeak.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

namespace
{
using namespace velmar::render;
using namespace velmar::host;
using velmar::host::pumpMessages;

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Printed to stdout for --help or -h, and to stderr when the program is run with no arguments at
// all.
const char* const kUsage =
    "usage: velmar-render IN OUT [options]\n"
    "       velmar-render --make-demo OUT [SECONDS]\n"
    "Renders IN (WAV, AIFF or FLAC) through Velmar.vst3 into OUT (format from its extension).\n"
    "  --preset NAME|FILE        a factory program by name, or a .vlmrpreset file\n"
    "  --set ID=VALUE            a parameter in its own units: input-gain=-3.5, input-circuit-selector=SLL,\n"
    "                            eq-enable=off (IDs or names as velmar-info lists them; repeatable)\n"
    "  --oversampling 2x|4x|8x|16x\n"
    "  --block N                 host block size (default 512)\n"
    "  --seed HEX                the unit's seed (its component tolerances); same seed, same output\n"
    "  --state FILE              start from a saved plug-in state (--save-state, or the state XML)\n"
    "  --save-state FILE         keep the state the render used\n"
    "  --bits 16|24|32f          output samples (default: as the input; 8-bit input gives 16)\n"
    "  --tail SECONDS            keep this much of the decay after the input ends (default 0)\n"
    "  --no-preroll              start the unit on the file itself: its startup limiter then acts on the\n"
    "                            first 0.3 s, as in a host (by default quiet noise and silence run first)\n"
    "  --plugin PATH             the Velmar.vst3 bundle to load\n"
    "  --make-demo OUT [SECONDS] write a drums-and-bass demo (default 8 s) to render\n";

// Filled only by parseArguments. An empty string means the option was not given, and `seed` stays
// empty unless --seed parsed.
struct Options
{
    // `bits` and `oversampling` keep their raw text. chooseSampleFormat checks the first, and
    // configurePlugin turns the second into an ordinary parameter setting.
    juce::String input, output, preset, stateFile, saveState, plugin, bits, oversampling;
    std::optional<std::uint64_t> seed;
    // Kept in command-line order and applied in that order, so a later --set of the same parameter
    // wins.
    std::vector<std::pair<juce::String, juce::String>> sets;
    int block = 512;
    double tailSeconds = 0.0;
    bool makeDemo = false;
    bool preroll = true;
    double demoSeconds = 8.0;
};

// Prints the prefixed message and hands back the exit code, so callers can write `return fail
// (...)` in one step.
int fail (int code, const juce::String& message)
{
    std::cerr << "velmar-render: " << message << std::endl;
    return code;
}

// The character filter rejects words such as "inf" or "nan", and any text with letters besides
// e/E, so "12ms" fails instead of reading as 12. "1e3" passes and gives 1000. The bounds are
// inclusive.
bool parseNumber (const juce::String& text, double low, double high, double& result)
{
    const auto s = text.trim();
    if (s.isEmpty() || ! s.containsOnly ("0123456789.+-eE"))
        return false;
    result = s.getDoubleValue();
    return std::isfinite (result) && result >= low && result <= high;
}

// Options may appear anywhere among the file names and may repeat. A repeated option overwrites
// the earlier one, except --set, which accumulates. On false, `error` holds the reason.
bool parseArguments (int argc, char** argv, Options& o, juce::String& error)
{
    juce::StringArray positional;
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg = juce::CharPointer_UTF8 (argv[i]);
        // Consumes the following argument by advancing the loop's `i`, so the outer loop does not
        // see that argument again. At the end of argv it reports that the option needs a value.
        auto value = [&] (juce::String& dest) {
            if (i + 1 >= argc)
            {
                error = arg + " needs a value";
                return false;
            }
            dest = juce::CharPointer_UTF8 (argv[++i]);
            return true;
        };
        // Scratch text shared by the options that are validated before they are stored.
        juce::String v;

        if (arg == "--preset") { if (! value (o.preset)) return false; }
        else if (arg == "--state") { if (! value (o.stateFile)) return false; }
        else if (arg == "--save-state") { if (! value (o.saveState)) return false; }
        else if (arg == "--plugin") { if (! value (o.plugin)) return false; }
        else if (arg == "--bits") { if (! value (o.bits)) return false; }
        else if (arg == "--oversampling") { if (! value (o.oversampling)) return false; }
        else if (arg == "--make-demo") o.makeDemo = true;
        else if (arg == "--no-preroll") o.preroll = false;
        else if (arg == "--set")
        {
            if (! value (v))
                return false;
            // A result of 0 or below rejects both a missing '=' (-1) and an empty ID ("=3"). An
            // empty value is allowed through, to be judged by the parameter's own text parsing.
            const int eq = v.indexOfChar ('=');
            if (eq <= 0)
            {
                error = "--set wants ID=VALUE, not \"" + v + "\"";
                return false;
            }
            o.sets.emplace_back (v.substring (0, eq).trim(), v.substring (eq + 1).trim());
        }
        else if (arg == "--seed")
        {
            if (! value (v))
                return false;
            // parseSeed yields an empty optional for text it rejects, which leaves `seed` unset as
            // well as failing.
            o.seed = parseSeed (v);
            if (! o.seed)
            {
                error = "--seed wants a non-zero hex number of up to 16 digits, not \"" + v + "\"";
                return false;
            }
        }
        else if (arg == "--block")
        {
            double n = 0.0;
            // Short-circuiting matters here. If `value` fails, `error` already holds "needs a
            // value", and the line below keeps it. The floor test rejects fractions such as "2.5".
            if (! value (v) || ! parseNumber (v, 1, 16384, n) || n != std::floor (n))
            {
                error = error.isEmpty() ? "--block wants a whole number from 1 to 16384, not \"" + v + "\"" : error;
                return false;
            }
            o.block = (int) n;
        }
        else if (arg == "--tail")
        {
            // The seconds are parsed straight into `tailSeconds`, so a rejected value can leave a
            // partial result there. This does no harm, because parsing stops.
            if (! value (v) || ! parseNumber (v, 0, 60, o.tailSeconds))
            {
                error = error.isEmpty() ? "--tail wants seconds from 0 to 60, not \"" + v + "\"" : error;
                return false;
            }
        }
        else if (arg.startsWith ("-") && arg.length() > 1)
        {
            error = "unknown option " + arg;
            return false;
        }
        else
            positional.add (arg);
    }

    // In demo mode the other options are still parsed, but only OUT, the length and --bits have
    // any effect.
    if (o.makeDemo)
    {
        if (positional.size() < 1 || positional.size() > 2)
        {
            error = "--make-demo wants OUT [SECONDS]";
            return false;
        }
        o.output = positional[0];
        if (positional.size() == 2 && ! parseNumber (positional[1], 0.1, 600, o.demoSeconds))
        {
            error = "demo length wants seconds from 0.1 to 600, not \"" + positional[1] + "\"";
            return false;
        }
        return true;
    }

    if (positional.size() != 2)
    {
        // The message says which of IN or OUT is missing, or lists every extra name.
        error = positional.isEmpty() ? "missing IN and OUT" : (positional.size() == 1 ? "missing OUT" : "too many files: " + positional.joinIntoString (" "));
        return false;
    }
    o.input = positional[0];
    o.output = positional[1];
    return true;
}

juce::File fileFromArgument (const juce::String& path)
{
    // Relative paths are taken from the current working directory.
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}

// The output must be a new or existing file in an existing folder, of a format we write.
std::unique_ptr<juce::AudioFormat> checkOutput (const juce::File& out, juce::String& error)
{
    // The checks run from the most basic to the most specific, so the message names the first
    // thing that is wrong.
    if (out.isDirectory())
    {
        error = out.getFullPathName() + " is a folder; OUT must be a file name";
        return nullptr;
    }
    if (! out.getParentDirectory().isDirectory())
    {
        error = "no folder " + out.getParentDirectory().getFullPathName() + " for " + out.getFileName();
        return nullptr;
    }
    // The folder must be writable for a new file, and an existing OUT must itself be writable.
    if (! out.getParentDirectory().hasWriteAccess() || (out.exists() && ! out.hasWriteAccess()))
    {
        error = "cannot write " + out.getFullPathName();
        return nullptr;
    }
    // Null when the extension is not one of those the message lists. The error is set only in that
    // case.
    auto format = formatForExtension (out);
    if (format == nullptr)
        error = "cannot tell the format of " + out.getFileName() + " (use .wav, .aif, .aiff or .flac)";
    return format;
}

// An explicit --bits wins and must be storable in the format. Otherwise the input's own sample
// format is used, falling back to 24-bit integer when there is none.
bool chooseSampleFormat (const Options& o, juce::AudioFormat& format, const std::optional<SampleFormat>& fromInput,
                         SampleFormat& result, juce::String& error)
{
    if (o.bits.isNotEmpty())
    {
        // getIntValue turns "16" or "24" into the depth. "32" is accepted as a synonym for "32f".
        if (o.bits == "16" || o.bits == "24")
            result = { o.bits.getIntValue(), false };
        else if (o.bits == "32f" || o.bits == "32")
            result = { 32, true };
        else
        {
            error = "--bits wants 16, 24 or 32f, not \"" + o.bits + "\"";
            return false;
        }
        return canStore (format, result, error);
    }

    // The first canStore call may leave text in `error` even when the 24-bit fallback then passes.
    // Callers read `error` only on a false return.
    result = fromInput.value_or (SampleFormat { 24, false });
    // A float input written to a format without float keeps the most it can.
    if (result.isFloat && ! canStore (format, result, error))
        result = { 24, false };
    return canStore (format, result, error);
}

// --plugin takes any existing path. The defaults are tried only without it: the build-time bundle
// if compiled in, then ~/.vst3/Velmar.vst3. Both must be folders, and every path tried goes into
// the error.
juce::String resolvePluginPath (const Options& o, juce::String& error)
{
    if (o.plugin.isNotEmpty())
    {
        const auto f = fileFromArgument (o.plugin);
        if (f.exists())
            return f.getFullPathName();
        error = "no plug-in at " + f.getFullPathName();
        return {};
    }
    juce::StringArray tried;
#ifdef VELMAR_BUILD_BUNDLE_PATH
    const juce::File built (VELMAR_BUILD_BUNDLE_PATH);
    if (built.isDirectory())
        return built.getFullPathName();
    tried.add (built.getFullPathName());
#endif
    const auto installed = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3/Velmar.vst3");
    if (installed.isDirectory())
        return installed.getFullPathName();
    tried.add (installed.getFullPathName());
    error = "no Velmar.vst3 found (looked at " + tried.joinIntoString (" and ") + "); give one with --plugin";
    return {};
}

// Under a minute this gives "12.34 s". Otherwise it gives m:ss.s. For example, 75.25 s gives 1
// minute and 15.25 s, shown as "1:15.3", and 61 s gives "1:01.0" because of the zero padding to 4
// characters.
juce::String formatDuration (double seconds)
{
    if (seconds < 60.0)
        return juce::String (seconds, 2) + " s";
    const int minutes = (int) (seconds / 60.0);
    const double rest = seconds - 60.0 * minutes;
    return juce::String (minutes) + ":" + juce::String (rest, 1).paddedLeft ('0', 4);
}

juce::String formatLevel (double value, const char* unit)
{
    // Non-finite values print as "-inf". These include the result of toDecibels (0) and a loudness
    // reading of silence.
    return (std::isfinite (value) ? juce::String (value, 1) : juce::String ("-inf")) + " " + unit;
}

// Zero or negative gain maps to minus infinity instead of taking the log of zero.
double toDecibels (double gain) { return gain > 0.0 ? 20.0 * std::log10 (gain) : -std::numeric_limits<double>::infinity(); }

// Signed, as true peaks are read: "+1.3 dBTP" is over full scale.
juce::String formatTruePeak (double gain)
{
    const double db = toDecibels (gain);
    // The 0.05 threshold keeps a plus sign off any value that prints as "0.0". For example, 1.26
    // gives "+1.3 dBTP", while 0.02 gives "0.0 dBTP".
    return (db >= 0.05 ? "+" : "") + formatLevel (db, "dBTP");
}

// The processor's startup limiter keeps the output under the input for the
// first 0.3 s of audible input, which a host needs; in a bounce it would duck
// the file's first moments. The renderer primes the unit instead and discards
// what it plays meanwhile: quiet noise for longer than that window (every sample
// above the limiter's -60 dBFS floor, so that every block counts at any block
// size), then silence until the models are idle again: the noise stays below
// every compressor's lowest threshold (-18 dB) and their longest release is 1 s;
// 1.5 s after it the defaults' output is within 24-bit resolution of an
// untouched unit's.
constexpr double kPrerollNoiseSeconds = 0.5;
// Both lengths are rounded up to whole blocks by render's wholeBlocks.
constexpr double kPrerollSilenceSeconds = 1.5;

// Between -46 and -40 dBFS, random in sign; the same every run.
struct PrerollNoise
{
    // A fixed starting state, so every run draws the identical noise and renders stay repeatable.
    std::uint64_t state = 0x56454c4d4152ull;

    double next() noexcept
    {
        // A 64-bit linear congruential step, with wraparound modulo 2^64 coming from unsigned
        // overflow.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // Bits 11 to 62 give 52 bits, scaled by 2^-52 into [0, 1). The magnitude therefore lies in
        // [0.005, 0.01), and bit 63, used only for the sign, is independent of it.
        const double magnitude = 0.005 + 0.005 * (double) ((state >> 11) & ((1ull << 52) - 1)) * 0x1.0p-52;
        return (state >> 63) != 0 ? -magnitude : magnitude;
    }
};

// Shown only on a terminal, and only once a render has taken more than a second.
class ProgressBar
{
public:
    // A total of at least 1 avoids dividing by zero on an empty render. The bar is enabled only
    // when stderr is a terminal, so piped logs never receive carriage returns.
    explicit ProgressBar (juce::int64 totalFrames) : total (std::max<juce::int64> (1, totalFrames)), enabled (isatty (STDERR_FILENO) != 0) {}

    void update (juce::int64 done)
    {
        if (! enabled)
            return;
        const double elapsed = secondsSince (start);
        // Redraws at most ten times a second.
        if (elapsed < 1.0 || secondsSince (lastDraw) < 0.1)
            return;
        lastDraw = Clock::now();
        const double fraction = std::min (1.0, (double) done / (double) total);
        constexpr int width = 30;
        const int filled = (int) (fraction * width);
        // A linear estimate: 2 s elapsed at 25% gives 2 × 0.75 / 0.25 = 6 s left.
        const double remaining = fraction > 0.0 ? elapsed * (1.0 - fraction) / fraction : 0.0;
        // The carriage return redraws over the same line, and the trailing space covers the
        // remains of a longer earlier line.
        std::fprintf (stderr, "\r[%s%s] %3d%%  %.0f s left ", std::string ((size_t) filled, '#').c_str(),
                      std::string ((size_t) (width - filled), '-').c_str(), (int) (fraction * 100.0), remaining);
        std::fflush (stderr);
        drawn = true;
    }

    void finish()
    {
        // Erases the bar's line, so the summary or an error starts on a clean line. This happens
        // only if a bar was drawn.
        if (drawn)
            std::fprintf (stderr, "\r\033[K");
        drawn = false;
    }

    // Also clears the bar when render leaves early through fail.
    ~ProgressBar() { finish(); }

private:
    using Clock = std::chrono::steady_clock;
    static double secondsSince (Clock::time_point t) { return std::chrono::duration<double> (Clock::now() - t).count(); }

    juce::int64 total;
    bool enabled;
    bool drawn = false;
    // `lastDraw` starts at the clock's epoch, so the first draw after one second is never
    // throttled.
    Clock::time_point start = Clock::now(), lastDraw {};
};

// A steady timeline, as a DAW's bounce gives it: the plug-in fades on jumps.
class RenderPlayHead final : public juce::AudioPlayHead
{
public:
    explicit RenderPlayHead (double rate) : sampleRate (rate) {}

    // Reports only the position in samples and in seconds, plus the playing flag. The render loop
    // moves `position` before each block.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (position);
        info.setTimeInSeconds ((double) position / sampleRate);
        info.setIsPlaying (true);
        return info;
    }

    // Negative during the preroll and 0 at the file's first frame.
    juce::int64 position = 0;

private:
    double sampleRate;
};

//==============================================================================
int makeDemo (const Options& o)
{
    juce::String error;
    const auto out = fileFromArgument (o.output);
    auto format = checkOutput (out, error);
    SampleFormat sample;
    if (format == nullptr || ! chooseSampleFormat (o, *format, SampleFormat { 24, false }, sample, error))
        return fail (kExitUsage, error);

    constexpr double rate = 48000.0;
    const auto demo = makeDemoSignal (rate, o.demoSeconds);
    auto file = OutputFile::create (out, *format, rate, demo.getNumChannels(), sample, error);
    if (file == nullptr)
        return fail (kExitFailure, error);
    // Short-circuiting skips commit when the write already failed.
    if (! file->write (demo.getArrayOfReadPointers(), demo.getNumSamples()) || ! file->commit())
        return fail (kExitFailure, "cannot write " + out.getFullPathName());

    LoudnessMeter meter;
    meter.prepare (rate, demo.getNumChannels());
    meter.process (demo.getArrayOfReadPointers(), demo.getNumSamples());
    std::cout << out.getFileName() << ": demo, " << formatDuration (demo.getNumSamples() / rate) << " at 48000 Hz, 2 ch, "
              << sample.describe() << "; peak " << formatLevel (toDecibels (meter.samplePeak()), "dBFS") << "; loudness "
              << formatLevel (meter.integrated(), "LUFS") << std::endl;
    return 0;
}

// Everything that shapes the sound, applied before the plug-in is prepared so
// that none of it runs through the plug-in's change fades.
bool configurePlugin (juce::AudioPluginInstance& plugin, const Options& o, juce::String& error)
{
    if (o.stateFile.isNotEmpty() && ! loadStateFile (plugin, fileFromArgument (o.stateFile), error))
        return false;

    if (o.preset.isNotEmpty())
    {
        const auto presetFile = fileFromArgument (o.preset);
        // A name with the preset extension always counts as a file, even a missing one, so a
        // mistyped path reports a file error instead of an unknown program.
        if (o.preset.endsWithIgnoreCase (".vlmrpreset") || presetFile.existsAsFile())
        {
            if (! loadPresetFile (plugin, presetFile, error))
                return false;
        }
        else
        {
            int index = -1;
            juce::StringArray names;
            for (int i = 0; i < plugin.getNumPrograms(); ++i)
            {
                names.add (plugin.getProgramName (i));
                // Matching ignores case, and the first match wins among duplicate names. Every
                // name is still collected for the error message.
                if (index < 0 && names[i].equalsIgnoreCase (o.preset.trim()))
                    index = i;
            }
            if (index < 0)
            {
                error = "no preset \"" + o.preset + "\" (programs: " + names.joinIntoString (", ") + ")";
                return false;
            }
            // VST3's wrapper ignores a change to the program it thinks is current,
            // though a loaded state may have moved every knob since: step away first.
            if (names.size() > 1)
            {
                // With 3 programs and index 2, this steps to 0 and then back to 2.
                plugin.setCurrentProgram ((index + 1) % names.size());
                pumpMessages (40);
            }
            plugin.setCurrentProgram (index);
            pumpMessages (40);
        }
    }

    auto sets = o.sets;
    if (o.oversampling.isNotEmpty())
    {
        // "4", "4X" and "4x" all become "4x". The value then joins the --set list last, so it wins
        // over an explicit --set of output-oversampling.
        auto factor = o.oversampling.trim().toLowerCase();
        if (! factor.endsWith ("x"))
            factor << "x";
        sets.emplace_back ("output-oversampling", factor);
    }

    // Check every value before any is set, so a bad one leaves nothing half done.
    std::vector<std::pair<juce::AudioProcessorParameter*, float>> values;
    for (const auto& [id, text] : sets)
    {
        // Accepts the ID or the displayed name, as the error message and the usage text say.
        auto* parameter = findParameterByIdOrName (plugin, id);
        if (parameter == nullptr)
        {
            error = "unknown parameter \"" + id + "\" (velmar-info lists them)";
            return false;
        }
        const float value = normalisedValueForText (*parameter, text, error);
        // normalisedValueForText signals a rejected value with a negative result, having set
        // `error` itself.
        if (value < 0.0f)
            return false;
        values.emplace_back (parameter, value);
    }
    for (auto& [parameter, value] : values)
    {
        // The gesture brackets make the change arrive as a host's automation write would.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (value);
        parameter->endChangeGesture();
        // The master switch carries its stages along from the message thread.
        pumpMessages (40);
    }

    if (o.seed)
    {
        // The seed travels as an attribute of the plug-in's state XML. Because it is written after
        // every other setting, the rest of the state is written back exactly as just configured.
        auto xml = readPluginXml (plugin);
        if (xml == nullptr)
        {
            error = "cannot read the plug-in's state to set its seed";
            return false;
        }
        xml->setAttribute ("velmarInstanceSeed", formatSeed (*o.seed));
        if (! writePluginXml (plugin, *xml))
        {
            error = "cannot hand the seed to the plug-in";
            return false;
        }
    }
    pumpMessages (40);
    return true;
}

int render (const Options& o)
{
    juce::String error;
    const auto inFile = fileFromArgument (o.input);
    const auto outFile = fileFromArgument (o.output);

    // Everything from here to the creation of the output file exits with 2, so a bad command line
    // or input never leaves a file behind.
    auto input = InputFile::open (inFile, error);
    if (input == nullptr)
        return fail (kExitUsage, error);
    const int channels = input->numChannels();
    if (channels > 2)
        return fail (kExitUsage, inFile.getFileName() + " has " + juce::String (channels) + " channels; Velmar takes mono or stereo");

    auto format = checkOutput (outFile, error);
    SampleFormat sample;
    if (format == nullptr || ! chooseSampleFormat (o, *format, nearestOutputFormat (input->reader()), sample, error))
        return fail (kExitUsage, error);
    // Both sides were resolved by fileFromArgument, so different spellings of the same relative
    // path still compare equal.
    if (inFile == outFile)
        return fail (kExitUsage, "OUT must not be IN");

    const auto pluginPath = resolvePluginPath (o, error);
    if (pluginPath.isEmpty())
        return fail (kExitUsage, error);

    const double rate = input->sampleRate();
    auto host = velmar::host::PluginHost::load (pluginPath, rate, o.block, error);
    if (host == nullptr)
        return fail (kExitUsage, "cannot load " + pluginPath + ": " + error);
    auto& plugin = host->plugin();

    // A mono file plays through the plug-in's mono bus, as on a DAW's mono track.
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    // If the plug-in refuses the layout, it keeps its own and is driven as stereo. A mono file is
    // then copied to both channels, and only channel 0 is written out.
    const bool ownLayout = plugin.setBusesLayout (layout);
    const int pluginChannels = ownLayout ? channels : 2;

    if (! configurePlugin (plugin, o, error))
        return fail (kExitUsage, error);

    // Read after configuration and before any audio, so --save-state keeps exactly the settings
    // used. The seed is also reported when the state carries one without --seed.
    const auto stateXml = readPluginXml (plugin);
    const auto seedText = stateXml != nullptr ? stateXml->getStringAttribute ("velmarInstanceSeed") : juce::String();
    const auto usedState = readComponentState (plugin);

    // A plug-in without double support runs on a float copy made inside processBlock below.
    const bool doublePrecision = plugin.supportsDoublePrecisionProcessing();
    plugin.setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
    plugin.setNonRealtime (true);
    RenderPlayHead playHead (rate);
    plugin.setPlayHead (&playHead);
    plugin.prepareToPlay (rate, o.block);
    pumpMessages (100); // the plug-in reports its latency from the message thread
    // A negative report is treated as zero latency.
    const int latency = std::max (0, plugin.getLatencySamples());

    auto output = OutputFile::create (outFile, *format, rate, channels, sample, error);
    if (output == nullptr)
        return fail (kExitFailure, error);

    const juce::int64 inputLength = input->length();
    // For example, 10 s at 48 kHz with --tail 2 gives 480000 + 96000 = 576000 output frames.
    const juce::int64 outputLength = inputLength + (juce::int64) std::llround (o.tailSeconds * rate);
    // Feed the input, then silence until the last kept sample has come out.
    const juce::int64 feedLength = outputLength + latency;

    LoudnessMeter inMeter, outMeter;
    inMeter.prepare (rate, channels);
    outMeter.prepare (rate, channels);
    TruePeakMeter inTruePeak, outTruePeak;
    inTruePeak.prepare (channels);
    outTruePeak.prepare (channels);

    juce::AudioBuffer<double> block (pluginChannels, o.block);
    // The float buffer is empty when the plug-in takes doubles, since it is never used then.
    juce::AudioBuffer<float> floatBlock (doublePrecision ? 0 : block.getNumChannels(), doublePrecision ? 0 : o.block);
    juce::MidiBuffer midi;

    // The first n frames of `block` through the plug-in, in place.
    auto processBlock = [&] (int n) {
        // Wraps the same memory without copying, so a short final block is processed with its true
        // length.
        juce::AudioBuffer<double> view (block.getArrayOfWritePointers(), block.getNumChannels(), n);
        if (doublePrecision)
            plugin.processBlock (view, midi);
        else
        {
            juce::AudioBuffer<float> floatView (floatBlock.getArrayOfWritePointers(), floatBlock.getNumChannels(), n);
            // Converts to float, processes, and converts back into `block`, so the rest of the
            // loop always sees doubles.
            floatView.makeCopyOf (view, true);
            plugin.processBlock (floatView, midi);
            view.makeCopyOf (floatView, true);
        }
    };

    // Whole blocks, so that the file meets the same block grid as without the preroll.
    auto wholeBlocks = [&] (double seconds) { return (juce::int64) std::ceil (seconds * rate / o.block) * o.block; };
    const juce::int64 prerollNoise = o.preroll ? wholeBlocks (kPrerollNoiseSeconds) : 0;
    const juce::int64 prerollLength = o.preroll ? prerollNoise + wholeBlocks (kPrerollSilenceSeconds) : 0;

    ProgressBar progress (prerollLength + feedLength);
    const auto started = std::chrono::steady_clock::now();

    // Played before the file's start on the timeline, as a DAW's pre-roll: the
    // file follows without a jump, which the plug-in would fade.
    PrerollNoise noise;
    for (juce::int64 done = 0; done < prerollLength;)
    {
        const int n = (int) std::min<juce::int64> (o.block, prerollLength - done);
        block.clear();
        // The frames of this block that still lie within the noise part. The value is 0 once the
        // silence part has begun.
        const int noisy = (int) juce::jlimit<juce::int64> (0, n, prerollNoise - done);
        for (int i = 0; i < noisy; ++i)
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
                block.setSample (ch, i, noise.next());
        // Runs from -prerollLength up to 0, so the file's first block follows on without a jump in
        // the timeline.
        playHead.position = done - prerollLength;
        processBlock (n);
        done += n;
        progress.update (done);
    }

    for (juce::int64 fed = 0; fed < feedLength;)
    {
        const int n = (int) std::min<juce::int64> (o.block, feedLength - fed);
        block.clear();
        // Past the input's end this is 0, and the cleared block feeds silence for the tail and for
        // the latency flush.
        const int fromFile = (int) juce::jlimit<juce::int64> (0, n, inputLength - fed);
        if (fromFile > 0)
        {
            if (! input->read (block.getArrayOfWritePointers(), fed, fromFile))
                return fail (kExitFailure, "cannot read " + inFile.getFullPathName());
            // The input meters see only frames taken from the file, never the padding.
            inMeter.process (block.getArrayOfReadPointers(), fromFile);
            inTruePeak.process (block.getArrayOfReadPointers(), fromFile);
            // Duplicates a mono file into channel 1 when the plug-in runs as stereo.
            if (channels == 1 && pluginChannels == 2)
                block.copyFrom (1, 0, block, 0, 0, fromFile);
        }

        playHead.position = fed;
        processBlock (n);

        // Output sample k of the file is the plug-in's sample k + latency.
        const juce::int64 first = std::max<juce::int64> (fed, latency);
        const juce::int64 last = std::min<juce::int64> (fed + n, outputLength + latency);
        if (last > first)
        {
            const int offset = (int) (first - fed), count = (int) (last - first);
            // Only the file's own channel count is metered and written, whatever the plug-in's
            // width.
            std::vector<const double*> kept ((size_t) channels);
            for (int ch = 0; ch < channels; ++ch)
                kept[(size_t) ch] = block.getReadPointer (ch, offset);
            outMeter.process (kept.data(), count);
            outTruePeak.process (kept.data(), count);
            if (! output->write (kept.data(), count))
                return fail (kExitFailure, "cannot write " + outFile.getFullPathName());
        }

        fed += n;
        progress.update (prerollLength + fed);
    }
    progress.finish();
    plugin.releaseResources();

    // The audio is committed before the state is saved, so a state failure exits with 1 and leaves
    // the audio file in place.
    if (! output->commit())
        return fail (kExitFailure, "cannot write " + outFile.getFullPathName());
    if (o.saveState.isNotEmpty())
    {
        const auto stateOut = fileFromArgument (o.saveState);
        // The state is written to a hidden temporary file and then moved over the target, so an
        // existing state file is replaced only by a complete write. An empty state also counts as
        // a failure.
        juce::TemporaryFile temporary (stateOut, juce::TemporaryFile::useHiddenFile);
        if (usedState.isEmpty() || ! temporary.getFile().replaceWithData (usedState.getData(), usedState.getSize())
            || ! temporary.overwriteTargetFileWithTemporary())
            return fail (kExitFailure, "cannot write the state to " + stateOut.getFullPathName());
    }

    // The timing includes the preroll. The real-time ratio divides by at least a microsecond, so
    // it never divides by zero.
    const double seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double duration = (double) outputLength / rate;
    juce::String summary;
    summary << outFile.getFileName() << ": " << formatDuration (duration) << " at " << juce::String (rate, 0) << " Hz, "
            << channels << " ch, " << sample.describe() << "; rendered in " << juce::String (seconds, 2) << " s ("
            << juce::String (duration / std::max (seconds, 1.0e-6), 1) << "x real time); peak "
            << formatLevel (toDecibels (inMeter.samplePeak()), "dBFS") << " in, " << formatLevel (toDecibels (outMeter.samplePeak()), "dBFS")
            << " out; true peak " << formatTruePeak (inTruePeak.truePeak()) << " in, " << formatTruePeak (outTruePeak.truePeak())
            << " out; loudness " << formatLevel (inMeter.integrated(), "LUFS") << " in, " << formatLevel (outMeter.integrated(), "LUFS")
            << " out; latency " << latency << " samples";
    if (seedText.isNotEmpty())
        summary << "; seed " << seedText;
    // The output file counts these clipped samples as it writes.
    if (output->clippedSamples() > 0)
    {
        summary << "; " << output->clippedSamples() << " samples clipped";
        // An integer file cannot hold them: they are cut flat at full scale.
        std::cerr << "velmar-render: warning: " << output->clippedSamples() << " samples over full scale clipped in the "
                  << sample.describe() << " output (true peak " << formatTruePeak (outTruePeak.truePeak())
                  << "); lower the output gain or write --bits 32f" << std::endl;
    }
    std::cout << summary << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    juce::String error;
    // The help flag is honoured only when it is the sole argument. Anywhere else, -h is an unknown
    // option.
    if (argc == 2 && (juce::String (argv[1]) == "--help" || juce::String (argv[1]) == "-h"))
    {
        std::cout << kUsage;
        return 0;
    }
    if (! parseArguments (argc, argv, options, error))
    {
        if (argc == 1)
            std::cerr << kUsage;
        else
            std::cerr << "velmar-render: " << error << " (see velmar-render --help)" << std::endl;
        return kExitUsage;
    }

    // JUCE is initialised only after the arguments parse, so usage errors return without starting
    // it.
    juce::ScopedJuceInitialiser_GUI juce;
    return options.makeDemo ? makeDemo (options) : render (options);
}
