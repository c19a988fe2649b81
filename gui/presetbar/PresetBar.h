// The strip along the top of the editor: the preset name and menu, saving and
// loading, five favourite slots, and the toggles for the stereo links, noise,
// mains frequency and output termination. It reaches the processor only through
// the parameter tree and the preset bar hooks; everything runs on the message thread.
#pragma once

#include "../EditorHooks.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmar
{
class VelmarProcessor;
}

namespace velmar::gui
{

class PresetBar final : public juce::Component, private juce::Timer
{
public:
    class NamePanel;
    class HeartButton;
    class SlotButton;
    class PillToggle;
    class ChoicePill;
    class UserPresetItem;
    class DeleteConfirmPopup;
    class SaveAsDialog;

    struct Entry
    {
        juce::String name;
        juce::File file;       // user presets only
        int programIndex = -1; // factory entries: their place in the host's program list
        bool isFactory = false;
    };

    static constexpr int kNumSlots = 5;

    PresetBar (juce::AudioProcessorValueTreeState& parameters, PresetBarHooks hooks);
    ~PresetBar() override;

    // The editor's UI scale, limited to 0.6..2.4; changes under 0.005 are ignored.
    void setScale (float scale);
    float getScale() const noexcept { return scale; }

    // The host's programs first, then the user's preset files.
    void refreshPresetList();
    const std::vector<Entry>& getPresetList() const noexcept { return presetList; }

    // The current preset's name ("Default" for none), with " *" while modified.
    juce::String displayName() const;

    // The preset menu as it would open now (the list is refreshed first); item
    // IDs are positions in the preset list plus one.
    juce::PopupMenu buildPresetMenu();
    void showPresetPopup();
    // How the menu is put on screen: JUCE's asynchronous popup by default; the
    // callback receives the chosen item ID, or 0 when the menu closed without a choice.
    using MenuPresenter = std::function<void (juce::PopupMenu, juce::PopupMenu::Options, std::function<void (int)>)>;
    void setMenuPresenter (MenuPresenter presenter) { presentMenu = std::move (presenter); }
    void handleMenuChoice (int itemId);
    bool isMenuOpen() const noexcept { return menuOpen; }

    void handleSavePressed();
    void handleSaveAsPressed();
    void handleLoadPressed();
    // What "OK" in "Save preset as" does with the typed name.
    void saveAs (const juce::String& typedName);
    SaveAsDialog* getSaveAsWindow() const noexcept;

    void loadUserPreset (const juce::File& file);
    void loadFactoryEntry (int index, const Entry& entry);

    // Opens the removal question for a user preset file, anchored below `crossArea`
    // (screen coordinates).
    void confirmDeletion (const juce::File& file, juce::Rectangle<int> crossArea);
    DeleteConfirmPopup* getDeleteConfirmPopup() const noexcept { return deletePopup.get(); }
    // Removes a user preset file (only one inside the user presets folder).
    void deleteUserPresetFile (const juce::File& file);

    // Favourites: the heart arms, an armed slot click stores, a plain slot click recalls.
    void handleHeartClick();
    void handleSlotClick (int slot);
    void setArmed (bool shouldBeArmed);
    // While armed, a mouse press anywhere in the editor but on the bar disarms.
    void handlePressAnywhere (juce::Component* pressed);
    bool isArmed() const noexcept { return armed; }
    float getPulsePhase() const noexcept { return pulsePhase; }

    void beginInlineRename();
    void commitRename();
    void cancelRename();
    bool isRenaming() const noexcept { return renameEditor != nullptr; }
    juce::TextEditor* getRenameEditor() const noexcept { return renameEditor.get(); }

    NamePanel& getNamePanel() noexcept { return *namePanel; }
    HeartButton& getHeartButton() noexcept { return *heart; }
    SlotButton& getSlot (int slot) noexcept { return *slots[(size_t) juce::jlimit (1, kNumSlots, slot) - 1]; }
    juce::TextButton& getSaveButton() noexcept { return saveButton; }
    juce::TextButton& getSaveAsButton() noexcept { return saveAsButton; }
    juce::TextButton& getLoadButton() noexcept { return loadButton; }
    juce::Component* findToggle (const juce::String& parameterId) const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    class OutsideClickWatcher;
    void timerCallback() override;
    // Hides the removal question now and frees it after the current callback.
    void closeDeletePopup();
    void beginRecall();
    // A preset became the current one: its name and source, not modified.
    void finishLoad (const juce::String& name, const juce::String& source);
    void scheduleDelayedModifiedReset();
    void refreshAfterSave();
    void repaintNameAndSlots();
    VelmarProcessor* velmarProcessor() const;

    juce::AudioProcessorValueTreeState& parameters;
    PresetBarHooks hooks;

    std::unique_ptr<NamePanel> namePanel;
    juce::TextButton saveButton { "Save" }, saveAsButton { "Save As" }, loadButton { "Load" };
    std::unique_ptr<HeartButton> heart;
    std::vector<std::unique_ptr<SlotButton>> slots;
    juce::Label linkLabel { {}, "Link L/R:" };
    std::vector<std::unique_ptr<PillToggle>> pills; // four links, noise, mains
    std::unique_ptr<ChoicePill> termination;

    std::vector<Entry> presetList;
    float scale = 1.0f;
    std::unique_ptr<juce::TextEditor> renameEditor;
    bool menuOpen = false;
    bool armed = false;
    float pulsePhase = 0.0f;
    bool modifiedCache = false;
    static constexpr double kModifiedResetDelayMs = 300.0;
    double modifiedResetDue = 0.0; // millisecond counter; 0 for none
    std::unique_ptr<OutsideClickWatcher> outsideClickWatcher;
    juce::Component::SafePointer<juce::Component> watchedForOutsideClicks;
    juce::Component::SafePointer<juce::Component> saveAsWindow;
    std::unique_ptr<DeleteConfirmPopup> deletePopup;
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::unique_ptr<juce::LookAndFeel_V4> look;
    MenuPresenter presentMenu;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PresetBar)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetBar)
};

} // namespace velmar::gui
