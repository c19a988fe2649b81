// Direct pointers to the parameter tree's raw values, looked up once, so the
// audio thread reads each setting with one atomic load and no string lookup.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmar
{

// Holds one raw pointer per bound parameter into the tree's own storage, all null until the
// constructor fills them. The pointers stay valid only as long as that tree lives, and reads go
// through the static helpers below.
struct ParameterValues
{
    // Looks up each member's ID in tree once, so construct this only after the tree has its
    // parameter layout.
    explicit ParameterValues (juce::AudioProcessorValueTreeState& tree);

    // Members follow the parameter table's order. Each one holds the value in the parameter's own
    // units, not the host's 0..1 form.
    std::atomic<float>* inputGain = nullptr;
    std::atomic<float>* inputCircuitSelector = nullptr;
    std::atomic<float>* inputTruerail = nullptr;
    // The master switch, bound to the same ID as kMasterSwitchId.
    std::atomic<float>* inputEnable = nullptr;
    std::atomic<float>* inputtransformerModel = nullptr;
    std::atomic<float>* inputtransformerDrive = nullptr;
    std::atomic<float>* inputtransformerEnable = nullptr;
    std::atomic<float>* filterHighcut = nullptr;
    std::atomic<float>* filterLowcut = nullptr;
    std::atomic<float>* filterSharp = nullptr;
    std::atomic<float>* filterModel = nullptr;
    std::atomic<float>* filterPretx = nullptr;
    std::atomic<float>* filterEnable = nullptr;
    std::atomic<float>* subcompThreshold = nullptr;
    std::atomic<float>* subcompXover = nullptr;
    std::atomic<float>* subcompAttack = nullptr;
    std::atomic<float>* subcompRelease = nullptr;
    std::atomic<float>* subcompMakeup = nullptr;
    std::atomic<float>* subcompParallel = nullptr;
    std::atomic<float>* subcompSoft = nullptr;
    std::atomic<float>* subcompModel = nullptr;
    std::atomic<float>* subcompPostcomp = nullptr;
    std::atomic<float>* subcompEnable = nullptr;
    std::atomic<float>* hfcompThreshold = nullptr;
    std::atomic<float>* hfcompXover = nullptr;
    std::atomic<float>* hfcompAttack = nullptr;
    std::atomic<float>* hfcompRelease = nullptr;
    std::atomic<float>* hfcompMakeup = nullptr;
    std::atomic<float>* hfcompParallel = nullptr;
    std::atomic<float>* hfcompSoft = nullptr;
    std::atomic<float>* hfcompModel = nullptr;
    std::atomic<float>* hfcompPostcomp = nullptr;
    std::atomic<float>* hfcompEnable = nullptr;
    std::atomic<float>* hfsoftclipThreshold = nullptr;
    std::atomic<float>* hfsoftclipXover = nullptr;
    std::atomic<float>* hfsoftclipMakeup = nullptr;
    std::atomic<float>* hfsoftclipParallel = nullptr;
    std::atomic<float>* hfsoftclipModel = nullptr;
    std::atomic<float>* hfsoftclipSoft = nullptr;
    std::atomic<float>* hfsoftclipPostcomp = nullptr;
    std::atomic<float>* hfsoftclipEnable = nullptr;
    std::atomic<float>* compressorThreshold = nullptr;
    std::atomic<float>* compressorXover = nullptr;
    std::atomic<float>* compressorAttack = nullptr;
    std::atomic<float>* compressorRelease = nullptr;
    std::atomic<float>* compressorMakeup = nullptr;
    std::atomic<float>* compressorParallel = nullptr;
    std::atomic<float>* compressorSoft = nullptr;
    std::atomic<float>* compressorModel = nullptr;
    std::atomic<float>* compressorEnable = nullptr;
    std::atomic<float>* eqHiFreq = nullptr;
    std::atomic<float>* eqHiGain = nullptr;
    std::atomic<float>* eqMidFreq = nullptr;
    std::atomic<float>* eqMidGain = nullptr;
    std::atomic<float>* eqLowFreq = nullptr;
    std::atomic<float>* eqLowGain = nullptr;
    std::atomic<float>* eqSharp = nullptr;
    std::atomic<float>* eqModel = nullptr;
    std::atomic<float>* eqPrecomp = nullptr;
    std::atomic<float>* eqEnable = nullptr;
    std::atomic<float>* widthWidth = nullptr;
    std::atomic<float>* widthSpace = nullptr;
    std::atomic<float>* widthMonosum = nullptr;
    std::atomic<float>* widthEnable = nullptr;
    std::atomic<float>* outputtransformerModel = nullptr;
    std::atomic<float>* outputtransformerDrive = nullptr;
    std::atomic<float>* outputtransformerEnable = nullptr;
    std::atomic<float>* outputTermination = nullptr;
    std::atomic<float>* outputGain = nullptr;
    std::atomic<float>* outputAutogain = nullptr;
    // Holds a choice index from 0 to 3 over "2x", "4x", "8x" and "16x"; read it with index().
    std::atomic<float>* outputOversampling = nullptr;
    // output-gui-size sits between these two rows in the table but has no member.
    std::atomic<float>* outputParallelMix = nullptr;
    std::atomic<float>* outputNoiseEnabled = nullptr;
    std::atomic<float>* outputMains60hz = nullptr;
    std::atomic<float>* subcompLink = nullptr;
    std::atomic<float>* hfcompLink = nullptr;
    std::atomic<float>* hfsoftclipLink = nullptr;
    std::atomic<float>* compressorLink = nullptr;
    std::atomic<float>* compressorAmokLimiter = nullptr;

    // Reading convention: a switch is on above 0.5; a choice index is truncated.
    static bool isOn (const std::atomic<float>* p) noexcept { return p->load (std::memory_order_relaxed) > 0.5f; }
    // Truncates toward zero. A stored 2.0 gives 2, and a value left between steps such as 1.7
    // gives 1, not 2.
    static int index (const std::atomic<float>* p) noexcept { return static_cast<int> (p->load (std::memory_order_relaxed)); }
    // Widens the stored float to double with no clamping, so the result is in the parameter's own
    // units, for example -7.5 for the subcomp-threshold default. All three helpers load with
    // relaxed order, so two reads in one block may come from different host updates.
    static double value (const std::atomic<float>* p) noexcept { return static_cast<double> (p->load (std::memory_order_relaxed)); }
};

} // namespace velmar
