// The owner's guide inside the editor: a dark panel with a title, a close
// button, one button per "## " section and the guide text scrolling below.
// The text is "guide_text.txt" from the configuration folder, in a small
// Markdown subset that processGuideText turns into plain lines. The editor
// lays the window out on its fixed 1388 x 686 canvas and scales it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmar::gui
{

class VelmarGuidePopup final : public juce::Component
{
public:
    inline static const juce::String guideFileName { "guide_text.txt" };
    inline static const juce::String windowTitle { "Velmar Guide" };
    inline static const juce::String notFoundMessage { "Velmar guide text file not found.\nExpected location: configs/guide_text.txt" };

    struct Section
    {
        juce::String title;
        int lineIndex = 0;       // the heading's line in the guide text, from 0
        int characterOffset = 0; // where the heading starts in the processed text
    };

    // How a processed line is set: headings in bold, rules in a monospaced face
    // (the box-drawing line joins up there, and the text face may not have it).
    enum class LineStyle
    {
        body,
        heading,
        rule
    };

    struct ProcessedGuide
    {
        juce::String text;
        std::vector<Section> sections;
        std::vector<LineStyle> styles; // one per line of `text`
    };

    // The Markdown subset: "# ", "## " and "### " prefixes dropped, "**" removed,
    // "---" and a line of 24 underscores drawn as a rule; each "## " heading
    // makes a section titled by its text up to the first "(" or em dash. Other
    // markup shows as written.
    static ProcessedGuide processGuideText (const juce::String& guideText);

    // The whole "guide_text.txt" of `folder`, or the not-found message.
    static juce::String loadGuideText (const juce::File& folder);

    // Where the view goes for a heading at `headingY`: 8 px above it, or the
    // very top when that is within the first 8 px anyway.
    static int scrollTargetFor (int headingY) noexcept;

    //==============================================================================
    // Holds the read-only text. Its height is measured once per width: the text
    // layout is costly for a guide of this length.
    class ContentPanel final : public juce::Component
    {
    public:
        ContentPanel();

        // Replaces the editor's text with `text`, each line set in its style.
        void setGuideText (const juce::String& text, const std::vector<LineStyle>& styles);

        juce::TextEditor& getEditor() noexcept { return editor; }
        const juce::TextEditor& getEditor() const noexcept { return editor; }

        // Forgets the measured height, after the text changed.
        void invalidateHeight() noexcept { cachedHeight = 0; }
        // Measures the text for a viewport `innerWidth` wide (when needed) and
        // sizes the panel to it.
        void layoutFor (int innerWidth);
        int getCachedHeight() const noexcept { return cachedHeight; }

        void resized() override;

    private:
        juce::TextEditor editor;
        int cachedHeight = 0; // 0: not measured yet
        int cachedWidth = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ContentPanel)
    };

    // A viewport that reports every change of its visible area.
    class TrackingViewport final : public juce::Viewport
    {
    public:
        TrackingViewport();

        std::function<void()> onVisibleAreaChanged;

        void visibleAreaChanged (const juce::Rectangle<int>&) override;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TrackingViewport)
    };

    // One button per section, wrapped into rows of 26 px.
    class NavBar final : public juce::Component
    {
    public:
        NavBar() = default;

        std::function<void (int)> onSectionClicked;

        void setSections (const std::vector<Section>& sections);
        // Lights the button of `index` alone.
        void setActiveIndex (int index);
        int getActiveIndex() const noexcept { return activeIndex; }

        int getNumButtons() const noexcept { return buttons.size(); }
        juce::TextButton* getButton (int index) const noexcept { return buttons[index]; }

        static juce::Font font();
        // The buttons' bounds for these titles in a bar `width` wide.
        static std::vector<juce::Rectangle<int>> placeButtons (const juce::StringArray& titles, int width);
        // Rows the titles need in a bar `width` wide (1 for none).
        static int rowsFor (const juce::StringArray& titles, int width);

        void paint (juce::Graphics&) override;
        void resized() override;

    private:
        juce::OwnedArray<juce::TextButton> buttons;
        int activeIndex = 0;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NavBar)
    };

    //==============================================================================
    // Reads the guide from the plug-in's configuration folder.
    VelmarGuidePopup();
    // Reads the guide from `configFolder`.
    explicit VelmarGuidePopup (const juce::File& configFolder);
    ~VelmarGuidePopup() override;

    // Shows the window (putting the text in on the first showing), or hides it.
    void toggle();
    void scrollToSection (int index);

    // Where a section's heading lies in the content panel.
    int headingPosition (int index) const;
    // The panel rectangle for the current size.
    juce::Rectangle<int> getPanelBounds() const noexcept;

    const std::vector<Section>& getSections() const noexcept { return sections; }
    int getActiveSection() const noexcept { return activeSection; }
    bool isTextShown() const noexcept { return textShown; }
    juce::TextButton& getCloseButton() noexcept { return closeButton; }
    ContentPanel& getContentPanel() noexcept { return *contentPanel; }
    TrackingViewport& getViewport() noexcept { return *viewport; }
    NavBar& getNavBar() noexcept { return *navBar; }

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;

private:
    void visibleAreaChanged();

    std::unique_ptr<juce::LookAndFeel> lookAndFeel; // outlives every child
    juce::TextButton closeButton { "X" };
    std::vector<Section> sections;
    juce::String processedText; // until the first showing
    std::vector<LineStyle> lineStyles;
    bool textShown = false;
    int activeSection = 0;
    std::unique_ptr<ContentPanel> contentPanel;
    std::unique_ptr<TrackingViewport> viewport; // declared after the panel it shows, so it goes first
    std::unique_ptr<NavBar> navBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarGuidePopup)
};

} // namespace velmar::gui
