// Where skins and the editor's configuration are found: the plug-in's
// resources folder first, the user's application-data folder as fallback.
#pragma once

#include <juce_core/juce_core.h>

namespace velmar::gui
{

// The first existing directory of resources / "configs" and
// appData / "Velmar" / "configs"; an empty File when neither exists.
juce::File findConfigFolder (const juce::File& resources, const juce::File& appData);

// The first of resources / "skins" and appData / "Velmar" / "skins" that is a
// directory holding an entry named "amok" (of any kind). "amok" is the skin of
// last resort, so a folder without it does not count, even for "nevy".
juce::File findSkinsFolder (const juce::File& resources, const juce::File& appData);

// The same, for this plug-in's resources folder and the (redirectable)
// application-data folder the preset code uses.
juce::File configFolder();
juce::File skinsFolder();

} // namespace velmar::gui
