/*
 * Caches parsed skin layouts by name behind one lock and hands out copies. getSharedSkinCache
 * keeps a single instance alive only while some caller holds a shared pointer to it.
 */
#include "SkinCache.h"

#include "SkinFolders.h"

namespace velmar::gui
{

SkinCache::SkinCache (std::function<juce::File()> skinsFolderLookup) : lookUpSkinsFolder (std::move (skinsFolderLookup)) {}

// Parses into a scratch layout and assigns to out only on success, so a failed read leaves out as
// it was.
bool readSkinFromSkinsFolder (const juce::File& skinsFolder, const juce::String& skinName, SkinLayout& out)
{
    if (skinsFolder == juce::File() || skinName.isEmpty())
        return false;
    const auto folder = skinsFolder.getChildFile (skinName);
    if (! folder.isDirectory())
        return false;

    SkinLayout fresh;
    if (! readSkinLayout (folder, fresh) || ! fresh.valid)
        return false;
    out = std::move (fresh);
    return true;
}

bool SkinCache::load (const juce::String& skinName, SkinLayout& out)
{
    const juce::ScopedLock guard (lock);

    if (const auto it = layouts.find (skinName); it != layouts.end())
    {
        out = it->second;
        return true;
    }

    SkinLayout fresh;
    // Without an injected lookup, the default skins folder is searched again on every cache miss.
    const auto folder = lookUpSkinsFolder ? lookUpSkinsFolder() : skinsFolder();
    if (! readSkinFromSkinsFolder (folder, skinName, fresh))
        return false;

    out = fresh;
    layouts.emplace (skinName, std::move (fresh));
    return true;
}

std::shared_ptr<SkinCache> getSharedSkinCache()
{
    // Only creation is guarded here; the cache has its own lock for loads.
    static juce::SpinLock holderLock;
    static std::weak_ptr<SkinCache> holder;

    const juce::SpinLock::ScopedLockType guard (holderLock);
    // A weak pointer lets the cache die with its last holder. The next call then creates an empty
    // cache, which reads skins from disk again.
    if (auto existing = holder.lock())
        return existing;
    auto created = std::make_shared<SkinCache>();
    holder = created;
    return created;
}

} // namespace velmar::gui
