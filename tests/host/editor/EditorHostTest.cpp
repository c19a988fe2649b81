// The real Velmar.vst3's editor opened through JUCE's VST3 hosting and put on a
// real (virtual) screen, as a DAW shows it: its size at every size setting and
// skin as a session opens it, screenshots with moving meters, and opening and
// closing under audio.
// ctest runs this through with-display.sh; without a display it skips.
#include "HostedState.h"
#include "PluginHost.h"
#include "ScreenGrab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>

namespace
{
using velmar::host::PluginHost;
using velmar::host::pumpMessages;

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

bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

juce::File screenshotFolder() { return juce::File (VELMAR_EDITOR_SCREENSHOT_DIR); }

// Hosted window around the editor, on screen the way a DAW puts it there.
class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Velmar", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
};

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

    // JUCE 7.0.5's host side (XEmbedComponent) answers the embedded window's
    // ConfigureNotify with a callAsync holding a raw pointer to itself: a window
    // destroyed before that message runs crashes the host. Letting the events
    // in flight arrive first avoids this host bug, which is not the plug-in's.
    void close (std::unique_ptr<HostWindow>& window, std::unique_ptr<juce::AudioProcessorEditor>& editor)
    {
        for (int i = 0; i < 20; ++i)
            pumpMessages (10);
        window.reset();
        editor.reset();
        pumpMessages (20);
    }

    // What the screen shows inside the editor's bounds.
    juce::Image grabEditor (juce::Component& editor)
    {
        const auto area = editor.getScreenBounds();
        std::vector<std::uint32_t> pixels;
        if (! velmar::test::grabScreenArea (area.getX(), area.getY(), area.getWidth(), area.getHeight(), pixels))
            return {};
        juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
        juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                data.setPixelColour (x, y, juce::Colour (pixels[(size_t) y * (size_t) area.getWidth() + (size_t) x]));
        return image;
    }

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

int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < std::min (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < std::min (a.getWidth(), b.getWidth()); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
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

TEST_F (EditorOnScreen, OpensAndClosesTwentyTimesWhileAudioRuns)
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

    for (int round = 0; round < 20; ++round)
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
    }

    running = false;
    audio.join();
    EXPECT_GT (blocks.load(), 0);
    EXPECT_TRUE (finite.load());
    EXPECT_EQ (host->plugin().getActiveEditor(), nullptr);
}
