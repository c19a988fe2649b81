// Preset files (".vlmrpreset") and the folders they live in. Everything here
// runs on the message thread; failures return false or an empty result and
// leave the processor as it was.
#pragma once

#include "../core/ParameterTable.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmar
{
class VelmarProcessor;
}

namespace velmar::presets
{

inline constexpr const char* kPresetExtension = ".vlmrpreset";
inline constexpr int kPresetFormatVersion = 1;

struct PresetInfo
{
    juce::String name, author, category, created;
    int version = kPresetFormatVersion;
};

using velmar::isPersonalPreference;

//==============================================================================
// Folders

// The operating system's per-user application-data folder, unless redirected.
juce::File userApplicationDataFolder();

// Points every per-user look-up (presets, debug log, configuration) at `folder`;
// an empty File restores the real one. Meant for tests, which must never touch
// the user's own folders.
void redirectUserApplicationDataFolder (const juce::File& folder);

// User application data / "Velmar".
juce::File velmarDataFolder();

// Where the plug-in's fixed data lives, judged from the plug-in's own file: a
// bundle folder's Contents/Resources, the Resources beside a binary inside
// Contents/<platform>/, a "Resources" sub-folder beside the binary, else the
// binary's own folder.
juce::File resourcesFolderFor (const juce::File& pluginFile);
juce::File resourcesFolder();

// User application data / "Velmar" / "presets" / "user" (not created here).
juce::File userPresetsFolder();
// Resources folder / "presets" / "factory".
juce::File factoryPresetsFolder();

//==============================================================================
// Names and listing

// Control characters and "*/:<>?\| become "_", the result is trimmed, an
// empty result becomes "Untitled", and a name Windows keeps for a device
// ("CON", "com1.x", ...) gets a "_" after that part.
juce::String sanitisePresetName (const juce::String& name);

// Every ".vlmrpreset" file in `folder` and its sub-folders, sorted by name
// without extension, ignoring case; empty when the folder does not exist.
juce::Array<juce::File> listPresetFiles (const juce::File& folder);
juce::Array<juce::File> listUserPresets();
juce::Array<juce::File> listFactoryPresets();

// The header of a preset file; empty strings and version 1 for anything else.
PresetInfo readPresetInfo (const juce::File& file);

//==============================================================================
// Saving and loading

// Writes user presets folder / (sanitised name + ".vlmrpreset"), replacing a
// file of that name. Returns the file, or an empty File on failure.
juce::File savePresetFile (const juce::String& name, const juce::String& category, VelmarProcessor& processor,
                           const juce::String& author = {});

// Writes the processor's current state, without the personal preferences,
// the previous-value memory and the favourites, as a preset file. An empty
// `created` stamps the current local time (ISO 8601 with UTC offset).
bool writePreset (const juce::File& file, const juce::String& name, const juce::String& category,
                  VelmarProcessor& processor, const juce::String& author = {}, const juce::String& created = {});

// Replaces the processor's parameter state with the preset's, keeping the
// personal preferences. False, with nothing changed, for a missing or damaged file.
bool loadPresetFile (const juce::File& file, VelmarProcessor& processor);

// Copies "output-oversampling" and "output-gui-size" from `source`'s PARAM
// children into `target` (the first matching PARAM found depth-first, or a new
// PARAM child of the root). Does nothing unless both trees are valid.
void patchPersonalPreferences (juce::ValueTree& target, const juce::ValueTree& source);

} // namespace velmar::presets
