/*
 * Paints and handles input for the preset bar's child controls: the name box, the heart, the
 * favourite slots, the parameter pills, the termination pill, the user preset menu row with its
 * delete cross, the removal question and the "Save preset as" dialog. Each part keeps a reference
 * or pointer to the owning PresetBar and reads its state (armed, renaming, scale, hooks) each time
 * it paints, then calls back into the bar for any action. The pills write their parameters inside
 * change gestures and repaint through a watch callback when the parameter changes elsewhere.
 */
#include "PresetBarParts.h"

#include "../widgets/VelmarTypeface.h"

#include <cmath>

namespace velmar::gui
{

namespace presetbar
{
juce::Font font (float height) { return velmarBoldFont (height); }

// Uses the standard Rec. 601 luma weights, so pure yellow (1, 1, 0) gives 0.886 and gets black
// text, while mid grey (0.5) gives 0.5 and gets white.
juce::Colour textColourOn (juce::Colour fill)
{
    const auto luminance = 0.299f * fill.getFloatRed() + 0.587f * fill.getFloatGreen() + 0.114f * fill.getFloatBlue();
    return luminance > 0.55f ? juce::Colours::black : juce::Colours::white;
}

namespace
{
// A pill: fill (brighter under the mouse), outline and centred text.
void paintPill (juce::Graphics& g, juce::Rectangle<int> bounds, juce::Colour stateColour, bool neutral,
                const juce::String& text, bool highlighted)
{
    // Insetting by 2 keeps the 1 px outline inside the bounds, and a corner radius of half the
    // height makes both ends fully round.
    const auto area = bounds.toFloat().reduced (2.0f);
    const auto corner = area.getHeight() * 0.5f;
    // Neutral pills ignore stateColour and use the fixed off colours; coloured pills use the state
    // colour at 85% alpha.
    auto fill = neutral ? juce::Colour (colours::pillOff) : stateColour.withMultipliedAlpha (0.85f);
    if (highlighted)
        fill = fill.brighter (0.1f);
    g.setColour (fill);
    g.fillRoundedRectangle (area, corner);
    g.setColour (neutral ? juce::Colour (colours::pillOffOutline) : stateColour);
    g.drawRoundedRectangle (area, corner, 1.0f);
    // The text colour is picked against the final fill, after the hover brightening, so contrast
    // follows what is actually drawn.
    g.setColour (neutral ? juce::Colour (colours::pillOffText) : textColourOn (fill));
    // Text is 42% of the pill height, with 9 px as the floor; for example, a 30 px pill gets 12.6
    // px text.
    g.setFont (font (juce::jmax (9.0f, 0.42f * (float) bounds.getHeight())));
    // Single line, which may be squashed horizontally to 80% before it is truncated.
    g.drawFittedText (text, bounds, juce::Justification::centred, 1, 0.8f);
}
} // namespace
} // namespace presetbar

using namespace presetbar;

//==============================================================================
PresetBar::NamePanel::NamePanel (PresetBar& o) : owner (o) {}

void PresetBar::NamePanel::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colour (isMouseOver() ? colours::nameFillHover : colours::nameFill));
    g.fillRoundedRectangle (area, 3.0f);
    g.setColour (juce::Colour (colours::nameOutline));
    g.drawRoundedRectangle (area.reduced (0.5f), 3.0f, 1.0f);

    // While a rename is in progress only the box is drawn, so the old name does not show beside
    // the edited text.
    if (owner.isRenaming())
        return;
    // The hook is optional; when it is absent the preset counts as unmodified.
    const bool modified = owner.hooks.isPresetModified && owner.hooks.isPresetModified();
    g.setColour (juce::Colour (modified ? colours::nameTextModified : colours::nameText));
    // 15 px at scale 1, so at the 0.6 minimum scale this is 9 px.
    g.setFont (font (juce::jmax (1.0f, 15.0f * owner.scale)));
    g.drawFittedText (owner.displayName(), getLocalBounds().reduced (8, 0), juce::Justification::centredLeft, 1, 0.9f);
}

void PresetBar::NamePanel::mouseDown (const juce::MouseEvent& e)
{
    // The first click of a double click would open the menu under the rename.
    if (e.getNumberOfClicks() > 1 || owner.isRenaming())
        return;
    // A press while favourites are armed only disarms, so the same click never opens the menu as
    // well.
    if (owner.isArmed())
        owner.setArmed (false);
    else
        owner.showPresetPopup();
}

void PresetBar::NamePanel::mouseDoubleClick (const juce::MouseEvent&)
{
    // A second double click during a rename is ignored, so an edit in progress is not restarted.
    if (! owner.isRenaming())
        owner.beginInlineRename();
}

//==============================================================================
PresetBar::HeartButton::HeartButton (PresetBar& o) : juce::Button ("Favourites"), owner (o)
{
    setTooltip ("Arm, then click a slot to store the current sound");
}

void PresetBar::HeartButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto box = getLocalBounds().toFloat().reduced (2.0f);
    g.setColour (juce::Colour (highlighted || down ? colours::heartFillHover : colours::heartFill));
    g.fillRoundedRectangle (box, 3.0f);
    g.setColour (juce::Colour (colours::heartOutline));
    g.drawRoundedRectangle (box, 3.0f, 1.0f);

    // Two cubic lobes meeting at the bottom point and in the notch at the top.
    const auto b = getLocalBounds().toFloat().reduced (5.0f);
    // The heart is drawn 5 px inside the bounds, 3 px inside the filled box.
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight(), cx = b.getCentreX();
    juce::Path heart;
    heart.startNewSubPath (cx, b.getBottom());
    // The control points sit slightly outside the box (x − 5% of the width, y − 8% of the height),
    // so the lobes bulge to the edges; the notch sits 26% down from the top.
    heart.cubicTo (x - 0.05f * w, y + 0.58f * h, x + 0.02f * w, y - 0.08f * h, cx, y + 0.26f * h);
    heart.cubicTo (b.getRight() - 0.02f * w, y - 0.08f * h, b.getRight() + 0.05f * w, y + 0.58f * h, cx, b.getBottom());
    heart.closeSubPath();

    // Armed draws a filled amber heart with a darker outline; idle draws only a grey stroke.
    if (owner.isArmed())
    {
        const juce::Colour amber (colours::amber);
        g.setColour (amber);
        g.fillPath (heart);
        g.setColour (amber.darker (0.3f));
        g.strokePath (heart, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
    else
    {
        g.setColour (juce::Colour (colours::heartIdleStroke));
        g.strokePath (heart, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }
}

//==============================================================================
PresetBar::SlotButton::SlotButton (PresetBar& o, int n) : juce::Button ("Favourite " + juce::String (n)), owner (o), number (n) {}

void PresetBar::SlotButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    // Occupancy is asked from the hook on every paint, so a store or clear shows on the next
    // repaint; without the hook every slot draws as empty.
    const bool occupied = owner.hooks.getFavouriteSlot && owner.hooks.getFavouriteSlot (number).occupied;
    const auto box = getLocalBounds().toFloat().reduced (2.0f);

    auto fill = juce::Colour (occupied ? colours::slotOccupied : colours::slotEmpty);
    if (highlighted || down)
        fill = fill.brighter (0.1f);
    g.setColour (fill);
    g.fillRoundedRectangle (box, 3.0f);

    if (owner.isArmed())
    {
        // The outline alpha swings between 0.35 and 0.9 around 0.625; a phase of 0.25 gives 0.9
        // and 0.75 gives 0.35, so a phase change of 1 is one full pulse.
        const auto alpha = 0.625f + 0.275f * std::sin (juce::MathConstants<float>::twoPi * owner.getPulsePhase());
        g.setColour (juce::Colour (colours::amber).withAlpha (alpha));
        g.drawRoundedRectangle (box, 3.0f, 2.0f);
    }
    else
    {
        g.setColour (juce::Colour (colours::slotOutline));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
    }

    g.setColour (juce::Colour (occupied ? colours::slotNumberOccupied : colours::slotNumberEmpty));
    // The digit is 55% of the slot height, at least 9 px.
    g.setFont (font (juce::jmax (9.0f, 0.55f * (float) getHeight())));
    g.drawText (juce::String (number), getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
PresetBar::PillToggle::PillToggle (juce::RangedAudioParameter& p, Look l)
    : juce::Button (p.getName (64)), parameter (p), parameterId (p.getParameterID()), look (std::move (l)),
      watch (p, [this] {
          // Re-reads the parameter whenever it changes elsewhere (automation, preset load), with
          // 0.5 and above counting as on, and updates without sending a click notification.
          setToggleState (parameter.getValue() >= 0.5f, juce::dontSendNotification);
          repaint();
      })
{
    // Starts in step with the parameter's current value instead of the Button default.
    setToggleState (parameter.getValue() >= 0.5f, juce::dontSendNotification);
}

juce::String PresetBar::PillToggle::currentText() const { return getToggleState() ? look.onText : look.offText; }

void PresetBar::PillToggle::clicked()
{
    // The local state flips first so the repaint at the end already shows the new state.
    const bool on = ! getToggleState();
    setToggleState (on, juce::dontSendNotification);
    // Begin and end around the single write let the host record the click as one discrete edit.
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (on ? 1.0f : 0.0f);
    parameter.endChangeGesture();
    repaint();
}

void PresetBar::PillToggle::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto colour = getToggleState() ? look.onColour : look.offColour;
    // A transparent state colour selects the neutral off style.
    presetbar::paintPill (g, getLocalBounds(), colour, colour.isTransparent(), currentText(), highlighted);
}

//==============================================================================
PresetBar::ChoicePill::ChoicePill (juce::RangedAudioParameter& p)
    : juce::Button (p.getName (64)), parameter (p), watch (p, [this] { repaint(); })
{
}

int PresetBar::ChoicePill::currentIndex() const
{
    // Maps the normalised value back to the parameter's own range and rounds it; with a range of
    // 0..2, a value of 0.5 gives index 1.
    return juce::roundToInt (parameter.convertFrom0to1 (parameter.getValue()));
}

juce::String PresetBar::ChoicePill::currentText() const
{
    // The label is "OHM: " followed by the parameter's own text for its current value.
    return "OHM: " + parameter.getText (parameter.getValue(), 0);
}

void PresetBar::ChoicePill::clicked()
{
    const auto& range = parameter.getNormalisableRange();
    // Counts whole steps in the range; 0..2 gives 3 choices, so from index 2 the next one is (2 +
    // 1) % 3 = 0 and the pill wraps around. The jmax keeps the modulo from dividing by zero when
    // the range is empty.
    const int count = juce::roundToInt (range.end - range.start) + 1;
    const int next = (currentIndex() + 1) % juce::jmax (1, count);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 ((float) next));
    parameter.endChangeGesture();
    repaint();
}

void PresetBar::ChoicePill::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // "600" amber, "150" blue, "OPEN" neutral.
    const int index = currentIndex();
    // Any index above 1 draws neutral, so the default colour used for it is never shown.
    const juce::Colour colour = index == 0 ? juce::Colour (colours::amber) : index == 1 ? juce::Colour (colours::linkBlue) : juce::Colour();
    presetbar::paintPill (g, getLocalBounds(), colour, index > 1, currentText(), highlighted);
}

//==============================================================================
PresetBar::UserPresetItem::UserPresetItem (PresetBar& o, const Entry& entry, bool current)
    : juce::PopupMenu::CustomComponent (false), owner (&o), name (entry.name), file (entry.file), isCurrent (current),
      scale (o.getScale())
{
}

void PresetBar::UserPresetItem::getIdealSize (int& width, int& height)
{
    // At scale 1.5 the row asks for 390 by 36.
    width = juce::roundToInt (260.0f * scale);
    height = juce::roundToInt (24.0f * scale);
}

juce::Rectangle<int> PresetBar::UserPresetItem::crossArea() const
{
    // A square at the right edge, vertically centred, 22 px at scale 1; with a 24 px row it sits
    // at y = 1.
    const int side = juce::jmax (1, juce::roundToInt (22.0f * scale));
    return { getWidth() - side, (getHeight() - side) / 2, side, side };
}

void PresetBar::UserPresetItem::paint (juce::Graphics& g)
{
    auto& lf = getLookAndFeel();
    if (isItemHighlighted())
    {
        g.setColour (lf.findColour (juce::PopupMenu::highlightedBackgroundColourId));
        g.fillRect (getLocalBounds());
    }
    const auto textColour = lf.findColour (isItemHighlighted() ? juce::PopupMenu::highlightedTextColourId : juce::PopupMenu::textColourId);

    const float h = (float) getHeight();
    // The tick column is a square as wide as the row is tall, to the left of the name.
    const float tickArea = h;
    if (isCurrent)
    {
        juce::Path tick;
        tick.startNewSubPath (tickArea * 0.28f, h * 0.52f);
        tick.lineTo (tickArea * 0.43f, h * 0.68f);
        tick.lineTo (tickArea * 0.72f, h * 0.32f);
        g.setColour (textColour);
        g.strokePath (tick, juce::PathStrokeType (juce::jmax (1.0f, 1.6f * scale), juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    }

    const auto cross = crossArea();
    g.setColour (textColour);
    g.setFont (font (juce::jmax (10.0f, 13.0f * scale)));
    // The name fills the space between the tick column and 4 px before the cross.
    g.drawFittedText (name, juce::Rectangle<int> ((int) tickArea, 0, cross.getX() - (int) tickArea - 4, getHeight()),
                      juce::Justification::centredLeft, 1, 0.9f);

    const float inset = juce::jmax (2.0f, 3.0f * scale);
    const auto lines = cross.toFloat().reduced (inset);
    g.setColour (juce::Colour (crossHovered ? colours::crossHover : colours::crossIdle));
    const float thickness = juce::jmax (1.0f, 1.4f * scale);
    g.drawLine ({ lines.getTopLeft(), lines.getBottomRight() }, thickness);
    g.drawLine ({ lines.getTopRight(), lines.getBottomLeft() }, thickness);
}

void PresetBar::UserPresetItem::mouseMove (const juce::MouseEvent& e)
{
    // Repaints only when the pointer crosses into or out of the cross, not on every move.
    const bool over = crossArea().contains (e.getPosition());
    if (over != crossHovered)
    {
        crossHovered = over;
        repaint();
    }
}

void PresetBar::UserPresetItem::mouseExit (const juce::MouseEvent&)
{
    if (crossHovered)
    {
        crossHovered = false;
        repaint();
    }
}

void PresetBar::UserPresetItem::mouseUp (const juce::MouseEvent& e)
{
    // Drags, and releases outside the row, do nothing.
    if (! e.mouseWasClicked() || ! getLocalBounds().contains (e.getPosition()))
        return;
    if (crossArea().contains (e.getPosition()))
    {
        // A click on the cross asks for confirmation, anchored in screen coordinates, and returns
        // before triggerMenuItem, so the menu does not also load the preset.
        if (owner != nullptr)
            owner->confirmDeletion (file, localAreaToGlobal (crossArea()));
        return;
    }
    // Any other click selects the row as an ordinary menu item.
    triggerMenuItem();
}

//==============================================================================
PresetBar::DeleteConfirmPopup::DeleteConfirmPopup (PresetBar& o, juce::File f, float s) : owner (o), file (std::move (f)), scale (s)
{
    // Both buttons share the bar's button colours.
    for (auto* button : { &no, &yes })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (colours::buttonFill));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (colours::buttonText));
        addAndMakeVisible (*button);
    }
    // Both buttons act through the owner; closing goes through closeDeletePopup, which frees this
    // popup only after the current callback, because the button being clicked belongs to it.
    yes.onClick = [this] { owner.deleteUserPresetFile (file); };
    no.onClick = [this] { owner.closeDeletePopup(); };
    // At least 200 by 60; at scale 1 this is 240 by 76.
    setSize (juce::jmax (200, juce::roundToInt (240.0f * scale)), juce::jmax (60, juce::roundToInt (76.0f * scale)));
}

void PresetBar::DeleteConfirmPopup::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (colours::popupBackground));
    g.setColour (juce::Colour (colours::popupOutline));
    g.drawRect (getLocalBounds(), 1);
    g.setColour (juce::Colour (colours::popupText));
    g.setFont (font (juce::jmax (1.0f, 15.0f * scale)));
    // The question fills the top half; the buttons take the bottom half.
    g.drawFittedText ("Remove this user preset?", getLocalBounds().reduced (10, 8).withTrimmedBottom (getHeight() / 2),
                      juce::Justification::centredLeft, 1, 0.9f);
}

void PresetBar::DeleteConfirmPopup::resized()
{
    // Space for two buttons plus margins of 10 + 6 + 10 = 26; at 240 by 76 this gives 60 by 28
    // buttons at y = 40, with "Yes" on the right.
    const int buttonWidth = juce::jmin (60, (getWidth() - 26) / 2);
    const int buttonHeight = juce::jmin (28, getHeight() / 2 - 8);
    const int y = getHeight() - 8 - buttonHeight;
    yes.setBounds (getWidth() - 10 - buttonWidth, y, buttonWidth, buttonHeight);
    no.setBounds (yes.getX() - 6 - buttonWidth, y, buttonWidth, buttonHeight);
}

//==============================================================================
PresetBar::SaveAsDialog::SaveAsDialog (const juce::String& initialName, float s) : scale (juce::jmax (1.0f, s))
{
    setName ("Save preset as");
    setWantsKeyboardFocus (true);
    nameField.setFont (font (15.0f * scale));
    nameField.setColour (juce::TextEditor::backgroundColourId, juce::Colour (colours::editorBackground));
    nameField.setColour (juce::TextEditor::textColourId, juce::Colour (colours::editorText));
    nameField.setColour (juce::TextEditor::highlightColourId, colours::editorHighlight);
    nameField.setColour (juce::TextEditor::outlineColourId, juce::Colour (colours::editorOutline));
    nameField.setColour (juce::TextEditor::focusedOutlineColourId, colours::editorFocusedOutline);
    nameField.setIndents (6, 4);
    nameField.setText (initialName, false);
    // The whole name starts selected, so typing replaces it and Return keeps it.
    nameField.selectAll();
    // The field handles its own Return and Escape, passing 1 to dismiss for OK and 0 for cancel,
    // the same values the buttons use.
    nameField.onReturnKey = [this] { dismiss (1); };
    nameField.onEscapeKey = [this] { dismiss (0); };
    addAndMakeVisible (nameField);

    ok.onClick = [this] { dismiss (1); };
    cancel.onClick = [this] { dismiss (0); };
    for (auto* button : { &ok, &cancel })
    {
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (colours::buttonFill));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (colours::buttonText));
        addAndMakeVisible (*button);
    }
    // The scale here was floored at 1 in the initialiser, so at a UI scale of 0.6 the dialog stays
    // 340 by 140.
    setSize (juce::roundToInt (340.0f * scale), juce::roundToInt (140.0f * scale));
}

void PresetBar::SaveAsDialog::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colour (colours::popupBackground));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (juce::Colour (colours::popupOutline));
    g.drawRoundedRectangle (area.reduced (0.5f), 6.0f, 1.0f);

    // Two 22 px text rows under a 14 px margin; resized skips 46 px for them before placing the
    // field.
    const int margin = juce::roundToInt (14.0f * scale);
    auto text = getLocalBounds().reduced (margin);
    g.setColour (juce::Colour (colours::popupText));
    g.setFont (font (17.0f * scale));
    g.drawFittedText ("Save preset as", text.removeFromTop (juce::roundToInt (22.0f * scale)), juce::Justification::centredLeft, 1);
    g.setColour (juce::Colour (colours::buttonText));
    g.setFont (font (13.0f * scale));
    g.drawFittedText ("Enter a name for the new preset:", text.removeFromTop (juce::roundToInt (22.0f * scale)),
                      juce::Justification::centredLeft, 1);
}

void PresetBar::SaveAsDialog::resized()
{
    const int margin = juce::roundToInt (14.0f * scale);
    auto area = getLocalBounds().reduced (margin);
    area.removeFromTop (juce::roundToInt (46.0f * scale));
    nameField.setBounds (area.removeFromTop (juce::roundToInt (26.0f * scale)));
    // The buttons sit bottom right: Cancel on the far right, then a 6 px gap, then OK.
    auto buttons = area.removeFromBottom (juce::roundToInt (26.0f * scale));
    const int width = juce::roundToInt (76.0f * scale);
    cancel.setBounds (buttons.removeFromRight (width));
    buttons.removeFromRight (juce::roundToInt (6.0f * scale));
    ok.setBounds (buttons.removeFromRight (width));
}

bool PresetBar::SaveAsDialog::keyPressed (const juce::KeyPress& key)
{
    // Covers Return and Escape when the dialog itself has keyboard focus rather than the field.
    if (key == juce::KeyPress::returnKey || key == juce::KeyPress::escapeKey)
    {
        dismiss (key == juce::KeyPress::returnKey ? 1 : 0);
        return true;
    }
    return false;
}

} // namespace velmar::gui
