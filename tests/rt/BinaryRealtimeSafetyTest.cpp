// The audio thread's promises kept by the built Velmar.vst3: the plug-in's
// IAudioProcessor::process is driven directly, with host-side buffers and
// parameter queues made in advance, so every allocation and lock seen on the
// audio thread is the plug-in's (this executable exports the replaced
// allocation and mutex functions to the loaded binary).
//
// What JUCE 7.0.5's VST3 wrapper does itself inside process is allowed, in
// exactly the shape its code gives it, and nothing else:
//  - for each parameter change it delivers (processParameterChanges →
//    setValueNotifyingHost), the parameter's listener lock
//    (AudioProcessorParameter::sendValueChangedMessageToListeners) and, nested
//    in it, for a parameter of the plug-in's value tree whose plain value
//    changed, the tree adapter's listener mutex (LockedListeners);
//  - the processor's callback lock around processBlock, once.
// Each mutex is learned once per instance from where it sits in that shape and
// must be the same object ever after. Anything else, or anything nested deeper
// (Velmar's own parameter listener runs inside the adapter's mutex, its
// processBlock inside the callback lock), fails the scenario.
//
// The same holds with the plug-in's editor open on a screen: its timers and
// painting run on the message thread while audio runs (BinaryRealtimeSafetyWithEditor,
// run by ctest under tests/host/with-display.sh).
#include "AllocationCounter.h"
#include "HostedEditor.h"
#include "PluginHost.h"
#include "Vst3ProcessDriver.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
using velmar::host::PluginHost;
using velmar::host::Vst3ProcessDriver;

// Parameters JUCE's VST3 wrapper adds of its own ('prst', 'byps').
constexpr juce::uint32 kProgramParameterId = 0x70727374;
constexpr juce::uint32 kBypassParameterId = 0x62797073;

constexpr double kRate = 48000.0;
constexpr int kMaxBlock = 512;
constexpr int kAutomationStep = 32;

juce::uint32 vst3Id (const char* stringId) { return (juce::uint32) PluginHost::vst3ParameterIdFor (stringId).getLargeIntValue(); }

//==============================================================================
using Events = std::vector<velmar::rt::ThreadEvent>;

// A call's events near `at` (+ take, - release, new(bytes), @ lock depth).
std::string describe (const Events& events, size_t at = 0)
{
    const size_t from = at > 10 ? at - 10 : 0, to = std::min (events.size(), from + 16);
    std::string text = from > 0 ? "[ ..." : "[";
    for (size_t i = from; i < to; ++i)
    {
        const auto& e = events[i];
        if (e.kind == velmar::rt::ThreadEvent::allocation)
            text += " new(" + std::to_string (e.bytes) + ")";
        else
            text += (e.kind == velmar::rt::ThreadEvent::take ? " +" : " -")
                    + juce::String::toHexString ((juce::pointer_sized_int) e.mutex).toStdString();
        text += "@" + std::to_string (e.depth);
    }
    return text + (to < events.size() ? " ... ]" : " ]");
}

// What JUCE's VST3 wrapper does itself inside process, as one call's events show it.
class WrapperModel
{
public:
    // From a call with no parameter changes: the callback lock alone.
    std::string learnCallbackLock (const Events& all)
    {
        Events locks;
        for (const auto& e : all)
            if (e.kind == velmar::rt::ThreadEvent::take)
            {
                callbackLock = e.mutex;
                break;
            }
        if (auto error = locksOnly (all, locks); ! error.empty())
            return error;
        if (locks.size() != 2 || ! isPair (locks, 0, 0))
            return "expected the callback lock alone, got " + describe (all);
        return {};
    }

    // From a call that changed this one parameter: its listener lock, the
    // adapter's mutex nested in it when the plug-in's tree owns the parameter,
    // then the callback lock.
    std::string learnParameter (juce::uint32 id, bool inPluginTree, const Events& all)
    {
        const auto name = "parameter " + std::to_string (id) + ": ";
        Events locks;
        if (auto error = locksOnly (all, locks); ! error.empty())
            return name + error;
        const size_t expected = inPluginTree ? 6 : 4;
        const bool shaped = locks.size() == expected
                            && (inPluginTree ? isTake (locks, 0, 0) && isPair (locks, 1, 1) && isRelease (locks, 3, 0, locks[0].mutex) && isPair (locks, 4, 0)
                                             : isPair (locks, 0, 0) && isPair (locks, 2, 0));
        if (! shaped || locks[expected - 2].mutex != callbackLock)
            return name + "unexpected lock shape " + describe (all);
        const Mutexes m { locks[0].mutex, inPluginTree ? locks[1].mutex : nullptr };
        const auto elsewhere = [&] (const void* mutex) { return ownerOf (mutex) != 0 && ownerOf (mutex) != id; };
        if (m.listener == m.adapter || elsewhere (m.listener) || (m.adapter != nullptr && elsewhere (m.adapter)))
            return name + "a mutex already seen elsewhere " + describe (all);
        const auto [it, fresh] = parameters.emplace (id, m);
        if (! fresh && (it->second.listener != m.listener || it->second.adapter != m.adapter))
            return name + "different mutexes than before " + describe (all);
        return {};
    }

    bool knows (juce::uint32 id) const { return parameters.count (id) != 0; }

    // A call with these queues (in queue order): each delivered change as
    // learned, then the callback lock with nothing inside,
    // and nothing else. Returns the number of changes delivered, or -1 with `error` set.
    int check (const std::vector<juce::uint32>& queued, const Events& all, std::string& error) const
    {
        Events locks;
        if (error = locksOnly (all, locks); ! error.empty())
            return -1;

        int delivered = 0, callbacks = 0;
        size_t pos = 0, queue = 0;
        while (pos < locks.size())
        {
            const auto& e = locks[pos];
            if (! isTake (locks, pos, 0))
                return fail (error, "unexpected lock event " + std::to_string (pos) + " in " + describe (locks, pos));

            if (e.mutex == callbackLock)
            {
                if (! isPair (locks, pos, 0))
                    return fail (error, "a lock inside the callback lock (processBlock): " + describe (locks, pos));
                ++callbacks;
                pos += 2;
                continue;
            }

            // A delivered change: a listener lock of a queued parameter, in queue order, before the audio.
            const Mutexes* found = nullptr;
            for (; queue < queued.size() && found == nullptr; ++queue)
                if (auto it = parameters.find (queued[queue]); it != parameters.end() && it->second.listener == e.mutex)
                    found = &it->second;
            if (found == nullptr || callbacks > 0)
                return fail (error, "a lock that is not the framework's: " + describe (locks, pos));
            ++pos;
            if (found->adapter != nullptr && isPair (locks, pos, 1) && locks[pos].mutex == found->adapter)
                pos += 2;
            if (! isRelease (locks, pos, 0, e.mutex))
                return fail (error, "a lock inside a parameter's listeners: " + describe (locks, pos));
            ++pos;
            ++delivered;
        }
        if (callbacks != 1)
            return fail (error, "callback lock taken " + std::to_string (callbacks) + " times: " + describe (locks, pos));
        return delivered;
    }

private:
    struct Mutexes
    {
        const void* listener;
        const void* adapter;
    };

    // No allocation at all (the build gives JUCE 7.0.5's wrapper a reference
    // where it copied each bus's channel mapping). Leaves the lock events in `locks`.
    static std::string locksOnly (const Events& all, Events& locks)
    {
        for (size_t i = 0; i < all.size(); ++i)
        {
            if (all[i].kind == velmar::rt::ThreadEvent::allocation)
                return "an allocation: " + describe (all, i);
            locks.push_back (all[i]);
        }
        return {};
    }

    static int fail (std::string& error, std::string text)
    {
        error = std::move (text);
        return -1;
    }

    static bool isTake (const Events& e, size_t i, int depth)
    {
        return i < e.size() && e[i].kind == velmar::rt::ThreadEvent::take && e[i].depth == depth;
    }

    static bool isRelease (const Events& e, size_t i, int depth, const void* mutex)
    {
        return i < e.size() && e[i].kind == velmar::rt::ThreadEvent::release && e[i].depth == depth && e[i].mutex == mutex;
    }

    // A take at `depth` released right away.
    static bool isPair (const Events& e, size_t take, int depth)
    {
        return isTake (e, take, depth) && isRelease (e, take + 1, depth, e[take].mutex);
    }

    // The parameter a mutex was learned for (0 for none), or ~0u for the callback lock.
    juce::uint32 ownerOf (const void* mutex) const
    {
        if (mutex == callbackLock)
            return ~0u;
        for (const auto& [id, m] : parameters)
            if (m.listener == mutex || m.adapter == mutex)
                return id;
        return 0;
    }

    const void* callbackLock = nullptr;
    std::map<juce::uint32, Mutexes> parameters;
};

//==============================================================================
struct Layout
{
    const char* name;
    int channels;
    bool doublePrecision;
};

void PrintTo (const Layout& layout, std::ostream* os) { *os << layout.name; }

std::string layoutTestName (const ::testing::TestParamInfo<Layout>& info)
{
    std::string name = info.param.name;
    for (auto& c : name)
        if (! std::isalnum ((unsigned char) c))
            c = '_';
    return name;
}

class BinaryRealtimeSafety : public ::testing::TestWithParam<Layout>
{
protected:
    void SetUp() override
    {
        juce::String error;
        host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kMaxBlock, error);
        ASSERT_NE (host, nullptr) << error;

        for (auto* p : host->plugin().getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p); hosted != nullptr && p->isAutomatable())
            {
                const auto id = (juce::uint32) hosted->getParameterID().getLargeIntValue();
                if (id != kProgramParameterId && id != kBypassParameterId)
                    automatable.push_back (id);
            }
        ASSERT_GT (automatable.size(), 70u);
        ASSERT_GT (host->plugin().getNumPrograms(), 1);

        driver = std::make_unique<Vst3ProcessDriver> (host->plugin());
        const auto& layout = GetParam();
        ASSERT_TRUE (driver->start ({ kRate, kMaxBlock, layout.channels, layout.doublePrecision }, error)) << error;
        queued.reserve (Vst3ProcessDriver::kMaxQueues);
    }

    void TearDown() override { driver.reset(); }

    // Learns the wrapper's mutexes: one call without changes, then each
    // parameter moved to an end of its range, then the state the instance had before.
    // `alsoLearn`: parameters of the plug-in's tree that are not automatable, which
    // a host may still send in process.
    void learnFrameworkLocks (const std::vector<juce::uint32>& alsoLearn = {})
    {
        const auto before = driver->getState();
        ASSERT_GT (before.getSize(), 0u);

        std::string failure;
        onAudioThread ([&] {
            if (! recordedCall (kMaxBlock / 2, failure))
                return;
            failure = wrapper.learnCallbackLock (events);

            auto ids = automatable;
            ids.insert (ids.end(), alsoLearn.begin(), alsoLearn.end());
            ids.push_back (kProgramParameterId);
            ids.push_back (kBypassParameterId);
            for (auto id : ids)
            {
                // One end of the range, then the other: one of them is a change, unless the
                // plug-in's message thread moved the parameter meanwhile (the master switch's stages).
                for (int attempt = 0; attempt < 6 && ! wrapper.knows (id) && failure.empty(); ++attempt)
                {
                    driver->queueChange (id, 0, attempt % 2 == 0 ? 1.0 : 0.0);
                    if (! recordedCall (kMaxBlock / 2, failure))
                        return;
                    // A call that changed nothing shows the callback lock alone.
                    if (events.size() > 3)
                        failure = wrapper.learnParameter (id, id != kProgramParameterId && id != kBypassParameterId, events);
                }
                if (failure.empty() && ! wrapper.knows (id))
                    failure = "parameter " + std::to_string (id) + " never changed";
                if (! failure.empty())
                    return;
            }
        });
        ASSERT_EQ (failure, "") << GetParam().name << ": learning the framework's locks";
        ASSERT_TRUE (driver->setState (before));
        run ("host bypass off after learning", 1, 256, setting (kBypassParameterId, 0.0));
    }

    //==============================================================================
    // Runs `blocks` host blocks of `blockSize` on a thread of its own, each
    // checked on its own; `automate` queues the changes of one block.
    template <typename Automate>
    void run (const char* scenario, int blocks, int blockSize, Automate&& automate)
    {
        std::string failure;
        int changesQueued = 0, changesDelivered = 0;
        reported = 0;
        onAudioThread ([&] {
            auto due = std::chrono::steady_clock::now();
            for (int b = 0; b < blocks && failure.empty(); ++b)
            {
                if (withMessageThread)
                {
                    // A device's pace, so that the editor's timers see the audio as a listener would.
                    due += std::chrono::microseconds ((juce::int64) (1.0e6 * blockSize / kRate));
                    std::this_thread::sleep_until (due);
                }
                automate (blockSize);
                changesQueued += driver->queuedParameterCount();
                std::string error;
                if (! recordedCall (blockSize, error))
                    failure = error;
                else if (const int delivered = wrapper.check (queued, events, error); delivered < 0)
                    failure = error;
                else
                    changesDelivered += delivered;
                reported += driver->reportedChangeCount();
            }
        });
        ASSERT_EQ (failure, "") << GetParam().name << ", " << scenario;
        EXPECT_LE (changesDelivered, changesQueued) << scenario;
        totalDelivered += changesDelivered;
    }

    void run (const char* scenario, int blocks, int blockSize = 256)
    {
        run (scenario, blocks, blockSize, [] (int) {});
    }

    // One change at the start of a block, the others as they were.
    std::function<void (int)> setting (juce::uint32 id, double normalised)
    {
        return [this, id, normalised, done = false] (int) mutable {
            if (! std::exchange (done, true))
                driver->queueChange (id, 0, normalised);
        };
    }

    // A host automating: every automatable parameter gets a new value every
    // 32 samples of the block.
    void automateAll (int blockSize)
    {
        for (auto id : automatable)
            for (int offset = 0; offset < std::max (1, blockSize); offset += kAutomationStep)
                driver->queueChange (id, offset, random.nextDouble());
    }

    //==============================================================================
    // One process call with the event log on: on the audio thread only the
    // plug-in's code runs in between. The events are copied out afterwards.
    bool recordedCall (int numSamples, std::string& error)
    {
        fillInput (numSamples);
        queued.clear();
        for (int i = 0; i < driver->queuedParameterCount(); ++i)
            queued.push_back (driver->queuedParameterId (i));

        velmar::rt::markAudioThread (true);
        velmar::rt::startEventLog();
        const bool ok = driver->process (numSamples);
        velmar::rt::stopEventLog();
        velmar::rt::markAudioThread (false);

        events.clear();
        for (int i = 0; i < velmar::rt::eventLogSize(); ++i)
            events.push_back (velmar::rt::eventLogAt (i));
        if (! ok)
            error = "process failed";
        else if (velmar::rt::eventLogOverflowed())
            error = "event log overflowed";
        return error.empty();
    }

    void fillInput (int numSamples)
    {
        const auto& layout = GetParam();
        const auto start = driver->projectTime();
        for (int ch = 0; ch < layout.channels; ++ch)
            for (int i = 0; i < numSamples; ++i)
            {
                const double t = (double) (start + i) / kRate;
                const double x = silentInput ? 0.0 : 0.35 * std::sin (2.0 * M_PI * (97.0 + 5.0 * ch) * t) + 0.2 * std::sin (2.0 * M_PI * 3100.0 * t);
                if (layout.doublePrecision)
                    driver->doubleInput (ch)[i] = x;
                else
                    driver->floatInput (ch)[i] = (float) x;
            }
    }

    // The message thread (this one) waits, or with `withMessageThread` keeps
    // dispatching: the plug-in's timers and painting run meanwhile.
    template <typename Fn>
    void onAudioThread (Fn&& fn)
    {
        std::atomic<bool> done { false };
        std::thread audio ([&] {
            fn();
            done = true;
        });
        while (withMessageThread && ! done.load())
            velmar::host::pumpMessages (5);
        audio.join();
    }

    std::unique_ptr<PluginHost> host;
    std::unique_ptr<Vst3ProcessDriver> driver;
    std::vector<juce::uint32> automatable, queued;
    WrapperModel wrapper;
    Events events; // of the last recorded call
    juce::Random random { 20240611 };
    int totalDelivered = 0;
    int reported = 0; // parameter changes the plug-in reported back during the last run
    bool withMessageThread = false; // audio at a device's pace while the message loop runs
    bool silentInput = false;
};

//==============================================================================
// The editor made through the hosting and embedded in a real window on the
// display. Only the audio thread is counted: the message thread allocates and
// locks for painting as it must.
class BinaryRealtimeSafetyWithEditor : public BinaryRealtimeSafety
{
protected:
    void SetUp() override
    {
        if (! velmar::test::haveDisplay())
            GTEST_SKIP() << "no DISPLAY: the editor needs a screen (ctest runs this under tests/host/with-display.sh)";
        BinaryRealtimeSafety::SetUp();
    }

    void TearDown() override
    {
        if (editor != nullptr)
            velmar::test::closeHostedEditor (window, editor);
        BinaryRealtimeSafety::TearDown();
    }

    void openEditor()
    {
        editor.reset (host->plugin().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        window = std::make_unique<velmar::test::HostWindow> (*editor);
        window->toFront (true);
        for (int i = 0; i < 400 && ! editor->isShowing(); ++i)
            velmar::host::pumpMessages (10);
        velmar::host::pumpMessages (200);
        ASSERT_TRUE (editor->isShowing());
        withMessageThread = true;
    }

    static int blocksFor (double seconds, int blockSize = 256) { return (int) std::lround (seconds * kRate / blockSize); }

    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<velmar::test::HostWindow> window;
};
} // namespace

TEST_P (BinaryRealtimeSafety, ProcessNeitherAllocatesNorTakesALockOfItsOwn)
{
    learnFrameworkLocks();
    if (HasFatalFailure())
        return;

    run ("random automation", 40, 256, [this] (int n) { automateAll (n); });
    for (int blockSize : { 1, 37, kMaxBlock })
        run ("random automation, odd block sizes", 12, blockSize, [this] (int n) { automateAll (n); });

    // The stage switches follow from the plug-in's message thread while audio runs.
    const auto masterSwitch = vst3Id ("input-enable");
    run ("master switch off", 4, 256, setting (masterSwitch, 0.0));
    juce::Thread::sleep (120);
    run ("master switch off, stages following", 8);
    run ("master switch on", 4, 256, setting (masterSwitch, 1.0));
    juce::Thread::sleep (120);
    run ("master switch on, stages following", 8);

    for (double choice : { 1.0, 0.5, 0.0 })
    {
        run ("circuit change", 12, 256, setting (vst3Id ("input-circuit-selector"), choice));
        run ("rail change", 12, 256, setting (vst3Id ("input-truerail"), choice));
    }

    for (double factor : { 1.0, 2.0 / 3.0, 1.0 / 3.0, 0.0 }) // 16×, 8×, 4×, 2×
        run ("oversampling change", 8, 256, setting (vst3Id ("output-oversampling"), factor));

    // The load fade (300 ms) runs in process after the host loads a state.
    const auto state = driver->getState();
    ASSERT_GT (state.getSize(), 0u);
    run ("before the state load", 4, 256, [this] (int n) { automateAll (n); });
    ASSERT_TRUE (driver->setState (state));
    run ("state load", 64);

    // The wrapper's program parameter delivered in process only updates its own value...
    const int programs = host->plugin().getNumPrograms();
    for (int program : { 3, 5, 0 })
        run ("program change parameter in process", 4, 256, setting (kProgramParameterId, program / (double) (programs - 1)));
    // ...the program itself changes through the edit controller, and the recall fade runs in process.
    for (int program : { 4, 6, 1 })
    {
        host->plugin().setCurrentProgram (program);
        run ("program change", 16);
        EXPECT_GT (reported, 0) << "the program change reached the plug-in";
    }

    driver->setProjectTime (driver->projectTime() + 5 * (juce::int64) kRate);
    run ("timeline jump forward", 4);
    driver->setProjectTime (0);
    run ("timeline jump back", 4);

    run ("host bypass on", 8, 256, setting (kBypassParameterId, 1.0));
    run ("host bypass off", 8, 256, setting (kBypassParameterId, 0.0));

    EXPECT_GT (totalDelivered, 40 * (int) automatable.size()) << "changes the wrapper delivered";
}

INSTANTIATE_TEST_SUITE_P (Layouts, BinaryRealtimeSafety,
                          ::testing::Values (Layout { "stereo 32-bit", 2, false }, Layout { "stereo 64-bit", 2, true },
                                             Layout { "mono 32-bit", 1, false }, Layout { "mono 64-bit", 1, true }),
                          layoutTestName);

TEST_P (BinaryRealtimeSafetyWithEditor, ProcessNeitherAllocatesNorLocksWhileTheEditorPaints)
{
    // Learned with the editor closed: an open editor must not change the wrapper's shape either.
    const auto editorSize = vst3Id ("output-gui-size");
    learnFrameworkLocks ({ editorSize });
    if (HasFatalFailure())
        return;
    openEditor();
    if (HasFatalFailure())
        return;

    silentInput = true;
    run ("editor open, silence", blocksFor (1.0));
    const auto resting = velmar::test::grabOnScreen (*editor);
    silentInput = false;
    const long messageThreadAllocations = velmar::rt::thisThreadAllocationCount();
    run ("editor open, programme", blocksFor (1.0));
    const auto moving = velmar::test::grabOnScreen (*editor);
    ASSERT_TRUE (resting.isValid() && moving.isValid()) << "the editor is not inside the screen";
    EXPECT_GT (velmar::test::differingPixels (resting, moving), 2000) << "the meters moved on screen";
    // Painting allocates on the message thread meanwhile, which the audio thread's count leaves out.
    EXPECT_GT (velmar::rt::thisThreadAllocationCount() - messageThreadAllocations, 100);

    // Knobs, lamps and pictures following the host's automation on the message thread.
    run ("editor open, random automation", blocksFor (2.0), 256, [this] (int n) { automateAll (n); });
    run ("editor open, random automation, odd block sizes", blocksFor (0.2, 37), 37, [this] (int n) { automateAll (n); });

    // The switch logic edits parameters from the message thread while audio runs and the lamps follow.
    const auto masterSwitch = vst3Id ("input-enable");
    run ("editor open, master switch off", blocksFor (0.3), 256, setting (masterSwitch, 0.0));
    run ("editor open, master switch on", blocksFor (0.3), 256, setting (masterSwitch, 1.0));
    // A host may send the editor size (not automatable) in process too.
    run ("editor open, size change from the host", blocksFor (0.3), 256, setting (editorSize, 1.0));
    run ("editor open, host bypass on", blocksFor (0.2), 256, setting (kBypassParameterId, 1.0));
    run ("editor open, host bypass off", blocksFor (0.2), 256, setting (kBypassParameterId, 0.0));

    EXPECT_GT (totalDelivered, 100 * (int) automatable.size()) << "changes the wrapper delivered";
    EXPECT_TRUE (editor->isShowing());
}

INSTANTIATE_TEST_SUITE_P (Layouts, BinaryRealtimeSafetyWithEditor,
                          ::testing::Values (Layout { "stereo 32-bit", 2, false }, Layout { "mono 64-bit", 1, true }),
                          layoutTestName);

// The counters see what the loaded binary itself does: loading a state
// allocates and locks inside the plug-in, while the host side reads in place.
TEST (BinaryAllocationCounter, SeesThePluginsOwnAllocationsAndLocks)
{
    juce::String error;
    auto host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kMaxBlock, error);
    ASSERT_NE (host, nullptr) << error;
    Vst3ProcessDriver driver (host->plugin());
    const auto state = driver.getState();
    ASSERT_GT (state.getSize(), 0u);

    bool loaded = false;
    velmar::rt::resetCounts();
    std::thread audio ([&] {
        velmar::rt::AudioThreadScope marked;
        loaded = driver.setState (state);
    });
    audio.join();
    EXPECT_TRUE (loaded);
    EXPECT_GT (velmar::rt::allocationCount(), 0);
    EXPECT_GT (velmar::rt::lockCount(), 0);
}
