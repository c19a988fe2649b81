/*
 * Builds the knob table from a fixed array of rows. builtInKnobTable keeps one untouched copy,
 * while knobTable keeps a second, mutable copy that findKnobSpec hands out by pointer so that
 * overrides can edit it. pointerAngleFor maps a normalised position onto a row's angles.
 */
#include "KnobTable.h"

namespace velmar::gui
{
namespace
{
// A compact row of the table, copied in order into KnobSpec's parameterId, imageAngle, minAngle,
// maxAngle, suffix, decimals and frequency.
struct Row
{
    const char* id;
    float image, min, max;
    const char* suffix;
    int decimals;
    bool frequency;
};

// Names for the last column, so each row reads as a frequency knob or a plain value knob.
constexpr bool kHz = true, kValue = false;

constexpr Row kRows[] {
    { "input-gain", 0, -130, 130, " dB", 1, kValue },
    { "output-gain", 0, -130, 130, " dB", 1, kValue },
    { "inputtransformer-drive", -135, -135, 135, " %", 0, kValue },
    { "outputtransformer-drive", -135, -135, 135, " %", 0, kValue },
    { "filter-highcut", 135, -155, 135, "", 2, kHz },
    { "filter-lowcut", -135, -135, 155, "", 0, kHz },
    { "subcomp-threshold", 0, -160, 140, " dB", 1, kValue },
    { "subcomp-xover", 0, -160, 140, "", 0, kHz },
    { "subcomp-attack", 0, -160, 140, " ms", 0, kValue },
    { "subcomp-release", 0, -160, 140, " ms", 0, kValue },
    { "subcomp-makeup", 0, -160, 140, " dB", 1, kValue },
    { "subcomp-parallel", 0, -160, 140, " %", 0, kValue },
    { "hfcomp-threshold", 0, -160, 140, " dB", 1, kValue },
    { "hfcomp-xover", 0, -160, 140, "", 0, kHz },
    { "hfcomp-attack", 0, -160, 140, " ms", 0, kValue },
    { "hfcomp-release", 0, -160, 140, " ms", 0, kValue },
    { "hfcomp-makeup", 0, -160, 140, " dB", 1, kValue },
    { "hfcomp-parallel", 0, -160, 140, " %", 0, kValue },
    { "hfsoftclip-threshold", 0, -160, 140, " dB", 1, kValue },
    { "hfsoftclip-xover", 0, -160, 140, "", 0, kHz },
    { "hfsoftclip-makeup", 0, -160, 140, " dB", 1, kValue },
    { "hfsoftclip-parallel", 0, -160, 140, " %", 0, kValue },
    { "compressor-threshold", 0, -160, 140, " dB", 1, kValue },
    { "compressor-xover", 0, -160, 140, "", 0, kHz },
    { "compressor-attack", 0, -160, 140, " ms", 0, kValue },
    { "compressor-release", 0, -160, 140, " ms", 0, kValue },
    { "compressor-makeup", 0, -160, 140, " dB", 1, kValue },
    { "compressor-parallel", 0, -160, 140, " %", 0, kValue },
    { "eq-hi-freq", 0, -160, 140, "", 0, kHz },
    { "eq-hi-gain", 0, -160, 140, " dB", 1, kValue },
    { "eq-mid-freq", 0, -160, 140, "", 0, kHz },
    { "eq-mid-gain", 0, -160, 140, " dB", 1, kValue },
    { "eq-low-freq", 0, -160, 140, "", 0, kHz },
    { "eq-low-gain", 0, -160, 140, " dB", 1, kValue },
    { "width-width", 0, -140, 150, " %", 0, kValue },
    { "width-space", 0, -140, 150, " %", 0, kValue },
    { "width-monosum", 0, -140, 150, "", 0, kHz },
    { "output-parallel-mix", 135, -135, 135, " %", 0, kValue },
};

// Builds a fresh vector on each call. Each of the two statics below calls it once, so edits to the
// live table never reach the built-in copy.
std::vector<KnobSpec> makeTable()
{
    std::vector<KnobSpec> table;
    for (const auto& r : kRows)
        table.push_back ({ r.id, r.image, r.min, r.max, r.suffix, r.decimals, r.frequency });
    return table;
}
} // namespace

const std::vector<KnobSpec>& builtInKnobTable()
{
    static const auto table = makeTable();
    return table;
}

std::vector<KnobSpec>& knobTable()
{
    static auto table = makeTable();
    return table;
}

// A linear search by exact ID, where the first matching row wins. The pointer points into the live
// vector, so resizing that vector invalidates it.
KnobSpec* findKnobSpec (const juce::String& parameterId)
{
    for (auto& spec : knobTable())
        if (spec.parameterId == parameterId)
            return &spec;
    return nullptr;
}

// Example with min -160 and max 140: p = 0 gives -160, 0.25 gives -80, 0.5 gives 0, 0.75 gives 70
// and 1 gives 140. The halves can have different slopes.
float pointerAngleFor (const KnobSpec& spec, double p)
{
    p = juce::jlimit (0.0, 1.0, p);
    // At exactly 0.5 the lower branch runs and yields 0, so the two halves meet without a jump.
    if (p > 0.5)
        return static_cast<float> ((p - 0.5) * 2.0 * spec.maxAngle);
    return static_cast<float> (spec.minAngle * (1.0 - 2.0 * p));
}

} // namespace velmar::gui
