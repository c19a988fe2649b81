// libFuzzer target: arbitrary bytes as a ".vlmrpreset" file, loaded through
// loadPresetFile from a scratch folder. One processor for the whole run.
#include "core/VelmarProcessor.h"
#include "presets/PresetFiles.h"
#include "tests/support/TempFolder.h"

#include <cstddef>
#include <cstdint>

namespace
{
struct Instance
{
    Instance() { folder.createDirectory(); }
    ~Instance() { folder.deleteRecursively(); }

    juce::ScopedJuceInitialiser_GUI juce;
    velmar::VelmarProcessor processor;
    juce::File folder { velmar::test::uniqueTempFolder ("velmar-fuzz-preset") };
    juce::File file { folder.getChildFile ("input.vlmrpreset") };
};
} // namespace

// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Instance instance;
    {
        // Rewritten in place: cheaper than a replace through a temporary file.
        juce::FileOutputStream out (instance.file);
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed() || ! out.write (data, size))
            __builtin_trap(); // a scratch file we cannot write means no load was tried
    }
    velmar::presets::loadPresetFile (instance.file, instance.processor);
    return 0;
}
