// velmar-editor-idle: what an open editor costs while the user does nothing. The
// built Velmar.vst3 is loaded through JUCE's VST3 hosting, its editor opened at
// a size (the largest by default) in a window on the display, and audio runs on
// a thread of its own at a device's pace. For a few seconds of wall time per case
// it reports the CPU time of the message thread (the editor's timers and
// painting), of the process's other threads, of the audio thread and of the X
// server, each as a share of one core.
//
// It needs a display with a window manager; a private one for a run:
//   tests/host/with-display.sh build/tools/bench/velmar-editor-idle [--seconds 5] [--size 3] [--skin amok]
// A benchmark, not a test: the figures move with the machine and its load.
#include "HostWindow.h"
#include "HostedState.h"
#include "PluginHost.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// JUCE's blocking dispatch of one message, what its endless runDispatchLoop uses.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using velmar::host::PluginHost;
using velmar::host::pumpMessages;
using velmar::host::HostWindow;

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

double seconds (clockid_t clock)
{
    timespec ts {};
    clock_gettime (clock, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

// The X server of $DISPLAY, found by its command line (Xvfb, as with-display.sh starts it).
int xServerPid()
{
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr)
        return 0;
    const std::string wanted = display;
    for (const auto& entry : juce::File ("/proc").findChildFiles (juce::File::findDirectories, false))
    {
        const int pid = entry.getFileName().getIntValue();
        if (pid <= 0)
            continue;
        std::ifstream in ("/proc/" + std::to_string (pid) + "/cmdline", std::ios::binary);
        std::string cmdline ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        std::vector<std::string> args;
        for (size_t at = 0; at < cmdline.size();)
        {
            const auto end = cmdline.find ('\0', at);
            args.push_back (cmdline.substr (at, end == std::string::npos ? std::string::npos : end - at));
            at = end == std::string::npos ? cmdline.size() : end + 1;
        }
        if (args.size() > 1 && juce::File (args[0]).getFileName().startsWith ("X") && args[1] == wanted)
            return pid;
    }
    return 0;
}

// utime + stime of a process, in seconds; 0 when it cannot be read.
double processCpuSeconds (int pid)
{
    if (pid <= 0)
        return 0.0;
    std::ifstream in ("/proc/" + std::to_string (pid) + "/stat");
    std::string stat ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind (')');
    if (close == std::string::npos)
        return 0.0;
    // Fields after the command: state is the 3rd field of the line, utime the 14th and stime the 15th.
    const auto fields = juce::StringArray::fromTokens (juce::String (stat.substr (close + 2)), " ", "");
    if (fields.size() < 13)
        return 0.0;
    return (double) (fields[11].getLargeIntValue() + fields[12].getLargeIntValue()) / (double) sysconf (_SC_CLK_TCK);
}

// Audio at a device's pace: silence, or a programme whose level keeps changing
// (a chord swelling and beats of noise), so every meter keeps moving.
class AudioThread
{
public:
    AudioThread (juce::AudioPluginInstance& p, bool silentInput) : plugin (p), silent (silentInput)
    {
        thread = std::thread ([this] { run(); });
    }

    ~AudioThread()
    {
        running = false;
        thread.join();
    }

    double cpuSeconds() const { return cpu.load(); }

private:
    void run()
    {
        clockid_t clock {};
        pthread_getcpuclockid (pthread_self(), &clock);
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        juce::Random noise (7);
        auto due = std::chrono::steady_clock::now();
        while (running.load())
        {
            for (int i = 0; i < kBlock; ++i, ++sample)
            {
                const double t = (double) sample / kRate;
                const double beat = std::fmod (t, 0.5);
                const double swell = 0.5 + 0.4 * std::sin (2.0 * M_PI * 0.3 * t);
                const double chord = std::sin (2.0 * M_PI * 110.0 * t) + 0.5 * std::sin (2.0 * M_PI * 164.8 * t);
                const double hit = std::exp (-beat / 0.08) * (2.0 * noise.nextDouble() - 1.0);
                const float x = silent ? 0.0f : (float) (0.3 * swell * chord + 0.4 * hit);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            plugin.processBlock (buffer, midi);
            cpu = seconds (clock);
            due += std::chrono::microseconds ((juce::int64) (1.0e6 * kBlock / kRate));
            std::this_thread::sleep_until (due);
        }
    }

    juce::AudioPluginInstance& plugin;
    const bool silent;
    juce::int64 sample = 0;
    std::atomic<bool> running { true };
    std::atomic<double> cpu { 0.0 };
    std::thread thread;
};

struct Options
{
    double seconds = 5.0;
    int size = 3;
    juce::String skin = "amok";
};

// One case: a second to settle, then `seconds` of wall time with the message loop running.
void measure (const char* name, juce::AudioPluginInstance& plugin, bool silent, const Options& options, int xServer)
{
    AudioThread audio (plugin, silent);
    pumpMessages (1000);

    const double wall0 = seconds (CLOCK_MONOTONIC), message0 = seconds (CLOCK_THREAD_CPUTIME_ID);
    const double process0 = seconds (CLOCK_PROCESS_CPUTIME_ID), audio0 = audio.cpuSeconds();
    const double server0 = processCpuSeconds (xServer);
    // Waiting for events as an application's loop does: runDispatchLoopUntil (pumpMessages)
    // polls with 1 ms sleeps, and that would be counted here as the editor's. A message at
    // the end wakes the loop should nothing else arrive.
    std::thread alarm ([&options] {
        std::this_thread::sleep_for (std::chrono::duration<double> (options.seconds));
        juce::MessageManager::callAsync ([] {});
    });
    while (seconds (CLOCK_MONOTONIC) - wall0 < options.seconds)
        juce::dispatchNextMessageOnSystemQueue (false);
    alarm.join();
    const double wall = seconds (CLOCK_MONOTONIC) - wall0;
    const double message = seconds (CLOCK_THREAD_CPUTIME_ID) - message0;
    const double audioCpu = audio.cpuSeconds() - audio0;
    const double others = seconds (CLOCK_PROCESS_CPUTIME_ID) - process0 - message - audioCpu;
    const double server = processCpuSeconds (xServer) - server0;

    const auto share = [wall] (double cpu) { return 100.0 * cpu / wall; };
    std::printf ("%-28s %10.2f %% %10.2f %% %10.2f %% %10s\n", name, share (message), share (std::max (0.0, others)), share (audioCpu),
                 xServer > 0 ? juce::String (share (server), 2).toRawUTF8() : "-");
    std::fflush (stdout);
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        const juce::String value = i + 1 < argc ? juce::String (argv[i + 1]) : juce::String();
        if (arg == "--seconds" && value.getDoubleValue() > 0.0)
            options.seconds = value.getDoubleValue();
        else if (arg == "--size" && value.containsOnly ("0123") && value.length() == 1)
            options.size = value.getIntValue();
        else if (arg == "--skin" && value.isNotEmpty())
            options.skin = value;
        else
            return false;
        ++i;
    }
    return true;
}

// The skin and size as a saved session brings them, before the editor opens.
bool loadSkinAndSize (juce::AudioPluginInstance& plugin, const Options& options)
{
    auto xml = velmar::host::readPluginXml (plugin);
    if (xml == nullptr)
        return false;
    xml->setAttribute ("selectedSkin", options.skin);
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "output-gui-size")
            param->setAttribute ("value", options.size);
    if (! velmar::host::writePluginXml (plugin, *xml))
        return false;
    pumpMessages (50);
    return true;
}

int run (const Options& options)
{
    juce::String error;
    auto host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kBlock, error);
    if (host == nullptr)
    {
        std::fprintf (stderr, "velmar-editor-idle: %s\n", error.toRawUTF8());
        return 1;
    }
    auto& plugin = host->plugin();
    plugin.prepareToPlay (kRate, kBlock);
    if (! loadSkinAndSize (plugin, options))
    {
        std::fprintf (stderr, "velmar-editor-idle: the plug-in's state cannot be set\n");
        return 1;
    }
    const int xServer = xServerPid();

    std::printf ("%.1f s per case, skin %s, size %d; share of one core:\n", options.seconds, options.skin.toRawUTF8(), options.size);
    std::printf ("%-28s %12s %12s %12s %10s\n", "case", "message", "other", "audio", "X server");
    measure ("editor closed, audio", plugin, false, options, xServer);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
    {
        std::fprintf (stderr, "velmar-editor-idle: no editor\n");
        return 1;
    }
    auto window = std::make_unique<HostWindow> (*editor);
    for (int i = 0; i < 400 && ! editor->isShowing(); ++i)
        pumpMessages (10);
    pumpMessages (500);
    std::printf ("(editor %d x %d)\n", editor->getWidth(), editor->getHeight());

    measure ("editor open, silence", plugin, true, options, xServer);
    measure ("editor open, audio", plugin, false, options, xServer);

    // JUCE 7.0.5's XEmbedComponent posts a message holding a raw pointer to itself
    // on the embedded window's resize: let those arrive before the window goes.
    pumpMessages (200);
    window.reset();
    editor.reset();
    pumpMessages (50);
    plugin.releaseResources();
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: velmar-editor-idle [--seconds S] [--size 0..3] [--skin amok|nevy]\n");
        return 2;
    }
    const char* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
    {
        std::fprintf (stderr, "velmar-editor-idle: no DISPLAY (run it under tests/host/with-display.sh)\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    return run (options);
}
