// A few bars of drums and bass, synthesised, so there is always something of
// our own to put through the plug-in.
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace velmar::render
{

// Stereo, peaking at -6 dBFS like a mix handed over for mastering; the same
// samples on every call.
juce::AudioBuffer<double> makeDemoSignal (double sampleRate, double seconds);

} // namespace velmar::render
