// Everything a load may change, read from outside the processor: every
// parameter, the seed, the skin, the preset name, source and modified flag, the
// previous value of every parameter, the favourite slots and the oversampling.
#pragma once

#include "core/VelmarProcessor.h"

#include <ostream>
#include <vector>

namespace velmar::test
{

// Filled only by of. The comparison functions pair entries by index, so both snapshots must list
// the same parameters in the same order; IDs are not compared, only values.
struct ProcessorSnapshot
{
    std::vector<std::pair<juce::String, float>> parameters; // ID, raw value
    juce::String seed, skin, presetName, presetSource;
    bool presetModified = false;
    std::vector<float> previousValues; // in parameter order
    juce::StringArray favourites;      // "occupied|name|state as XML" per slot
    int oversamplingExponent = 0;

    // Stores each parameter's raw value, read from the tree's atomic, so differences are in
    // parameter units rather than 0..1. The previous value is read through the same hooks the
    // editor uses, keyed by the same ID.
    static ProcessorSnapshot of (VelmarProcessor& processor)
    {
        ProcessorSnapshot s;
        auto previous = processor.makePreviousValueHooks();
        for (auto* p : processor.getParameters())
        {
            const auto id = dynamic_cast<juce::RangedAudioParameter*> (p)->getParameterID();
            s.parameters.emplace_back (id, processor.getParameterTree().getRawParameterValue (id)->load());
            s.previousValues.push_back (previous.getPreviousValue (id));
        }
        // The seed is kept as hex text, so equality and PrintTo treat it as a string.
        s.seed = juce::String::toHexString ((juce::int64) processor.getUnitVariation().seed());
        s.skin = processor.makeSkinHooks().getSkin();
        auto bar = processor.makePresetBarHooks();
        s.presetName = bar.getPresetName();
        s.presetSource = bar.getPresetSource();
        s.presetModified = bar.isPresetModified();
        // Favourite slots are numbered 1 to 5.
        for (int slot = 1; slot <= 5; ++slot)
        {
            const auto view = bar.getFavouriteSlot (slot);
            // Each slot is flattened to a single string, with its state as XML, so StringArray
            // equality compares the whole stored tree.
            s.favourites.add (juce::String (view.occupied ? "1|" : "0|") + view.name + "|" + view.state.toXmlString());
        }
        s.oversamplingExponent = processor.getOversamplingExponent();
        return s;
    }

    // The parameters whose value differs from `other`'s.
    juce::StringArray parametersDifferingFrom (const ProcessorSnapshot& other) const
    {
        juce::StringArray ids;
        // Uses exact float inequality, so even a rounding change counts as a difference.
        for (size_t i = 0; i < parameters.size(); ++i)
            if (parameters[i].second != other.parameters[i].second)
                ids.add (parameters[i].first);
        return ids;
    }

    // Empty when equal, else what differs, for a failure message.
    juce::String differencesFrom (const ProcessorSnapshot& other) const
    {
        juce::StringArray d;
        for (auto& id : parametersDifferingFrom (other))
            d.add ("parameter " + id);
        for (size_t i = 0; i < previousValues.size(); ++i)
            if (previousValues[i] != other.previousValues[i])
                d.add ("previous value of " + parameters[i].first);
        // Adds the field's name to the list only when the two values differ.
        auto field = [&] (const char* name, bool same) {
            if (! same)
                d.add (name);
        };
        field ("seed", seed == other.seed);
        field ("skin", skin == other.skin);
        field ("preset name", presetName == other.presetName);
        field ("preset source", presetSource == other.presetSource);
        field ("preset modified", presetModified == other.presetModified);
        field ("favourites", favourites == other.favourites);
        field ("oversampling", oversamplingExponent == other.oversamplingExponent);
        // For example, "parameter eq-low-gain, skin", or an empty string when nothing differs.
        return d.joinIntoString (", ");
    }

    // Defined through differencesFrom, so equality and the failure message can never disagree.
    bool operator== (const ProcessorSnapshot& other) const { return differencesFrom (other).isEmpty(); }

    // GoogleTest finds PrintTo by argument-dependent lookup when printing a snapshot in a failed
    // assertion. It prints only a summary; the field-by-field detail comes from differencesFrom.
    friend void PrintTo (const ProcessorSnapshot& s, std::ostream* os)
    {
        *os << "{seed " << s.seed << ", skin " << s.skin << ", preset \"" << s.presetName << "\", "
            << s.parameters.size() << " parameters, oversampling 2^" << s.oversamplingExponent << "}";
    }
};

} // namespace velmar::test
