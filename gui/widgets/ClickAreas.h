// Which faceplate elements are click areas, and what each one does: the data
// the editor builds its VelmarButtons and VelmarSelectors from.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>
#include <vector>

namespace velmar::gui
{

enum class ClickMode
{
    toggle = 0, // flips a switch
    select = 1, // sets a choice to this area's index
    cycle = 2,  // steps a choice round
    action = 3  // runs an editor action
};

enum class EditorAction
{
    none,
    toggleSkin,
    toggleGuide
};

struct ClickAreaRule
{
    ClickMode mode = ClickMode::toggle;
    juce::String parameterId;
    int choiceIndex = 0;
    EditorAction action = EditorAction::none;
};

// The rule for a layout element's name (without the skin prefix), or nothing
// when the element is no click area.
std::optional<ClickAreaRule> clickAreaRuleFor (const juce::String& elementName);

// A rotary model switch: its parameter, its element and the pointer angle (in
// degrees) of each choice, in choice order.
struct SelectorSpec
{
    juce::String parameterId;
    juce::String elementName;
    std::vector<float> angles;
};

const std::vector<SelectorSpec>& selectorTable();

// The selector whose element is `elementName`, or nullptr.
const SelectorSpec* findSelectorSpec (const juce::String& elementName);

} // namespace velmar::gui
