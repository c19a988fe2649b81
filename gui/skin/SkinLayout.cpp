/*
 * Parses a skin folder into a SkinLayout. buildPictureIndex maps picture files to element names by
 * their filename prefix. readSkinLayout reads the layout JSON, turns each element object into a
 * SkinElement, attaches its decoded picture and records the element's position in nameIndex.
 * SkinLayout::find then resolves a role name through that index to the stored element.
 */
#include "SkinLayout.h"

namespace velmar::gui
{

const SkinElement* SkinLayout::find (const juce::String& elementName) const
{
    const auto it = nameIndex.find (elementName);
    // Returns nullptr both for an unknown name and for an index past the end of elements.
    return it != nameIndex.end() && it->second < elements.size() ? &elements[it->second] : nullptr;
}

juce::File PictureIndex::find (const juce::String& rawName) const
{
    if (const auto it = png.find (rawName); it != png.end())
        return it->second;
    if (const auto it = jpg.find (rawName); it != jpg.end())
        return it->second;
    return {};
}

PictureIndex buildPictureIndex (const juce::File& skinFolder)
{
    PictureIndex index;
    // Sorted, so that which of two same-key files wins does not depend on the
    // file system's listing order: the last name in sort order.
    auto files = skinFolder.findChildFiles (juce::File::findFiles, false);
    files.sort();
    for (const auto& file : files)
    {
        const auto fileName = file.getFileName();
        // Example: "knob_01.png" gives the key "knob". A name that starts with an underscore
        // (index 0) or has none (-1) is skipped.
        const auto underscore = fileName.indexOfChar ('_');
        if (underscore <= 0)
            continue;
        const auto key = fileName.substring (0, underscore);
        // Only the extension test ignores case. The key keeps its original case, so it must match
        // the element's rawName exactly.
        const auto lower = fileName.toLowerCase();
        if (lower.endsWith (".png"))
            index.png[key] = file;
        else if (lower.endsWith (".jpg"))
            index.jpg[key] = file;
    }
    return index;
}

bool readSkinLayout (const juce::File& skinFolder, SkinLayout& layout)
{
    // The reset comes first, so a failed read never leaves stale elements or a true valid flag.
    // Canvas size and skin name are not reset here.
    layout.valid = false;
    layout.elements.clear();
    layout.nameIndex.clear();

    const auto file = skinFolder.getChildFile (kLayoutFileName);
    if (! skinFolder.isDirectory() || ! file.existsAsFile())
        return false;

    const auto root = juce::JSON::parse (file.loadFileAsString());
    const auto* object = root.getDynamicObject();
    if (object == nullptr)
        return false;

    // Without a "skin" key, the folder name becomes the skin name and therefore the prefix
    // stripped from element names.
    layout.skinName = object->hasProperty ("skin") ? object->getProperty ("skin").toString() : skinFolder.getFileName();

    if (const auto* canvas = object->getProperty ("canvas").getDynamicObject())
    {
        layout.canvasWidth = canvas->hasProperty ("width") ? static_cast<int> (canvas->getProperty ("width")) : kDefaultCanvasWidth;
        layout.canvasHeight = canvas->hasProperty ("height") ? static_cast<int> (canvas->getProperty ("height")) : kDefaultCanvasHeight;
    }

    // When the elements array is missing the read fails, but the skin name and any canvas size set
    // above stay in layout.
    const auto* entries = object->getProperty ("elements").getArray();
    if (entries == nullptr)
        return false;

    const auto pictures = buildPictureIndex (skinFolder);
    const auto prefix = layout.skinName + "-";

    const auto intOf = [] (const juce::DynamicObject& e, const char* key) { return e.hasProperty (key) ? static_cast<int> (e.getProperty (key)) : 0; };
    const auto floatOf = [] (const juce::DynamicObject& e, const char* key) { return e.hasProperty (key) ? static_cast<float> (e.getProperty (key)) : 0.0f; };

    for (const auto& entry : *entries)
    {
        const auto* e = entry.getDynamicObject();
        if (e == nullptr)
            continue;

        SkinElement element;
        element.rawName = e->hasProperty ("name") ? e->getProperty ("name").toString() : juce::String();
        // Example: with skin name "dark", "dark-knob" becomes "knob". A name without the prefix is
        // used as written.
        element.name = element.rawName.startsWith (prefix) ? element.rawName.substring (prefix.length()) : element.rawName;
        element.x = intOf (*e, "x");
        element.y = intOf (*e, "y");
        element.width = intOf (*e, "width");
        element.height = intOf (*e, "height");
        element.pivotX = floatOf (*e, "pivotX");
        element.pivotY = floatOf (*e, "pivotY");
        if (e->hasProperty ("type"))
            element.type = e->getProperty ("type").toString();
        // A missing key gives an empty var, which converts to an empty string.
        element.parameter = e->getProperty ("parameter").toString();

        // The picture is looked up by the raw, prefixed name. A failed decode leaves an invalid
        // Image but does not fail the layout.
        if (const auto picture = pictures.find (element.rawName); picture != juce::File())
            element.image = juce::ImageFileFormat::loadFrom (picture);

        // The index is recorded before the push, so the current size is the new element's index. A
        // repeated name overwrites its entry, and the earlier element is then reachable only by
        // iterating elements.
        layout.nameIndex[element.name] = layout.elements.size();
        layout.elements.push_back (std::move (element));
    }

    // A file whose elements array holds no objects gives an invalid layout.
    layout.valid = ! layout.elements.empty();
    return layout.valid;
}

} // namespace velmar::gui
