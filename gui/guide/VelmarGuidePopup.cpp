/*
 * Turns a guide text in a small Markdown subset into plain lines, per-line styles and section
 * anchors, then shows it in an overlay panel. The panel has a wrapping row of section buttons
 * above a scrolling read-only editor. processGuideText runs once, in the constructor; the text and
 * styles wait in members until the first toggle() puts them into the ContentPanel's editor, and
 * are then cleared. resized() places the close button, NavBar and viewport inside getPanelBounds()
 * and has the ContentPanel measure itself for the viewport's inner width. A section button scrolls
 * the viewport to its heading's caret position, and each scroll comes back through
 * TrackingViewport to light the section whose heading is just above the top.
 */
#include "VelmarGuidePopup.h"

#include "../skin/SkinFolders.h"
#include "../widgets/VelmarTypeface.h"

namespace velmar::gui
{
namespace
{
// Shared by the panel fill and the editor background, so the text area blends into the panel.
const juce::Colour panelColour (22, 22, 28);
// Also used for the scroll bar thumb in GuideLookAndFeel.
const juce::Colour panelOutlineColour (80, 80, 95);
const juce::Colour textColour (220, 220, 220);

// Buttons in Velmar's face, so the window reads the same on every machine.
class GuideLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    GuideLookAndFeel()
    {
        setColour (juce::ComboBox::outlineColourId, juce::Colour (60, 60, 75)); // the buttons' rim
        setColour (juce::ScrollBar::thumbColourId, panelOutlineColour);
    }

    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override
    {
        // Buttons taller than 24 px get bold 15 pt and shorter ones the NavBar font. Nav buttons
        // are 22 px high, so they use the bar's font. The close button at full size is 44 - 16 =
        // 28 px high, so it gets the larger face.
        return buttonHeight > 24 ? velmarBoldFont (15.0f) : VelmarGuidePopup::NavBar::font();
    }
};

// The face for body lines; setGuideText returns to it after each heading or rule run.
juce::Font bodyFont() { return juce::Font (velmarTypefaceName(), 15.0f, juce::Font::plain); }

// A rule line: forty repeats of one character, set in the monospaced face by setGuideText.
juce::String ruleLine() { return juce::String::repeatedString (juce::String::charToString (0x2500), 40); }
} // namespace

//==============================================================================
VelmarGuidePopup::ProcessedGuide VelmarGuidePopup::processGuideText (const juce::String& guideText)
{
    // Both are built on the first call and reused by every later one.
    static const juce::String underscores = juce::String::repeatedString ("_", 24);
    static const juce::String rule = ruleLine();

    ProcessedGuide guide;
    const auto lines = juce::StringArray::fromLines (guideText);

    for (int i = 0; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        // Only level-two headings become sections, while all three levels are styled as headings.
        const bool section = line.startsWith ("## ") && ! line.startsWith ("### ");
        const bool anyHeading = line.startsWith ("### ") || line.startsWith ("## ") || line.startsWith ("# ");

        // The marker and its one space are dropped, so "## Limiter" shows as "Limiter".
        auto shown = line.startsWith ("### ") ? line.substring (4)
                   : line.startsWith ("## ")  ? line.substring (3)
                   : line.startsWith ("# ")   ? line.substring (2)
                                              : line;
        // Every "**" in the line is removed, paired or not.
        shown = shown.replace ("**", "");
        auto style = anyHeading ? LineStyle::heading : LineStyle::body;
        // The test runs on the trimmed, unprefixed text, so " --- " or "# ---" also becomes a
        // rule, and the rule style overrides heading.
        if (const auto trimmed = shown.trim(); trimmed == "---" || trimmed == underscores)
        {
            shown = rule;
            style = LineStyle::rule;
        }

        if (section)
        {
            // "## Compressor (main) — details" is the "Compressor" section.
            auto title = line.substring (3);
            // Cuts at the earliest stop found: in "Compressor (main) — details" the '(' is at 11
            // and the dash later, so end is 11.
            auto end = title.length();
            for (const juce::juce_wchar stop : { juce::juce_wchar ('('), juce::juce_wchar (0x2014), juce::juce_wchar ('\n') })
                if (const auto at = title.indexOfChar (stop); at >= 0)
                    end = std::min (end, at);
            // The offset is the processed text's length before this line is appended, so it points
            // at the heading's first character; headingPosition turns it into a y position.
            guide.sections.push_back ({ title.substring (0, end).trim(), i, guide.text.length() });
        }

        // One style per input line, kept in step with the lines of the text for setGuideText.
        guide.styles.push_back (style);
        guide.text << shown;
        // No newline after the last line, so the text does not end in an extra empty line.
        if (i < lines.size() - 1)
            guide.text << "\n";
    }
    return guide;
}

juce::String VelmarGuidePopup::loadGuideText (const juce::File& folder)
{
    // A missing folder or file yields the not-found message, which goes through processGuideText
    // like any guide and makes no sections.
    if (folder.isDirectory())
        if (const auto file = folder.getChildFile (guideFileName); file.existsAsFile())
            return file.loadFileAsString();
    return notFoundMessage;
}

// A heading at y 30 scrolls to 22, while one at y 8 or less scrolls to 0, so the target is never
// negative.
int VelmarGuidePopup::scrollTargetFor (int headingY) noexcept { return headingY >= 9 ? headingY - 8 : 0; }

//==============================================================================
VelmarGuidePopup::ContentPanel::ContentPanel()
{
    setInterceptsMouseClicks (false, true); // the text may still be selected and copied

    // Word wrap is on, so the measured height depends on the width given to layoutFor.
    editor.setMultiLine (true, true);
    editor.setReadOnly (true);
    editor.setCaretVisible (false);
    editor.setScrollbarsShown (false); // the surrounding viewport scrolls
    editor.setPopupMenuEnabled (false);
    editor.setColour (juce::TextEditor::backgroundColourId, panelColour);
    editor.setColour (juce::TextEditor::textColourId, textColour);
    // Outlines are hidden in both focus states, so the editor shows no border inside the panel.
    editor.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    editor.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    editor.setFont (bodyFont());
    addAndMakeVisible (editor);
}

void VelmarGuidePopup::ContentPanel::setGuideText (const juce::String& text, const std::vector<LineStyle>& styles)
{
    // The editor sets inserted text in its current font, so runs of lines of one
    // style go in one at a time.
    editor.clear();
    // Splits the text on the same line breaks processGuideText joined with, so line i here pairs
    // with styles[i].
    const auto lines = juce::StringArray::fromLines (text);
    juce::String run;
    // The first run starts as body; an empty run never flushes, so a leading heading only changes
    // runStyle.
    auto runStyle = LineStyle::body;
    const auto flush = [&] {
        editor.setFont (runStyle == LineStyle::heading ? velmarBoldFont (15.0f)
                        : runStyle == LineStyle::rule  ? juce::Font (juce::Font::getDefaultMonospacedFontName(), 15.0f, juce::Font::plain)
                                                       : bodyFont());
        editor.insertTextAtCaret (run);
        run.clear();
    };
    for (int i = 0; i < lines.size(); ++i)
    {
        // Lines past the end of styles fall back to body.
        const auto style = i < (int) styles.size() ? styles[(size_t) i] : LineStyle::body;
        // A run ends only when the style changes: heading, body, body, rule gives three inserts,
        // one for the heading, one for both body lines and one for the rule.
        if (style != runStyle && run.isNotEmpty())
            flush();
        runStyle = style;
        // The newline after a line travels with that line's run and is set in its font.
        run << lines[i] << (i < lines.size() - 1 ? "\n" : "");
    }
    flush();
    // Leaves the editor's font at body after the last run.
    editor.setFont (bodyFont());
    // Inserting moved the caret to the end; it goes back to the start.
    editor.setCaretPosition (0);
}

void VelmarGuidePopup::ContentPanel::layoutFor (int innerWidth)
{
    // Remeasures only when never measured or when the width changed. cachedWidth holds innerWidth
    // - 4, so a call with 600 stores 596, and a later call with 600 reuses the height.
    if (cachedHeight == 0 || innerWidth != cachedWidth + 4)
    {
        // Measured on an editor taller than any guide, so nothing scrolls inside it.
        editor.setBounds (20, 20, std::max (innerWidth - 44, 1), 10000);
        editor.setCaretPosition (0);
        // Adds the 20 px margins above and below, so resized() gives the editor exactly the text
        // height.
        cachedHeight = editor.getTextHeight() + 40;
        cachedWidth = innerWidth - 4;
    }
    setSize (std::max (innerWidth - 4, 0), cachedHeight);
    resized(); // also when the size stayed: the editor is still at its measuring height
}

// A 20 px margin on every side, the same margin layoutFor measures with.
void VelmarGuidePopup::ContentPanel::resized() { editor.setBounds (getLocalBounds().reduced (20)); }

//==============================================================================
VelmarGuidePopup::TrackingViewport::TrackingViewport() { setScrollBarsShown (true, false); }

// Forwards every scroll or resize of the visible area; the popup clears the callback in its
// destructor.
void VelmarGuidePopup::TrackingViewport::visibleAreaChanged (const juce::Rectangle<int>&)
{
    if (onVisibleAreaChanged)
        onVisibleAreaChanged();
}

//==============================================================================
juce::Font VelmarGuidePopup::NavBar::font() { return velmarBoldFont (13.0f); }

std::vector<juce::Rectangle<int>> VelmarGuidePopup::NavBar::placeButtons (const juce::StringArray& titles, int width)
{
    std::vector<juce::Rectangle<int>> placed;
    const auto f = font();
    // Rows start at y 6 and are 26 px apart.
    int x = 0, y = 6;
    for (const auto& title : titles)
    {
        // Each button is its title width plus 24 px, 22 px high, with 4 px between buttons. A
        // button wraps only when it is not first in its row. Width 200 with titles of 60 and 90
        // px: the first spans 0..84 and x moves to 88. The second needs 88 + 114 = 202 > 200, so
        // it goes to y 32.
        const auto t = juce::roundToInt (f.getStringWidthFloat (title));
        if (x > 0 && width < x + t + 24)
        {
            x = 0;
            y += 26;
        }
        placed.emplace_back (x, y, t + 24, 22);
        x += t + 28;
    }
    return placed;
}

int VelmarGuidePopup::NavBar::rowsFor (const juce::StringArray& titles, int width)
{
    const auto placed = placeButtons (titles, width);
    // Reads the row count back from the last button's y: (32 - 6) / 26 + 1 = 2 for the example
    // above.
    return placed.empty() ? 1 : (placed.back().getY() - 6) / 26 + 1;
}

void VelmarGuidePopup::NavBar::setSections (const std::vector<Section>& sections)
{
    // The OwnedArray deletes the old buttons.
    buttons.clear();
    for (int i = 0; i < (int) sections.size(); ++i)
    {
        auto* button = buttons.add (std::make_unique<juce::TextButton> (sections[(size_t) i].title));
        button->setClickingTogglesState (false); // lit by the scroll position, not by the click
        button->setWantsKeyboardFocus (false);
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (35, 35, 42));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (95, 70, 50));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (200, 200, 210));
        button->setColour (juce::TextButton::textColourOnId, juce::Colours::white);
        // The current activeIndex stays lit across a rebuild.
        button->setToggleState (i == activeIndex, juce::dontSendNotification);
        // Captures the index, so the callback reports the section number.
        button->onClick = [this, i] {
            if (onSectionClicked)
                onSectionClicked (i);
        };
        addAndMakeVisible (button);
    }
    // Places the new buttons at once for the current width.
    resized();
}

void VelmarGuidePopup::NavBar::setActiveIndex (int index)
{
    // Skips the work when nothing changed; afterwards only the button at index is lit, or none if
    // index is out of range.
    if (index == activeIndex)
        return;
    activeIndex = index;
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setToggleState (i == index, juce::dontSendNotification);
}

void VelmarGuidePopup::NavBar::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (16, 16, 20));
    g.setColour (juce::Colour (60, 60, 75));
    // A 1 px line along the bottom sets the bar off from the text.
    g.fillRect (0, getHeight() - 1, getWidth(), 1);
}

void VelmarGuidePopup::NavBar::resized()
{
    // Rebuilds the titles from the buttons, so the placement matches what the popup's resized()
    // counted with rowsFor for the same width.
    juce::StringArray titles;
    for (auto* button : buttons)
        titles.add (button->getButtonText());
    const auto placed = placeButtons (titles, getWidth());
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setBounds (placed[(size_t) i]);
}

//==============================================================================
VelmarGuidePopup::VelmarGuidePopup() : VelmarGuidePopup (configFolder()) {}

VelmarGuidePopup::VelmarGuidePopup (const juce::File& folder)
    : lookAndFeel (std::make_unique<GuideLookAndFeel>()),
      contentPanel (std::make_unique<ContentPanel>()),
      viewport (std::make_unique<TrackingViewport>()),
      navBar (std::make_unique<NavBar>())
{
    setLookAndFeel (lookAndFeel.get());

    closeButton.setWantsKeyboardFocus (false);
    closeButton.setColour (juce::TextButton::buttonColourId, juce::Colour (70, 70, 80));
    closeButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (70, 70, 80));
    closeButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    closeButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    // Closing only hides; the text stays in the editor for the next showing.
    closeButton.onClick = [this] { setVisible (false); };
    addAndMakeVisible (closeButton);

    // Not owned by the viewport, since the popup's unique_ptr owns the panel.
    viewport->setViewedComponent (contentPanel.get(), false);
    // Each scroll comes back here to relight the nav bar.
    viewport->onVisibleAreaChanged = [this] { visibleAreaChanged(); };
    addAndMakeVisible (*viewport);

    navBar->onSectionClicked = [this] (int index) { scrollToSection (index); };
    addAndMakeVisible (*navBar);

    // The guide is read and parsed once, here; only filling the editor waits.
    auto guide = processGuideText (loadGuideText (folder));
    processedText = std::move (guide.text);
    lineStyles = std::move (guide.styles);
    sections = std::move (guide.sections);
    navBar->setSections (sections);

    // Starts hidden until toggle() shows it.
    setVisible (false);
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (true, true);
}

VelmarGuidePopup::~VelmarGuidePopup()
{
    // Unhooked first, so the viewport's teardown cannot call back into a popup being destroyed.
    viewport->onVisibleAreaChanged = nullptr;
    // Detached before the lookAndFeel member, declared first, is destroyed last.
    setLookAndFeel (nullptr);
}

void VelmarGuidePopup::toggle()
{
    if (isVisible())
    {
        setVisible (false);
        return;
    }

    // Laying out the whole guide is the costly part, so an editor that never
    // opens the guide never pays for it.
    if (! textShown)
    {
        contentPanel->setGuideText (processedText, lineStyles);
        // The new text needs a fresh measurement in the resized() below.
        contentPanel->invalidateHeight();
        // The processed copies are freed once the editor holds the text.
        processedText = {};
        lineStyles = {};
        textShown = true;
    }

    setVisible (true);
    // toFront(true) also takes keyboard focus.
    toFront (true);
    // Lays out at once, which also measures the text for the current width.
    resized();
}

int VelmarGuidePopup::headingPosition (int index) const
{
    // Out-of-range indices give 0.
    if (! juce::isPositiveAndBelow (index, (int) sections.size()) || contentPanel == nullptr)
        return 0;
    const auto& editor = contentPanel->getEditor();
    // The editor's own y (its 20 px margin) plus the caret top at the heading's first character
    // gives the heading's y in the content panel, the viewport's coordinate space.
    return editor.getY() + editor.getCaretRectangleForCharIndex (sections[(size_t) index].characterOffset).getY();
}

void VelmarGuidePopup::scrollToSection (int index)
{
    if (! juce::isPositiveAndBelow (index, (int) sections.size()) || contentPanel == nullptr)
        return;

    // Clamped to the furthest scroll: a 2000 px panel in a 400 px viewport stops at 1600, even for
    // a heading further down.
    const auto target = scrollTargetFor (headingPosition (index));
    const auto maxScroll = std::max (contentPanel->getHeight() - viewport->getHeight(), 0);
    viewport->setViewPosition (0, std::min (target, maxScroll));

    // The clicked section stays lit even where the end of the text stops the scroll short of it.
    activeSection = index;
    navBar->setActiveIndex (index);
}

void VelmarGuidePopup::visibleAreaChanged()
{
    if (sections.empty() || contentPanel == nullptr)
        return;

    // A section counts as reached once its heading is no more than 12 px below the view's top.
    // Headings rise in text order, so the last reached one wins, and section 0 when none is
    // reached. Only a change is passed to the nav bar.
    const auto top = viewport->getViewPositionY();
    int active = 0;
    for (int i = 0; i < (int) sections.size(); ++i)
        if (headingPosition (i) <= top + 12)
            active = i;

    if (active != activeSection)
    {
        activeSection = active;
        navBar->setActiveIndex (active);
    }
}

juce::Rectangle<int> VelmarGuidePopup::getPanelBounds() const noexcept
{
    const auto w = getWidth(), h = getHeight();
    // Half the width and 80% of the height, centred: on a 1388 x 686 canvas that is 694 x 549 at
    // (347, 68).
    const auto c = juce::roundToInt (w * 0.5), d = juce::roundToInt (h * 0.8);
    return { (w - c) / 2, (h - d) / 2, c, d };
}

//==============================================================================
void VelmarGuidePopup::paint (juce::Graphics& g)
{
    const auto panel = getPanelBounds();
    g.setColour (panelColour);
    g.fillRoundedRectangle (panel.toFloat(), 10.0f);
    g.setColour (panelOutlineColour);
    g.drawRoundedRectangle (panel.toFloat(), 10.0f, 1.5f);

    g.setColour (juce::Colours::white);
    g.setFont (velmarBoldFont (20.0f));
    // The title fills the panel's top 40 px, or less on a very short panel.
    g.drawText (windowTitle, panel.withHeight (std::min (panel.getHeight(), 40)), juce::Justification::centred, true);
}

void VelmarGuidePopup::resized()
{
    const auto panel = getPanelBounds();
    const auto px = panel.getX(), py = panel.getY(), c = panel.getWidth(), d = panel.getHeight();
    // The header and the close column are 44 px, less on a tiny panel.
    const auto closeWidth = std::min (c, 44), header = std::min (d, 44);

    // The close button sits 8 px in from the top right corner and is 28 px square at full size.
    closeButton.setBounds (px + c - closeWidth + 8, py + 8, std::max (closeWidth - 16, 0), std::max (header - 16, 0));

    // The content is inset 16 px on each side below the header; its width and height clamp to 0 on
    // tiny panels.
    const juce::Rectangle<int> content (px + 16, py + header + 16, c < 33 ? 0 : c - 32, std::max (d - header - 32, 0));
    const auto scrollBar = viewport->getScrollBarThickness();

    // The bar leaves room on the right, so its last button never sits over the scroll bar.
    juce::StringArray titles;
    for (const auto& section : sections)
        titles.add (section.title);
    // Rows are counted for the same width the bar gets below (content width - 20 - scroll bar -
    // 24), so the bar's height fits its wrapped buttons.
    const auto rows = NavBar::rowsFor (titles, std::max (content.getWidth() - scrollBar - 44, 1));
    // Two rows give 2 * 26 + 8 = 60 px: buttons at y 6 and 32, 22 px high, ending at 54.
    const auto barHeight = std::min (content.getHeight(), rows * 26 + 8);
    const auto barLeft = std::min (content.getWidth(), 20);
    const auto barSpan = content.getWidth() - barLeft;
    navBar->setBounds (content.getX() + barLeft, content.getY(), barSpan - std::min (barSpan, scrollBar + 24), barHeight);

    const auto below = content.getHeight() - barHeight;
    const auto gap = std::min (below, 4);
    // The viewport takes what is left, 4 px below the bar.
    viewport->setBounds (content.getX(), content.getY() + barHeight + gap, content.getWidth(), below - gap);

    // Measures for the area left of the scroll bar; the content panel is then 4 px narrower still.
    contentPanel->layoutFor (viewport->getWidth() - scrollBar);
}

// The press position is converted to this component's coordinates before it is tested against the
// panel rectangle.
void VelmarGuidePopup::mouseDown (const juce::MouseEvent& e)
{
    // A click on the veil around the panel closes the guide.
    if (! getPanelBounds().contains (e.getEventRelativeTo (this).getPosition()))
        setVisible (false);
}

} // namespace velmar::gui
