// The host's program list: the factory preset files when any are shipped,
// else the eight built-in presets. Built once per process.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace velmar
{
class VelmarProcessor;
}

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

    // Built from the factory presets folder on first call (thread-safe), read-only afterwards.
    static const ProgramList& get();

    // A list built from the preset files in `factoryFolder`, or from the
    // built-in table when it holds none.
    explicit ProgramList (const juce::File& factoryFolder);

    int size() const noexcept { return static_cast<int> (entries.size()); }
    const std::vector<Entry>& getEntries() const noexcept { return entries; }
    const juce::StringArray& getNames() const noexcept { return names; }
    bool isFileBased() const noexcept { return fileBased; }

    // Empty text for an index out of range.
    juce::String nameOf (int index) const;

private:
    std::vector<Entry> entries;
    juce::StringArray names;
    bool fileBased = false;
};

// Applies entry `index` of the process-wide list; other indices are ignored.
// A file entry whose file is gone or unreadable falls back to the built-in
// preset in the same position.
void applyProgram (VelmarProcessor& processor, int index);
void applyProgram (VelmarProcessor& processor, const ProgramList& list, int index);

} // namespace velmar::presets
