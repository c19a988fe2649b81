// The real Velmar.vst3's editor opened through JUCE's VST3 hosting and put on a
// real (virtual) screen, as a DAW shows it: its size at every size setting and
// skin as a session opens it, screenshots with moving meters, and opening and
// closing under audio.
// ctest runs this through with-display.sh; without a display it skips.
#include "HostedEditor.h"
#include "HostedState.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
 #define VELMAR_UNDER_ASAN 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define VELMAR_UNDER_ASAN 1
 #endif
#endif
#if VELMAR_UNDER_ASAN
 #include <sanitizer/allocator_interface.h>
#else
 #include <malloc.h>
#endif

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Xlib's macros collide with names used below.
#undef None
#undef Status
#undef Bool
#undef True
#undef False

#include <atomic>
#include <cmath>
#include <functional>
#include <set>
#include <thread>

namespace
{
using velmar::host::PluginHost;
using velmar::host::pumpMessages;
using velmar::test::differingPixels;
using velmar::test::haveDisplay;
using velmar::test::HostWindow;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// round(2776·s) × round(1372·s) for s = 0.375, 0.5, 0.75, 0.9; 514.5 goes to the
// even neighbour, as juce::roundToInt (which the editor uses) rounds it.
struct EditorSize
{
    int width, height;
};
constexpr EditorSize kSizes[] = { { 1041, 514 }, { 1388, 686 }, { 2082, 1029 }, { 2498, 1235 } };
constexpr const char* kSkins[] = { "amok", "nevy" };

// Bytes the heap holds for the program (ASan keeps its own heap).
size_t heapInUse()
{
#if VELMAR_UNDER_ASAN
    return __sanitizer_get_current_allocated_bytes();
#else
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

juce::File screenshotFolder() { return juce::File (VELMAR_EDITOR_SCREENSHOT_DIR); }

// A 440 Hz sine near full scale on both channels, so every meter has something to show.
class SineSource
{
public:
    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const float x = 0.7f * (float) std::sin (phase);
            phase += 2.0 * M_PI * 440.0 / kRate;
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, x);
        }
        phase = std::fmod (phase, 2.0 * M_PI);
    }

private:
    double phase = 0.0;
};

class EditorOnScreen : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveDisplay())
            GTEST_SKIP() << "no DISPLAY: the editor needs a screen (ctest runs this under tests/host/with-display.sh)";

        juce::String error;
        host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kBlock, error);
        ASSERT_NE (host, nullptr) << error;
        host->plugin().prepareToPlay (kRate, kBlock);
    }

    void TearDown() override
    {
        if (host != nullptr)
            host->plugin().releaseResources();
    }

    // Skin and size as a saved session would bring them, before the editor opens.
    void loadSkinAndSize (const juce::String& skin, int sizeIndex)
    {
        auto xml = velmar::host::readPluginXml (host->plugin());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("selectedSkin", skin);
        bool found = false;
        for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
            if (param->getStringAttribute ("id") == "output-gui-size")
            {
                param->setAttribute ("value", sizeIndex);
                found = true;
            }
        ASSERT_TRUE (found);
        ASSERT_TRUE (velmar::host::writePluginXml (host->plugin(), *xml));
        pumpMessages (50);
        auto back = velmar::host::readPluginXml (host->plugin());
        ASSERT_NE (back, nullptr);
        ASSERT_EQ (back->getStringAttribute ("selectedSkin"), skin);
    }

    void processAndPump (int rounds, bool silent = false)
    {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        for (int r = 0; r < rounds; ++r)
        {
            // About 21 ms of audio, then the editor's 30 Hz meter poll gets its turn.
            for (int b = 0; b < 4; ++b)
            {
                if (silent)
                    buffer.clear();
                else
                    sine.fill (buffer);
                host->plugin().processBlock (buffer, midi);
            }
            pumpMessages (20);
        }
    }

    // The plug-in's editor lives in its own native window and resizes through the
    // host's frame asynchronously: audio and messages run until it is there (or a
    // generous bound is reached, and the checks after this report what is wrong).
    void processUntil (const std::function<bool()>& done)
    {
        for (int round = 0; round < 400 && ! done(); ++round)
            processAndPump (1);
    }

    void processUntilShownAt (juce::Component& editor, int index)
    {
        processUntil ([&] {
            return editor.isShowing() && editor.getWidth() == kSizes[index].width && editor.getHeight() == kSizes[index].height;
        });
    }

    // Keeps the workaround for JUCE 7.0.5's XEmbedComponent (HostedEditor.h).
    void close (std::unique_ptr<HostWindow>& window, std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        velmar::test::closeHostedEditor (window, editor);
    }

    juce::Image grabEditor (juce::Component& editor) { return velmar::test::grabOnScreen (editor); }

    std::unique_ptr<PluginHost> host;
    SineSource sine;
};

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out);
}

// Distinct colours in a coarse grid: a blank or single-colour window has one or two.
int distinctColours (const juce::Image& image)
{
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 7)
        for (int x = 0; x < image.getWidth(); x += 7)
            colours.insert (image.getPixelAt (x, y).getARGB());
    return (int) colours.size();
}
} // namespace

TEST_F (EditorOnScreen, HasTheComputedSizeAtEverySizeAndSkin)
{
    for (const auto* skin : kSkins)
    {
        for (int index = 0; index < 4; ++index)
        {
            SCOPED_TRACE (juce::String (skin) + " opened at size " + juce::String (index));
            loadSkinAndSize (skin, index);
            std::unique_ptr<juce::AudioProcessorEditor> editor (host->plugin().createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            auto window = std::make_unique<HostWindow> (*editor);
            processUntilShownAt (*editor, index);

            ASSERT_TRUE (window->isOnDesktop());
            EXPECT_TRUE (editor->isShowing());
            EXPECT_EQ (editor->getWidth(), kSizes[index].width);
            EXPECT_EQ (editor->getHeight(), kSizes[index].height);
            EXPECT_EQ (window->getContentComponent()->getBounds().getWidth(), kSizes[index].width);
            EXPECT_EQ (window->getContentComponent()->getBounds().getHeight(), kSizes[index].height);

            close (window, editor);
        }
    }
}

TEST_F (EditorOnScreen, ScreenshotsOfBothSkinsWithMovingMeters)
{
    const auto folder = screenshotFolder();
    ASSERT_TRUE (folder.createDirectory());

    for (const auto* skin : kSkins)
        for (int index : { 0, 1 })
        {
            SCOPED_TRACE (juce::String (skin) + " at size " + juce::String (index));
            loadSkinAndSize (skin, index);
            std::unique_ptr<juce::AudioProcessorEditor> editor (host->plugin().createEditorIfNeeded());
            ASSERT_NE (editor, nullptr);
            auto window = std::make_unique<HostWindow> (*editor);
            window->toFront (true);
            processUntilShownAt (*editor, index);

            // Silence first, long enough for every meter to rest.
            processAndPump (40, true);
            const auto quiet = grabEditor (*editor);

            // Long enough for the VU ballistics to settle on the sine.
            processAndPump (50);

            const auto shot = grabEditor (*editor);
            ASSERT_TRUE (shot.isValid()) << "the editor is not inside the screen";
            EXPECT_EQ (shot.getWidth(), kSizes[index].width);
            EXPECT_GT (distinctColours (shot), 50) << "the faceplate is drawn, not a blank window";
            // Two needles swinging and a row of level LEDs lighting change thousands of pixels.
            EXPECT_GT (differingPixels (quiet, shot), 2000) << "the meters move with the audio";
            const auto file = folder.getChildFile (juce::String (skin) + "-size" + juce::String (index) + ".png");
            EXPECT_TRUE (writePng (shot, file)) << file.getFullPathName();

            close (window, editor);
        }
}

// Under ASan (scripts/sanitize.sh) this is also the leak check of the editor's
// whole life: every editor made and destroyed, with audio running throughout.
// A leak that stays reachable (a listener or image kept per editor) is seen
// here: the heap after the last round is compared with the heap after the first ones.
TEST_F (EditorOnScreen, OpensAndClosesFiftyTimesWhileAudioRuns)
{
    loadSkinAndSize ("amok", 0);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> finite { true };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        SineSource source;
        while (running.load())
        {
            source.fill (buffer);
            host->plugin().processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    if (! std::isfinite (buffer.getSample (ch, i)))
                        finite = false;
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    });

    constexpr int kRounds = 50, kWarmRounds = 10;
    size_t heapWarm = 0;
    for (int round = 0; round < kRounds; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (host->plugin().createEditorIfNeeded());
        EXPECT_NE (editor, nullptr) << "round " << round;
        if (editor == nullptr)
            break;
        auto window = std::make_unique<HostWindow> (*editor);
        for (int i = 0; i < 400 && ! editor->isShowing(); ++i)
            pumpMessages (10);
        pumpMessages (20);
        EXPECT_TRUE (editor->isShowing()) << "round " << round;
        close (window, editor);
        if (round == kWarmRounds - 1)
            heapWarm = heapInUse();
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (finite.load());
    EXPECT_EQ (host->plugin().getActiveEditor(), nullptr);

    // A leaked editor would keep megabytes (its components and scaled pictures). What stays per
    // round today is Xlib's record of a colormap JUCE 7.0.5 makes for each window and never frees.
    const auto grown = (long long) heapInUse() - (long long) heapWarm;
    EXPECT_LT (grown, 256 * 1024) << "bytes the heap grew by from round " << kWarmRounds << " to " << kRounds;
}

namespace
{
// A real click at a screen position, as the X server delivers one to whichever
// window is there (the plug-in's own window inside ours).
void clickOnScreen (juce::Point<int> at)
{
    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);
    XTestFakeMotionEvent (display, -1, at.x, at.y, 0);
    XTestFakeButtonEvent (display, 1, 1, 0);
    XTestFakeButtonEvent (display, 1, 0, 0);
    XFlush (display);
    XCloseDisplay (display);
}

// The preset name panel's left edge on the bar's middle row: the first run of its fill colour.
int namePanelLeft (const juce::Image& shot, int row)
{
    const juce::Colour fill (0xff2a2d32);
    for (int x = 0; x + 8 < shot.getWidth(); ++x)
    {
        bool run = true;
        for (int i = 0; i < 8 && run; ++i)
            run = shot.getPixelAt (x + i, row) == fill;
        if (run)
            return x;
    }
    return -1;
}

// The centre of a skin element in editor pixels, read from the bundle's layout file.
juce::Point<int> elementCentre (const char* skin, const juce::String& name, float scale)
{
    const auto layoutFile = juce::File (VELMAR_BUNDLE_PATH).getChildFile ("Contents/Resources/skins").getChildFile (skin).getChildFile ("gui_layout.json");
    const auto json = juce::JSON::parse (layoutFile);
    if (auto* elements = json["elements"].getArray())
        for (const auto& e : *elements)
            if (e["name"].toString() == name)
                return { juce::roundToInt (((float) e["x"] + (float) e["width"] * 0.5f) * scale),
                         juce::roundToInt (((float) e["y"] + (float) e["height"] * 0.5f) * scale) };
    return { -1, -1 };
}
} // namespace

// The preset menu at the smallest and largest sizes, and the guide, as a user
// opens them: with real clicks on the real binary's window.
TEST_F (EditorOnScreen, ScreenshotsOfThePresetMenuAndTheGuide)
{
    const auto folder = screenshotFolder();
    ASSERT_TRUE (folder.createDirectory());
    constexpr float kScales[] { 0.375f, 0.5f, 0.75f, 0.9f };

    for (int index : { 0, 3 })
    {
        SCOPED_TRACE ("size " + juce::String (index));
        loadSkinAndSize ("nevy", index);
        std::unique_ptr<juce::AudioProcessorEditor> editor (host->plugin().createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        auto window = std::make_unique<HostWindow> (*editor);
        window->toFront (true);
        processUntilShownAt (*editor, index);
        processAndPump (20);

        // The bar: 28 or 61 pixels high, 6 or 14 from the top.
        const int barMiddle = index == 0 ? 6 + 14 : 14 + 30;
        const auto before = grabEditor (*editor);
        const int left = namePanelLeft (before, barMiddle);
        ASSERT_GE (left, 0) << "the preset name panel is on screen";
        // Slow builds (the sanitizers) take longer to show what a click opens: wait for it.
        const auto grabOnceChanged = [&] (int enoughPixels) {
            juce::Image shot;
            for (int round = 0; round < 100; ++round)
            {
                processAndPump (3);
                shot = grabEditor (*editor);
                if (differingPixels (before, shot) > enoughPixels)
                    break;
            }
            return shot;
        };

        clickOnScreen (editor->getScreenPosition() + juce::Point<int> (left + 30, barMiddle));
        const auto withMenu = grabOnceChanged (20000);
        EXPECT_GT (differingPixels (before, withMenu), 20000) << "the menu opened over the faceplate";
        EXPECT_TRUE (writePng (withMenu, folder.getChildFile ("preset-menu-size" + juce::String (index) + ".png")));

        // A click outside the menu closes it; one on the guide lamp opens the guide.
        clickOnScreen (editor->getScreenPosition() + juce::Point<int> (editor->getWidth() - 20, editor->getHeight() - 20));
        for (int round = 0; round < 100 && differingPixels (before, grabEditor (*editor)) > 20000; ++round)
            processAndPump (3);
        const auto guideLamp = elementCentre ("nevy", "nevy-output-guide-click-area", kScales[index]);
        ASSERT_GE (guideLamp.x, 0);
        clickOnScreen (editor->getScreenPosition() + guideLamp);
        const auto withGuide = grabOnceChanged (editor->getWidth() * editor->getHeight() / 2);
        EXPECT_GT (differingPixels (before, withGuide), editor->getWidth() * editor->getHeight() / 2)
            << "the veil and the guide cover the faceplate";
        EXPECT_TRUE (writePng (withGuide, folder.getChildFile ("guide-size" + juce::String (index) + ".png")));

        close (window, editor);
    }
}
