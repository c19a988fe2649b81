// The eight built-in presets, shared by every instance in the process.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace velmar::presets
{

struct FactoryPreset
{
    juce::String name;
    // Values in the parameter's own units: choice index, 0/1 for switches.
    std::vector<std::pair<juce::String, float>> settings;
};

class FactoryPresetTable
{
public:
    static constexpr int kNumPresets = 8;

    // Built once on first use; read-only afterwards.
    static const FactoryPresetTable& get();

    const std::vector<FactoryPreset>& presets() const noexcept { return table; }

private:
    FactoryPresetTable();
    std::vector<FactoryPreset> table;
};

// Puts every parameter the preset does not name back to its default, then
// applies the preset's own values; personal preferences are left alone.
// Indices outside the table are ignored.
void applyFactoryPreset (juce::AudioProcessor& processor, int tableIndex);

} // namespace velmar::presets
