// Preset files: the format, saving without the personal preferences, loading
// that keeps them, failures that change nothing, listing, names and folders.
#include "core/QuietWindow.h"
#include "core/VelmarProcessor.h"
#include "presets/PresetFiles.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <regex>

namespace
{
using velmar::VelmarProcessor;
namespace presets = velmar::presets;

// Holds a folder from uniqueTempFolder that is created on construction and deleted with all its
// contents on destruction, so a test's files go away even when an ASSERT leaves the test early.
struct ScratchFolder
{
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }

    // Writes the text to a path relative to the folder and returns that file, so tests can name
    // nested paths such as "sub/deeper/C.vlmrpreset" in a single call.
    juce::File file (const juce::String& relativePath, const juce::String& text) const
    {
        auto f = folder.getChildFile (relativePath);
        // The parent folder is created first so a nested relative path can be written without the
        // caller making each folder.
        f.getParentDirectory().createDirectory();
        f.replaceWithText (text);
        return f;
    }

    juce::File folder { velmar::test::uniqueTempFolder ("velmar-presets") };
};

// Reads the plain value the parameter holds, in its own units (for example -12 for a threshold),
// not the 0 to 1 form that allValues compares.
float raw (VelmarProcessor& p, const char* id) { return p.getParameterTree().getRawParameterValue (id)->load(); }

// setValueNotifyingHost takes a value in the 0 to 1 range, so the plain value is converted through
// the parameter's own range first; for example, 2 on output-oversampling becomes the fraction that
// selects that choice.
void setRaw (VelmarProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// Collects every parameter's 0 to 1 value in the processor's order, so comparing two vectors
// catches a change to any parameter, including ones the test never set.
std::vector<float> allValues (VelmarProcessor& p)
{
    std::vector<float> values;
    for (auto* parameter : p.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

// Builds a minimal preset by hand: a declaration, a VelmarPreset root named "Hand made" with no
// author, category or creation time, and a VelmarState holding one state element; passing another
// tag makes a foreign state tree.
juce::String presetXml (const juce::String& stateBody, const juce::String& stateType = "VELMAR_STATE")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<VelmarPreset version=\"1\" name=\"Hand made\">"
           "<VelmarState><" + stateType + ">" + stateBody + "</" + stateType + "></VelmarState></VelmarPreset>";
}

// Keeps the files' bare names in their original order, so a listing's order can be compared
// against a StringArray.
juce::StringArray fileNames (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (auto& f : files)
        names.add (f.getFileName());
    return names;
}

class PresetFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Never the user's own folder: the test binary redirects it for the whole run.
        ASSERT_NE (presets::userApplicationDataFolder(), juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
        // Each test starts with no user presets folder, which the blank-name test asserts before
        // its first save.
        presets::userPresetsFolder().deleteRecursively();
        velmar::QuietWindow::closeForTesting();
    }

    // Deleting again keeps presets saved by one test out of the next test's listUserPresets.
    void TearDown() override { presets::userPresetsFolder().deleteRecursively(); }

    VelmarProcessor processor;
    ScratchFolder scratch;
};
} // namespace

TEST (PresetNames, SanitisingReplacesForbiddenCharactersTrimsAndNeverLeavesItEmpty)
{
    // Characters are replaced before trimming: " \n " becomes " _ " and then "_", whereas "   "
    // trims to empty and becomes "Untitled". For device names, the part before the first dot is
    // matched ignoring case and a trailing space, and an underscore goes right after it.
    const std::pair<const char*, const char*> cases[] {
        { "", "Untitled" },          { "   ", "Untitled" },          { "Bus/Mix: A", "Bus_Mix_ A" },
        { "  Warm Bus  ", "Warm Bus" }, { "a\"*<>?\\|b", "a_______b" }, { "tab\there", "tab_here" },
        { " \n ", "_" },             { "Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e" },
        // Names Windows keeps for devices, with any extension; near misses stay.
        { "CON", "CON_" },           { "nul.txt", "nul_.txt" },      { "Com1 .x", "Com1 _.x" },
        { "CONSOLE", "CONSOLE" },    { "LPT10", "LPT10" },           { "../x", ".._x" },
    };
    // Both sides go through fromUTF8 so the escaped multi-byte sequences are read as characters,
    // not as separate bytes.
    for (auto& [input, expected] : cases)
        EXPECT_EQ (presets::sanitisePresetName (juce::String::fromUTF8 (input)), juce::String::fromUTF8 (expected)) << input;
}

TEST_F (PresetFiles, ABlankNameSavesAsUntitledAndSlashesAndColonsBecomeUnderscores)
{
    // The folder does not exist yet, so the first save must create it.
    ASSERT_FALSE (presets::userPresetsFolder().exists());

    const auto blank = presets::savePresetFile ("   ", "", processor);
    EXPECT_EQ (blank, presets::userPresetsFolder().getChildFile ("Untitled.vlmrpreset"));
    EXPECT_TRUE (blank.existsAsFile());
    EXPECT_EQ (presets::readPresetInfo (blank).name, "Untitled");

    // The file name is sanitised, but the header read back below keeps the name exactly as typed.
    const auto odd = presets::savePresetFile ("Bus/Mix: A", "Mastering", processor, "Ann");
    EXPECT_EQ (odd, presets::userPresetsFolder().getChildFile ("Bus_Mix_ A.vlmrpreset"));
    const auto info = presets::readPresetInfo (odd);
    EXPECT_EQ (info.name, "Bus/Mix: A") << "the header keeps the name as typed";
    EXPECT_EQ (info.category, "Mastering");
    EXPECT_EQ (info.author, "Ann");

    // Saving again under the same name replaces the file.
    setRaw (processor, "eq-low-gain", -4.0f);
    // Returning the same file, with the listing still at two, shows that the second save overwrote
    // the file rather than adding another.
    EXPECT_EQ (presets::savePresetFile ("Bus/Mix: A", "", processor), odd);
    EXPECT_EQ (presets::listUserPresets().size(), 2);
}

TEST_F (PresetFiles, FileHoldsTheHeaderAndTheStateWithoutPreferencesOrMemories)
{
    // A state load leaves the previous values and favourites inside the parameter tree.
    juce::MemoryBlock blob;
    // Storing a favourite and then round-tripping through get and set state puts Favourites into
    // the live tree, so the checks that the file leaves it out actually test the filtering.
    processor.makePresetBarHooks().storeFavouriteSlot (2, "Two", juce::ValueTree ("VELMAR_STATE"));
    processor.getStateInformation (blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_TRUE (processor.getParameterTree().state.getChildWithName ("Favourites").isValid());

    const auto file = scratch.folder.getChildFile ("x.vlmrpreset");
    ASSERT_TRUE (presets::writePreset (file, "Night", "Bus", processor, "Ann", "2026-01-02T03:04:05.006Z"));

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    // Removing every CR LF pair must leave no bare LF, so each line end in the file is CR LF.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "CR LF line ends only";

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("VelmarPreset"));
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
    EXPECT_EQ (xml->getStringAttribute ("name"), "Night");
    EXPECT_EQ (xml->getStringAttribute ("author"), "Ann");
    EXPECT_EQ (xml->getStringAttribute ("category"), "Bus");
    EXPECT_EQ (xml->getStringAttribute ("created"), "2026-01-02T03:04:05.006Z");

    auto* holder = xml->getChildByName ("VelmarState");
    ASSERT_NE (holder, nullptr);
    // The holder must wrap exactly one element, the state tree itself.
    ASSERT_EQ (holder->getNumChildElements(), 1);
    auto* state = holder->getFirstChildElement();
    EXPECT_TRUE (state->hasTagName ("VELMAR_STATE"));
    EXPECT_EQ (state->getChildByName ("Favourites"), nullptr);
    EXPECT_EQ (state->getChildByName ("VelmarPreviousValues"), nullptr);
    int params = 0;
    for (auto* param : state->getChildWithTagNameIterator ("PARAM"))
    {
        EXPECT_FALSE (presets::isPersonalPreference (param->getStringAttribute ("id"))) << param->getStringAttribute ("id");
        ++params;
    }
    // Every PARAM written is checked not to be a personal preference, and their count is two less
    // than the number of parameters.
    EXPECT_EQ (params, velmar::kNumParameters - 2);

    // Without a creation time the file is stamped with the local time and its UTC offset.
    ASSERT_TRUE (presets::writePreset (file, "Night", "", processor));
    // Millisecond precision, then either Z or a signed hours:minutes offset.
    const std::regex iso (R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}(Z|[+-]\d{2}:\d{2}))");
    EXPECT_TRUE (std::regex_match (presets::readPresetInfo (file).created.toStdString(), iso)) << presets::readPresetInfo (file).created;
}

TEST_F (PresetFiles, APresetSavedAt8xLoadsIntoAn2xInstanceWithoutChangingOversamplingOrGuiSize)
{
    // The choice at index 2 is 8x; 0 on the other instance below is 2x.
    setRaw (processor, "output-oversampling", 2.0f); // 8x
    setRaw (processor, "output-gui-size", 3.0f);
    setRaw (processor, "compressor-threshold", -12.0f);
    setRaw (processor, "input-circuit-selector", 2.0f);
    const auto file = presets::savePresetFile ("Loud", "", processor);
    ASSERT_TRUE (file.existsAsFile());

    VelmarProcessor other;
    setRaw (other, "output-oversampling", 0.0f); // 2x
    setRaw (other, "output-gui-size", 0.0f);
    // Loading replaces the sound settings but keeps the receiving instance's oversampling and GUI
    // size, which is why those two come back as 0 rather than 2 and 3.
    ASSERT_TRUE (presets::loadPresetFile (file, other));

    EXPECT_EQ (raw (other, "output-oversampling"), 0.0f);
    EXPECT_EQ (raw (other, "output-gui-size"), 0.0f);
    // The threshold goes through text in the file, so it is compared within a tolerance rather
    // than exactly.
    EXPECT_NEAR (raw (other, "compressor-threshold"), -12.0f, 1e-5f);
    EXPECT_EQ (raw (other, "input-circuit-selector"), 2.0f);
}

TEST_F (PresetFiles, APresetWithoutGuiSizeGetsTheCurrentOneAppendedAndNonFiniteValuesReadAsZero)
{
    // The hand-made preset has no GUI size or oversampling PARAM and holds two non-finite values.
    const auto file = scratch.file ("hand.vlmrpreset", presetXml ("<PARAM id=\"eq-hi-gain\" value=\"5\"/>"
                                                                  "<PARAM id=\"eq-low-gain\" value=\"nan\"/>"
                                                                  "<PARAM id=\"eq-mid-gain\" value=\"-inf\"/>"));
    setRaw (processor, "output-gui-size", 3.0f);
    setRaw (processor, "output-oversampling", 1.0f);

    ASSERT_TRUE (presets::loadPresetFile (file, processor));

    EXPECT_EQ (raw (processor, "output-gui-size"), 3.0f) << "a missing PARAM would have meant the default";
    EXPECT_EQ (raw (processor, "output-oversampling"), 1.0f);
    // The current GUI size is appended to the loaded state tree as a PARAM, so the tree matches
    // the value in use.
    const auto appended = processor.getParameterTree().state.getChildWithProperty ("id", "output-gui-size");
    ASSERT_TRUE (appended.isValid());
    EXPECT_EQ (static_cast<float> (appended.getProperty ("value")), 3.0f);

    EXPECT_FLOAT_EQ (raw (processor, "eq-hi-gain"), 5.0f);
    EXPECT_EQ (raw (processor, "eq-low-gain"), 0.0f);
    EXPECT_EQ (raw (processor, "eq-mid-gain"), 0.0f);
    EXPECT_FLOAT_EQ (raw (processor, "width-width"), 10.0f) << "parameters the preset leaves out take their defaults";
}

TEST_F (PresetFiles, LoadingIsNotAnEdit)
{
    setRaw (processor, "eq-hi-gain", -3.0f);
    const auto file = presets::savePresetFile ("Quiet", "", processor);
    setRaw (processor, "eq-hi-gain", 2.0f);
    // The flag is cleared after the edit above, so a true flag after loading could only come from
    // the load itself.
    processor.setPresetModified (false);
    velmar::QuietWindow::closeForTesting();

    ASSERT_TRUE (presets::loadPresetFile (file, processor));
    processor.getParameterTree().copyState();
    EXPECT_FLOAT_EQ (raw (processor, "eq-hi-gain"), -3.0f);
    EXPECT_FALSE (processor.isPresetModified());
}

TEST (PersonalPreferences, PatchingReplacesTheFirstMatchDepthFirstOrAppendsAtTheRoot)
{
    juce::ValueTree source ("VELMAR_STATE");
    // The source holds both preferences at its root.
    for (auto [id, value] : { std::pair { "output-oversampling", 2 }, std::pair { "output-gui-size", 3 } })
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", id, nullptr).setProperty ("value", value, nullptr);
        source.appendChild (param, nullptr);
    }

    // The target holds oversampling one level down inside a Group and has no GUI size at all, so
    // the patch must search below the root for the first and append the second.
    juce::ValueTree target ("VELMAR_STATE");
    juce::ValueTree group ("Group");
    juce::ValueTree nested ("PARAM");
    nested.setProperty ("id", "output-oversampling", nullptr).setProperty ("value", 0, nullptr);
    group.appendChild (nested, nullptr);
    target.appendChild (group, nullptr);

    presets::patchPersonalPreferences (target, source);
    // The nested element was changed in place, and only the GUI size was added, so the root ends
    // with two children: the Group and the appended PARAM at index 1.
    EXPECT_EQ ((int) nested.getProperty ("value"), 2);
    EXPECT_EQ (target.getNumChildren(), 2);
    const auto appended = target.getChild (1);
    EXPECT_TRUE (appended.hasType ("PARAM"));
    EXPECT_EQ (appended.getProperty ("id").toString(), "output-gui-size");
    EXPECT_EQ ((int) appended.getProperty ("value"), 3);

    // A source without the preference, or an invalid tree, changes nothing.
    juce::ValueTree bare ("VELMAR_STATE");
    juce::ValueTree untouched ("VELMAR_STATE");
    presets::patchPersonalPreferences (untouched, bare);
    EXPECT_EQ (untouched.getNumChildren(), 0);
    juce::ValueTree invalid;
    // An invalid tree on either side is a no-op, and the invalid target stays invalid.
    presets::patchPersonalPreferences (untouched, invalid);
    presets::patchPersonalPreferences (invalid, source);
    EXPECT_EQ (untouched.getNumChildren(), 0);
    EXPECT_FALSE (invalid.isValid());
}

TEST_F (PresetFiles, EveryFailureReturnsFalseOrEmptyAndLeavesTheStateAlone)
{
    setRaw (processor, "eq-low-gain", 2.5f);
    setRaw (processor, "input-circuit-selector", 1.0f);
    // The flag is set beforehand so that a failed load which cleared it would show.
    processor.setPresetModified (true);
    const auto before = allValues (processor);

    // Each case fails at a different stage: the parse, the root tag, a missing holder, an empty
    // holder, or a state tree of the wrong type.
    const std::pair<const char*, juce::String> damaged[] {
        { "not XML", "this is not xml <" },
        { "wrong root", "<Other><VelmarState><VELMAR_STATE/></VelmarState></Other>" },
        { "no VelmarState", "<VelmarPreset version=\"1\"><PARAM id=\"eq-low-gain\" value=\"-3\"/></VelmarPreset>" },
        { "empty VelmarState", "<VelmarPreset version=\"1\"><VelmarState/></VelmarPreset>" },
        { "foreign state tree", presetXml ("<PARAM id=\"eq-low-gain\" value=\"-3\"/>", "OTHER_STATE") },
    };
    EXPECT_FALSE (presets::loadPresetFile (scratch.folder.getChildFile ("missing.vlmrpreset"), processor));
    for (auto& [what, text] : damaged)
        EXPECT_FALSE (presets::loadPresetFile (scratch.file ("bad.vlmrpreset", text), processor)) << what;

    EXPECT_EQ (allValues (processor), before);
    EXPECT_TRUE (processor.getParameterTree().state.hasType ("VELMAR_STATE"));
    EXPECT_TRUE (processor.isPresetModified());

    // No folder: writing fails. A file where the user folder should be: saving fails.
    EXPECT_FALSE (presets::writePreset (scratch.folder.getChildFile ("no/such/folder/x.vlmrpreset"), "x", "", processor));
    presets::userPresetsFolder().getParentDirectory().createDirectory();
    // A plain file where the folder should be means the folder cannot be created, so saving
    // returns a default File and leaves that file in place.
    presets::userPresetsFolder().replaceWithText ("in the way");
    EXPECT_EQ (presets::savePresetFile ("Blocked", "", processor), juce::File());
    EXPECT_TRUE (presets::userPresetsFolder().existsAsFile());
}

TEST_F (PresetFiles, ListingIsRecursiveSortedIgnoringCaseAndOnlyPresetFiles)
{
    // Only names ending in the preset extension, in any case, should be listed; ".bak" and ".txt"
    // endings are skipped even when the extension appears earlier in the name.
    for (auto* path : { "b.vlmrpreset", "A.vlmrpreset", "sub/deeper/C.vlmrpreset", "notes.txt", "d.vlmrpreset.bak", "e.VLMRPRESET.txt" })
        scratch.file (path, "x");
    // A folder whose name ends in the extension is not a preset file and is left out.
    scratch.folder.getChildFile ("folder.vlmrpreset").createDirectory();

    // The order ignores case, so "b" sits between "A" and "C", and a file two levels down is
    // sorted by its name alone.
    EXPECT_EQ (fileNames (presets::listPresetFiles (scratch.folder)), juce::StringArray ("A.vlmrpreset", "b.vlmrpreset", "C.vlmrpreset"));
    EXPECT_TRUE (presets::listPresetFiles (scratch.folder.getChildFile ("missing")).isEmpty());

    // The user folder lists its sub-folders too.
    presets::userPresetsFolder().getChildFile ("Mixes").createDirectory();
    ASSERT_TRUE (presets::writePreset (presets::userPresetsFolder().getChildFile ("Mixes/deep.vlmrpreset"), "Deep", "", processor));
    ASSERT_TRUE (presets::savePresetFile ("Top", "", processor).existsAsFile());
    // deep sorts before Top by file name, although it lives in a sub-folder.
    EXPECT_EQ (fileNames (presets::listUserPresets()), juce::StringArray ("deep.vlmrpreset", "Top.vlmrpreset"));
}

TEST_F (PresetFiles, ReadingTheHeader)
{
    const auto full = scratch.file ("full.vlmrpreset",
                                    "<VelmarPreset version=\"3\" name=\"Wide\" author=\"Ann\" category=\"Bus\" created=\"yesterday\">"
                                    "<VelmarState><VELMAR_STATE/></VelmarState></VelmarPreset>");
    const auto info = presets::readPresetInfo (full);
    EXPECT_EQ (info.name, "Wide");
    EXPECT_EQ (info.author, "Ann");
    EXPECT_EQ (info.category, "Bus");
    EXPECT_EQ (info.created, "yesterday");
    EXPECT_EQ (info.version, 3);

    // A bare root takes its name from the file name without the extension, an empty author, and
    // version 1.
    const auto bare = presets::readPresetInfo (scratch.file ("Bare Name.vlmrpreset", "<VelmarPreset/>"));
    EXPECT_EQ (bare.name, "Bare Name");
    EXPECT_EQ (bare.author, "");
    EXPECT_EQ (bare.version, 1);

    // A wrong root, text that is not XML, and a missing file all give an empty name and creation
    // time and version 1; the wrong root's name and version attributes are ignored.
    for (auto& other : { scratch.file ("other.vlmrpreset", "<Other name=\"x\" version=\"4\"/>"), scratch.file ("junk.vlmrpreset", "junk"),
                         scratch.folder.getChildFile ("missing.vlmrpreset") })
    {
        const auto none = presets::readPresetInfo (other);
        EXPECT_EQ (none.name, "") << other.getFileName();
        EXPECT_EQ (none.created, "") << other.getFileName();
        EXPECT_EQ (none.version, 1) << other.getFileName();
    }
}

TEST (PresetFolders, ResourcesFolderFollowsTheBundleLayout)
{
    ScratchFolder scratch;
    const auto& root = scratch.folder;

    const auto bundle = root.getChildFile ("Velmar.vst3");
    bundle.getChildFile ("Contents/Resources").createDirectory();
    const auto linuxBinary = scratch.file ("Velmar.vst3/Contents/x86_64-linux/Velmar.so", "");
    const auto besideBinary = scratch.file ("flat/Velmar.so", "");
    root.getChildFile ("flat/Resources").createDirectory();
    const auto loneBinary = scratch.file ("lone/Velmar.so", "");

    // Given the bundle itself, the result is its Contents/Resources.
    EXPECT_EQ (presets::resourcesFolderFor (bundle), bundle.getChildFile ("Contents/Resources"));
    // A binary in the bundle's platform folder climbs back to the same Contents/Resources.
    EXPECT_EQ (presets::resourcesFolderFor (linuxBinary), bundle.getChildFile ("Contents/Resources"));
    // A binary with a Resources folder beside it uses that folder.
    EXPECT_EQ (presets::resourcesFolderFor (besideBinary), root.getChildFile ("flat/Resources"));
    // With no Resources folder anywhere, the binary's own folder is used.
    EXPECT_EQ (presets::resourcesFolderFor (loneBinary), root.getChildFile ("lone"));

    // Factory presets live under the resources folder, and user presets under the application data
    // folder that the test binary redirects.
    EXPECT_EQ (presets::factoryPresetsFolder(), presets::resourcesFolder().getChildFile ("presets/factory"));
    EXPECT_EQ (presets::userPresetsFolder(), presets::userApplicationDataFolder().getChildFile ("Velmar/presets/user"));
}
