// "gui_controls.json": knob angle overrides and the VU sweep per skin.
#include "gui/skin/ControlsConfig.h"
#include "gui/skin/KnobTable.h"
#include "presets/PresetFiles.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

namespace velmar::gui
{
namespace
{
// Knob specs and the VU map are process-wide, so SetUp saves the knob table and TearDown restores
// it and applies "{}" to empty the VU map; otherwise one test's overrides would leak into the
// next.
class ControlsConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (folder.createDirectory());
        saved = knobTable();
    }
    void TearDown() override
    {
        knobTable() = saved;
        applyControlsFile (write ("{}")); // an empty VU map again
        folder.deleteRecursively();
    }
    // Writes the text under the real controls file name inside the temp folder and returns the
    // file for applyControlsFile.
    juce::File write (const juce::String& json)
    {
        const auto file = folder.getChildFile (kControlsFileName);
        EXPECT_TRUE (file.replaceWithText (json));
        return file;
    }

    juce::File folder = test::uniqueTempFolder ("velmar-controls-test");
    std::vector<KnobSpec> saved;
};

TEST_F (ControlsConfigTest, VuSweepIsPerSkinWithDefaultsElsewhere)
{
    // "odd": 3 is not an object and is skipped; amok sets only its maximum and nevy only its
    // minimum, so each keeps the default for the other end.
    applyControlsFile (write (R"({"vu_per_skin": {"amok": {"maxAngleDeg": 90}, "odd": 3, "nevy": {"minAngleDeg": -40.5}}})"));
    struct Case
    {
        const char* skin;
        float min, max;
    };
    // Skin names match case-sensitively, so "Amok" and the empty name both fall back to the
    // default sweep of 0 to 135.
    for (const auto& c : { Case { "amok", 0, 90 }, Case { "nevy", -40.5f, 135 }, Case { "odd", 0, 135 }, Case { "Amok", 0, 135 },
                           Case { "", 0, 135 } })
    {
        EXPECT_FLOAT_EQ (vuAnglesFor (c.skin).minAngle, c.min) << c.skin;
        EXPECT_FLOAT_EQ (vuAnglesFor (c.skin).maxAngle, c.max) << c.skin;
    }

    // Each application clears the map first.
    applyControlsFile (write (R"({"knobs": {}})"));
    // The second file has no VU entries, and amok is back to the default 135.
    EXPECT_FLOAT_EQ (vuAnglesFor ("amok").maxAngle, 135.0f);
}

// A knobs entry changes only the fields it names, on knobs that exist. Unknown knobs and
// non-object entries are skipped, and values persist across later files.
TEST_F (ControlsConfigTest, KnobOverridesTouchOnlyKeysPresentAndAreNeverReset)
{
    // Sets two of filter-highcut's fields, names a knob that does not exist, and gives input-gain
    // a number instead of an object.
    applyControlsFile (write (R"({"knobs": {
        "filter-highcut": {"imageAngleDeg": 0, "maxAngleDeg": 150},
        "no-such-knob": {"imageAngleDeg": 10},
        "input-gain": 5}})"));
    const auto* highcut = findKnobSpec ("filter-highcut");
    ASSERT_NE (highcut, nullptr);
    EXPECT_FLOAT_EQ (highcut->imageAngle, 0.0f);
    // minAngle was not in the file and keeps its built-in -155.
    EXPECT_FLOAT_EQ (highcut->minAngle, -155.0f);
    EXPECT_FLOAT_EQ (highcut->maxAngle, 150.0f);
    EXPECT_FLOAT_EQ (findKnobSpec ("input-gain")->minAngle, -130.0f);
    EXPECT_EQ (findKnobSpec ("no-such-knob"), nullptr);
    // The unknown knob added no entry; the table still holds its 38 knobs.
    EXPECT_EQ (knobTable().size(), 38u);

    // A later file without the key keeps the last value applied.
    applyControlsFile (write (R"({"knobs": {"filter-highcut": {}}})"));
    // An empty object for the knob leaves the 150 applied earlier in place.
    EXPECT_FLOAT_EQ (findKnobSpec ("filter-highcut")->maxAngle, 150.0f);
    // Overrides edit the live table only; the built-in entry for filter-highcut keeps 135.
    EXPECT_FLOAT_EQ (builtInKnobTable()[4].maxAngle, 135.0f);
}

TEST_F (ControlsConfigTest, MissingOrDamagedFileChangesNothing)
{
    applyControlsFile (write (R"({"vu_per_skin": {"amok": {"maxAngleDeg": 90}}})"));
    // An empty file, an array root, cut-off JSON and non-JSON text each leave the earlier VU map
    // untouched. A failed read does not clear the map, unlike a valid file.
    for (const auto* text : { "", "[1, 2]", "{\"knobs\": ", "nonsense" })
    {
        applyControlsFile (write (text));
        EXPECT_FLOAT_EQ (vuAnglesFor ("amok").maxAngle, 90.0f) << text;
    }
    applyControlsFile (folder.getChildFile ("missing.json"));
    EXPECT_FLOAT_EQ (vuAnglesFor ("amok").maxAngle, 90.0f);
}

// The configuration is looked up under Velmar/configs in the application-data folder, redirected
// here to the temp folder.
TEST_F (ControlsConfigTest, PluginReadsTheFileFromItsConfigurationFolder)
{
    // No configs beside the test binary: the application-data folder serves.
    const auto configs = folder.getChildFile ("Velmar").getChildFile ("configs");
    ASSERT_TRUE (configs.createDirectory());
    ASSERT_TRUE (configs.getChildFile (kControlsFileName).replaceWithText (R"({"vu_per_skin": {"nevy": {"maxAngleDeg": 40}}})"));
    presets::redirectUserApplicationDataFolder (folder);
    applyControlsConfiguration();
    // Resetting the redirect with an empty File right after the call keeps later tests on the real
    // folder.
    presets::redirectUserApplicationDataFolder ({});
    EXPECT_FLOAT_EQ (vuAnglesFor ("nevy").maxAngle, 40.0f);
    // amok is absent from this file, so it reads the default 135.
    EXPECT_FLOAT_EQ (vuAnglesFor ("amok").maxAngle, 135.0f);
}

// For filter-highcut the position p runs from 0 to 0.5 across -155 to 0 degrees and from 0.5 to 1
// across 0 to 135. For example, p = 0.25 gives -77.5 and p = 0.75 gives 67.5, and positions
// outside 0 to 1 are clamped to the ends.
TEST (KnobTable, PointerAngleIsTwoLinearHalves)
{
    const auto& highcut = builtInKnobTable()[4];
    ASSERT_EQ (highcut.parameterId, "filter-highcut");
    struct Case
    {
        double p;
        float angle;
    };
    for (const auto& c : { Case { 0.0, -155 }, Case { 0.25, -77.5f }, Case { 0.5, 0 }, Case { 0.75, 67.5f }, Case { 1.0, 135 },
                           Case { -1.0, -155 }, Case { 2.0, 135 } })
        EXPECT_FLOAT_EQ (pointerAngleFor (highcut, c.p), c.angle) << c.p;
}

} // namespace
} // namespace velmar::gui
