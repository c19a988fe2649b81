// The guide window: its Markdown subset, where the text comes from, showing and
// hiding, section navigation and the layout on the editor's 1388 x 686 canvas.
// A snapshot of the shipped guide goes to the widget snapshot folder.
#include "TempFolder.h"
#include "WidgetTestSupport.h"
#include "gui/guide/VelmarGuidePopup.h"

namespace
{
using velmar::gui::VelmarGuidePopup;
using velmar::test::mouseAt;

// An em dash, used inside heading cases that cut the section title before it.
const juce::String emDash = juce::String::charToString (0x2014);
// Forty box-drawing horizontal characters: the text a rule line is shown as.
const juce::String rule = juce::String::repeatedString (juce::String::charToString (0x2500), 40);

// A configuration folder holding `text` as the guide, removed afterwards.
struct GuideFolder
{
    explicit GuideFolder (const juce::String& text)
    {
        folder.createDirectory();
        // Written without a byte order mark and with "\n" line ends, so the file holds exactly the
        // given text.
        folder.getChildFile ("guide_text.txt").replaceWithText (text, false, false, "\n");
    }
    ~GuideFolder() { folder.deleteRecursively(); }

    // Initialised before the constructor body runs, so the folder exists to be created there.
    const juce::File folder = velmar::test::uniqueTempFolder ("velmar-guide");
};

// The guide shown on the editor's canvas.
struct OpenGuide
{
    // files is declared before guide, so the guide text is on disk before the popup is built from
    // the folder.
    explicit OpenGuide (const juce::String& text) : files (text), guide (files.folder)
    {
        guide.setBounds (0, 0, 1388, 686);
        // The first showing is when the text is loaded into the editor.
        guide.toggle();
    }

    int viewTop() { return guide.getViewport().getViewPositionY(); }
    // The largest vertical view position the viewport can reach.
    int maxScroll() { return guide.getContentPanel().getHeight() - guide.getViewport().getHeight(); }

    GuideFolder files;
    VelmarGuidePopup guide;
};

// Sections "Part 0", "Part 1", ... of `lines` lines each, the first heading on
// the first line, and a short "Tail" section the scroll cannot reach the top of.
juce::String longGuide (int count = 6, int lines = 40)
{
    juce::String text;
    for (int s = 0; s < count; ++s)
    {
        // Each heading is written exactly as "## ", the form that starts a section.
        text << "## Part " << s << "\n";
        for (int l = 0; l < lines; ++l)
            text << "Line " << l << " of part " << s << ".\n";
    }
    // With the defaults this gives seven sections; the tail has no final line break.
    return text + "## Tail\nThe end.";
}

std::vector<bool> litButtons (VelmarGuidePopup& guide)
{
    std::vector<bool> lit;
    for (int i = 0; i < guide.getNavBar().getNumButtons(); ++i)
        lit.push_back (guide.getNavBar().getButton (i)->getToggleState());
    return lit;
}

std::vector<bool> onlyLit (int index, int count)
{
    // A vector with only `index` set, matching a bar where exactly one section is lit.
    std::vector<bool> lit ((size_t) count, false);
    lit[(size_t) index] = true;
    return lit;
}
} // namespace

//==============================================================================
TEST (GuideText, EachLineFollowsTheMarkdownSubset)
{
    using Style = VelmarGuidePopup::LineStyle;
    struct Case
    {
        juce::String line, shown;
        Style style;
        bool section;
        juce::String title;
    };
    // Only "## " followed by text makes a section; its title is trimmed and cut before " (", "("
    // or an em dash. One or three hashes give a heading without a section, "##" with no space or
    // four hashes stay body text. A rule is exactly "---" after trimming or exactly 24
    // underscores. "**" pairs are removed from shown text, single "*" kept.
    const Case cases[] {
        { "## Compressor (main) " + emDash + " details", "Compressor (main) " + emDash + " details", Style::heading, true, "Compressor" },
        { "## Width " + emDash + " M/S", "Width " + emDash + " M/S", Style::heading, true, "Width" },
        { "## EQ(inductor)", "EQ(inductor)", Style::heading, true, "EQ" },
        { "## ", "", Style::heading, true, "" },
        { "## (draft)", "(draft)", Style::heading, true, "" },
        { "## **Output**", "Output", Style::heading, true, "**Output**" }, // the title is taken from the line as written
        { "### Attack", "Attack", Style::heading, false, {} },
        { "# Overview", "Overview", Style::heading, false, {} },
        { "##Tight", "##Tight", Style::body, false, {} },
        { "#### Deep", "#### Deep", Style::body, false, {} },
        { juce::String::repeatedString ("_", 24), rule, Style::rule, false, {} },
        { "  ---  ", rule, Style::rule, false, {} },
        { "---", rule, Style::rule, false, {} },
        { juce::String::repeatedString ("_", 25), juce::String::repeatedString ("_", 25), Style::body, false, {} },
        { "----", "----", Style::body, false, {} },
        { "Turn **GAIN** first, **then** listen", "Turn GAIN first, then listen", Style::body, false, {} },
        { "*one* stays", "*one* stays", Style::body, false, {} },
    };
    for (const auto& c : cases)
    {
        const auto guide = VelmarGuidePopup::processGuideText (c.line);
        EXPECT_EQ (guide.text, c.shown) << c.line;
        // A single input line yields exactly one shown line with its style.
        EXPECT_EQ (guide.styles, std::vector<Style> { c.style }) << c.line;
        ASSERT_EQ (guide.sections.size(), c.section ? 1u : 0u) << c.line;
        if (c.section)
        {
            EXPECT_EQ (guide.sections[0].title, c.title) << c.line;
            EXPECT_EQ (guide.sections[0].lineIndex, 0);
            EXPECT_EQ (guide.sections[0].characterOffset, 0);
        }
    }
}

TEST (GuideText, SectionsKnowTheirLineAndWhereTheyStartInTheShownText)
{
    // Windows line ends: each "\r" is dropped and lines are joined with "\n".
    const auto guide = VelmarGuidePopup::processGuideText ("# Velmar\r\nSet **gain**.\r\n## Input (front)\r\n---\r\n## Output\r\nLast");
    EXPECT_EQ (guide.text, "Velmar\nSet gain.\nInput (front)\n" + rule + "\nOutput\nLast") << "no line break after the last line";

    ASSERT_EQ (guide.sections.size(), 2u);
    EXPECT_EQ (guide.sections[0].title, "Input");
    EXPECT_EQ (guide.sections[0].lineIndex, 2);
    // "Velmar\n" is 7 characters and "Set gain.\n" 10, so the "Input" heading starts at 17.
    EXPECT_EQ (guide.sections[0].characterOffset, 17);
    EXPECT_EQ (guide.sections[1].title, "Output");
    EXPECT_EQ (guide.sections[1].lineIndex, 4);
    EXPECT_EQ (guide.sections[1].characterOffset, 17 + 14 + 41) << "the rule counts as 40 characters";
    EXPECT_TRUE (guide.text.substring (guide.sections[1].characterOffset).startsWith ("Output"));

    using Style = VelmarGuidePopup::LineStyle;
    // "# Velmar" is styled as a heading even though it opens no section.
    EXPECT_EQ (guide.styles, (std::vector<Style> { Style::heading, Style::body, Style::heading, Style::rule, Style::heading, Style::body }));

    EXPECT_EQ (VelmarGuidePopup::processGuideText ("a\n").text, "a\n") << "a final line break is an empty last line";
}

TEST (GuidePopup, ReadsItsFolderOrShowsWhereTheGuideBelongs)
{
    // Two sections, the second with an empty title from "## ".
    const GuideFolder withGuide ("## One\ntext\n## \nmore");
    const GuideFolder withoutGuide ("");
    // This folder exists but no longer holds the guide file.
    withoutGuide.folder.getChildFile ("guide_text.txt").deleteFile();

    struct Case
    {
        const char* name;
        juce::File folder;
        int sections;
    };
    const Case cases[] {
        { "guide present", withGuide.folder, 2 },
        { "folder without the file", withoutGuide.folder, 0 },
        { "no folder", velmar::test::uniqueTempFolder ("velmar-guide-missing"), 0 },
        { "no folder at all", juce::File(), 0 },
    };
    for (const auto& c : cases)
    {
        VelmarGuidePopup guide (c.folder);
        guide.setBounds (0, 0, 1388, 686);
        guide.toggle();

        EXPECT_EQ ((int) guide.getSections().size(), c.sections) << c.name;
        EXPECT_EQ (guide.getNavBar().getNumButtons(), c.sections) << c.name << ": an empty title still gets its button";
        const auto shown = guide.getContentPanel().getEditor().getText();
        if (c.sections == 0)
        {
            EXPECT_EQ (shown, "Velmar guide text file not found.\nExpected location: configs/guide_text.txt") << c.name;
            // 34 is one empty row by the bar's height rule of rows times 26 plus 8.
            EXPECT_EQ (guide.getNavBar().getHeight(), 34) << c.name << ": one empty row";
        }
        else
        {
            // Headings lose their "## ", and the empty heading becomes an empty line.
            EXPECT_EQ (shown, "One\ntext\n\nmore") << c.name;
        }
    }
}

TEST (GuidePopup, StartsHiddenAndEachToggleShowsOrHides)
{
    const GuideFolder files ("## One\nfirst\n## Two\nsecond");
    VelmarGuidePopup guide (files.folder);
    guide.setBounds (0, 0, 1388, 686);
    auto& editor = guide.getContentPanel().getEditor();

    EXPECT_FALSE (guide.isVisible());
    EXPECT_TRUE (guide.isAlwaysOnTop());
    bool self = false, children = false;
    guide.getInterceptsMouseClicks (self, children);
    // The window takes clicks both on itself and on its children.
    EXPECT_TRUE (self && children);
    EXPECT_FALSE (guide.isTextShown());
    EXPECT_TRUE (editor.isEmpty()) << "the text waits for the first showing";

    guide.toggle();
    EXPECT_TRUE (guide.isVisible());
    EXPECT_TRUE (guide.isTextShown());
    EXPECT_EQ (editor.getText(), "One\nfirst\nTwo\nsecond");
    // The height is 20 px above and below the text, measured with the text already in the editor.
    EXPECT_EQ (guide.getContentPanel().getCachedHeight(), editor.getTextHeight() + 40) << "measured with the text in";

    guide.toggle();
    EXPECT_FALSE (guide.isVisible());

    // Later showings leave the editor's text alone.
    editor.setText ("kept", false);
    guide.toggle();
    EXPECT_TRUE (guide.isVisible());
    EXPECT_EQ (editor.getText(), "kept");
}

TEST (GuidePopup, LaysItselfOutOnTheCanvas)
{
    struct Case
    {
        int w, h;
        juce::Rectangle<int> panel, close, content; // content: where the bar and the viewport go
    };
    const Case cases[] {
        { 1388, 686, { 347, 68, 694, 549 }, { 1005, 76, 28, 28 }, { 363, 128, 662, 473 } },
        { 60, 50, { 15, 5, 30, 40 }, { 23, 13, 14, 24 }, { 31, 61, 0, 0 } }, // everything clamps at zero
    };
    for (const auto& c : cases)
    {
        OpenGuide open (longGuide (3, 5));
        auto& guide = open.guide;
        guide.setBounds (0, 0, c.w, c.h);
        const auto sb = guide.getViewport().getScrollBarThickness();
        const auto bar = guide.getNavBar().getBounds();
        const auto view = guide.getViewport().getBounds();

        EXPECT_EQ (guide.getPanelBounds(), c.panel) << c.w;
        EXPECT_EQ (guide.getCloseButton().getBounds(), c.close) << c.w;

        // The bar starts 20 px into the content, but never past its width.
        EXPECT_EQ (bar.getX(), c.content.getX() + std::min (c.content.getWidth(), 20)) << c.w;
        EXPECT_EQ (bar.getY(), c.content.getY()) << c.w;
        // The bar loses 20 px on the left plus the scroll bar and 24 px on the right, never below
        // zero.
        EXPECT_EQ (bar.getWidth(), std::max (c.content.getWidth() - 20 - sb - 24, 0)) << c.w;
        EXPECT_EQ (bar.getHeight(), std::min (c.content.getHeight(), 34)) << c.w << ": three short titles, one row";

        // Up to 4 px between bar and viewport, less if the content has no more height.
        const auto gap = std::min (c.content.getHeight() - bar.getHeight(), 4);
        // The viewport takes the rest of the content area under the bar and the gap.
        EXPECT_EQ (view, c.content.withTrimmedTop (bar.getHeight() + gap)) << c.w;
    }

    OpenGuide open (longGuide (3, 5));
    const auto& panel = open.guide.getContentPanel();
    const auto& editor = panel.getEditor();
    const auto inner = open.guide.getViewport().getWidth() - open.guide.getViewport().getScrollBarThickness();
    // The content panel is the viewport's inner width minus 4, and 20 px above and below the text
    // tall.
    EXPECT_EQ (panel.getBounds(), juce::Rectangle<int> (0, 0, inner - 4, editor.getTextHeight() + 40));
    EXPECT_EQ (editor.getBounds(), panel.getLocalBounds().reduced (20)) << "not left at its measuring height";
}

TEST (GuidePopup, SectionBarWrapsItsButtonsIntoRows)
{
    juce::String text;
    // Thirteen headings, each followed by one line of text, too many for one row of buttons.
    for (auto* name : { "Signal Flow", "Input Transformer", "Low Band Comp", "High Band Comp", "HF Soft Clip", "Compressor",
                        "Equaliser", "Width", "Output Transformer", "Mastering Tips", "Presets", "The Window", "Circuits" })
        text << "## " << name << "\nText.\n";
    OpenGuide open (text);
    auto& bar = open.guide.getNavBar();

    int lastRow = 0;
    for (int i = 0; i < bar.getNumButtons(); ++i)
    {
        auto* button = bar.getButton (i);
        const auto b = button->getBounds();
        const auto textWidth = juce::roundToInt (VelmarGuidePopup::NavBar::font().getStringWidthFloat (button->getButtonText()));
        // Each button is its title's width in the bar font plus 24 px, and 22 px high.
        EXPECT_EQ (b.getWidth(), textWidth + 24) << i;
        EXPECT_EQ (b.getHeight(), 22);
        // Rows are 26 px apart, the first starting 6 px down.
        EXPECT_EQ ((b.getY() - 6) % 26, 0) << i;
        EXPECT_LE (b.getRight(), bar.getWidth()) << i << " stays inside the bar";
        if (i > 0)
        {
            const auto previous = bar.getButton (i - 1)->getBounds();
            // On one row, buttons follow 4 px apart; a button moves to the next row at x = 0 only
            // when it would otherwise cross the bar's right edge.
            if (b.getY() == previous.getY())
                EXPECT_EQ (b.getX(), previous.getRight() + 4) << i;
            else
                EXPECT_TRUE (b.getX() == 0 && previous.getRight() + 4 + b.getWidth() > bar.getWidth()) << i << " wrapped only when it had to";
        }
        lastRow = (b.getY() - 6) / 26;
    }
    EXPECT_GE (lastRow, 1) << "thirteen titles do not fit one row";
    // With one row this gives 34, the height seen for the bar elsewhere.
    EXPECT_EQ (bar.getHeight(), (lastRow + 1) * 26 + 8) << "the estimate matches the rows laid out";
}

TEST (GuidePopup, ScrollTargetKeepsAHeadingEightPixelsDown)
{
    // The target is the heading's position less 8, never below zero: 5 and 8 give 0, 9 gives 1, 25
    // gives 17.
    const std::pair<int, int> cases[] { { 0, 0 }, { 5, 0 }, { 8, 0 }, { 9, 1 }, { 25, 17 }, { 1000, 992 } };
    for (const auto& [y, target] : cases)
        EXPECT_EQ (VelmarGuidePopup::scrollTargetFor (y), target) << y;
}

TEST (GuidePopup, ScrollingToASectionPutsItsHeadingNearTheTop)
{
    OpenGuide open (longGuide());
    auto& guide = open.guide;
    const auto& editor = guide.getContentPanel().getEditor();
    const auto count = (int) guide.getSections().size();
    // Six "Part" sections plus the tail.
    ASSERT_EQ (count, 7);

    // The heading on the first line: the caret's top within the editor is its border and indent.
    EXPECT_LE (editor.getCaretRectangleForCharIndex (0).getY(), 8);
    // A heading's position is the editor's offset in the content panel plus its caret top within
    // the editor.
    EXPECT_EQ (guide.headingPosition (0), editor.getY() + editor.getCaretRectangleForCharIndex (0).getY());
    guide.scrollToSection (0);
    // The first heading sits within 8 px of the top, so its target is 0.
    EXPECT_EQ (open.viewTop(), VelmarGuidePopup::scrollTargetFor (guide.headingPosition (0)));

    // The order 3, 1, 5 scrolls both down and back up.
    for (int i : { 3, 1, 5 })
    {
        guide.scrollToSection (i);
        EXPECT_EQ (guide.headingPosition (i) - open.viewTop(), 8) << i;
        EXPECT_EQ (guide.getActiveSection(), i);
        EXPECT_EQ (litButtons (guide), onlyLit (i, count)) << i;
    }

    // The short last section cannot come to the top: the view stops at the end
    // of the text, and the section is lit all the same.
    guide.scrollToSection (6);
    ASSERT_GT (open.maxScroll(), 0);
    EXPECT_LT (open.maxScroll(), guide.headingPosition (6) - 8);
    EXPECT_EQ (open.viewTop(), open.maxScroll());
    EXPECT_EQ (guide.getActiveSection(), 6);
    EXPECT_EQ (litButtons (guide), onlyLit (6, count));

    // Indices outside the list leave the view and the lit section unchanged.
    for (int outside : { -1, 7 })
    {
        guide.scrollToSection (outside);
        EXPECT_EQ (open.viewTop(), open.maxScroll()) << outside;
        EXPECT_EQ (guide.getActiveSection(), 6) << outside;
    }
}

TEST (GuidePopup, ScrollingLightsTheSectionUnderTheTop)
{
    OpenGuide open (longGuide());
    auto& guide = open.guide;
    auto& viewport = guide.getViewport();
    const auto count = (int) guide.getSections().size();
    const auto y2 = guide.headingPosition (2);

    struct Case
    {
        int top, active;
    };
    // The active section is the last one whose heading is at most 12 px below the view's top: at
    // y2 - 12 Part 2's heading counts, at y2 - 13 it does not.
    const Case cases[] {
        { y2 - 12, 2 },                                    // the heading 12 px below the top counts
        { y2 - 13, 1 },                                    // one more and it is still below
        { 0, 0 },                                          // back to the start
        { guide.headingPosition (4) + 100, 4 },            // inside a section
        { guide.headingPosition (1) - 12, 1 },
    };
    for (const auto& c : cases)
    {
        viewport.setViewPosition (0, c.top);
        // The view must really reach that position, or the check below would test a different one.
        ASSERT_EQ (viewport.getViewPositionY(), c.top);
        EXPECT_EQ (guide.getActiveSection(), c.active) << c.top;
        EXPECT_EQ (litButtons (guide), onlyLit (c.active, count)) << c.top;
    }
}

TEST (GuidePopup, TheWheelOverTheTextScrollsTheGuide)
{
    OpenGuide open (longGuide());
    auto& editor = open.guide.getContentPanel().getEditor();
    // A negative delta scrolls down; the editor passes it on instead of keeping it.
    editor.mouseWheelMove (mouseAt (editor, { 100.0f, 100.0f }), velmar::test::wheelOf (-1.0f));
    EXPECT_GT (open.viewTop(), 0) << "the editor hands the wheel on to the guide's viewport";
}

TEST (GuidePopup, ButtonClicksScrollAndClose)
{
    OpenGuide open (longGuide());
    auto& guide = open.guide;

    // triggerClick posts its click as a message, so pending messages must be run before checking
    // the result.
    guide.getNavBar().getButton (3)->triggerClick();
    velmar::test::runPendingMessages();
    EXPECT_EQ (guide.getActiveSection(), 3);
    EXPECT_EQ (guide.headingPosition (3) - open.viewTop(), 8);
    // Clicking a navigation button does not flip its own state; which one is lit is decided by the
    // guide.
    EXPECT_FALSE (guide.getNavBar().getButton (3)->getClickingTogglesState());

    guide.getCloseButton().triggerClick();
    velmar::test::runPendingMessages();
    EXPECT_FALSE (guide.isVisible());
}

TEST (GuidePopup, AClickBesideThePanelClosesTheWindow)
{
    struct Case
    {
        juce::Point<float> at;
        bool staysOpen;
    };
    // The panel covers x 347..1040 and y 68..616; points one pixel outside any edge, or far away,
    // close the window, while the corners and the middle keep it open.
    const Case cases[] {
        { { 10.0f, 10.0f }, false },     { { 346.0f, 300.0f }, false },   { { 700.0f, 67.0f }, false },
        { { 1041.0f, 300.0f }, false },  { { 700.0f, 617.0f }, false },   { { 347.0f, 68.0f }, true },
        { { 694.0f, 343.0f }, true },    { { 1040.0f, 616.0f }, true },
    };
    OpenGuide open ("## One\ntext");
    for (const auto& c : cases)
    {
        // Each closing case hides the window, so it is opened again before the next point.
        if (! open.guide.isVisible())
            open.guide.toggle();
        open.guide.mouseDown (mouseAt (open.guide, c.at));
        EXPECT_EQ (open.guide.isVisible(), c.staysOpen) << c.at.toString();
    }
}

TEST (GuidePopup, TheShippedGuideOpensLegibly)
{
    // VELMAR_RESOURCES_DIR comes from the build; the shipped guide lives in its "configs" folder.
    VelmarGuidePopup guide (juce::File (VELMAR_RESOURCES_DIR).getChildFile ("configs"));
    guide.setBounds (0, 0, 1388, 686);
    guide.toggle();

    ASSERT_GE (guide.getSections().size(), 10u);
    const auto& text = guide.getContentPanel().getEditor().getText();
    // The shipped text must have had every bold marker removed and hold at least one rule line.
    EXPECT_FALSE (text.contains ("**"));
    EXPECT_TRUE (text.contains (rule));

    // Every button inside the bar, and the bar tall enough for all its rows.
    auto& bar = guide.getNavBar();
    // Every button must lie fully inside the bar, so no row of buttons is cut off.
    for (int i = 0; i < bar.getNumButtons(); ++i)
        EXPECT_TRUE (bar.getLocalBounds().contains (bar.getButton (i)->getBounds())) << bar.getButton (i)->getButtonText();

    const auto image = velmar::test::snapshot (guide, "guide-open");
    ASSERT_TRUE (image.isValid());
    const auto panel = guide.getPanelBounds();
    // A pixel at (5, 5), outside the panel, stays fully transparent in the snapshot.
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0) << "the editor's veil shows around the panel";
    EXPECT_EQ (image.getPixelAt (panel.getX() + 8, panel.getBottom() - 8), juce::Colour (22, 22, 28));

    // The title: white letters in the panel's top 40 px, left of the close button.
    int whitePixels = 0;
    // Counts bright pixels in the panel's top 40 px, from its left edge up to the close button.
    for (int x = panel.getX(); x < guide.getCloseButton().getX(); ++x)
        for (int y = panel.getY(); y < panel.getY() + 40; ++y)
            whitePixels += image.getPixelAt (x, y).getBrightness() > 0.9f ? 1 : 0;
    EXPECT_GT (whitePixels, 100);
}
