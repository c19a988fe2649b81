// libFuzzer target: arbitrary bytes handed to setStateInformation, as a host
// restoring a damaged project would. One processor for the whole run, as a host
// keeps its instance; ASan and UBSan watch every load.
#include "core/VelmarProcessor.h"

#include <cstddef>
#include <cstdint>

namespace
{
struct Instance
{
    juce::ScopedJuceInitialiser_GUI juce;
    velmar::VelmarProcessor processor;
};
} // namespace

// libFuzzer's entry point.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static Instance instance;
    instance.processor.setStateInformation (data, (int) size);
    return 0;
}
