// Documents a loader must refuse whole or read exactly: a text in the framework's
// binary state wrapper as it is (not parsed and written back), and elements nested
// inside each other to any depth.
#pragma once

#include <juce_core/juce_core.h>

namespace velmar::test
{

inline juce::MemoryBlock blobOfText (const juce::String& text)
{
    juce::MemoryBlock blob;
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u),
                                  juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8()) };
    blob.append (header, sizeof (header));
    blob.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return blob;
}

// `levels` elements, each inside the one before.
inline juce::String nestedElements (int levels)
{
    return juce::String::repeatedString ("<n>", levels) + juce::String::repeatedString ("</n>", levels);
}

} // namespace velmar::test
