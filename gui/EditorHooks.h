// What the editor may ask of the processor: four small bundles of callbacks,
// so the editor never reaches into the processor's internals.
#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

namespace velmar::gui
{

struct SkinHooks
{
    std::function<juce::String()> getSkin;
    std::function<void (const juce::String&)> setSkin;
};

struct PreviousValueHooks
{
    std::function<float (const juce::String& id)> getPreviousValue;
    std::function<void (const juce::String& id, float value)> setPreviousValue;
};

struct PresetBarHooks
{
    struct FavouriteSlotView
    {
        bool occupied = false;
        juce::String name;
        juce::ValueTree state;
    };

    std::function<juce::String()> getPresetName;
    std::function<void (const juce::String&)> setPresetName;
    std::function<juce::String()> getPresetSource;
    std::function<void (const juce::String&)> setPresetSource;
    std::function<bool()> isPresetModified;
    std::function<void (bool)> setPresetModified;
    std::function<FavouriteSlotView (int slot)> getFavouriteSlot;
    std::function<void (int slot, const juce::String& name, const juce::ValueTree& state)> storeFavouriteSlot;
    std::function<void (int slot)> clearFavouriteSlot;
    std::function<void()> beginPresetRecall;
};

} // namespace velmar::gui
