// A scratch folder no other test process can pick: ctest runs tests in
// parallel, and two processes asking for "the next free name" at the same
// moment get the same one.
#pragma once

#include <juce_core/juce_core.h>

namespace velmar::test
{
inline juce::File uniqueTempFolder (const juce::String& prefix)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (prefix + "-" + juce::Uuid().toDashedString());
}
} // namespace velmar::test
