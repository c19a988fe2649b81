// The preset bar on a real processor, with the user's data folder pointed at a
// scratch folder: the menu, saving (and where files may go), loading, the
// modified mark, renaming, removal, favourites and the toggles.
#include "ScopedUserDataFolder.h"
#include "WidgetTestSupport.h"
#include "core/QuietWindow.h"
#include "core/VelmarProcessor.h"
#include "gui/presetbar/PresetBarParts.h"
#include "presets/PresetFiles.h"
#include "presets/ProgramList.h"

#include <thread>

namespace
{
using namespace velmar;
using namespace velmar::gui;

struct PresetBarFixture : ::testing::Test
{
    // The bar is made in the constructor body rather than an initialiser because it needs the
    // parameter tree and the hooks, and hooks is initialised from processor.
    PresetBarFixture()
    {
        bar = std::make_unique<PresetBar> (processor.getParameterTree(), hooks);
        editorStandIn.setSize (1388, 686);
        editorStandIn.addAndMakeVisible (*bar);
        bar->setBounds (8, 8, 1372, 34);
        // Menus are captured here instead of being put on a screen.
        bar->setMenuPresenter ([this] (juce::PopupMenu menu, juce::PopupMenu::Options, std::function<void (int)> done) {
            shownMenus.push_back (std::move (menu));
            menuDone = std::move (done);
        });
    }

    // The bar goes first, and then pending messages run, so anything the bar posted runs while the
    // processor and the scratch folder still exist.
    ~PresetBarFixture() override
    {
        bar.reset();
        velmar::test::runPendingMessages();
    }

    // Reads the parameter's plain value through its atomic, such as 3.0 for a gain set with set()
    // to 3.0.
    float raw (const char* id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }
    // Takes a value in the parameter's own units, such as dB. convertTo0to1 turns it into the
    // normalised value, and setValueNotifyingHost then tells listeners, as a host edit would.
    void set (const char* id, float value)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Every file below the user data folder's parent that was not there before.
    static juce::Array<juce::File> filesUnder (const juce::File& folder)
    {
        // Recursive, and files only. Callers compare counts taken before and after some writes.
        return folder.findChildFiles (juce::File::findFiles, true, "*");
    }

    // Runs the message loop (timers included) for a while, or until `done` holds.
    static void pumpFor (int milliseconds, std::function<bool()> done = {})
    {
        // The deadline comes from the millisecond counter. Without a done predicate the loop runs
        // the full time; with one, it stops as soon as the predicate holds.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end && ! (done && done()))
        {
            velmar::test::runPendingMessages();
            // The short sleep lets timers come due between passes without spinning the CPU.
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    }

    // One top-level menu item reduced to what the tests compare: its text, its item ID and its
    // header and tick flags.
    struct MenuLine
    {
        juce::String text;
        int id;
        bool header, ticked;
    };
    static std::vector<MenuLine> linesOf (const juce::PopupMenu& menu)
    {
        std::vector<MenuLine> lines;
        // The iterator isn't asked to search recursively, so only top-level items are listed.
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            lines.push_back ({ item.text, item.itemID, item.isSectionHeader, item.isTicked });
        }
        return lines;
    }

    velmar::test::ScopedUserDataFolder userData;
    VelmarProcessor processor;
    // Built from processor, so it must stay declared after processor.
    PresetBarHooks hooks = processor.makePresetBarHooks();
    juce::Component editorStandIn;
    // Held by pointer so the destructor can destroy the bar before the other members.
    std::unique_ptr<PresetBar> bar;
    std::vector<juce::PopupMenu> shownMenus;
    // Calling this with an item ID acts as the user picking that item from the captured menu.
    std::function<void (int)> menuDone;
};

// Writes a preset straight through the presets module with an empty second argument, so the bar
// plays no part in making the file.
juce::File savedPreset (VelmarProcessor& processor, const juce::String& name)
{
    return presets::savePresetFile (name, {}, processor);
}
} // namespace

TEST_F (PresetBarFixture, WithoutUserPresetsTheMenuListsTheBuiltInsUnderFactoryOnly)
{
    const auto lines = linesOf (bar->buildPresetMenu());
    // Nine lines are one "Factory" header plus the eight programs checked below.
    ASSERT_EQ (lines.size(), 9u);
    EXPECT_TRUE (lines[0].header);
    EXPECT_EQ (lines[0].text, "Factory");
    const auto& programs = presets::ProgramList::get();
    ASSERT_EQ (programs.size(), 8);
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_EQ (lines[(size_t) i + 1].text, programs.nameOf (i));
        // Factory item IDs are the program index plus one, so program 0 has ID 1.
        EXPECT_EQ (lines[(size_t) i + 1].id, i + 1);
        EXPECT_FALSE (lines[(size_t) i + 1].header);
    }
}

TEST_F (PresetBarFixture, MenuPutsUserPresetsFirstTicksTheCurrentOneAndChoosingLoads)
{
    set ("eq-low-gain", 3.0f);
    // "Warm" is saved with low gain 3 and "Air" with -2. Loading "Warm" later must bring back 3.
    const auto warm = savedPreset (processor, "Warm");
    set ("eq-low-gain", -2.0f);
    savedPreset (processor, "Air");
    // Makes "Warm" the current user preset, so the menu has a current entry.
    hooks.setPresetName ("Warm");
    hooks.setPresetSource ("user");

    bar->getNamePanel().mouseDown (velmar::test::mouseAt (bar->getNamePanel(), { 10.0f, 10.0f }));
    ASSERT_EQ (shownMenus.size(), 1u) << "a click on the name opens the menu";
    EXPECT_TRUE (bar->isMenuOpen());

    const auto lines = linesOf (shownMenus[0]);
    ASSERT_GE (lines.size(), 4u);
    EXPECT_TRUE (lines[0].header);
    EXPECT_EQ (lines[0].text, "User");
    // "Air" comes before "Warm" although it was saved second, so user entries are not listed in
    // save order.
    EXPECT_EQ (lines[1].text, "Air");
    EXPECT_EQ (lines[2].text, "Warm");
    EXPECT_EQ (lines[3].text, "Factory");
    // The user items draw their own tick; the list entry behind "Warm" is the saved file.
    const auto& list = bar->getPresetList();
    // A user item's ID minus one indexes the bar's preset list.
    EXPECT_EQ (list[(size_t) lines[2].id - 1].file, warm);

    menuDone (lines[2].id);
    EXPECT_FALSE (bar->isMenuOpen());
    EXPECT_FLOAT_EQ (raw ("eq-low-gain"), 3.0f);
    EXPECT_EQ (hooks.getPresetName(), "Warm");
    EXPECT_EQ (hooks.getPresetSource(), "user");

    // A factory entry: the program's sound, its name, source "factory".
    const int factoryId = lines[4].id;
    bar->handleMenuChoice (factoryId);
    EXPECT_EQ (hooks.getPresetName(), presets::ProgramList::get().nameOf (0));
    EXPECT_EQ (hooks.getPresetSource(), "factory");
    // The user presets are still there, so the rebuilt menu keeps the same layout, and index 4 is
    // the program just loaded.
    EXPECT_TRUE (linesOf (bar->buildPresetMenu())[4].ticked);
}

TEST_F (PresetBarFixture, SaveWithoutARealNameAsksForOneAndSaveAsWritesAndNamesIt)
{
    // Empty, "Default" and "Init" all count as having no real name: Save opens the Save As window
    // instead of writing.
    for (const juce::String name : { "", "Default", "Init" })
    {
        hooks.setPresetName (name);
        bar->handleSavePressed();
        auto* window = bar->getSaveAsWindow();
        ASSERT_NE (window, nullptr) << "\"" << name << "\"";
        EXPECT_EQ (window->getName(), "Save preset as");
        // Even the user presets folder is not created until something is saved.
        EXPECT_FALSE (presets::userPresetsFolder().exists()) << "nothing written yet";
        // The window goes away asynchronously, so messages are run before checking that it is
        // gone.
        window->dismiss (0); // Cancel
        velmar::test::runPendingMessages();
        EXPECT_EQ (bar->getSaveAsWindow(), nullptr);
    }

    bar->handleSaveAsPressed();
    auto* window = bar->getSaveAsWindow();
    ASSERT_NE (window, nullptr);
    bar->handleSaveAsPressed();
    EXPECT_EQ (bar->getSaveAsWindow(), window) << "one window at a time";
    // The padding is trimmed, which gives the file "Glue Bus.vlmrpreset" below.
    window->getNameField().setText ("  Glue Bus  ");
    // Closing the quiet window makes the next parameter change count as an edit, so the modified
    // flag is set before OK is pressed.
    velmar::QuietWindow::closeForTesting();
    set ("eq-low-gain", 1.5f);
    EXPECT_TRUE (hooks.isPresetModified());
    window->dismiss (1); // OK
    velmar::test::runPendingMessages();

    const auto file = presets::userPresetsFolder().getChildFile ("Glue Bus.vlmrpreset");
    EXPECT_TRUE (file.existsAsFile());
    EXPECT_EQ (hooks.getPresetName(), "Glue Bus");
    EXPECT_EQ (hooks.getPresetSource(), "user");
    EXPECT_FALSE (hooks.isPresetModified());

    // "Save" under a real name rewrites that file without asking.
    set ("eq-low-gain", -1.0f);
    // The name is now real, so Save writes at once and opens no window.
    bar->handleSavePressed();
    EXPECT_EQ (bar->getSaveAsWindow(), nullptr);
    // A separate processor loads the file, which shows that the file holds -1 and not the 1.5
    // saved earlier.
    VelmarProcessor other;
    ASSERT_TRUE (presets::loadPresetFile (file, other));
    EXPECT_FLOAT_EQ (other.getParameterTree().getRawParameterValue ("eq-low-gain")->load(), -1.0f);
}

TEST_F (PresetBarFixture, SaveAsNeverWritesOutsideTheUserPresetsFolder)
{
    const auto folder = presets::userPresetsFolder();
    // The data folder holds every relative escape; other test processes write beside it
    // at the same time, so outside it only the names an escape would make are looked for.
    const auto before = filesUnder (userData.get()).size();
    // The names cover relative escapes, path separators of both kinds, an absolute path, Windows
    // device names and a blank name.
    const char* names[] { "../x", "a/b", "..", "../../escape", "..\\..\\x", "/tmp/abs", "CON", "nul.txt", "   " };
    int written = 0;
    for (auto* name : names)
    {
        bar->saveAs (name);
        // Only "   " trims to empty, so 8 of the 9 names are expected to write a file.
        written += juce::String (name).trim().isNotEmpty() ? 1 : 0;
    }

    EXPECT_EQ (filesUnder (userData.get()).size(), before + written) << "one file per non-blank name, no more";
    // Walks every ancestor of the data folder up to the root, looking for the file names an escape
    // would produce.
    for (auto dir = userData.get().getParentDirectory(); dir != juce::File ("/"); dir = dir.getParentDirectory())
        for (auto* escaped : { "x", "escape", "abs", "b" })
            EXPECT_FALSE (dir.getChildFile (juce::String (escaped) + ".vlmrpreset").exists()) << dir.getFullPathName() << " " << escaped;
    // Each listed preset sits directly in the presets folder and not in a subfolder such as "a/".
    for (const auto& file : presets::listUserPresets())
        EXPECT_EQ (file.getParentDirectory(), folder) << file.getFullPathName();
    EXPECT_EQ (presets::listUserPresets().size(), written);
    // A device name gets "_" after its base, before any extension: "nul.txt" becomes "nul_.txt",
    // and then ".vlmrpreset" is appended.
    EXPECT_TRUE (folder.getChildFile ("CON_.vlmrpreset").existsAsFile()) << "a device name gets a suffix";
    EXPECT_TRUE (folder.getChildFile ("nul_.txt.vlmrpreset").existsAsFile());
    EXPECT_EQ (hooks.getPresetName(), "nul.txt") << "the name shown is the one typed";
}

TEST_F (PresetBarFixture, AfterALoadTheNameShowsUnmodifiedAlthoughTheHostEchoesChanges)
{
    set ("eq-low-gain", 2.0f);
    const auto file = savedPreset (processor, "Echo");
    // With the quiet window closed, setting 0 marks the preset modified, so the load below has a
    // modified state to clear.
    velmar::QuietWindow::closeForTesting();
    set ("eq-low-gain", 0.0f);
    EXPECT_TRUE (hooks.isPresetModified());

    bar->loadUserPreset (file);
    // The load restores 2.0 and clears the mark, so no " *" is shown.
    EXPECT_EQ (bar->displayName(), "Echo");
    // A host echoing the load's values back after the quiet window has closed.
    velmar::QuietWindow::closeForTesting();
    set ("eq-low-gain", 2.5f);
    EXPECT_EQ (bar->displayName(), "Echo *");
    // Within 400 ms of message-loop time the bar drops the mark again, even though 2.5 differs
    // from the loaded 2.0.
    pumpFor (400);
    EXPECT_EQ (bar->displayName(), "Echo");

    // A failed load changes nothing.
    bar->loadUserPreset (userData.get().getChildFile ("missing.vlmrpreset"));
    EXPECT_EQ (hooks.getPresetName(), "Echo");
}

TEST_F (PresetBarFixture, RenamingToBlankKeepsTheNameAndARealNameMarksModified)
{
    hooks.setPresetName ("Master A");
    hooks.setPresetModified (false);

    bar->beginInlineRename();
    ASSERT_TRUE (bar->isRenaming());
    EXPECT_EQ (bar->getRenameEditor()->getText(), "Master A");
    // The rename editor covers the name panel, inset 4 px left and right and 3 px top and bottom.
    EXPECT_EQ (bar->getRenameEditor()->getBounds(), bar->getNamePanel().getBounds().reduced (4, 3));
    // Whitespace only: the commit keeps the old name and leaves the modified flag false.
    bar->getRenameEditor()->setText ("   ");
    bar->commitRename();
    EXPECT_FALSE (bar->isRenaming());
    EXPECT_EQ (hooks.getPresetName(), "Master A");
    EXPECT_FALSE (hooks.isPresetModified());

    bar->beginInlineRename();
    bar->getRenameEditor()->setText ("Master B ");
    // Cancelling throws away the typed text.
    bar->cancelRename(); // Escape
    EXPECT_EQ (hooks.getPresetName(), "Master A");

    // The last argument gives a click count of 2, so a double-click on the name also starts a
    // rename.
    bar->getNamePanel().mouseDoubleClick (velmar::test::mouseAt (bar->getNamePanel(), { 5.0f, 5.0f }, {}, 2));
    ASSERT_TRUE (bar->isRenaming());
    // This is trimmed to "Master B". A committed rename marks the preset modified, which shows as
    // " *".
    bar->getRenameEditor()->setText (" Master B ");
    bar->commitRename();
    EXPECT_EQ (hooks.getPresetName(), "Master B");
    EXPECT_TRUE (hooks.isPresetModified());
    EXPECT_EQ (bar->displayName(), "Master B *");
    velmar::test::runPendingMessages();
}

TEST_F (PresetBarFixture, RemovalAsksFirstDeletesTheFileAndReopensTheMenu)
{
    const auto keep = savedPreset (processor, "Keep");
    const auto doomed = savedPreset (processor, "Doomed");

    // The rectangle is the spot the popup is placed against; the popup itself is a fixed 240×76.
    bar->confirmDeletion (doomed, { 300, 40, 22, 22 });
    auto* popup = bar->getDeleteConfirmPopup();
    ASSERT_NE (popup, nullptr);
    EXPECT_EQ (popup->getWidth(), 240);
    EXPECT_EQ (popup->getHeight(), 76);

    // "No" keeps the file and doesn't reopen the menu. The popup is removed only once messages
    // have run.
    popup->getNoButton().onClick();
    velmar::test::runPendingMessages();
    EXPECT_EQ (bar->getDeleteConfirmPopup(), nullptr);
    EXPECT_TRUE (doomed.existsAsFile());
    EXPECT_TRUE (shownMenus.empty());

    bar->confirmDeletion (doomed, { 300, 40, 22, 22 });
    // "Yes" deletes the file at once, before any message runs. The popup's removal and the menu's
    // return wait for the message loop.
    bar->getDeleteConfirmPopup()->getYesButton().onClick();
    EXPECT_FALSE (doomed.existsAsFile());
    EXPECT_TRUE (keep.existsAsFile());
    velmar::test::runPendingMessages();
    EXPECT_EQ (bar->getDeleteConfirmPopup(), nullptr);
    ASSERT_EQ (shownMenus.size(), 1u) << "the menu comes back";
    const auto lines = linesOf (shownMenus[0]);
    // Only "Keep" is left, so the user section is its header plus one entry, followed by
    // "Factory".
    EXPECT_EQ (lines[1].text, "Keep");
    EXPECT_EQ (lines[2].text, "Factory");

    // Files outside the user presets folder are never removed.
    const auto outside = userData.get().getSiblingFile ("outside.vlmrpreset");
    ASSERT_TRUE (outside.replaceWithText ("x"));
    bar->deleteUserPresetFile (outside);
    EXPECT_TRUE (outside.existsAsFile());
    outside.deleteFile();
}

TEST_F (PresetBarFixture, ArmedSlotStoresTheSoundWithoutPreferencesAndAPlainClickRecallsIt)
{
    EXPECT_FALSE (hooks.getFavouriteSlot (2).occupied);
    // The whole parameter state as XML, compared after the click to prove that nothing changed.
    const auto before = processor.getParameterTree().copyState().toXmlString();
    bar->getSlot (2).onClick();
    EXPECT_EQ (processor.getParameterTree().copyState().toXmlString(), before) << "an empty slot does nothing";

    set ("eq-low-gain", 4.0f);
    // output-oversampling is a personal preference: the recall below must leave it alone.
    set ("output-oversampling", 2.0f);
    // The heart arms the bar. The next slot click stores into that slot rather than recalling it,
    // and disarms the bar.
    bar->getHeartButton().onClick();
    EXPECT_TRUE (bar->isArmed());
    bar->getSlot (2).onClick();
    EXPECT_FALSE (bar->isArmed());
    const auto view = hooks.getFavouriteSlot (2);
    ASSERT_TRUE (view.occupied);
    // With the fixture's starting preset name, the slot is named after its number.
    EXPECT_EQ (view.name, "Favourite 2");
    for (const auto& child : view.state)
        EXPECT_FALSE (isPersonalPreference (child.getProperty ("id").toString())) << child.getProperty ("id").toString();

    set ("eq-low-gain", -3.0f);
    set ("output-oversampling", 1.0f);
    velmar::QuietWindow::closeForTesting();
    // The quiet window is closed and the flag cleared, so the check below shows that the recall
    // itself doesn't set the flag.
    hooks.setPresetModified (false);
    bar->getSlot (2).onClick();
    EXPECT_FLOAT_EQ (raw ("eq-low-gain"), 4.0f);
    // Oversampling was 2 when stored, but it stays 1 because preferences are not stored.
    EXPECT_FLOAT_EQ (raw ("output-oversampling"), 1.0f) << "the personal preference stays";
    EXPECT_FALSE (hooks.isPresetModified()) << "a recall is not an edit";

    // A named preset names the favourite.
    hooks.setPresetName ("Wide");
    // Arms the bar directly, without the heart button.
    bar->setArmed (true);
    bar->getSlot (5).onClick();
    EXPECT_EQ (hooks.getFavouriteSlot (5).name, "Wide");
}

TEST_F (PresetBarFixture, APressOutsideTheBarDisarmsAndOneOnItsControlsDoesNot)
{
    juce::Component faceplate;
    editorStandIn.addAndMakeVisible (faceplate);

    bar->setArmed (true);
    // The casts give the initializer list a single element type.
    for (juce::Component* inside : { (juce::Component*) bar.get(), (juce::Component*) &bar->getSaveButton(),
                                     (juce::Component*) &bar->getHeartButton(), (juce::Component*) &bar->getSlot (3) })
    {
        bar->handlePressAnywhere (inside);
        EXPECT_TRUE (bar->isArmed()) << inside->getName();
    }
    // The faceplate is a sibling of the bar and not part of it, so a press on it disarms.
    bar->handlePressAnywhere (&faceplate);
    EXPECT_FALSE (bar->isArmed());

    // The name panel's click disarms instead of opening the menu.
    bar->setArmed (true);
    // While the bar is armed, the name panel's click only disarms and presents no menu.
    bar->getNamePanel().mouseDown (velmar::test::mouseAt (bar->getNamePanel(), { 5.0f, 5.0f }));
    EXPECT_FALSE (bar->isArmed());
    EXPECT_TRUE (shownMenus.empty());
}

TEST_F (PresetBarFixture, PillsFollowTheirParametersFromAnyThreadAndTerminationWraps)
{
    // findToggle looks up by parameter ID. The casts check which widget type each toggle is.
    auto* noise = dynamic_cast<juce::Button*> (bar->findToggle ("output-noise-enabled"));
    auto* mains = dynamic_cast<PresetBar::PillToggle*> (bar->findToggle ("output-mains-60hz"));
    auto* ohm = dynamic_cast<PresetBar::ChoicePill*> (bar->findToggle ("output-termination"));
    ASSERT_NE (noise, nullptr);
    ASSERT_NE (mains, nullptr);
    ASSERT_NE (ohm, nullptr);
    for (auto* id : { "subcomp-link", "hfcomp-link", "hfsoftclip-link", "compressor-link" })
        EXPECT_NE (bar->findToggle (id), nullptr) << id;

    EXPECT_TRUE (noise->getToggleState());
    // The click turns noise off; the parameter is checked after messages run.
    noise->triggerClick();
    velmar::test::runPendingMessages();
    EXPECT_FLOAT_EQ (raw ("output-noise-enabled"), 0.0f);

    EXPECT_EQ (mains->currentText(), "MAINS: 50HZ");
    // Automation on another thread reaches the pill within a tick of its timer.
    std::thread ([this] { set ("output-mains-60hz", 1.0f); }).join();
    EXPECT_EQ (mains->currentText(), "MAINS: 50HZ") << "nothing is posted from that thread";
    // Waits at most 2 s and stops as soon as the text changes.
    pumpFor (2000, [&] { return mains->currentText() != "MAINS: 50HZ"; });
    EXPECT_EQ (mains->currentText(), "MAINS: 60HZ");

    // Each click moves termination one step: 600, 150, OPEN, then back to 600.
    const char* expected[] { "OHM: 600", "OHM: 150", "OHM: OPEN", "OHM: 600" };
    for (auto* text : expected)
    {
        EXPECT_EQ (ohm->currentText(), text);
        ohm->triggerClick();
        velmar::test::runPendingMessages();
    }
}

TEST_F (PresetBarFixture, RowIsCentredInOrderAndFitsAtEveryEditorScale)
{
    // The first two rows are the bar bounds the editor gives at size indexes 0 and 1: 1041 − 2·6 =
    // 1029 wide and 28 high, and 1388 − 2·8 = 1372 wide and 34 high.
    for (auto [scale, width, height] : { std::tuple { 0.75f, 1029, 28 }, std::tuple { 1.0f, 1372, 34 }, std::tuple { 1.8f, 2462, 61 } })
    {
        bar->setScale (scale);
        bar->setBounds (0, 0, width, height);
        juce::Array<juce::Component*> row;
        // Only visible children count as the row, and they are sorted left to right.
        for (auto* child : bar->getChildren())
            if (child->isVisible())
                row.add (child);
        std::sort (row.begin(), row.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });
        ASSERT_EQ (row.getFirst(), &bar->getNamePanel());
        // The padding never goes below 4: at 0.75, 4·0.75 = 3 becomes 4, and at 1.8 it is 7, so
        // the children are 61 − 14 = 47 high.
        const int pad = std::max (4, juce::roundToInt (4 * scale));
        for (int i = 0; i < row.size(); ++i)
        {
            EXPECT_EQ (row[i]->getY(), pad) << scale;
            EXPECT_EQ (row[i]->getHeight(), height - 2 * pad) << scale;
            if (i > 0)
            {
                // No child starts before the right edge of the one before it, so none overlap.
                EXPECT_GE (row[i]->getX(), row[i - 1]->getRight()) << scale << " " << row[i]->getName();
            }
        }
        const int left = row.getFirst()->getX(), right = width - row.getLast()->getRight();
        // The row is centred: the gaps on the left and right differ by at most 1 px.
        EXPECT_NEAR (left, right, 1) << scale;
        EXPECT_GE (left, 0);
        // One snapshot per scale, named with two decimals, such as "preset-bar-0.75".
        velmar::test::snapshot (*bar, "preset-bar-" + juce::String (scale, 2));
    }
}
