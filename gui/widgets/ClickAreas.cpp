/*
 * Maps faceplate element names to what a click on them does, and lists the rotary model selectors
 * with their pointer angles. clickAreaRuleFor runs a fixed series of name tests: two editor
 * actions, one cycling switch, the toggle table, then each choice row. It returns the first rule
 * that matches. selectorTable and findSelectorSpec serve the rotary switches from a function-local
 * static table. The parameter ids in the selector table are among those of the choice rows, and
 * each angle list has as many entries as that row has elements.
 */
#include "ClickAreas.h"

namespace velmar::gui
{
namespace
{
// Pairs an element name with the parameter id a click on it flips. Both are string literals with
// static storage, so the raw pointers stay valid for the program's life.
struct ToggleRow
{
    const char* element;
    const char* parameter;
};

// Every switch the faceplate draws, and the push buttons without a lamp of their own.
constexpr ToggleRow kToggles[] {
    { "input-enable-button", "input-enable" },
    { "inputtransformer-enable-button", "inputtransformer-enable" },
    { "filter-enable-button", "filter-enable" },
    { "filter-sharp-button", "filter-sharp" },
    { "filter-pretx-button", "filter-pretx" },
    { "subcomp-enable-button", "subcomp-enable" },
    { "subcomp-soft-button", "subcomp-soft" },
    { "subcomp-postcomp-button", "subcomp-postcomp" },
    { "hfcomp-enable-button", "hfcomp-enable" },
    { "hfcomp-soft-button", "hfcomp-soft" },
    { "hfcomp-postcomp-button", "hfcomp-postcomp" },
    { "hfsoftclip-enable-button", "hfsoftclip-enable" },
    { "hfsoftclip-soft-button", "hfsoftclip-soft" },
    { "hfsoftclip-postcomp-button", "hfsoftclip-postcomp" },
    { "compressor-enable-button", "compressor-enable" },
    { "compressor-soft-button", "compressor-soft" },
    { "eq-enable-button", "eq-enable" },
    { "eq-sharp-button", "eq-sharp" },
    { "eq-precomp-button", "eq-precomp" },
    { "width-enable-button", "width-enable" },
    { "outputtransformer-enable-button", "outputtransformer-enable" },
    { "output-autogain-click-area", "output-autogain" },
    { "output-noise-enabled-button", "output-noise-enabled" },
    { "subcomp-link-button", "subcomp-link" },
    { "hfcomp-link-button", "hfcomp-link" },
    { "hfsoftclip-link-button", "hfsoftclip-link" },
    { "compressor-link-button", "compressor-link" },
};

// One choice parameter and the elements that pick its entries. An element's position in `elements`
// is the choice index a click on it sets.
struct ChoiceRow
{
    const char* parameter;
    std::vector<const char*> elements; // index 0, 1, ... in this order
};

// Built on the first call as a function-local static, so construction happens once and is
// thread-safe. The returned reference stays valid for the program's life.
const std::vector<ChoiceRow>& choiceRows()
{
    static const std::vector<ChoiceRow> rows {
        { "input-circuit-selector", { "input-circuit-sll-click-area", "input-circuit-nevy-click-area", "input-circuit-amok-click-area" } },
        { "input-truerail", { "input-truerail-A-button", "input-truerail-B-button", "input-truerail-C-button" } },
        { "inputtransformer-model",
          { "inputtransformer-m1166-button", "inputtransformer-c9049-button", "inputtransformer-k1166-button", "inputtransformer-l1544-button" } },
        { "outputtransformer-model",
          { "outputtransformer-m1166-button", "outputtransformer-c9049-button", "outputtransformer-k1166-button", "outputtransformer-l1544-button" } },
        { "output-oversampling", { "output-oversampling-2x-led", "output-oversampling-4x-led", "output-oversampling-8x-led", "output-oversampling-16x-led" } },
        { "output-gui-size", { "output-gui-size-1x-led", "output-gui-size-2x-led", "output-gui-size-3x-led", "output-gui-size-4x-led" } },
        { "filter-model",
          { "filter-model-pultey-click-area", "filter-model-maney-click-area", "filter-model-sllamok-click-area", "filter-model-nevy-click-area" } },
        { "subcomp-model",
          { "subcomp-model-sll-click-area", "subcomp-model-nevy-click-area", "subcomp-model-amok-click-area", "subcomp-model-maney-click-area" } },
        { "hfcomp-model",
          { "hfcomp-model-nevy-click-area", "hfcomp-model-amok-click-area", "hfcomp-model-maney-click-area", "hfcomp-model-sll-click-area" } },
        { "compressor-model",
          { "compressor-model-maney-click-area", "compressor-model-sll-click-area", "compressor-model-nevy-click-area", "compressor-model-amok-click-area" } },
        { "eq-model", { "eq-model-maney-click-area", "eq-model-sllamok-click-area", "eq-model-nevy-click-area", "eq-model-pultey-click-area" } },
    };
    return rows;
}
} // namespace

// Comparisons are by string content. For example, "eq-model-nevy-click-area" fails every earlier
// test and sits at position 2 of the eq-model row, so it gets a select rule with choiceIndex 2.
std::optional<ClickAreaRule> clickAreaRuleFor (const juce::String& elementName)
{
    // First match wins, in this order: the two editor actions, the soft-clip model
    // switch, the switches, then the choice areas.
    if (elementName == "output-handle-bonus-skin-click-area")
        return ClickAreaRule { ClickMode::action, {}, 0, EditorAction::toggleSkin };
    if (elementName == "output-guide-click-area")
        return ClickAreaRule { ClickMode::action, {}, 0, EditorAction::toggleGuide };
    if (elementName == "hfsoftclip-model-switch")
        return ClickAreaRule { ClickMode::cycle, "hfsoftclip-model", 0, EditorAction::none };

    // This loop runs before the choice rows, so a name listed both here and in a choice row would
    // come out as a toggle.
    for (const auto& row : kToggles)
        if (elementName == row.element)
            return ClickAreaRule { ClickMode::toggle, row.parameter, 0, EditorAction::none };

    // Within a row, elements are scanned in order. The matching position becomes choiceIndex; rows
    // hold at most four elements, so the cast to int cannot overflow.
    for (const auto& row : choiceRows())
        for (size_t i = 0; i < row.elements.size(); ++i)
            if (elementName == row.elements[i])
                return ClickAreaRule { ClickMode::select, row.parameter, static_cast<int> (i), EditorAction::none };

    // Selector elements such as "filter-model-selector" match none of the names above and get no
    // rule; findSelectorSpec serves them instead.
    return std::nullopt;
}

const std::vector<SelectorSpec>& selectorTable()
{
    // Angles are in degrees and may be negative. input-circuit-selector has three, matching its
    // three-element choice row; each of the others has four.
    static const std::vector<SelectorSpec> table {
        { "input-circuit-selector", "input-circuit-selector", { -50.0f, 0.0f, 50.0f } },
        { "filter-model", "filter-model-selector", { -45.0f, 45.0f, 135.0f, -135.0f } },
        { "subcomp-model", "subcomp-model-selector", { -45.0f, 45.0f, 135.0f, -135.0f } },
        { "hfcomp-model", "hfcomp-model-selector", { 45.0f, 135.0f, -135.0f, -45.0f } },
        { "compressor-model", "compressor-model-selector", { -135.0f, -45.0f, 45.0f, 135.0f } },
        { "eq-model", "eq-model-selector", { 45.0f, 135.0f, -135.0f, -45.0f } },
    };
    return table;
}

const SelectorSpec* findSelectorSpec (const juce::String& elementName)
{
    // Linear scan that returns the first match. The pointer points into the static table, so it
    // stays valid; unknown names give nullptr.
    for (const auto& spec : selectorTable())
        if (spec.elementName == elementName)
            return &spec;
    return nullptr;
}

} // namespace velmar::gui
