/*
 * Picks the first usable configs or skins directory from two candidates, checking the plug-in
 * resources folder before the application-data one.
 */
#include "SkinFolders.h"

#include "../../presets/PresetFiles.h"

namespace velmar::gui
{

juce::File findConfigFolder (const juce::File& resources, const juce::File& appData)
{
    for (const auto& candidate : { resources.getChildFile ("configs"), appData.getChildFile ("Velmar").getChildFile ("configs") })
        if (candidate.isDirectory())
            return candidate;
    // An empty File means no folder was found. applyControlsConfiguration then skips reading.
    return {};
}

juce::File findSkinsFolder (const juce::File& resources, const juce::File& appData)
{
    for (const auto& candidate : { resources.getChildFile ("skins"), appData.getChildFile ("Velmar").getChildFile ("skins") })
        if (candidate.isDirectory() && candidate.getChildFile ("amok").exists())
            return candidate;
    return {};
}

juce::File configFolder() { return findConfigFolder (presets::resourcesFolder(), presets::userApplicationDataFolder()); }

juce::File skinsFolder() { return findSkinsFolder (presets::resourcesFolder(), presets::userApplicationDataFolder()); }

} // namespace velmar::gui
