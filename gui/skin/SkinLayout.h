// A skin is data: a folder of pictures plus "gui_layout.json", which names
// every element, places it on the canvas and, through the name alone, tells
// the editor what the element is. These are the parsed, in-memory forms.
#pragma once

#include <juce_graphics/juce_graphics.h>

#include <unordered_map>
#include <vector>

namespace velmar::gui
{

inline constexpr int kDefaultCanvasWidth = 2776;
inline constexpr int kDefaultCanvasHeight = 1372;
inline constexpr const char* kLayoutFileName = "gui_layout.json";

struct SkinElement
{
    juce::String rawName; // as written in the file; also the key of its picture file
    juce::String name;    // without the skin prefix: the role the editor matches
    int x = 0, y = 0, width = 0, height = 0;
    float pivotX = 0.0f, pivotY = 0.0f;
    juce::String type { "sprite" };
    juce::String parameter;
    juce::Image image; // invalid when no picture was found or it did not decode

    juce::Rectangle<int> bounds() const { return { x, y, width, height }; }
};

// A value type: copies share the pictures' pixel data (juce::Image is
// reference counted), so handing a layout to an editor is cheap.
struct SkinLayout
{
    bool valid = false;
    juce::String skinName;
    int canvasWidth = kDefaultCanvasWidth;
    int canvasHeight = kDefaultCanvasHeight;
    std::vector<SkinElement> elements;
    std::unordered_map<juce::String, size_t> nameIndex; // later duplicates win

    const SkinElement* find (const juce::String& elementName) const;
};

// Picture files of one skin folder, keyed by the text before the first "_".
struct PictureIndex
{
    std::unordered_map<juce::String, juce::File> png, jpg;

    // PNG first, then JPG; an empty File when neither has the key.
    juce::File find (const juce::String& rawName) const;
};

PictureIndex buildPictureIndex (const juce::File& skinFolder);

// Reads skinFolder / "gui_layout.json" into `layout`. The canvas size is kept
// unless the file states one. Returns layout.valid.
bool readSkinLayout (const juce::File& skinFolder, SkinLayout& layout);

} // namespace velmar::gui
