/*
 * Reads the controls JSON file, writes its knob angle overrides into the live knob table, then
 * rebuilds a per-skin map of VU needle sweeps that vuAnglesFor answers from. The map is a
 * function-local static, created on first use and shared by every caller. Needles that ask before
 * applyControlsFile has run get the default sweep.
 */
#include "ControlsConfig.h"

#include "KnobTable.h"

#include <map>

namespace velmar::gui
{
namespace
{
// Written by the configuration reader and read by needles, all on the message thread.
std::map<juce::String, VuAngles>& vuAngleMap()
{
    static std::map<juce::String, VuAngles> map;
    return map;
}

// An absent key leaves target untouched, so each field keeps its built-in or default value.
void overrideIfPresent (const juce::DynamicObject& object, const char* key, float& target)
{
    if (object.hasProperty (key))
        target = static_cast<float> (object.getProperty (key));
}
} // namespace

void applyControlsFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return;
    const auto root = juce::JSON::parse (file.loadFileAsString());
    const auto* object = root.getDynamicObject();
    if (object == nullptr)
        return;

    if (auto* knobs = object->getProperty ("knobs").getDynamicObject())
    {
        for (const auto& property : knobs->getProperties())
        {
            const auto* angles = property.value.getDynamicObject();
            // Values that are not objects, and IDs with no row in the live table, are skipped
            // without error.
            auto* spec = findKnobSpec (property.name.toString());
            if (angles == nullptr || spec == nullptr)
                continue;
            overrideIfPresent (*angles, "imageAngleDeg", spec->imageAngle);
            overrideIfPresent (*angles, "minAngleDeg", spec->minAngle);
            overrideIfPresent (*angles, "maxAngleDeg", spec->maxAngle);
        }
    }

    auto& vu = vuAngleMap();
    // The map is cleared before refilling, so a skin dropped from the file falls back to the
    // default sweep. This also happens when the file parses but has no "vu_per_skin" object.
    vu.clear();
    if (auto* perSkin = object->getProperty ("vu_per_skin").getDynamicObject())
    {
        for (const auto& property : perSkin->getProperties())
        {
            const auto* angles = property.value.getDynamicObject();
            if (angles == nullptr)
                continue;
            VuAngles entry;
            overrideIfPresent (*angles, "minAngleDeg", entry.minAngle);
            overrideIfPresent (*angles, "maxAngleDeg", entry.maxAngle);
            vu[property.name.toString()] = entry;
        }
    }
}

VuAngles vuAnglesFor (const juce::String& skinName)
{
    const auto& vu = vuAngleMap();
    if (const auto it = vu.find (skinName); it != vu.end())
        return it->second;
    return {};
}

} // namespace velmar::gui
