/*
 * Holds the built-in presets as named lists of parameter id and value, built once and shared, and
 * applies one by its table index. Applying makes two passes over the processor's ranged
 * parameters. The first puts each parameter the preset does not name back to its default. The
 * second converts each named value from the parameter's own units and sets it. Both passes skip
 * personal preferences and tell the host of every change.
 */
#include "FactoryPresetTable.h"

#include "../core/ParameterTable.h"

#include <set>

namespace velmar::presets
{

FactoryPresetTable::FactoryPresetTable()
{
    // The order of the entries is the index applyFactoryPreset takes, and the eight entries match
    // kNumPresets. A preset that names only "input-circuit-selector" gets every other non-personal
    // parameter at its default.
    table = {
        { "Init",
          { { "input-truerail", 0 }, { "inputtransformer-drive", 50 }, { "subcomp-threshold", 0 }, { "subcomp-xover", 100 },
            { "subcomp-attack", 20 }, { "subcomp-release", 250 }, { "subcomp-makeup", 0 }, { "subcomp-parallel", 50 },
            { "hfcomp-threshold", 0 }, { "hfcomp-xover", 14000 }, { "hfcomp-release", 250 }, { "hfcomp-makeup", 0 },
            { "hfcomp-parallel", 50 }, { "hfcomp-model", 0 }, { "hfsoftclip-threshold", 0 }, { "hfsoftclip-xover", 14000 },
            { "hfsoftclip-makeup", 0 }, { "hfsoftclip-parallel", 50 }, { "hfsoftclip-model", 0 }, { "compressor-threshold", 0 },
            { "compressor-attack", 20 }, { "compressor-release", 250 }, { "compressor-parallel", 50 }, { "compressor-model", 0 },
            { "eq-hi-freq", 12000 }, { "eq-hi-gain", 0 }, { "eq-mid-freq", 4000 }, { "eq-mid-gain", 0 },
            { "eq-low-freq", 120 }, { "eq-low-gain", 0 }, { "width-width", 0 }, { "width-space", 0 },
            { "width-monosum", 100 }, { "outputtransformer-model", 0 }, { "outputtransformer-drive", 50 }, { "output-autogain", 0 },
            { "output-noise-enabled", 1 }, { "subcomp-link", 1 }, { "hfcomp-link", 1 }, { "hfsoftclip-link", 1 },
            { "compressor-link", 1 } } },
        { "SLL Default", { { "input-circuit-selector", 0 } } },
        { "Nevy Default", { { "input-circuit-selector", 1 } } },
        { "Amok Default", { { "input-circuit-selector", 2 } } },
        { "Gentle Glue",
          { { "input-circuit-selector", 0 }, { "input-truerail", 0 }, { "inputtransformer-drive", 70 }, { "compressor-threshold", -4 },
            { "compressor-attack", 30 }, { "compressor-release", 250 }, { "compressor-makeup", 0.5f }, { "compressor-parallel", 70 },
            { "compressor-soft", 1 }, { "compressor-model", 1 }, { "subcomp-threshold", 0 }, { "subcomp-parallel", 0 },
            { "hfcomp-threshold", 0 }, { "hfcomp-parallel", 0 }, { "hfsoftclip-threshold", 0 }, { "hfsoftclip-parallel", 0 },
            { "output-parallel-mix", 90 } } },
        { "Punchy Master",
          { { "input-circuit-selector", 1 }, { "input-truerail", 1 }, { "inputtransformer-drive", 130 }, { "subcomp-threshold", -10 },
            { "subcomp-attack", 10 }, { "subcomp-release", 150 }, { "subcomp-makeup", 2 }, { "subcomp-parallel", 90 },
            { "subcomp-model", 1 }, { "compressor-threshold", -8 }, { "compressor-attack", 10 }, { "compressor-release", 120 },
            { "compressor-makeup", 1.5f }, { "compressor-parallel", 90 }, { "compressor-model", 1 }, { "outputtransformer-drive", 130 } } },
        { "Warm Vintage",
          { { "input-circuit-selector", 2 }, { "input-truerail", 2 }, { "inputtransformer-drive", 140 }, { "filter-highcut", 18000 },
            { "compressor-threshold", -6 }, { "compressor-attack", 40 }, { "compressor-release", 300 }, { "compressor-makeup", 1 },
            { "compressor-parallel", 80 }, { "compressor-model", 0 }, { "hfsoftclip-threshold", -3 }, { "hfsoftclip-parallel", 80 },
            { "hfsoftclip-model", 0 }, { "outputtransformer-drive", 150 } } },
        { "Transparent Bus",
          { { "input-circuit-selector", 0 }, { "input-truerail", 0 }, { "inputtransformer-drive", 50 }, { "subcomp-threshold", 0 },
            { "subcomp-parallel", 0 }, { "hfcomp-threshold", 0 }, { "hfcomp-parallel", 0 }, { "hfsoftclip-threshold", 0 },
            { "hfsoftclip-parallel", 0 }, { "compressor-threshold", -2 }, { "compressor-attack", 50 }, { "compressor-release", 300 },
            { "compressor-makeup", 0 }, { "compressor-parallel", 50 }, { "compressor-model", 1 }, { "outputtransformer-drive", 50 },
            { "output-parallel-mix", 100 } } },
    };
}

// The function-local static is built on the first call, and every later call returns that same
// table.
const FactoryPresetTable& FactoryPresetTable::get()
{
    static const FactoryPresetTable instance; // thread-safe one-time construction
    return instance;
}

namespace
{
// A linear search over all the processor's parameters that returns the first ranged one with this
// id, or nullptr. An id in the table that the processor lacks is then skipped when the preset is
// applied.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}
} // namespace

void applyFactoryPreset (juce::AudioProcessor& processor, int tableIndex)
{
    const auto& presets = FactoryPresetTable::get().presets();
    // A negative or too-large index leaves every parameter as it was.
    if (tableIndex < 0 || tableIndex >= static_cast<int> (presets.size()))
        return;

    const auto& preset = presets[static_cast<size_t> (tableIndex)];

    // The named ids go into a set, so the first pass can look each one up. An id listed twice
    // counts once here.
    std::set<juce::String> named;
    for (auto& [id, value] : preset.settings)
        named.insert (id);

    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto id = ranged->getParameterID();
            // getDefaultValue is already normalised, so it needs no conversion. A named parameter
            // is left out of this pass, so it is set only once, in the next pass.
            if (named.count (id) == 0 && ! isPersonalPreference (id))
                ranged->setValueNotifyingHost (ranged->getDefaultValue());
        }

    // This pass runs after the resets so that the preset's values win. An id listed twice is set
    // twice, and the later value stays.
    for (auto& [id, value] : preset.settings)
    {
        if (isPersonalPreference (id))
            continue;
        // Table values are in the parameter's own units, such as a choice index or 0/1 for a
        // switch, so convertTo0to1 maps them into the 0..1 range that setValueNotifyingHost takes.
        if (auto* ranged = findParameter (processor, id))
            ranged->setValueNotifyingHost (ranged->convertTo0to1 (value));
    }
}

} // namespace velmar::presets
