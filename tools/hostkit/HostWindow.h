// A host's window around a plug-in's editor, on screen the way a DAW puts it
// there: the editor tests and the editor benchmark open the editor in one.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmar::host
{

class HostWindow final : public juce::DocumentWindow
{
public:
    explicit HostWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Velmar", juce::Colours::black, 0, true)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
};

} // namespace velmar::host
