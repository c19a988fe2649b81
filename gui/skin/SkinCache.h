// Parsed skins, shared by every plug-in instance of the process, so that each
// skin's pictures are decoded once however many editors are open.
#pragma once

#include "SkinLayout.h"

#include <functional>
#include <map>
#include <memory>

namespace velmar::gui
{

class SkinCache
{
public:
    SkinCache() = default;
    // Where skins are looked up; by default the skins folder of SkinFolders.h.
    explicit SkinCache (std::function<juce::File()> skinsFolderLookup);

    // Copies the cached layout of `skinName` into `out`, reading it from disk
    // first when needed. A failed read caches nothing, so the next call tries
    // the disk again. The read happens inside the lock.
    bool load (const juce::String& skinName, SkinLayout& out);

private:
    std::function<juce::File()> lookUpSkinsFolder;
    juce::CriticalSection lock;
    std::map<juce::String, SkinLayout> layouts;

    JUCE_DECLARE_NON_COPYABLE (SkinCache)
};

// The process-wide cache: the existing one while any holder keeps it alive,
// else a new empty one. Each processor holds the pointer from construction on,
// so the cache is freed with the last processor.
std::shared_ptr<SkinCache> getSharedSkinCache();

// Reads skinsFolder / skinName without caching; false when there is no skins
// folder or the layout is not valid.
bool readSkinFromSkinsFolder (const juce::File& skinsFolder, const juce::String& skinName, SkinLayout& out);

} // namespace velmar::gui
