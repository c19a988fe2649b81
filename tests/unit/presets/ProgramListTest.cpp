// The program list: built-in names without factory files, file entries with
// them, and the fall-back to the built-in preset in the same position.
#include "core/QuietWindow.h"
#include "core/VelmarProcessor.h"
#include "presets/FactoryPresetTable.h"
#include "presets/PresetFiles.h"
#include "presets/ProgramList.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using velmar::VelmarProcessor;
using velmar::presets::ProgramList;

// The eight built-in names in table order; the tests compare whole arrays, so both the names and
// their order must match what the program list reports.
const juce::StringArray kBuiltInNames { "Init",         "SLL Default",   "Nevy Default", "Amok Default",
                                        "Gentle Glue",  "Punchy Master", "Warm Vintage", "Transparent Bus" };

class ProgramListTest : public ::testing::Test
{
protected:
    // The unique folder is created before any test writes into it, and the destructor removes it
    // with everything written inside.
    ProgramListTest() { folder.createDirectory(); }
    ~ProgramListTest() override { folder.deleteRecursively(); }

    void SetUp() override { velmar::QuietWindow::closeForTesting(); }

    // Reads the plain (unnormalised) value, such as -12 for a threshold in dB; the id must name an
    // existing parameter because the returned pointer is used directly.
    float raw (const char* id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    void setRaw (const char* id, float value)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        // The plain value goes through the parameter's own range to 0..1 before the host is
        // notified, so tests can write values in the units the raw() reads give back.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float defaultOf (const char* id)
    {
        auto* parameter = processor.getParameterTree().getParameter (id);
        // getDefaultValue is normalised, so it is converted back to plain units to compare with
        // raw().
        return parameter->convertFrom0to1 (parameter->getDefaultValue());
    }

    // A preset file holding the processor's current sound under `name` ("" leaves the attribute empty).
    juce::File writeFactoryFile (const juce::String& relativePath, const juce::String& name)
    {
        const auto file = folder.getChildFile (relativePath);
        // Creating the parent first lets relative paths with subfolders, such as
        // "sub/A.vlmrpreset", be written.
        file.getParentDirectory().createDirectory();
        // EXPECT rather than ASSERT, because gtest's ASSERT macros can only be used in functions
        // returning void.
        EXPECT_TRUE (velmar::presets::writePreset (file, name, "Factory", processor));
        return file;
    }

    juce::File folder { velmar::test::uniqueTempFolder ("velmar-factory") };
    VelmarProcessor processor;
};
} // namespace

TEST_F (ProgramListTest, WithoutFactoryFilesTheListIsTheBuiltInTable)
{
    // Two passes: a path that does not exist, and the real folder holding only a text file; both
    // must yield the built-in table.
    for (const auto& where : { folder.getChildFile ("missing"), folder })
    {
        folder.getChildFile ("readme.txt").replaceWithText ("not a preset");
        const ProgramList list (where);
        EXPECT_FALSE (list.isFileBased());
        EXPECT_EQ (list.getNames(), kBuiltInNames);
        for (int i = 0; i < list.size(); ++i)
        {
            EXPECT_TRUE (list.getEntries()[(size_t) i].file.isEmpty());
            // Built-in entries carry no file, and their builtInIndex equals their position in the
            // list.
            EXPECT_EQ (list.getEntries()[(size_t) i].builtInIndex, i);
        }
    }
}

TEST_F (ProgramListTest, TheHostSeesExactlyTheEightBuiltInNames)
{
    // Without an argument the default factory location is searched; it must be empty here,
    // otherwise the processor's programs would come from files.
    ASSERT_TRUE (velmar::presets::listFactoryPresets().isEmpty()) << "this test binary ships no factory files";

    ASSERT_EQ (processor.getNumPrograms(), kBuiltInNames.size());
    for (int i = 0; i < kBuiltInNames.size(); ++i)
        EXPECT_EQ (processor.getProgramName (i), kBuiltInNames[i]);
    // One past the last program gives an empty name instead of failing.
    EXPECT_EQ (processor.getProgramName (kBuiltInNames.size()), "");
}

TEST_F (ProgramListTest, FactoryFilesBecomeEntriesSortedWithTheirOwnNames)
{
    const auto bright = writeFactoryFile ("b.vlmrpreset", "Bright");
    const auto nameless = writeFactoryFile ("sub/A.vlmrpreset", "");
    const auto damaged = folder.getChildFile ("c.vlmrpreset");
    damaged.replaceWithText ("not xml");
    folder.getChildFile ("d.txt").replaceWithText ("ignored");

    const ProgramList list (folder);
    ASSERT_TRUE (list.isFileBased());
    // A nameless file is listed under its file name without the extension ("A"), an unreadable one
    // likewise ("c"); the file in "sub" shows the search goes into subfolders, and "d.txt" is
    // skipped for its extension.
    EXPECT_EQ (list.getNames(), juce::StringArray ("A", "Bright", "c"));
    const juce::File expectedFiles[] { nameless, bright, damaged };
    for (int i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ (list.getEntries()[(size_t) i].file, expectedFiles[i].getFullPathName());
        // File entries have no built-in position, marked by -1.
        EXPECT_EQ (list.getEntries()[(size_t) i].builtInIndex, -1);
        EXPECT_EQ (list.nameOf (i), list.getNames()[i]);
    }
    EXPECT_EQ (list.nameOf (-1), "");
    // Both ends outside the list give an empty name.
    EXPECT_EQ (list.nameOf (3), "");
}

TEST_F (ProgramListTest, AFileEntryLoadsItsFileAndKeepsThePersonalPreferences)
{
    setRaw ("compressor-threshold", -12.0f);
    setRaw ("input-circuit-selector", 2.0f);
    setRaw ("output-oversampling", 3.0f);
    // The file captures the three values set just above.
    writeFactoryFile ("only.vlmrpreset", "Only");
    const ProgramList list (folder);

    setRaw ("compressor-threshold", 0.0f);
    setRaw ("input-circuit-selector", 0.0f);
    setRaw ("output-oversampling", 1.0f);
    // After changing all three values, applying position 0 restores threshold and circuit from the
    // file, but oversampling keeps its current value of 1.
    velmar::presets::applyProgram (processor, list, 0);

    EXPECT_NEAR (raw ("compressor-threshold"), -12.0f, 1e-5f);
    EXPECT_EQ (raw ("input-circuit-selector"), 2.0f);
    EXPECT_EQ (raw ("output-oversampling"), 1.0f);
}

TEST_F (ProgramListTest, AVanishedOrUnreadableFileFallsBackToTheBuiltInPresetInTheSamePosition)
{
    writeFactoryFile ("a.vlmrpreset", "First");
    const auto second = writeFactoryFile ("b.vlmrpreset", "Second");
    folder.getChildFile ("c.vlmrpreset").replaceWithText ("not xml");
    const ProgramList list (folder);
    ASSERT_EQ (list.size(), 3);

    // Position 1 is "SLL Default", position 2 "Nevy Default".
    ASSERT_TRUE (second.deleteFile());
    // Each pair is a position and the input circuit its built-in preset sets: position 1 is the
    // deleted file, position 2 the one that never parsed.
    const std::pair<int, float> cases[] { { 1, 0.0f }, { 2, 1.0f } };
    for (auto [position, circuit] : cases)
    {
        setRaw ("input-circuit-selector", 2.0f);
        setRaw ("eq-hi-gain", -5.0f);
        // These values are changed before each application, so the checks below show what the
        // built-in preset overwrote (the EQ gain, back to its default) and what it left (the GUI
        // size).
        setRaw ("output-gui-size", 3.0f);
        velmar::presets::applyProgram (processor, list, position);
        EXPECT_EQ (raw ("input-circuit-selector"), circuit) << position;
        EXPECT_FLOAT_EQ (raw ("eq-hi-gain"), defaultOf ("eq-hi-gain")) << position;
        EXPECT_EQ (raw ("output-gui-size"), 3.0f) << position;
    }
}

TEST_F (ProgramListTest, IndicesOutsideTheListAreIgnored)
{
    // The folder is empty, so this is the built-in table of eight; -1, 8 and 100 all lie outside
    // it.
    const ProgramList list (folder);
    setRaw ("eq-hi-gain", -5.0f);
    for (int index : { -1, list.size(), 100 })
        velmar::presets::applyProgram (processor, list, index);
    EXPECT_FLOAT_EQ (raw ("eq-hi-gain"), -5.0f);
}
