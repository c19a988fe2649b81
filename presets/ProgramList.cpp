#include "ProgramList.h"

#include "FactoryPresetTable.h"

namespace velmar::presets
{

ProgramList::ProgramList()
{
    const auto& table = FactoryPresetTable::get().presets();
    for (size_t i = 0; i < table.size(); ++i)
    {
        entries.push_back ({ table[i].name, {}, static_cast<int> (i) });
        names.add (table[i].name);
    }
}

const ProgramList& ProgramList::get()
{
    static const ProgramList instance;
    return instance;
}

juce::String ProgramList::nameOf (int index) const
{
    if (index < 0 || index >= size())
        return {};
    return entries[static_cast<size_t> (index)].name;
}

void applyProgram (juce::AudioProcessor& processor, int index)
{
    const auto& list = ProgramList::get();
    if (index < 0 || index >= list.size())
        return;

    const auto& entry = list.getEntries()[static_cast<size_t> (index)];
    applyFactoryPreset (processor, entry.builtInIndex >= 0 ? entry.builtInIndex : index);
}

} // namespace velmar::presets
