/*
 * Builds the preset strip of the editor: a name panel opening a preset menu or an inline rename,
 * save, save-as and load buttons, a heart with numbered favourite slots, and pill toggles for
 * link, noise, mains and termination parameters. Preset files and factory programs go through the
 * presets module and the VelmarProcessor, while name, source, modified flag and favourite slots
 * sit behind PresetBarHooks, each checked before it is called. Each load or favourite recall calls
 * beginRecall first and then schedules a delayed clearing of the modified flag, which the 30 Hz
 * timer carries out. The same timer polls the flag and pulses the slots while armed. Menus,
 * dialogs and popups live in the top-level component or on the desktop, and callbacks that may
 * outlive the bar hold SafePointers to it.
 */
#include "PresetBar.h"

#include "../../core/ParameterTable.h"
#include "../../core/QuietWindow.h"
#include "../../core/VelmarProcessor.h"
#include "../../presets/PresetFiles.h"
#include "../../presets/ProgramList.h"
#include "PresetBarParts.h"

namespace velmar::gui
{

using namespace presetbar;

namespace
{
// Popups go on the desktop where there is a screen; without one (a test run
// with no display) they become children of the editor instead.
bool hasScreen() { return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr; }

// Dark menus and buttons in the bar's face.
class BarLook final : public juce::LookAndFeel_V4
{
public:
    // Holds a reference to the bar's scale member, so fonts follow setScale without a new look and
    // feel; the bar owns this object.
    explicit BarLook (const float& barScale) : scale (barScale)
    {
        setColour (juce::PopupMenu::backgroundColourId, juce::Colour (colours::popupBackground));
        setColour (juce::PopupMenu::textColourId, juce::Colour (colours::nameText));
        setColour (juce::PopupMenu::headerTextColourId, juce::Colour (colours::slotNumberEmpty));
        setColour (juce::PopupMenu::highlightedBackgroundColourId, colours::editorHighlight);
        setColour (juce::PopupMenu::highlightedTextColourId, juce::Colours::white);
        setColour (juce::TextButton::buttonColourId, juce::Colour (colours::buttonFill));
        setColour (juce::TextButton::buttonOnColourId, juce::Colour (colours::buttonFillOn));
        setColour (juce::TextButton::textColourOffId, juce::Colour (colours::buttonText));
        setColour (juce::TextButton::textColourOnId, juce::Colour (colours::buttonText));
        setColour (juce::ComboBox::outlineColourId, juce::Colour (colours::nameOutline));
    }

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        // At scale 1 a 30 px button gets min(14, 15) = 14; below scale 1 the size stays 14 unless
        // half the button height is smaller.
        return font (juce::jmin (14.0f * juce::jmax (1.0f, scale), 0.5f * (float) buttonHeight));
    }
    // Never below 10: at scale 0.6, 13 * 0.6 = 7.8 becomes 10.
    juce::Font getPopupMenuFont() override { return font (juce::jmax (10.0f, 13.0f * scale)); }
    // Returning the label's own font lets resized() size the link label through setFont.
    juce::Font getLabelFont (juce::Label& label) override { return label.getFont(); }

private:
    const float& scale;
};

// The preset bar's own colour roles for the rename field.
void styleRenameEditor (juce::TextEditor& editor)
{
    editor.setColour (juce::TextEditor::backgroundColourId, juce::Colour (colours::editorBackground));
    editor.setColour (juce::TextEditor::textColourId, juce::Colour (colours::editorText));
    editor.setColour (juce::TextEditor::highlightColourId, colours::editorHighlight);
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colour (colours::editorOutline));
    editor.setColour (juce::TextEditor::focusedOutlineColourId, colours::editorFocusedOutline);
}

// The plug-in state without the personal preferences, as a favourite keeps it.
juce::ValueTree withoutPersonalPreferences (juce::ValueTree state)
{
    // Walks from the end, so removing a child does not shift the ones still to visit.
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild (i);
        // Only PARAM children whose id the personal-preference check accepts are removed; all
        // other children stay.
        if (child.hasType ("PARAM") && isPersonalPreference (child.getProperty ("id").toString()))
            state.removeChild (i, nullptr);
    }
    return state;
}

juce::String presetNameOf (const juce::File& file)
{
    const auto name = presets::readPresetInfo (file).name;
    // Falls back to the file name without extension when the file has no stored name.
    return name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
}
} // namespace

//==============================================================================
// Disarms the favourites on a mouse press anywhere in the editor but the heart,
// the slots and the bar's own controls.
class PresetBar::OutsideClickWatcher final : public juce::MouseListener
{
public:
    explicit OutsideClickWatcher (PresetBar& o) : owner (o) {}

    // Reports each press in the watched component or its children, with the component actually
    // pressed.
    void mouseDown (const juce::MouseEvent& e) override { owner.handlePressAnywhere (e.eventComponent); }

private:
    PresetBar& owner;
};

//==============================================================================
PresetBar::PresetBar (juce::AudioProcessorValueTreeState& tree, PresetBarHooks barHooks)
    : parameters (tree), hooks (std::move (barHooks))
{
    // Built from the bar's scale member before any child is added.
    look = std::make_unique<BarLook> (scale);
    setLookAndFeel (look.get());

    namePanel = std::make_unique<NamePanel> (*this);
    addAndMakeVisible (*namePanel);

    saveButton.onClick = [this] { handleSavePressed(); };
    saveAsButton.onClick = [this] { handleSaveAsPressed(); };
    loadButton.onClick = [this] { handleLoadPressed(); };
    for (auto* button : { &saveButton, &saveAsButton, &loadButton })
        addAndMakeVisible (*button);

    heart = std::make_unique<HeartButton> (*this);
    heart->onClick = [this] { handleHeartClick(); };
    addAndMakeVisible (*heart);
    // Slots are numbered 1 to kNumSlots, and each click handler carries its number.
    for (int n = 1; n <= kNumSlots; ++n)
    {
        slots.push_back (std::make_unique<SlotButton> (*this, n));
        slots.back()->onClick = [this, n] { handleSlotClick (n); };
        addAndMakeVisible (*slots.back());
    }

    linkLabel.setColour (juce::Label::textColourId, juce::Colour (colours::labelText));
    linkLabel.setJustificationType (juce::Justification::centredRight);
    // Clicks pass through the label.
    linkLabel.setInterceptsMouseClicks (false, false);
    addAndMakeVisible (linkLabel);

    // neutral is a default-constructed juce::Colour.
    const juce::Colour amber (colours::amber), blue (colours::linkBlue), neutral;
    const std::pair<const char*, PillToggle::Look> toggles[] {
        { "subcomp-link", { "SUB COMP", "SUB COMP", blue, neutral } },
        { "hfcomp-link", { "HF COMP", "HF COMP", blue, neutral } },
        { "hfsoftclip-link", { "HF SOFTCLIP", "HF SOFTCLIP", blue, neutral } },
        { "compressor-link", { "COMP", "COMP", blue, neutral } },
        { "output-noise-enabled", { "NOISE ON", "NOISE OFF", amber, neutral } },
        { "output-mains-60hz", { "MAINS: 60HZ", "MAINS: 50HZ", amber, blue } },
    };
    // A pill is made only for a parameter the tree has, so the pills follow this table's order
    // minus any missing ids.
    for (const auto& [id, toggleLook] : toggles)
        if (auto* parameter = parameters.getParameter (id))
        {
            pills.push_back (std::make_unique<PillToggle> (*parameter, toggleLook));
            addAndMakeVisible (*pills.back());
        }
    if (auto* parameter = parameters.getParameter ("output-termination"))
    {
        termination = std::make_unique<ChoicePill> (*parameter);
        addAndMakeVisible (*termination);
    }

    // The default presenter. Without a screen it answers 0 at once, which handleMenuChoice ignores
    // as index -1.
    presentMenu = [] (juce::PopupMenu menu, juce::PopupMenu::Options options, std::function<void (int)> done) {
        if (hasScreen())
            menu.showMenuAsync (options, std::move (done));
        else
            done (0);
    };

    // Seeds the cache, so the first timer tick repaints only on a real change.
    modifiedCache = hooks.isPresetModified && hooks.isPresetModified();
    startTimerHz (30);
}

PresetBar::~PresetBar()
{
    // Stopped first, so no tick runs during teardown.
    stopTimer();
    // Disarming removes the mouse listener from the top-level component.
    setArmed (false);
    deletePopup.reset();
    // An open menu is dismissed; its callback holds a SafePointer and returns once the bar is
    // gone.
    if (menuOpen)
        juce::PopupMenu::dismissAllActiveMenus();
    // The save-as dialog is a child of the top-level component, not of the bar, so it is deleted
    // here.
    if (auto* window = saveAsWindow.getComponent())
        delete window;
    renameEditor.reset();
    // Cleared before the look member is destroyed.
    setLookAndFeel (nullptr);
}

juce::Component* PresetBar::findToggle (const juce::String& parameterId) const
{
    // Gives the pill for a parameter id, the choice pill for the termination id, or nullptr.
    for (const auto& pill : pills)
        if (pill->getParameterId() == parameterId)
            return pill.get();
    if (termination != nullptr && parameterId == "output-termination")
        return termination.get();
    return nullptr;
}

// nullptr when the tree belongs to another processor type; every caller here checks for that.
VelmarProcessor* PresetBar::velmarProcessor() const { return dynamic_cast<VelmarProcessor*> (&parameters.processor); }

//==============================================================================
void PresetBar::setScale (float newScale)
{
    // Clamped to 0.6..2.4, and a step under 0.005 (1.0 to 1.003) skips the relayout.
    newScale = juce::jlimit (0.6f, 2.4f, newScale);
    if (std::abs (newScale - scale) < 0.005f)
        return;
    scale = newScale;
    resized();
    repaint();
}

juce::String PresetBar::displayName() const
{
    // An empty or missing name shows as "Default", and a modified preset gets " *", as in "Warm
    // *".
    auto name = hooks.getPresetName ? hooks.getPresetName() : juce::String();
    if (name.isEmpty())
        name = "Default";
    if (hooks.isPresetModified && hooks.isPresetModified())
        name << " *";
    return name;
}

void PresetBar::resized()
{
    const float s = scale;
    const auto r = [] (float v) { return juce::roundToInt (v); };
    // Each size scales with the bar but has a floor: at scale 1 on a 36 px bar, pad 4, h 28, gap
    // 2, group gap 8, wide gap 14.
    const int pad = juce::jmax (4, r (4 * s));
    const int h = juce::jmax (0, getHeight() - 2 * pad);
    const int gap = juce::jmax (2, r (2 * s));
    const int groupGap = juce::jmax (4, r (8 * s));
    const int wideGap = juce::jmax (8, r (14 * s));
    // Never narrower than the row height.
    const auto atLeastH = [&] (float w) { return juce::jmax (h, r (w * s)); };

    // (component, width, space after it)
    std::vector<std::tuple<juce::Component*, int, int>> row;
    // At least six heights wide: 168 beats 160 at the example size.
    row.emplace_back (namePanel.get(), juce::jmax (6 * h, r (160 * s)), r (6 * s));
    row.emplace_back (&saveButton, atLeastH (52), gap);
    row.emplace_back (&saveAsButton, atLeastH (60), gap);
    row.emplace_back (&loadButton, atLeastH (52), groupGap);
    row.emplace_back (heart.get(), h, gap);
    // The last slot has no space after it; the label follows directly.
    for (size_t i = 0; i < slots.size(); ++i)
        row.emplace_back (slots[i].get(), h, i + 1 < slots.size() ? gap : 0);
    row.emplace_back (&linkLabel, juce::jmax (2 * h, r (64 * s)), 0);
    const auto pillWidth = [&] (const juce::String& id) {
        if (id == "hfsoftclip-link" || id == "output-mains-60hz")
            return atLeastH (92);
        if (id == "output-noise-enabled")
            return atLeastH (80);
        return atLeastH (72);
    };
    for (const auto& pill : pills)
    {
        const auto& id = pill->getParameterId();
        // Wider gaps after the compressor link and the noise toggle split the pills into groups.
        const int after = id == "compressor-link" || id == "output-noise-enabled" ? wideGap : gap;
        row.emplace_back (pill.get(), pillWidth (id), after);
    }
    if (termination != nullptr)
        row.emplace_back (termination.get(), atLeastH (84), 0);

    int total = 0;
    for (const auto& [component, width, after] : row)
        total += width + after;
    // The last item's trailing space is not counted, so the row centres on its visible width.
    total -= std::get<2> (row.back());

    // Centred; a row wider than the bar starts at 0 and runs past the right edge.
    int x = juce::jmax (0, (getWidth() - total) / 2);
    for (const auto& [component, width, after] : row)
    {
        component->setBounds (x, pad, width, h);
        x += width + after;
    }

    // The label font follows the row height, at least 11.
    linkLabel.setFont (font (juce::jmax (11.0f, 0.55f * (float) h)));
    // A rename in progress moves with the name panel.
    if (renameEditor != nullptr)
        renameEditor->setBounds (namePanel->getBounds().reduced (4, 3));
}

void PresetBar::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colour (colours::barBackground));
    g.fillRoundedRectangle (area, 4.0f);
    g.setColour (juce::Colour (colours::barOutline));
    g.drawRoundedRectangle (area.reduced (0.5f), 4.0f, 1.0f);
}

void PresetBar::timerCallback()
{
    // modifiedResetDue is 0 while nothing is pending. Once the hi-res millisecond counter passes
    // it, the flag and its cache are cleared and the pending mark reset.
    if (modifiedResetDue > 0.0 && juce::Time::getMillisecondCounterHiRes() >= modifiedResetDue)
    {
        modifiedResetDue = 0.0;
        if (hooks.setPresetModified)
            hooks.setPresetModified (false);
        modifiedCache = false;
        namePanel->repaint();
    }

    // Polls the hook every tick and repaints the name only when the flag changes.
    const bool modified = hooks.isPresetModified && hooks.isPresetModified();
    if (modified != modifiedCache)
    {
        modifiedCache = modified;
        namePanel->repaint();
    }
    if (armed)
    {
        // 42 ticks per cycle at 30 Hz, so one pulse takes 1.4 s; the phase wraps to stay in [0,
        // 1).
        pulsePhase += 1.0f / 42.0f;
        if (pulsePhase >= 1.0f)
            pulsePhase -= 1.0f;
        for (auto& slot : slots)
            slot->repaint();
    }
}

void PresetBar::repaintNameAndSlots()
{
    namePanel->repaint();
    for (auto& slot : slots)
        slot->repaint();
}

//==============================================================================
void PresetBar::refreshPresetList()
{
    // Factory programs come first with their program index, then user files with index -1; menu
    // ids are positions in this list plus 1.
    presetList.clear();
    const auto& programs = presets::ProgramList::get();
    for (int i = 0; i < programs.size(); ++i)
        presetList.push_back ({ programs.nameOf (i), {}, i, true });
    for (const auto& file : presets::listUserPresets())
        presetList.push_back ({ presetNameOf (file), file, -1, false });
}

juce::PopupMenu PresetBar::buildPresetMenu()
{
    refreshPresetList();
    const auto currentName = hooks.getPresetName ? hooks.getPresetName() : juce::String();
    const auto currentSource = hooks.getPresetSource ? hooks.getPresetSource() : juce::String();

    juce::PopupMenu menu;
    menu.setLookAndFeel (look.get());
    if (presetList.empty())
    {
        // With no presets the menu holds only a disabled line.
        menu.addItem (juce::PopupMenu::Item ("(no presets found)").setEnabled (false));
        return menu;
    }

    bool anyUser = false;
    for (size_t i = 0; i < presetList.size(); ++i)
    {
        const auto& entry = presetList[i];
        if (entry.isFactory)
            continue;
        // The header goes in only before the first user entry, so no empty "User" section appears.
        if (! anyUser)
            menu.addSectionHeader ("User");
        anyUser = true;
        juce::PopupMenu::Item item (entry.name);
        // List position + 1, so id 0, the result of a dismissed menu, maps to no entry.
        item.itemID = (int) i + 1;
        // The item's reference-counted pointer holds the custom component, which is marked current
        // when the source is user and the name matches.
        item.customComponent = new UserPresetItem (*this, entry, currentSource == "user" && entry.name == currentName);
        menu.addItem (std::move (item));
    }

    bool anyFactory = false;
    for (size_t i = 0; i < presetList.size(); ++i)
    {
        const auto& entry = presetList[i];
        if (! entry.isFactory)
            continue;
        if (! anyFactory)
            menu.addSectionHeader ("Factory");
        anyFactory = true;
        // Factory entries are ticked by the same rule, with source factory.
        menu.addItem ((int) i + 1, entry.name, true, currentSource == "factory" && entry.name == currentName);
    }
    return menu;
}

void PresetBar::showPresetPopup()
{
    auto menu = buildPresetMenu();
    // Parented to the editor, not to the bar: a menu kept inside the bar's own few
    // pixels of height would have no room for its items.
    auto* parent = getTopLevelComponent();
    // The parent is nullptr when the bar is its own top level.
    const auto options = juce::PopupMenu::Options()
                             .withTargetComponent (namePanel.get())
                             .withParentComponent (parent != this ? parent : nullptr)
                             .withMinimumWidth (juce::jmax (namePanel->getWidth(), juce::roundToInt (260.0f * scale)))
                             .withStandardItemHeight (juce::roundToInt (24.0f * scale));
    // Set before presenting and cleared in the callback; the destructor uses it to dismiss a menu
    // still open.
    menuOpen = true;
    juce::Component::SafePointer<PresetBar> self (this);
    presentMenu (std::move (menu), options, [self] (int itemId) {
        // The bar may have been deleted while the menu was up.
        if (self == nullptr)
            return;
        self->menuOpen = false;
        self->handleMenuChoice (itemId);
    });
}

void PresetBar::handleMenuChoice (int itemId)
{
    const int index = itemId - 1;
    // Id 0 and anything past the list are ignored.
    if (index < 0 || index >= (int) presetList.size())
        return;
    const auto entry = presetList[(size_t) index];
    if (entry.isFactory)
        loadFactoryEntry (entry.programIndex, entry);
    else
        loadUserPreset (entry.file);
}

//==============================================================================
void PresetBar::handleSavePressed()
{
    const auto name = hooks.getPresetName ? hooks.getPresetName() : juce::String();
    // A missing name or one of the placeholder names goes to Save As instead of being saved under
    // that name.
    if (name.isEmpty() || name == "Init" || name == "Default")
    {
        handleSaveAsPressed();
        return;
    }
    auto* processor = velmarProcessor();
    // An empty File from savePresetFile means the save failed, and the bar changes nothing.
    if (processor == nullptr || presets::savePresetFile (name, {}, *processor) == juce::File())
        return;
    refreshAfterSave();
}

void PresetBar::refreshAfterSave()
{
    // A saved preset counts as a user preset and unmodified; the list is reread so the next menu
    // shows the file.
    if (hooks.setPresetSource)
        hooks.setPresetSource ("user");
    if (hooks.setPresetModified)
        hooks.setPresetModified (false);
    modifiedCache = false;
    refreshPresetList();
    namePanel->repaint();
}

PresetBar::SaveAsDialog* PresetBar::getSaveAsWindow() const noexcept
{
    return dynamic_cast<SaveAsDialog*> (saveAsWindow.getComponent());
}

void PresetBar::handleSaveAsPressed()
{
    // One dialog at a time: a second press brings the open one forward.
    if (auto* open = saveAsWindow.getComponent())
    {
        open->toFront (true);
        return;
    }

    // Inside the editor rather than a window of its own: hosts keep their plug-in
    // windows above other windows, where a separate dialog could end up hidden.
    auto* window = new SaveAsDialog (hooks.getPresetName ? hooks.getPresetName() : juce::String(), scale);
    // saveAsWindow only tracks the dialog; the top-level component is its parent.
    saveAsWindow = window;
    auto* parent = getTopLevelComponent();
    parent->addChildComponent (window);
    window->setCentrePosition (parent->getLocalBounds().getCentre());

    juce::Component::SafePointer<PresetBar> self (this);
    juce::Component::SafePointer<SaveAsDialog> dialog (window);
    // The last argument has the modal manager delete the dialog once it is dismissed. The callback
    // reads the typed name first, clears the tracker and saves only for result 1.
    window->enterModalState (true, juce::ModalCallbackFunction::create ([self, dialog] (int result) {
                                 if (self == nullptr || dialog == nullptr)
                                     return;
                                 const auto typed = dialog->getTypedName();
                                 self->saveAsWindow = nullptr;
                                 if (result == 1)
                                     self->saveAs (typed);
                             }),
                             true);
    // Focus is grabbed only when the dialog is actually showing.
    if (window->isShowing())
        window->getNameField().grabKeyboardFocus();
}

void PresetBar::saveAs (const juce::String& typedName)
{
    // Surrounding spaces are dropped, and a blank name does nothing.
    const auto name = typedName.trim();
    auto* processor = velmarProcessor();
    if (name.isEmpty() || processor == nullptr)
        return;
    if (presets::savePresetFile (name, {}, *processor) == juce::File())
        return;
    if (hooks.setPresetName)
        hooks.setPresetName (name);
    refreshAfterSave();
}

void PresetBar::handleLoadPressed()
{
    // Kept in a member because launchAsync returns at once and the chooser must stay alive until
    // its callback runs.
    fileChooser = std::make_unique<juce::FileChooser> ("Load preset", presets::userPresetsFolder(),
                                                       juce::String ("*") + presets::kPresetExtension);
    juce::Component::SafePointer<PresetBar> self (this);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [self] (const juce::FileChooser& chooser) {
                                  const auto file = chooser.getResult();
                                  // A cancelled chooser gives a file that does not exist, which is
                                  // ignored, as is a result arriving after the bar is gone.
                                  if (self != nullptr && file.existsAsFile())
                                      self->loadUserPreset (file);
                              });
}

//==============================================================================
void PresetBar::loadUserPreset (const juce::File& file)
{
    auto* processor = velmarProcessor();
    if (processor == nullptr)
        return;
    // Runs before the state changes; if the file fails to load, no name, source or delayed reset
    // follows.
    beginRecall();
    if (! presets::loadPresetFile (file, *processor))
        return;
    finishLoad (presetNameOf (file), "user");
}

void PresetBar::loadFactoryEntry (int index, const Entry& entry)
{
    auto* processor = velmarProcessor();
    if (processor == nullptr)
        return;
    beginRecall();
    presets::applyProgram (*processor, index);
    finishLoad (entry.name, "factory");
}

void PresetBar::beginRecall()
{
    // The fade on the audio thread, and the quiet window that keeps the load from counting as an edit.
    if (hooks.beginPresetRecall)
        hooks.beginPresetRecall();
    QuietWindow::arm();
}

void PresetBar::finishLoad (const juce::String& name, const juce::String& source)
{
    // Name and source change together, and the modified flag and its cache clear. The host echo
    // that follows is cleared again by the delayed reset.
    if (hooks.setPresetName)
        hooks.setPresetName (name);
    if (hooks.setPresetSource)
        hooks.setPresetSource (source);
    if (hooks.setPresetModified)
        hooks.setPresetModified (false);
    modifiedCache = false;
    repaintNameAndSlots();
    scheduleDelayedModifiedReset();
}

// A later load pushes the due time out again. The timer clears the flag on its first tick past the
// due time, at most about 33 ms late at 30 Hz.
void PresetBar::scheduleDelayedModifiedReset()
{
    // Hosts echo a load's parameter changes back for a while after it; they are not
    // edits. The bar's own timer carries it out, so nothing outlives the bar (or the
    // plug-in) waiting to run.
    modifiedResetDue = juce::Time::getMillisecondCounterHiRes() + kModifiedResetDelayMs;
}

//==============================================================================
void PresetBar::confirmDeletion (const juce::File& file, juce::Rectangle<int> crossArea)
{
    // Only one delete popup at a time.
    closeDeletePopup();
    deletePopup = std::make_unique<DeleteConfirmPopup> (*this, file, scale);
    auto& popup = *deletePopup;

    // Right-aligned with the delete cross and 4 px below it, in screen coordinates like crossArea.
    juce::Rectangle<int> bounds (crossArea.getRight() - popup.getWidth(), crossArea.getBottom() + 4, popup.getWidth(), popup.getHeight());
    if (hasScreen())
    {
        // Kept 4 px inside the usable area of the display under the cross.
        if (const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (crossArea))
            bounds = bounds.constrainedWithin (display->userArea.reduced (4));
        popup.setBounds (bounds);
        popup.setAlwaysOnTop (true);
        popup.addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
    }
    else
    {
        auto* parent = getTopLevelComponent();
        // Without a screen, the same rectangle is converted into the top-level component and kept
        // 4 px inside it.
        popup.setBounds (parent->getLocalArea (nullptr, bounds).constrainedWithin (parent->getLocalBounds().reduced (4)));
        parent->addChildComponent (popup);
    }
    popup.setVisible (true);
    popup.toFront (true);
    // Modal without taking keyboard focus.
    popup.enterModalState (false);
}

void PresetBar::closeDeletePopup()
{
    if (deletePopup == nullptr)
        return;
    // Leaves modal state with result 0 and hides before the delayed delete.
    deletePopup->exitModalState (0);
    deletePopup->setVisible (false);
    // Usually called from one of the popup's own buttons: freed once that call is over.
    auto* closing = deletePopup.release();
    juce::MessageManager::callAsync ([closing] { delete closing; });
}

void PresetBar::deleteUserPresetFile (const juce::File& file)
{
    // Only files of the user presets folder are ever removed, whatever a list held.
    const auto folder = presets::userPresetsFolder();
    if (file.isAChildOf (folder) && file.hasFileExtension (presets::kPresetExtension) && file.existsAsFile())
        file.deleteFile();

    // The list and name are refreshed whether or not a file was removed.
    refreshPresetList();
    namePanel->repaint();
    // The open menu closes and a fresh one is posted to run after this call, so the list shows
    // without the deleted entry. The SafePointer skips it if the bar is gone.
    juce::PopupMenu::dismissAllActiveMenus();
    menuOpen = false;
    juce::Component::SafePointer<PresetBar> self (this);
    juce::MessageManager::callAsync ([self] {
        if (self != nullptr)
            self->showPresetPopup();
    });
    // Closed last, since this may run from the popup's own button.
    closeDeletePopup();
}

//==============================================================================
void PresetBar::handleHeartClick() { setArmed (! armed); }

void PresetBar::setArmed (bool shouldBeArmed)
{
    if (shouldBeArmed == armed)
        return;
    armed = shouldBeArmed;
    if (armed)
    {
        pulsePhase = 0.0f;
        // The watcher listens to the whole top-level component tree, so any press in the editor
        // reaches handlePressAnywhere.
        outsideClickWatcher = std::make_unique<OutsideClickWatcher> (*this);
        watchedForOutsideClicks = getTopLevelComponent();
        watchedForOutsideClicks->addMouseListener (outsideClickWatcher.get(), true);
    }
    else
    {
        // The listener is removed only if the watched component still exists.
        if (auto* watched = watchedForOutsideClicks.getComponent())
            watched->removeMouseListener (outsideClickWatcher.get());
        watchedForOutsideClicks = nullptr;
        outsideClickWatcher.reset();
    }
    // The heart and slots repaint to show or drop the armed look.
    heart->repaint();
    for (auto& slot : slots)
        slot->repaint();
}

void PresetBar::handlePressAnywhere (juce::Component* pressed)
{
    // isParentOf covers nested children, so a press on a child inside a slot still counts as
    // inside the bar.
    if (armed && pressed != this && ! isParentOf (pressed))
        setArmed (false);
}

void PresetBar::handleSlotClick (int slot)
{
    if (armed)
    {
        // Armed, a click stores the current state minus personal preferences in the slot and then
        // disarms. The slot is named after the preset, or "Favourite 3" for slot 3 when there is
        // no name.
        auto state = withoutPersonalPreferences (parameters.copyState());
        auto name = hooks.getPresetName ? hooks.getPresetName() : juce::String();
        if (name.isEmpty())
            name = "Favourite " + juce::String (slot);
        if (hooks.storeFavouriteSlot)
            hooks.storeFavouriteSlot (slot, name, state);
        getSlot (slot).repaint();
        setArmed (false);
        return;
    }

    if (! hooks.getFavouriteSlot)
        return;
    // An empty slot or one with an invalid state does nothing.
    const auto view = hooks.getFavouriteSlot (slot);
    if (! view.occupied || ! view.state.isValid())
        return;

    beginRecall();
    // Works on a copy, so the stored favourite stays as saved; the current personal preferences
    // are patched in from the live state.
    auto copy = view.state.createCopy();
    presets::patchPersonalPreferences (copy, parameters.copyState());
    // Goes through the processor when it is a VelmarProcessor, otherwise straight into the tree.
    if (auto* processor = velmarProcessor())
        processor->replaceParameterState (copy);
    else
        parameters.replaceState (copy);
    // A recall leaves name and source as they were; only the delayed reset of the modified flag
    // follows.
    repaintNameAndSlots();
    scheduleDelayedModifiedReset();
}

//==============================================================================
void PresetBar::beginInlineRename()
{
    // Only one rename at a time.
    if (renameEditor != nullptr)
        return;
    renameEditor = std::make_unique<juce::TextEditor>();
    auto& editor = *renameEditor;
    // 15 at scale 1, never under 1.
    editor.setFont (font (juce::jmax (1.0f, 15.0f * scale)));
    styleRenameEditor (editor);
    editor.setIndents (6, 3);
    editor.setBorder ({});
    // Starts from the current name, or "Default" when there is no name hook.
    editor.setText (hooks.getPresetName ? hooks.getPresetName() : juce::String ("Default"), false);
    editor.onReturnKey = [this] { commitRename(); };
    editor.onEscapeKey = [this] { cancelRename(); };
    // Leaving the field discards the edit, the same as Escape.
    editor.onFocusLost = [this] { cancelRename(); };
    addAndMakeVisible (editor);
    editor.setBounds (namePanel->getBounds().reduced (4, 3));
    // The whole name is selected, so typing replaces it.
    editor.selectAll();
    if (isShowing())
        editor.grabKeyboardFocus();
    namePanel->repaint();
}

void PresetBar::commitRename()
{
    if (renameEditor == nullptr)
        return;
    const auto text = renameEditor->getText().trim();
    // A blank entry keeps the old name, while a new name marks the preset modified.
    if (text.isNotEmpty())
    {
        if (hooks.setPresetName)
            hooks.setPresetName (text);
        if (hooks.setPresetModified)
            hooks.setPresetModified (true);
    }
    // Either way the editor is then taken away.
    cancelRename();
}

void PresetBar::cancelRename()
{
    if (renameEditor == nullptr)
        return;
    // The editor's own key or focus callback may be what is running: free it afterwards.
    auto* closing = renameEditor.release();
    // Unhooked first, so hiding and removing the focused editor cannot call back into
    // cancelRename.
    closing->onFocusLost = nullptr;
    closing->setVisible (false);
    removeChildComponent (closing);
    juce::MessageManager::callAsync ([closing] { delete closing; });
    // The name panel repaints once the editor is gone.
    namePanel->repaint();
}

} // namespace velmar::gui
