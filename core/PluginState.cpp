// Saving and restoring an instance: the parameter tree plus what the unit
// remembers beside it (seed, skin, preset info, previous values, favourites).
#include "DocumentNumbers.h"
#include "QuietWindow.h"
#include "VelmarProcessor.h"
#include "WellFormedXml.h"

#include <optional>

namespace velmar
{
namespace
{
const juce::Identifier kPreviousValuesType { "VelmarPreviousValues" };
const juce::Identifier kFavouritesType { "Favourites" };

constexpr juce::uint32 kBinaryMagic = 0x21324356;

// Decodes the framework's binary XML wrapper; nullptr for anything damaged.
std::unique_ptr<juce::XmlElement> decodeStateBlob (const void* data, int size)
{
    if (data == nullptr || size < 9)
        return nullptr;

    const auto* bytes = static_cast<const juce::uint8*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kBinaryMagic)
        return nullptr;

    const auto length = juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length == 0 || (length & 0x80000000u) != 0)
        return nullptr;

    // Bytes that are not UTF-8, or a document JUCE's lenient parser would only
    // half read, are damage: refused before anything is applied.
    const auto textLength = static_cast<int> (std::min (static_cast<size_t> (length), static_cast<size_t> (size) - 8));
    const auto* text = reinterpret_cast<const char*> (bytes + 8);
    if (! juce::CharPointer_UTF8::isValidString (text, textLength))
        return nullptr;

    const auto xmlText = juce::String::fromUTF8 (text, textLength);
    if (! xml::isWellFormed (xmlText.getCharPointer()))
        return nullptr;
    return juce::parseXML (xmlText);
}

void keepOnlyLastChildOfType (juce::ValueTree& tree, const juce::Identifier& type)
{
    bool keptOne = false;
    for (int i = tree.getNumChildren(); --i >= 0;)
        if (tree.getChild (i).hasType (type))
        {
            if (keptOne)
                tree.removeChild (i, nullptr);
            keptOne = true;
        }
}

std::optional<juce::uint64> parseHexSeed (const juce::String& text)
{
    const auto trimmed = text.trim().toLowerCase();
    if (trimmed.isEmpty() || trimmed.length() > 16 || ! trimmed.containsOnly ("0123456789abcdef"))
        return std::nullopt;
    const auto value = static_cast<juce::uint64> (trimmed.getHexValue64());
    if (value == 0)
        return std::nullopt;
    return value;
}
} // namespace

juce::ValueTree VelmarProcessor::withoutSavedExtras (const juce::ValueTree& state)
{
    // A favourite holds a sound, not the memories saved beside it: a copy of the tree
    // taken after a load still carries the loaded favourites, and keeping them would
    // nest every favourite inside the next one, three levels and twice the size per
    // session, until the state is refused for its depth.
    auto copy = state.createCopy();
    for (int i = copy.getNumChildren(); --i >= 0;)
        if (copy.getChild (i).hasType (kPreviousValuesType) || copy.getChild (i).hasType (kFavouritesType))
            copy.removeChild (i, nullptr);
    return copy;
}

void VelmarProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        // copyState flushes the parameter values into the tree under its lock.
        copy = parameters.copyState();
    }

    for (int i = copy.getNumChildren(); --i >= 0;)
    {
        const auto child = copy.getChild (i);
        if (child.hasType (kPreviousValuesType) || child.hasType (kFavouritesType))
            copy.removeChild (i, nullptr);
    }

    copy.setProperty ("velmarInstanceSeed", juce::String::toHexString ((juce::int64) unitVariation.seed()), nullptr);
    {
        const juce::ScopedLock lock (skinLock);
        copy.setProperty ("selectedSkin", selectedSkin, nullptr);
    }
    {
        const juce::ScopedLock lock (presetInfoLock);
        copy.setProperty ("lastPresetName", lastPresetName, nullptr);
        copy.setProperty ("lastPresetSource", lastPresetSource, nullptr);
    }
    copy.setProperty ("presetModified", presetModified.load() ? 1 : 0, nullptr);

    juce::ValueTree previous (kPreviousValuesType);
    previous.setProperty ("version", 1, nullptr);
    {
        const juce::ScopedLock lock (previousValuesLock);
        for (auto& [id, value] : previousValues)
        {
            juce::ValueTree param ("Param");
            param.setProperty ("id", id, nullptr);
            param.setProperty ("value", value, nullptr);
            previous.appendChild (param, nullptr);
        }
    }
    copy.appendChild (previous, nullptr);

    juce::ValueTree favourites (kFavouritesType);
    {
        const juce::ScopedLock lock (favouritesLock);
        for (int i = 0; i < kNumFavouriteSlots; ++i)
        {
            const auto& stored = favouriteSlots[(size_t) i];
            juce::ValueTree slot ("Slot");
            slot.setProperty ("index", i + 1, nullptr);
            slot.setProperty ("occupied", stored.occupied ? 1 : 0, nullptr);
            slot.setProperty ("name", stored.name, nullptr);
            if (stored.occupied && stored.state.isValid())
                slot.appendChild (stored.state.createCopy(), nullptr);
            favourites.appendChild (slot, nullptr);
        }
    }
    copy.appendChild (favourites, nullptr);

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void VelmarProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = decodeStateBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameters.state.getType()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    keepOnlyLastChildOfType (tree, kPreviousValuesType);
    keepOnlyLastChildOfType (tree, kFavouritesType);
    documents::readNumbersSafely (tree);

    if (auto seed = parseHexSeed (tree.getProperty ("velmarInstanceSeed").toString()))
        unitVariation.setSeed (*seed);

    if (tree.hasProperty ("selectedSkin"))
        makeSkinHooks().setSkin (tree.getProperty ("selectedSkin").toString());

    {
        const juce::ScopedLock lock (presetInfoLock);
        lastPresetName = tree.getProperty ("lastPresetName", juce::String()).toString();
        lastPresetSource = tree.getProperty ("lastPresetSource", juce::String()).toString();
    }
    presetModified = tree.hasProperty ("presetModified") && static_cast<int> (tree.getProperty ("presetModified")) != 0;

    replaceParameterState (tree);

    const auto previous = tree.getChildWithName (kPreviousValuesType);
    if (previous.isValid())
    {
        const juce::ScopedLock lock (previousValuesLock);
        previousValues.clear();
        for (auto param : previous)
        {
            const auto id = param.getProperty ("id").toString();
            if (id.isNotEmpty())
                previousValues[id] = static_cast<float> (param.getProperty ("value"));
        }
    }
    else
    {
        snapshotPreviousValues();
    }

    {
        const juce::ScopedLock lock (favouritesLock);
        for (auto& slot : favouriteSlots)
            slot = {};
        for (auto slotTree : tree.getChildWithName (kFavouritesType))
        {
            const int index = slotTree.getProperty ("index", 0);
            if (index < 1 || index > kNumFavouriteSlots)
                continue;
            auto& slot = favouriteSlots[(size_t) index - 1];
            slot.occupied = static_cast<int> (slotTree.getProperty ("occupied", 0)) != 0;
            slot.name = slotTree.getProperty ("name").toString();
            if (slot.occupied && slotTree.getNumChildren() > 0)
                slot.state = withoutSavedExtras (slotTree.getChild (0));
        }
    }

    // The next block rebuilds the oversampling under a fade, and the load dips the output.
    // Only the audio thread touches osOrder: a block may be running right now.
    osRequested = oversamplingExponentFor (rawValue (kOversamplingId));
    transitions.oversamplingRebuildRequested = true;
    if (prepared)
        transitions.loadFadeRequested = true;
}

// The tree skips a parameter whose converted value it already holds, though the host
// may have left that parameter between its steps (a switch at 0.816 is on, and so is
// the loaded 1). The host reads the parameter's own value back after a load, so every
// parameter is put exactly on the loaded value: switches at 0 or 1, choices on a step.
void VelmarProcessor::putParametersExactlyOnTheTree()
{
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (auto* loaded = parameters.getRawParameterValue (ranged->getParameterID()))
            {
                const float exact = ranged->convertTo0to1 (loaded->load());
                if (ranged->getValue() != exact)
                    ranged->setValueNotifyingHost (exact);
            }
}

} // namespace velmar
