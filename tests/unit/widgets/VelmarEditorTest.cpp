// The editor shell on a real processor: skins and their fallbacks, sizes, what the
// editor paints itself, the meter loop and where size changes may come from.
// Snapshots of both shipped skins go to the widget snapshot folder.
#include "ScopedUserDataFolder.h"
#include "TempFolder.h"
#include "WidgetTestSupport.h"
#include "core/VelmarProcessor.h"
#include "gui/VelmarEditor.h"
#include "gui/skin/ControlsConfig.h"

#include <thread>

namespace
{
using namespace velmar;
using namespace velmar::gui;

// VELMAR_RESOURCES_DIR is a path set at build time, so the tests read the skins from the source
// resources.
juce::File shippedSkins() { return juce::File (VELMAR_RESOURCES_DIR).getChildFile ("skins"); }

// A plain helper rather than a gtest fixture, so one test can build several of them. The function
// it takes tells the skin cache where the skins folder is.
struct EditorFixture
{
    // Tests pass a scratch folder here to control which skins exist.
    explicit EditorFixture (std::function<juce::File()> skins = shippedSkins) : cache (std::move (skins))
    {
        // The shipped knob and needle angles, as the bundle's configuration folder gives them.
        applyControlsFile (juce::File (VELMAR_RESOURCES_DIR).getChildFile ("configs").getChildFile ("gui_controls.json"));
    }

    // An empty getSkin falls back to the processor's own skin hooks. The cache is passed by
    // pointer, so every editor this fixture opens shares it.
    std::unique_ptr<VelmarEditor> open (SkinHooks skinHooks = {}, MeteringTaps taps = {})
    {
        if (! skinHooks.getSkin)
            skinHooks = processor.makeSkinHooks();
        return std::make_unique<VelmarEditor> (processor, processor.getParameterTree(), std::move (taps), std::move (skinHooks),
                                               processor.makePreviousValueHooks(), processor.makePresetBarHooks(), &cache);
    }

    void set (const char* id, float value)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    VelmarProcessor processor;
    SkinCache cache;
};

// A skins folder holding one small "amok" skin: a faceplate and one enable lamp.
juce::File amokOnlySkins()
{
    // A fresh temp folder each time. The test that uses it deletes it at the end.
    const auto root = velmar::test::uniqueTempFolder ("amok-only-skins");
    const auto amok = root.getChildFile ("amok");
    amok.createDirectory();
    amok.getChildFile ("gui_layout.json")
        .replaceWithText (R"({ "skin": "amok", "canvas": { "width": 400, "height": 200 },
                              "elements": [ { "name": "amok-faceplate", "x": 0, "y": 0, "width": 400, "height": 200 },
                                            { "name": "amok-eq-enable-led", "x": 10, "y": 10, "width": 20, "height": 20 } ] })");
    return root;
}
} // namespace

TEST (VelmarEditor, OpensAtTheSizeOfItsCanvasAtEveryScale)
{
    EditorFixture f;
    for (int index = 0; index < 4; ++index)
    {
        // The size index is set before opening, so the editor opens at that size.
        f.set ("output-gui-size", (float) index);
        auto editor = f.open();
        ASSERT_TRUE (editor->getLayout().valid);
        const float s = VelmarEditor::scaleFor (index);
        // The shipped canvas is 2776×1372 scaled by scaleFor. For example, index 1 gives 0.5 and
        // 1388 wide, and index 0 gives 0.375 and 1041 wide.
        EXPECT_EQ (editor->getWidth(), juce::roundToInt (2776 * s)) << index;
        EXPECT_EQ (editor->getHeight(), juce::roundToInt (1372 * s)) << index;
        EXPECT_FALSE (editor->getKnobs().isEmpty());
        // These counts come from the shipped layout's elements.
        EXPECT_EQ (editor->getEnableLEDs().size(), 10);
        EXPECT_EQ (editor->getWidthLEDs().size(), 9);
        EXPECT_EQ (editor->getSelectors().size(), 6);
        EXPECT_EQ (editor->getVUNeedles().size(), 2);
        EXPECT_EQ (editor->getTransformerVisuals().size(), 24);
    }
    // Index 7 is out of range and scales like index 1, at 0.5.
    EXPECT_EQ (VelmarEditor::scaleFor (7), 0.5f) << "any other index behaves as 1";
}

TEST (VelmarEditor, SkinNamesOtherThanAmokAndNevyKeepNevy)
{
    EditorFixture f;
    // "Amok" doesn't match because the comparison is case-sensitive; only the exact "amok" selects
    // that skin.
    for (const juce::String stored : { "Amok", "blue", "" })
    {
        SkinHooks hooks;
        hooks.getSkin = [stored] { return stored; };
        EXPECT_EQ (f.open (hooks)->getSelectedSkin(), "nevy") << stored;
    }
    SkinHooks amok;
    amok.getSkin = [] { return juce::String ("amok"); };
    EXPECT_EQ (f.open (amok)->getSelectedSkin(), "amok");
}

TEST (VelmarEditor, WithoutNevyItShowsAmokButKeepsTheSelectionUntilAToggle)
{
    const auto skins = amokOnlySkins();
    EditorFixture f ([skins] { return skins; });
    auto editor = f.open();
    // The layout falls back to amok while the selection stays "nevy".
    EXPECT_EQ (editor->getLayout().skinName, "amok");
    EXPECT_EQ (editor->getSelectedSkin(), "nevy");
    // The amok canvas is 400 wide; at the default index 1 (scale 0.5) that is 200.
    EXPECT_EQ (editor->getWidth(), 200) << "the fallback's own canvas, at half size";

    // Toggling selects amok and writes the choice through the processor's skin hooks.
    editor->toggleSkin();
    EXPECT_EQ (editor->getSelectedSkin(), "amok");
    EXPECT_EQ (f.processor.makeSkinHooks().getSkin(), "amok") << "the choice is saved with the state";

    editor->toggleSkin(); // "nevy" cannot be loaded: nothing changes
    EXPECT_EQ (editor->getSelectedSkin(), "amok");
    // Deletes the temp folder that amokOnlySkins made.
    skins.deleteRecursively();
}

TEST (VelmarEditor, NoSkinAtAllLeavesTheCanvasAndSaysSo)
{
    const auto empty = velmar::test::uniqueTempFolder ("no-skins");
    EditorFixture f ([empty] { return empty; });
    auto editor = f.open();
    if (editor->getLayout().valid)
        GTEST_SKIP() << "an installed skins folder answered the direct fallback";
    // 1388 is the shipped canvas width, 2776 × 0.5, used even with no layout.
    EXPECT_EQ (editor->getWidth(), 1388);
    EXPECT_TRUE (editor->getKnobs().isEmpty());
    const auto image = velmar::test::snapshot (*editor, "editor-no-skin");
    // With no skin, only the editor's plain (18, 18, 18) background is painted.
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (18, 18, 18));
}

TEST (VelmarEditor, AnElementOnAnLEDsRectangleIsNeverDrawnByTheEditor)
{
    EditorFixture f;
    auto editor = f.open();
    // The shipped skins draw each lamp's unlit state into the faceplate; a picture laid
    // exactly on a lamp (the same rectangle, whatever its name) is the lamp's to show.
    auto element = editor->getLEDs().getFirst()->getElement();
    element.name = "some-decoration";
    element.image = juce::Image (juce::Image::ARGB, 4, 4, true);
    EXPECT_FALSE (editor->drawsElement (element));
    // One pixel off the lamp's rectangle and the picture is the editor's to draw again.
    element.x += 1;
    EXPECT_TRUE (editor->drawsElement (element));

    // A switch picture shows only while its switch is on.
    const auto* sharp = editor->getLayout().find ("eq-sharp-button");
    ASSERT_NE (sharp, nullptr);
    // Whether the picture is drawn is read from the parameter at the time of the call.
    f.set ("eq-sharp", 1.0f);
    EXPECT_TRUE (editor->drawsElement (*sharp));
    f.set ("eq-sharp", 0.0f);
    EXPECT_FALSE (editor->drawsElement (*sharp));
}

TEST (VelmarEditor, WithTheInputOffTheEnableLampsDimAndNoStageMeterIsRead)
{
    EditorFixture f;
    bool enabled = true;
    int stageReads = 0;
    MeteringTaps taps;
    taps.inputEnabled = [&] { return enabled; };
    taps.eqPeakDb = [&] {
        ++stageReads;
        return 0.0f;
    };
    auto editor = f.open ({}, taps);

    enabled = false;
    editor->timerCallback();
    // The baseline is taken after the first tick with the input off, so only later reads would
    // break the check.
    const int readsWhileOn = stageReads;
    // Sixty ticks of both the editor's and the lamps' timers let the lamps settle at their dimmed
    // brightness.
    for (int tick = 0; tick < 60; ++tick)
    {
        editor->timerCallback();
        for (auto* led : editor->getLEDs())
            led->timerCallback();
    }
    EXPECT_EQ (stageReads, readsWhileOn) << "no clip source is read while the unit is off";
    for (auto* led : editor->getEnableLEDs())
        EXPECT_NEAR (led->getBrightness(), 0.2f, 1e-3f) << led->getSpec().parameterId;

    enabled = true;
    // A single tick with the input back on reads the stage meter again.
    editor->timerCallback();
    EXPECT_GT (stageReads, readsWhileOn);
}

TEST (VelmarEditor, OnlyMessageThreadSizeChangesResizeTheEditor)
{
    EditorFixture f;
    auto editor = f.open();
    // A new processor opens at size index 1.
    ASSERT_EQ (editor->getGuiSizeIndex(), 1);

    // Host automation on another thread: the value changes, the window does not.
    std::thread host ([&] { f.set ("output-gui-size", 3.0f); });
    host.join();
    velmar::test::runPendingMessages();
    EXPECT_EQ (editor->getGuiSizeIndex(), 1);

    // A click on a size lamp (message thread) resizes once the posted call runs.
    f.set ("output-gui-size", 0.0f);
    EXPECT_EQ (editor->getGuiSizeIndex(), 1) << "asynchronously";
    velmar::test::runPendingMessages();
    EXPECT_EQ (editor->getGuiSizeIndex(), 0);
    EXPECT_EQ (editor->getWidth(), juce::roundToInt (2776 * 0.375f));
}

TEST (VelmarEditor, SnapshotsOfBothSkins)
{
    for (const juce::String skin : { "nevy", "amok" })
    {
        EditorFixture f;
        SkinHooks hooks;
        hooks.getSkin = [skin] { return skin; };
        // Index 0 makes the snapshot 1041 wide, as checked below.
        f.set ("output-gui-size", 0.0f);
        MeteringTaps taps;
        // Fixed meter readings give the needles and lamps something to show.
        taps.inputVu = [] { return -3.0f; };
        taps.outputVu = [] { return -1.0f; };
        taps.inputPeakDb = [] (int) { return -8.0f; };
        taps.outputPeakDb = [] (int) { return -5.0f; };
        taps.correlation = [] { return 0.6f; };
        taps.compressorGrLeft = taps.compressorGrRight = [] { return 2.5f; };
        auto editor = f.open (hooks, taps);
        // Sixty timer ticks let the lamps and needles move toward the fixed readings before the
        // snapshot.
        for (int tick = 0; tick < 60; ++tick)
        {
            editor->timerCallback();
            for (auto* led : editor->getLEDs())
                led->timerCallback();
            for (auto* needle : editor->getVUNeedles())
                needle->timerCallback();
        }
        const auto image = velmar::test::snapshot (*editor, "editor-" + skin + "-size0");
        EXPECT_EQ (image.getWidth(), 1041);
        // The centre must differ from the bare (18, 18, 18) background the editor paints when it
        // has no skin.
        EXPECT_NE (image.getPixelAt (image.getWidth() / 2, image.getHeight() / 2), juce::Colour (18, 18, 18)) << "the faceplate is drawn";

        // The input section at the largest size, where a misplaced picture would show.
        editor->setGuiSizeIndex (3);
        // The top-left 700×560 area at index 3, clipped to the editor, at scale 1.
        const auto detail = editor->createComponentSnapshot ({ 0, 0, 700, 560 }, true, 1.0f);
        // The old file is deleted first because JUCE's FileOutputStream writes at the end of an
        // existing file.
        juce::File (VELMAR_WIDGET_SNAPSHOT_DIR).getChildFile ("editor-" + skin + "-size3-input.png").deleteFile();
        juce::FileOutputStream out (juce::File (VELMAR_WIDGET_SNAPSHOT_DIR).getChildFile ("editor-" + skin + "-size3-input.png"));
        juce::PNGImageFormat().writeImageToStream (detail, out);
    }
}

TEST (VelmarEditor, PresetBarSitsAlongTheTopAtEverySize)
{
    EditorFixture f;
    // size index, bar height, margin
    const std::tuple<int, int, int> sizes[] { { 0, 28, 6 }, { 1, 34, 8 }, { 2, 51, 12 }, { 3, 61, 14 } };
    for (auto [index, height, margin] : sizes)
    {
        f.set ("output-gui-size", (float) index);
        auto editor = f.open();
        const auto& bar = editor->getPresetBar();
        EXPECT_EQ (bar.getBounds(), juce::Rectangle<int> (margin, margin, editor->getWidth() - 2 * margin, height)) << index;
        // The bar's scale is twice the editor's: index 1's 0.5 gives 1.0.
        EXPECT_FLOAT_EQ (bar.getScale(), 2.0f * VelmarEditor::scaleFor (index));
        EXPECT_TRUE (bar.isVisible());
    }
}

TEST (VelmarEditor, GuideAreaShowsAndHidesTheGuideWithTheVeilJustBelowIt)
{
    // The shipped guide text, found where an installed plug-in's user data would hold it.
    velmar::test::ScopedUserDataFolder userData;
    // The shipped configs are copied to Velmar/configs under the scratch user data folder, where
    // the guide text is looked for.
    const auto configs = userData.get().getChildFile ("Velmar").getChildFile ("configs");
    ASSERT_TRUE (juce::File (VELMAR_RESOURCES_DIR).getChildFile ("configs").copyDirectoryTo (configs));
    EditorFixture f;
    f.set ("output-gui-size", 1.0f);
    auto editor = f.open();
    VelmarButton* area = nullptr;
    // The click area is found by its element name.
    for (auto* candidate : editor->getClickAreas())
        if (candidate->getElement().name == "output-guide-click-area")
            area = candidate;
    ASSERT_NE (area, nullptr);
    // A full press and release at the area's centre, then pending messages, so any posted work has
    // run before the checks.
    const auto click = [&] {
        const auto centre = area->getLocalBounds().getCentre().toFloat();
        area->mouseDown (velmar::test::mouseAt (*area, centre));
        area->mouseUp (velmar::test::mouseAt (*area, centre));
        velmar::test::runPendingMessages();
    };

    auto& guide = editor->getGuide();
    auto& veil = editor->getDimVeil();
    const juce::Point<int> besideTheGuide (20, editor->getHeight() / 2);
    // The colour beside the guide before it opens, used as the reference for the dimming check.
    const auto before = editor->createComponentSnapshot (editor->getLocalBounds()).getPixelAt (besideTheGuide.x, besideTheGuide.y);
    EXPECT_FALSE (guide.isVisible());
    EXPECT_FALSE (veil.isVisible());
    click();
    ASSERT_TRUE (guide.isVisible());
    EXPECT_TRUE (veil.isVisible());
    // The veil sits directly below the guide, and the guide is the topmost child.
    EXPECT_EQ (editor->getIndexOfChildComponent (&veil) + 1, editor->getIndexOfChildComponent (&guide));
    EXPECT_EQ (editor->getIndexOfChildComponent (&guide), editor->getNumChildComponents() - 1);
    EXPECT_EQ (veil.getBounds(), editor->getLocalBounds());
    EXPECT_FALSE (guide.getSections().empty());
    const auto dimmed = velmar::test::snapshot (*editor, "editor-guide-open").getPixelAt (besideTheGuide.x, besideTheGuide.y);
    // The same pixel must come out at less than half its earlier brightness.
    EXPECT_LT (dimmed.getBrightness(), before.getBrightness() * 0.5f) << "the veil darkens the faceplate";
    click();
    EXPECT_FALSE (guide.isVisible());
    EXPECT_FALSE (veil.isVisible());
}

TEST (VelmarEditor, GuideKeepsItsCanvasScaledUniformlyAndCentredAtEverySize)
{
    EditorFixture f;
    for (int index = 0; index < 4; ++index)
    {
        f.set ("output-gui-size", (float) index);
        auto editor = f.open();
        auto& guide = editor->getGuide();
        // The guide keeps its own 1388×686 bounds, and a transform scales it on screen.
        EXPECT_EQ (guide.getBounds(), juce::Rectangle<int> (0, 0, 1388, 686)) << index;
        const auto shown = guide.getBoundsInParent();
        // k is the smaller of the two ratios, so the guide fits without distortion. At index 0 the
        // width ratio is 1041 / 1388 = 0.75.
        const float k = std::min (editor->getHeight() / 686.0f, editor->getWidth() / 1388.0f);
        EXPECT_NEAR (shown.getWidth(), 1388 * k, 2.0) << index;
        EXPECT_NEAR (shown.getHeight(), 686 * k, 2.0) << index;
        // The guide is centred in the editor to within 1 px on both axes.
        EXPECT_NEAR (shown.getCentreX(), editor->getWidth() / 2, 1) << index;
        EXPECT_NEAR (shown.getCentreY(), editor->getHeight() / 2, 1) << index;
    }
}
