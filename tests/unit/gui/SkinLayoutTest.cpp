// Layout files, the picture index, the folder look-ups and the skin cache, on
// small skins written into scratch folders.
#include "gui/skin/SkinCache.h"
#include "gui/skin/SkinFolders.h"
#include "presets/PresetFiles.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace velmar::gui
{
namespace
{
// Each test gets a fresh scratch folder, created in SetUp and deleted with its contents in
// TearDown, and builds small skins there: a folder holding a layout file of JSON text, plus
// optional one-colour pictures. The tests then check how readSkinLayout parses and strips
// prefixes, which picture files buildPictureIndex picks, the order in which findSkinsFolder and
// findConfigFolder try resources before application data, and what SkinCache keeps or retries. One
// test redirects the application-data folder process-wide and resets it at its end. The last test,
// outside the fixture, checks that getSharedSkinCache shares one instance only while a holder
// exists.
class SkinFolderTest : public ::testing::Test
{
protected:
    // A fatal failure here stops the test before its body, so no test writes into a folder that
    // was never made.
    void SetUp() override { ASSERT_TRUE (root.createDirectory()); }
    // gtest calls TearDown even after a failed test, so each test's files are removed.
    void TearDown() override { root.deleteRecursively(); }

    // A one-colour picture, so a test can tell which file an element got.
    static void writePicture (const juce::File& file, juce::Colour colour, int w = 4, int h = 2)
    {
        juce::Image image (juce::Image::RGB, w, h, false);
        image.clear (image.getBounds(), colour);
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        if (file.hasFileExtension ("jpg"))
        {
            juce::JPEGImageFormat jpeg;
            // The JPEG pictures written here are only checked for decoding, never for their
            // colour; only PNG pixels are sampled.
            jpeg.setQuality (1.0f);
            ASSERT_TRUE (jpeg.writeImageToStream (image, out));
        }
        else
        {
            ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
        }
    }

    // Uses EXPECT instead of ASSERT because gtest's ASSERT macros only work in functions returning
    // void; on failure the folder is still returned and the failure recorded.
    juce::File makeSkin (const juce::File& parent, const juce::String& folderName, const juce::String& json)
    {
        auto folder = parent.getChildFile (folderName);
        EXPECT_TRUE (folder.createDirectory());
        EXPECT_TRUE (folder.getChildFile (kLayoutFileName).replaceWithText (json));
        return folder;
    }

    // Builds a layout with one element at x 1, y 2, 4 wide and 2 high; both strings are pasted in
    // unescaped, so they must hold no quote or backslash.
    static juce::String oneElement (const juce::String& skin, const juce::String& name)
    {
        return "{\"skin\": \"" + skin + "\", \"elements\": [{\"name\": \"" + name + "\", \"x\": 1, \"y\": 2, \"width\": 4, \"height\": 2}]}";
    }

    // gtest makes a new fixture object for each test, so each test gets its own folder name.
    juce::File root = test::uniqueTempFolder ("velmar-skin-test");
};

TEST_F (SkinFolderTest, ReadsEveryFieldAndStripsOnlyTheSkinsOwnPrefix)
{
    const auto folder = makeSkin (root, "amok", R"({
        "skin": "amok",
        "canvas": {"width": 1200, "height": 600},
        "elements": [
            {"name": "amok-input-gain-knob", "x": 10, "y": 20.9, "width": 30, "height": 40,
             "pivotX": 0.5, "pivotY": 0.25, "type": "knob", "parameter": "input-gain"},
            {"name": "nevy-faceplate"},
            "not an object",
            {"name": "amok"}
        ]})");

    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (folder, layout));
    EXPECT_TRUE (layout.valid);
    EXPECT_EQ (layout.skinName, "amok");
    EXPECT_EQ (layout.canvasWidth, 1200);
    EXPECT_EQ (layout.canvasHeight, 600);
    // The string entry is skipped, so four entries give three elements.
    ASSERT_EQ (layout.elements.size(), 3u);

    const auto& knob = layout.elements[0];
    EXPECT_EQ (knob.rawName, "amok-input-gain-knob");
    EXPECT_EQ (knob.name, "input-gain-knob");
    EXPECT_EQ (knob.bounds(), juce::Rectangle<int> (10, 20, 30, 40)); // a float field is truncated
    EXPECT_FLOAT_EQ (knob.pivotX, 0.5f);
    EXPECT_FLOAT_EQ (knob.pivotY, 0.25f);
    EXPECT_EQ (knob.type, "knob");
    EXPECT_EQ (knob.parameter, "input-gain");

    const auto& other = layout.elements[1];
    EXPECT_EQ (other.name, "nevy-faceplate");
    // An element without geometry keys gets empty bounds, and one without a type becomes a sprite.
    EXPECT_EQ (other.bounds(), juce::Rectangle<int>());
    EXPECT_EQ (other.type, "sprite");
    EXPECT_TRUE (other.parameter.isEmpty());
    EXPECT_FALSE (other.image.isValid());

    EXPECT_EQ (layout.elements[2].name, "amok"); // the prefix needs its "-"
    // find matches only the stripped name, never the raw one.
    EXPECT_EQ (layout.find ("input-gain-knob"), &layout.elements[0]);
    EXPECT_EQ (layout.find ("amok-input-gain-knob"), nullptr);
}

TEST_F (SkinFolderTest, SkinNameDefaultsToTheFolderAndCanvasToWhatItWas)
{
    const auto folder = makeSkin (root, "nevy", R"({"canvas": {"height": 700}, "elements": [{"name": "nevy-faceplate"}]})");
    SkinLayout layout;
    // Set before reading to show that a canvas object holding only a height resets the width to
    // the default instead of keeping 5.
    layout.canvasWidth = 5;
    ASSERT_TRUE (readSkinLayout (folder, layout));
    EXPECT_EQ (layout.skinName, "nevy");
    // The folder name stands in as the skin name, so its prefix "nevy-" is stripped.
    EXPECT_EQ (layout.elements[0].name, "faceplate");
    EXPECT_EQ (layout.canvasWidth, kDefaultCanvasWidth); // a canvas object fills in its missing key
    EXPECT_EQ (layout.canvasHeight, 700);

    // With no canvas object at all, both sizes keep what the layout already held, here 11 and 12.
    const auto bare = makeSkin (root, "bare", R"({"elements": [{"name": "x"}]})");
    SkinLayout kept;
    kept.canvasWidth = 11;
    kept.canvasHeight = 12;
    ASSERT_TRUE (readSkinLayout (bare, kept));
    EXPECT_EQ (kept.canvasWidth, 11);
    EXPECT_EQ (kept.canvasHeight, 12);
}

TEST_F (SkinFolderTest, LaterDuplicateWinsTheNameIndex)
{
    const auto folder = makeSkin (root, "amok", R"({"elements": [{"name": "amok-eq-led", "x": 1}, {"name": "eq-led", "x": 2}]})");
    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (folder, layout));
    ASSERT_EQ (layout.elements.size(), 2u);
    ASSERT_NE (layout.find ("eq-led"), nullptr);
    // Both entries strip to "eq-led" and both stay in elements, but find returns the second one,
    // whose x is 2.
    EXPECT_EQ (layout.find ("eq-led")->x, 2);
}

TEST_F (SkinFolderTest, LayoutsThatAreNotValid)
{
    struct Case
    {
        const char* what;
        const char* json; // nullptr: no layout file at all
    };
    const Case cases[] {
        { "empty elements", R"({"skin": "amok", "elements": []})" },
        { "only non-objects", R"({"elements": [1, "two", [3]]})" },
        { "elements not an array", R"({"elements": {"name": "x"}})" },
        { "no elements", R"({"skin": "amok"})" },
        { "not an object", R"([{"name": "x"}])" },
        { "not JSON", "elements: name" },
        { "no file", nullptr },
    };
    for (const auto& c : cases)
    {
        // Each case gets its own folder named after it, e.g. "no file" becomes "no-file".
        auto folder = root.getChildFile (juce::String (c.what).replaceCharacter (' ', '-'));
        ASSERT_TRUE (folder.createDirectory());
        if (c.json != nullptr)
        {
            ASSERT_TRUE (folder.getChildFile (kLayoutFileName).replaceWithText (c.json));
        }

        SkinLayout layout;
        // Starting from a valid layout with two elements shows that a failed read clears both
        // instead of leaving them.
        layout.valid = true;
        layout.elements.resize (2);
        EXPECT_FALSE (readSkinLayout (folder, layout)) << c.what;
        EXPECT_FALSE (layout.valid) << c.what;
        EXPECT_TRUE (layout.elements.empty()) << c.what;
    }
    // A folder that does not exist fails the same way.
    SkinLayout layout;
    EXPECT_FALSE (readSkinLayout (root.getChildFile ("missing"), layout));
}

TEST_F (SkinFolderTest, PictureIndexPrefersPngAndIgnoresNamesWithoutAKey)
{
    const auto folder = makeSkin (root, "amok", R"({"skin": "amok", "elements": [
        {"name": "amok-faceplate"}, {"name": "faceplate"}, {"name": ""}, {"name": "amok-vu"}, {"name": "amok-lamp"}]})");
    writePicture (folder.getChildFile ("amok-faceplate_a.png"), juce::Colours::red);
    writePicture (folder.getChildFile ("amok-faceplate_b.jpg"), juce::Colours::blue);
    writePicture (folder.getChildFile ("faceplate.png"), juce::Colours::green);  // no "_": never a picture
    writePicture (folder.getChildFile ("_faceplate.png"), juce::Colours::green); // "_" first: never a picture
    writePicture (folder.getChildFile ("amok-vu_x.JPG"), juce::Colours::blue);   // extensions ignore case
    writePicture (folder.getChildFile ("amok-lamp_x.gif"), juce::Colours::blue); // neither PNG nor JPG

    const auto index = buildPictureIndex (folder);
    // Both files key to "amok-faceplate", the text before the "_"; the PNG is chosen over the JPG.
    EXPECT_EQ (index.find ("amok-faceplate").getFileName(), "amok-faceplate_a.png");
    EXPECT_EQ (index.find ("faceplate"), juce::File());
    EXPECT_EQ (index.find (""), juce::File());
    EXPECT_EQ (index.find ("amok-vu").getFileName(), "amok-vu_x.JPG");
    EXPECT_EQ (index.find ("amok-lamp"), juce::File());

    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (folder, layout));
    // A red pixel proves the element loaded the PNG and not the blue JPG.
    const auto& faceplate = layout.elements[0].image;
    ASSERT_TRUE (faceplate.isValid());
    EXPECT_EQ (faceplate.getPixelAt (1, 1), juce::Colours::red);
    EXPECT_FALSE (layout.elements[1].image.isValid()); // the element "faceplate" found no file
    // An empty name finds no picture, since no file key is empty.
    EXPECT_FALSE (layout.elements[2].image.isValid());
    EXPECT_TRUE (layout.elements[3].image.isValid());
    // The GIF is not indexed, so "amok-lamp" stays without an image.
    EXPECT_FALSE (layout.elements[4].image.isValid());
}

TEST_F (SkinFolderTest, UndecodablePictureKeepsItsElement)
{
    const auto folder = makeSkin (root, "amok", oneElement ("amok", "amok-faceplate"));
    ASSERT_TRUE (folder.getChildFile ("amok-faceplate_1.png").replaceWithText ("not a picture"));
    SkinLayout layout;
    ASSERT_TRUE (readSkinLayout (folder, layout));
    EXPECT_EQ (layout.elements[0].bounds(), juce::Rectangle<int> (1, 2, 4, 2));
    // A picture that fails to decode leaves the image invalid, but the read still succeeds and the
    // element keeps its geometry.
    EXPECT_FALSE (layout.elements[0].image.isValid());
}

TEST_F (SkinFolderTest, FolderLookUpsTryResourcesFirstThenApplicationData)
{
    const auto resources = root.getChildFile ("Resources");
    const auto appData = root.getChildFile ("appdata");
    // Application data is searched under Velmar/skins and Velmar/configs.
    const auto userSkins = appData.getChildFile ("Velmar").getChildFile ("skins");
    const auto userConfigs = appData.getChildFile ("Velmar").getChildFile ("configs");

    // Neither folder exists yet, so both look-ups give a default File.
    EXPECT_EQ (findSkinsFolder (resources, appData), juce::File());
    EXPECT_EQ (findConfigFolder (resources, appData), juce::File());

    ASSERT_TRUE (userConfigs.createDirectory());
    EXPECT_EQ (findConfigFolder (resources, appData), userConfigs);
    ASSERT_TRUE (resources.getChildFile ("configs").createDirectory());
    // With both config folders present, the one under resources wins.
    EXPECT_EQ (findConfigFolder (resources, appData), resources.getChildFile ("configs"));

    // A skins folder counts only when it holds an entry named "amok", of any kind.
    ASSERT_TRUE (userSkins.getChildFile ("nevy").createDirectory());
    ASSERT_TRUE (resources.getChildFile ("skins").getChildFile ("nevy").createDirectory());
    // Both skins folders hold only "nevy", so neither counts.
    EXPECT_EQ (findSkinsFolder (resources, appData), juce::File());
    ASSERT_TRUE (userSkins.getChildFile ("amok").replaceWithText ("a plain file"));
    // A plain file named "amok" is enough to make the user skins folder count.
    EXPECT_EQ (findSkinsFolder (resources, appData), userSkins);
    ASSERT_TRUE (resources.getChildFile ("skins").getChildFile ("amok").createDirectory());
    // Once resources also holds "amok", it wins over the user folder.
    EXPECT_EQ (findSkinsFolder (resources, appData), resources.getChildFile ("skins"));
}

TEST_F (SkinFolderTest, WithoutAnAmokSkinNothingLoadsNotEvenNevy)
{
    // The plug-in's own look-up, with the application-data folder redirected here.
    const auto appData = root.getChildFile ("appdata");
    const auto skins = appData.getChildFile ("Velmar").getChildFile ("skins");
    ASSERT_TRUE (skins.createDirectory());
    makeSkin (skins, "nevy", oneElement ("nevy", "nevy-faceplate"));
    // The redirect is process-wide; the call at the end clears it, so later tests use the normal
    // folder.
    presets::redirectUserApplicationDataFolder (appData);

    // A default-built cache uses the plug-in's own look-up, now pointed at the scratch folder.
    SkinCache cache;
    SkinLayout layout;
    // "nevy" is on disk, but with no "amok" entry the skins folder is not found, so loading fails
    // and the layout is left invalid.
    EXPECT_FALSE (cache.load ("nevy", layout));
    EXPECT_FALSE (layout.valid);

    // Nothing was cached: once "amok" appears, both load from disk.
    makeSkin (skins, "amok", oneElement ("amok", "amok-faceplate"));
    EXPECT_TRUE (cache.load ("nevy", layout));
    EXPECT_EQ (layout.skinName, "nevy");
    EXPECT_TRUE (cache.load ("amok", layout));
    EXPECT_EQ (layout.elements[0].name, "faceplate");

    // An empty File undoes the redirect.
    presets::redirectUserApplicationDataFolder ({});
}

TEST_F (SkinFolderTest, CacheKeepsWhatItReadAndRetriesFailures)
{
    const auto skins = root.getChildFile ("skins");
    ASSERT_TRUE (skins.createDirectory());
    const auto amok = makeSkin (skins, "amok", oneElement ("amok", "amok-faceplate"));
    writePicture (amok.getChildFile ("amok-faceplate_1.png"), juce::Colours::red);

    // The cache gets a function that returns the scratch skins folder, bypassing the resources and
    // application-data look-up.
    SkinCache cache ([skins] { return skins; });
    SkinLayout first, second;
    ASSERT_TRUE (cache.load ("amok", first));
    EXPECT_FALSE (cache.load ("nevy", second)); // no such folder yet

    // The cached copy survives the files going away, and shares the pixels.
    ASSERT_TRUE (amok.deleteRecursively());
    ASSERT_TRUE (cache.load ("amok", second));
    // juce::Image equality compares the shared pixel data, so equal images here mean the cached
    // copy hands out the same pixels.
    EXPECT_EQ (second.elements[0].image, first.elements[0].image);

    makeSkin (skins, "nevy", oneElement ("nevy", "nevy-faceplate"));
    // The earlier failure for "nevy" was not cached, so it is read from disk now.
    EXPECT_TRUE (cache.load ("nevy", second));
    // An empty skin name fails.
    EXPECT_FALSE (cache.load ("", second));
}

TEST (SharedSkinCache, OneInstanceWhileHeldANewOneAfterTheLastHolderLetsGo)
{
    auto a = getSharedSkinCache();
    auto b = getSharedSkinCache();
    ASSERT_NE (a, nullptr);
    EXPECT_EQ (a, b);

    // A weak_ptr watches the cache without keeping it alive.
    std::weak_ptr<SkinCache> watch = a;
    a.reset();
    b.reset();
    // Once both holders let go, the cache is destroyed, so the getter itself keeps no strong
    // reference.
    EXPECT_TRUE (watch.expired());
    auto c = getSharedSkinCache();
    // A later call builds a new instance.
    EXPECT_NE (c, nullptr);
}

} // namespace
} // namespace velmar::gui
