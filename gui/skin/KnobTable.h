// The knob table: how each knob parameter turns and reads. Process-wide and
// shared by every editor; "gui_controls.json" may override the angles.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace velmar::gui
{

struct KnobSpec
{
    juce::String parameterId;
    float imageAngle = 0.0f; // where the pointer is drawn in the picture file
    float minAngle = 0.0f;   // pointer angle at the lowest value
    float maxAngle = 0.0f;   // pointer angle at the highest value
    juce::String suffix;
    int decimals = 0;
    bool frequency = false;
};

// The built-in rows, in table order, before any override.
const std::vector<KnobSpec>& builtInKnobTable();

// The live table (built-in rows plus whatever overrides were applied).
std::vector<KnobSpec>& knobTable();

// The live row of `parameterId`, or nullptr.
KnobSpec* findKnobSpec (const juce::String& parameterId);

// Pointer angle for the normalised position p (clamped to 0..1): two linear
// halves, so p = 0.5 always points straight up (0 degrees).
float pointerAngleFor (const KnobSpec& spec, double p);

} // namespace velmar::gui
