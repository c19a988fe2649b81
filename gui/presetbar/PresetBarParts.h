// The small controls the preset bar is made of, and its palette.
#pragma once

#include "../widgets/ParameterWatch.h"
#include "PresetBar.h"

namespace velmar::gui
{

namespace presetbar
{
// ARGB colours of the bar and everything on it.
namespace colours
{
inline constexpr juce::uint32 barBackground = 0xdc1a1c1f, barOutline = 0xff3a3d42;
inline constexpr juce::uint32 nameFill = 0xff2a2d32, nameFillHover = 0xff35383e, nameOutline = 0xff505358;
inline constexpr juce::uint32 nameText = 0xffedeff2, nameTextModified = 0xffd8aa48;
inline constexpr juce::uint32 buttonFill = 0xff2e3138, buttonFillOn = 0xff3b3f47, buttonText = 0xffd8dbe0;
inline constexpr juce::uint32 heartFill = 0xff2e3138, heartFillHover = 0xff3b3f47, heartOutline = 0xff505358,
                               heartIdleStroke = 0xff9b9ea3;
inline constexpr juce::uint32 slotEmpty = 0xff23252a, slotOccupied = 0xff33383f, slotOutline = 0xff505358,
                               slotNumberEmpty = 0xff7a7d82, slotNumberOccupied = 0xffd8dbe0;
inline constexpr juce::uint32 amber = 0xffe7b04d, linkBlue = 0xff3c6ba0;
inline constexpr juce::uint32 pillOff = 0xff2e3138, pillOffOutline = 0xff505358, pillOffText = 0xff7a7d82;
inline constexpr juce::uint32 labelText = 0xffedeff2;
inline constexpr juce::uint32 editorBackground = 0xff2a2d32, editorText = 0xffedeff2, editorOutline = 0xff505358;
inline const juce::Colour editorHighlight { 76, 118, 168 }, editorFocusedOutline { 108, 156, 220 };
inline constexpr juce::uint32 popupBackground = 0xff23252a, popupOutline = 0xff505358, popupText = 0xffedeff2;
inline constexpr juce::uint32 crossIdle = 0xff8a8c90, crossHover = 0xffd8dbe0;
} // namespace colours

// The bar's face at `height` pixels.
juce::Font font (float height);

// Black or white, whichever reads on `fill`.
juce::Colour textColourOn (juce::Colour fill);
} // namespace presetbar

class PresetBar::NamePanel final : public juce::Component
{
public:
    explicit NamePanel (PresetBar& owner);
    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override { repaint(); }
    void mouseExit (const juce::MouseEvent&) override { repaint(); }

private:
    PresetBar& owner;
};

class PresetBar::HeartButton final : public juce::Button
{
public:
    explicit HeartButton (PresetBar& owner);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    PresetBar& owner;
};

class PresetBar::SlotButton final : public juce::Button
{
public:
    SlotButton (PresetBar& owner, int number);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    int getNumber() const noexcept { return number; }

private:
    PresetBar& owner;
    const int number;
};

// A two-state pill bound to a switch parameter. `offColour` transparent means
// the neutral off look.
class PresetBar::PillToggle final : public juce::Button
{
public:
    struct Look
    {
        juce::String onText, offText;
        juce::Colour onColour, offColour;
    };

    PillToggle (juce::RangedAudioParameter& parameter, Look look);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    const juce::String& getParameterId() const noexcept { return parameterId; }
    juce::String currentText() const;

private:
    using juce::Button::clicked;
    void clicked() override;

    juce::RangedAudioParameter& parameter;
    const juce::String parameterId;
    const Look look;
    ParameterWatch watch;
};

// "OHM: " and the output termination; a click steps to the next choice.
class PresetBar::ChoicePill final : public juce::Button
{
public:
    explicit ChoicePill (juce::RangedAudioParameter& parameter);
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    juce::String currentText() const;
    int currentIndex() const;

private:
    using juce::Button::clicked;
    void clicked() override;

    juce::RangedAudioParameter& parameter;
    ParameterWatch watch;
};

// A user preset in the menu: name, tick when current, and a cross that asks to remove it.
class PresetBar::UserPresetItem final : public juce::PopupMenu::CustomComponent
{
public:
    UserPresetItem (PresetBar& owner, const Entry& entry, bool isCurrent);
    void getIdealSize (int& width, int& height) override;
    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    juce::Rectangle<int> crossArea() const;
    const juce::File& getFile() const noexcept { return file; }

private:
    juce::WeakReference<PresetBar> owner;
    const juce::String name;
    const juce::File file;
    const bool isCurrent;
    const float scale;
    bool crossHovered = false;
};

class PresetBar::DeleteConfirmPopup final : public juce::Component
{
public:
    DeleteConfirmPopup (PresetBar& owner, juce::File file, float scale);
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::TextButton& getYesButton() noexcept { return yes; }
    juce::TextButton& getNoButton() noexcept { return no; }
    const juce::File& getFile() const noexcept { return file; }

private:
    PresetBar& owner;
    const juce::File file;
    const float scale;
    juce::TextButton no { "No" }, yes { "Yes" };
};

// "Save preset as": a name field with "OK" (Return) and "Cancel" (Escape), modal
// inside the editor and freed when dismissed.
class PresetBar::SaveAsDialog final : public juce::Component
{
public:
    SaveAsDialog (const juce::String& initialName, float scale);
    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    juce::TextEditor& getNameField() noexcept { return nameField; }
    juce::String getTypedName() const { return nameField.getText(); }
    // Ends the modal state with 1 (save) or 0 (cancel).
    void dismiss (int result) { exitModalState (result); }

private:
    const float scale;
    juce::TextEditor nameField { "name" };
    juce::TextButton ok { "OK" }, cancel { "Cancel" };
};

} // namespace velmar::gui
