// Points the plug-in's per-user data folder (presets, log, configuration) at a
// fresh scratch folder for as long as it lives: tests never touch the user's own.
#pragma once

#include "TempFolder.h"
#include "presets/PresetFiles.h"

namespace velmar::test
{
class ScopedUserDataFolder
{
public:
    ScopedUserDataFolder() : folder (uniqueTempFolder ("velmar-user-data"))
    {
        folder.createDirectory();
        presets::redirectUserApplicationDataFolder (folder);
    }

    ~ScopedUserDataFolder()
    {
        presets::redirectUserApplicationDataFolder ({});
        folder.deleteRecursively();
    }

    const juce::File& get() const noexcept { return folder; }

private:
    const juce::File folder;
};
} // namespace velmar::test
