// "gui_controls.json": knob angle overrides and the VU needles' sweep per skin.
#pragma once

#include <juce_core/juce_core.h>

namespace velmar::gui
{

inline constexpr const char* kControlsFileName = "gui_controls.json";

struct VuAngles
{
    float minAngle = 0.0f;
    float maxAngle = 135.0f;
};

// Applies the file to the knob table and replaces the VU angle map. A missing
// or unparsable file changes nothing. Knob overrides are never reset, so a key
// removed from the file keeps the last value applied in this process.
void applyControlsFile (const juce::File& file);

// configFolder() / "gui_controls.json".
void applyControlsConfiguration();

// The skin's sweep, or (0, 135) for a skin the file does not name.
VuAngles vuAnglesFor (const juce::String& skinName);

} // namespace velmar::gui
