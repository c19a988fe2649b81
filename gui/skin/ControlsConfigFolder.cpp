// Kept apart from ControlsConfig.cpp so that the skin generator can use the
// reader without the plug-in's folder look-ups.
#include "ControlsConfig.h"
#include "SkinFolders.h"

namespace velmar::gui
{

void applyControlsConfiguration()
{
    if (const auto folder = configFolder(); folder != juce::File())
        applyControlsFile (folder.getChildFile (kControlsFileName));
}

} // namespace velmar::gui
