// Keeps every test in this binary away from the user's own folders: the
// per-user data folder (presets, debug log, configuration) points at a scratch
// folder for the whole run. A child run started by a test is handed its
// parent's folder through VELMAR_TEST_DATA_FOLDER.
#include "presets/PresetFiles.h"
#include "tests/support/TempFolder.h"

#include <cstdlib>

namespace
{
class ScratchDataFolder
{
public:
    ScratchDataFolder()
    {
        if (const char* given = std::getenv ("VELMAR_TEST_DATA_FOLDER"); given != nullptr && *given != 0)
        {
            folder = juce::File (juce::CharPointer_UTF8 (given));
        }
        else
        {
            folder = velmar::test::uniqueTempFolder ("velmar-test-data");
            owned = true;
        }
        folder.createDirectory();
        velmar::presets::redirectUserApplicationDataFolder (folder);
    }

    ~ScratchDataFolder()
    {
        if (owned)
            folder.deleteRecursively();
    }

private:
    juce::File folder;
    bool owned = false;
};

const ScratchDataFolder scratchDataFolder;
} // namespace
