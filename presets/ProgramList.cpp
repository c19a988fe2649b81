/*
 * Builds the host's program list once, from the preset files in the factory folder when the
 * listing holds any and from the built-in table otherwise. It applies an entry by loading its
 * file, falling back to a built-in preset when that fails.
 */
#include "ProgramList.h"

#include "FactoryPresetTable.h"
#include "PresetFiles.h"

#include "../core/VelmarProcessor.h"

namespace velmar::presets
{

ProgramList::ProgramList (const juce::File& factoryFolder)
{
    const auto files = listPresetFiles (factoryFolder);
    // A single listed file switches the whole list to files, so no built-in preset is listed
    // beside them.
    fileBased = ! files.isEmpty();

    if (fileBased)
    {
        for (const auto& file : files)
        {
            auto name = readPresetInfo (file).name;
            // A file whose info gives no name is listed under its file name without extension.
            if (name.isEmpty())
                name = file.getFileNameWithoutExtension();
            entries.push_back ({ name, file.getFullPathName(), -1 });
        }
    }
    else
    {
        const auto& table = FactoryPresetTable::get().presets();
        for (size_t i = 0; i < table.size(); ++i)
            entries.push_back ({ table[i].name, {}, static_cast<int> (i) });
    }

    for (const auto& entry : entries)
        names.add (entry.name);
}

const ProgramList& ProgramList::get()
{
    // Function-local static: built on the first call and shared by every later one.
    static const ProgramList instance (factoryPresetsFolder());
    return instance;
}

juce::String ProgramList::nameOf (int index) const
{
    if (index < 0 || index >= size())
        return {};
    return entries[static_cast<size_t> (index)].name;
}

void applyProgram (VelmarProcessor& processor, int index) { applyProgram (processor, ProgramList::get(), index); }

void applyProgram (VelmarProcessor& processor, const ProgramList& list, int index)
{
    if (index < 0 || index >= list.size())
        return;

    const auto& entry = list.getEntries()[static_cast<size_t> (index)];
    if (entry.file.isNotEmpty())
    {
        const juce::File file (entry.file);
        if (file.existsAsFile() && loadPresetFile (file, processor))
            return;
    }

    // File entries carry -1, so a failed file load uses the entry's position: entry 3 falls back
    // to built-in preset 3.
    applyFactoryPreset (processor, entry.builtInIndex >= 0 ? entry.builtInIndex : index);
}

} // namespace velmar::presets
