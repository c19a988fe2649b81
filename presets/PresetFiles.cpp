/*
 * Locates, names, lists, writes and reads preset files. A process-wide redirect, guarded by a
 * mutex, can replace the per-user data folder that the user presets folder hangs from. Saving
 * copies the parameter tree, strips personal preferences and the two memories, and wraps it as
 * VelmarPreset > VelmarState > state with a header of attributes. Loading reverses this: it checks
 * the file, the tree type and the numbers, keeps the current personal preferences, and only then
 * hands the tree to the processor.
 */
#include "PresetFiles.h"

#include "../core/DocumentNumbers.h"
#include "../core/QuietWindow.h"
#include "../core/VelmarProcessor.h"
#include "../core/WellFormedXml.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velmar::presets
{
namespace
{
// The preset's tag names; VelmarPreset and VelmarState are both written by writePreset and
// required by loadPresetFile.
const juce::Identifier kRootTag { "VelmarPreset" };
const juce::Identifier kStateTag { "VelmarState" };
const juce::Identifier kParamType { "PARAM" };
const juce::Identifier kIdProperty { "id" };
const juce::Identifier kValueProperty { "value" };

// The ids that patchPersonalPreferences carries over from the current state into a loaded one.
constexpr const char* kPersonalPreferenceIds[] { kOversamplingId, kGuiSizeId };

// The lock makes each read and each write of the redirect folder happen whole, so
// userApplicationDataFolder never sees a half-assigned File.
struct DataFolderRedirect
{
    std::mutex lock;
    juce::File folder;
};

DataFolderRedirect& dataFolderRedirect()
{
    static DataFolderRedirect redirect;
    return redirect;
}

// Personal preferences go wherever they appear; the two memories only at the top.
void stripForPreset (juce::ValueTree& tree)
{
    // The loop counts down, so removing child i does not shift the children still to visit. Kept
    // children are searched recursively.
    for (int i = tree.getNumChildren(); --i >= 0;)
    {
        auto child = tree.getChild (i);
        if (child.hasType (kParamType) && isPersonalPreference (child.getProperty (kIdProperty).toString()))
            tree.removeChild (i, nullptr);
        else
            stripForPreset (child);
    }
}

void stripMemories (juce::ValueTree& state)
{
    // Unlike stripForPreset, this looks only at the direct children of the state.
    for (int i = state.getNumChildren(); --i >= 0;)
    {
        const auto child = state.getChild (i);
        if (child.hasType ("VelmarPreviousValues") || child.hasType ("Favourites"))
            state.removeChild (i, nullptr);
    }
}

// Depth-first, the node itself first.
juce::ValueTree findParam (const juce::ValueTree& tree, const juce::String& id)
{
    // Returns the first match in depth-first order, or an invalid tree when nothing matches.
    if (tree.hasType (kParamType) && tree.getProperty (kIdProperty).toString() == id)
        return tree;
    for (const auto& child : tree)
        if (auto found = findParam (child, id); found.isValid())
            return found;
    return {};
}

// Each failure returns nullptr: a missing file, text that xml::isWellFormed refuses, a failed
// parse, or a root that is not VelmarPreset.
std::unique_ptr<juce::XmlElement> parsePresetRoot (const juce::File& file)
{
    if (! file.existsAsFile())
        return nullptr;
    const auto text = file.loadFileAsString();
    if (! xml::isWellFormed (text.getCharPointer()))
        return nullptr;
    auto xml = juce::parseXML (text);
    if (xml == nullptr || ! xml->hasTagName (kRootTag.toString()))
        return nullptr;
    return xml;
}
} // namespace

//==============================================================================
juce::File userApplicationDataFolder()
{
    {
        auto& redirect = dataFolderRedirect();
        const std::lock_guard<std::mutex> guard (redirect.lock);
        // A default File means no redirect; redirectUserApplicationDataFolder with an empty File
        // turns the redirect off.
        if (redirect.folder != juce::File())
            return redirect.folder;
    }
    // The lock is released in the inner block before the system look-up.
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
}

void redirectUserApplicationDataFolder (const juce::File& folder)
{
    auto& redirect = dataFolderRedirect();
    const std::lock_guard<std::mutex> guard (redirect.lock);
    redirect.folder = folder;
}

juce::File velmarDataFolder() { return userApplicationDataFolder().getChildFile ("Velmar"); }

juce::File resourcesFolderFor (const juce::File& pluginFile)
{
    // A plug-in file that is a directory is treated as a bundle.
    if (pluginFile.isDirectory())
        return pluginFile.getChildFile ("Contents").getChildFile ("Resources");

    const auto folder = pluginFile.getParentDirectory();
    const auto grandparent = folder.getParentDirectory();
    // For example, .../X.vst3/Contents/x86_64-linux/X.so has the grandparent "Contents", which
    // gives .../Contents/Resources.
    if (grandparent.getFileName() == "Contents")
        return grandparent.getChildFile ("Resources");

    if (const auto beside = folder.getChildFile ("Resources"); beside.isDirectory())
        return beside;

    return folder;
}

juce::File resourcesFolder()
{
    // For a plug-in this is the loaded module itself (the .so inside the bundle), not the host.
    return resourcesFolderFor (juce::File::getSpecialLocation (juce::File::currentApplicationFile));
}

juce::File userPresetsFolder() { return velmarDataFolder().getChildFile ("presets").getChildFile ("user"); }

juce::File factoryPresetsFolder() { return resourcesFolder().getChildFile ("presets").getChildFile ("factory"); }

//==============================================================================
juce::String sanitisePresetName (const juce::String& name)
{
    // These characters, together with the control characters below 32, become "_".
    static const juce::String forbidden ("\"*/:<>?\\|");

    juce::String cleaned;
    cleaned.preallocateBytes (name.getNumBytesAsUTF8());
    for (auto p = name.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        cleaned += (c < 32 || forbidden.containsChar (c)) ? juce::juce_wchar ('_') : c;
    }

    cleaned = cleaned.trim();
    if (cleaned.isEmpty())
        return "Untitled";

    // Windows opens a device, not a file, for these names (with any extension).
    static const juce::StringArray reserved { "CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3", "COM4", "COM5",
                                              "COM6", "COM7", "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4",
                                              "LPT5", "LPT6", "LPT7", "LPT8", "LPT9" };
    // Only the part before the first dot is checked, ignoring case: "com1.x" becomes "com1_.x",
    // and "CON" becomes "CON_".
    const auto base = cleaned.upToFirstOccurrenceOf (".", false, false);
    if (reserved.contains (base.trimEnd(), true))
        cleaned = base + "_" + cleaned.substring (base.length());
    return cleaned;
}

juce::Array<juce::File> listPresetFiles (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};

    // The search is recursive, and noCycles keeps symlinked folders from making it loop.
    auto files = folder.findChildFiles (juce::File::findFiles, true, juce::String ("*") + kPresetExtension,
                                        juce::File::FollowSymlinks::noCycles);

    // Equal names (in different sub-folders) fall back to the path, so the order never depends on the disk.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b) {
        // The names are compared without extension and ignoring case; the full path breaks ties.
        const int byName = a.getFileNameWithoutExtension().compareIgnoreCase (b.getFileNameWithoutExtension());
        return byName != 0 ? byName < 0 : a.getFullPathName() < b.getFullPathName();
    });
    return files;
}

juce::Array<juce::File> listUserPresets() { return listPresetFiles (userPresetsFolder()); }

juce::Array<juce::File> listFactoryPresets() { return listPresetFiles (factoryPresetsFolder()); }

PresetInfo readPresetInfo (const juce::File& file)
{
    PresetInfo info;
    if (! file.existsAsFile())
        return info;

    // The header is all we need: the state below it is not parsed.
    juce::XmlDocument document (file);
    // The true flag reads only the outer element, which holds the header attributes.
    const auto xml = document.getDocumentElement (true);
    if (xml == nullptr || ! xml->hasTagName (kRootTag.toString()))
        return info;

    info.name = xml->getStringAttribute ("name");
    if (info.name.isEmpty())
        info.name = file.getFileNameWithoutExtension();
    info.author = xml->getStringAttribute ("author");
    info.category = xml->getStringAttribute ("category");
    info.created = xml->getStringAttribute ("created");
    const auto version = xml->getStringAttribute ("version");
    // A missing attribute means format 1. A value that documents::overflowsJuceReading flags goes
    // through documents::parseInt; any other goes through getIntValue.
    info.version = ! xml->hasAttribute ("version") ? kPresetFormatVersion
                   : documents::overflowsJuceReading (version, true) ? documents::parseInt (version)
                                                                      : version.getIntValue();
    return info;
}

//==============================================================================
juce::File savePresetFile (const juce::String& name, const juce::String& category, VelmarProcessor& processor,
                           const juce::String& author)
{
    const auto fileName = sanitisePresetName (name);

    const auto folder = userPresetsFolder();
    // Creates the user folder on first save; if that fails, the save returns an empty File.
    if (! folder.isDirectory() && ! folder.createDirectory().wasOk())
        return {};

    // The header keeps the name as typed; only the file name has to be safe.
    const auto displayName = name.trim().isNotEmpty() ? name.trim() : fileName;
    const auto file = folder.getChildFile (fileName + kPresetExtension);
    // The sanitised name has no separators; whatever it holds, nothing is written elsewhere.
    if (file.getParentDirectory() != folder)
        return {};
    return writePreset (file, displayName, category, processor, author) ? file : juce::File();
}

bool writePreset (const juce::File& file, const juce::String& name, const juce::String& category,
                  VelmarProcessor& processor, const juce::String& author, const juce::String& created)
{
    // The copy is stripped, so the live parameter tree keeps its preferences and memories.
    auto state = processor.getParameterTree().copyState();
    stripForPreset (state);
    stripMemories (state);

    auto stateXml = state.createXml();
    if (stateXml == nullptr)
        return false;

    juce::XmlElement root (kRootTag.toString());
    root.setAttribute ("version", kPresetFormatVersion);
    root.setAttribute ("name", name);
    root.setAttribute ("author", author);
    root.setAttribute ("category", category);
    // An empty `created` is stamped with the current local time. Passing `created` keeps an
    // existing stamp.
    root.setAttribute ("created", created.isNotEmpty() ? created : juce::Time::getCurrentTime().toISO8601 (true));
    // The state is the first child element of VelmarState, which is exactly where loadPresetFile
    // looks. The root takes ownership of the released XML.
    root.createNewChildElement (kStateTag.toString())->addChildElement (stateXml.release());

    // Written beside the target and moved over it, so a failed write keeps the old file.
    return root.writeTo (file);
}

bool loadPresetFile (const juce::File& file, VelmarProcessor& processor)
{
    const auto xml = parsePresetRoot (file);
    if (xml == nullptr)
        return false;

    const auto* holder = xml->getChildByName (kStateTag.toString());
    // A holder with no element child fails the load, like a missing holder.
    const auto* stateXml = holder != nullptr ? holder->getFirstChildElement() : nullptr;
    if (stateXml == nullptr)
        return false;

    auto tree = juce::ValueTree::fromXml (*stateXml);
    // Any other tree would become the parameter tree's state and spoil the next save.
    if (! tree.isValid() || tree.getType() != processor.getParameterTree().state.getType())
        return false;

    // The numbers in the tree are read through documents::readNumbersSafely before anything uses
    // the tree.
    documents::readNumbersSafely (tree);
    // Copying the state flushes pending parameter values into the tree; inside
    // the window that flush is part of the load, not an edit.
    QuietWindow::arm();
    // The loaded tree gets the current oversampling and GUI-size values, so loading a preset never
    // changes them.
    patchPersonalPreferences (tree, processor.getParameterTree().copyState());
    // This is the first step that changes the processor; every earlier failure returns false with
    // nothing changed.
    processor.replaceParameterState (tree);
    return true;
}

void patchPersonalPreferences (juce::ValueTree& target, const juce::ValueTree& source)
{
    if (! target.isValid() || ! source.isValid())
        return;

    for (auto* id : kPersonalPreferenceIds)
    {
        juce::ValueTree own;
        // Only the source's top-level PARAM children are searched, whereas the target is searched
        // at every depth.
        for (const auto& child : source)
            if (child.hasType (kParamType) && child.getProperty (kIdProperty).toString() == id)
            {
                own = child;
                break;
            }
        // A preference missing from the source, or one without a value, leaves the target's entry
        // as it is.
        if (! own.hasProperty (kValueProperty))
            continue;
        const auto value = own.getProperty (kValueProperty);

        if (auto param = findParam (target, id); param.isValid())
        {
            param.setProperty (kValueProperty, value, nullptr);
        }
        else
        {
            // When the target has no such PARAM, a new one is appended at the target's root.
            juce::ValueTree added (kParamType);
            added.setProperty (kIdProperty, id, nullptr);
            added.setProperty (kValueProperty, value, nullptr);
            target.appendChild (added, nullptr);
        }
    }
}

} // namespace velmar::presets
