// The host's program list: the factory presets, built once per process.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace velmar::presets
{

class ProgramList
{
public:
    struct Entry
    {
        juce::String name;
        juce::String file;     // full path of a preset file; empty for built-in presets
        int builtInIndex = -1; // -1 for file presets
    };

    // Built on first call (thread-safe), read-only afterwards.
    static const ProgramList& get();

    int size() const noexcept { return static_cast<int> (entries.size()); }
    const std::vector<Entry>& getEntries() const noexcept { return entries; }
    const juce::StringArray& getNames() const noexcept { return names; }
    bool isFileBased() const noexcept { return fileBased; }

    // Empty text for an index out of range.
    juce::String nameOf (int index) const;

private:
    ProgramList();

    std::vector<Entry> entries;
    juce::StringArray names;
    bool fileBased = false;
};

// Applies entry `index` to the processor; other indices are ignored.
void applyProgram (juce::AudioProcessor& processor, int index);

} // namespace velmar::presets
