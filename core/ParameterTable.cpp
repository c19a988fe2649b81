/*
 * Builds a fixed table of parameter definitions and turns it into the framework's parameter
 * objects. Three builder helpers fill a ParameterDefinition with the fields each kind needs, and
 * the table lists the rows in creation order. createParameterLayout walks the table once and uses
 * makeParameter to map each row to a float, choice or bool parameter. Continuous ranges come from
 * steppedRange, so values on the step grid survive the trip through the host's 0..1 value.
 * findParameterDefinition searches the same table by ID, and isPersonalPreference picks out the
 * oversampling and GUI size IDs.
 */
#include "ParameterTable.h"

namespace velmar
{
namespace
{
using K = ParameterKind;

// Named values for the isMeta argument, so the table rows read as words rather than bare true and
// false.
constexpr bool meta = true;
constexpr bool plain = false;

// Fills a row for a linear range. A continuous row is never meta, is always automatable, and
// leaves choices empty with numChoices 0.
ParameterDefinition continuous (const char* id, const char* name, float lo, float hi, float step, float def)
{
    return { id, name, K::continuous, lo, hi, step, def, {}, 0, plain, true };
}

// The range is the index span 0 to N-1 in steps of 1. The three texts of kCircuits give 0..2, so
// def must be an index inside that span.
template <size_t N>
ParameterDefinition choice (const char* id, const char* name, const char* const (&texts)[N], int def, bool automatable = true)
{
    // choices has four slots, so a longer text list fails to compile here instead of writing past
    // the array in the loop below.
    static_assert (N <= 4);
    ParameterDefinition definition { id, name, K::choice, 0.0f, static_cast<float> (N - 1), 1.0f, static_cast<float> (def), {}, static_cast<int> (N), plain, automatable };
    for (size_t i = 0; i < N; ++i)
        definition.choices[i] = texts[i];
    return definition;
}

// A switch spans 0..1 in steps of 1, with its default stored as 0 or 1. In the table only the ten
// "-enable" switches pass meta.
ParameterDefinition toggle (const char* id, const char* name, bool def, bool isMeta = plain)
{
    return { id, name, K::toggle, 0.0f, 1.0f, 1.0f, def ? 1.0f : 0.0f, {}, 0, isMeta, true };
}

// Display texts for the choice rows. Each array's length sets that choice's range, and
// kTransformers serves both the input and output transformer rows.
const char* const kCircuits[] { "SLL", "Nevy", "Amok" };
const char* const kRails[] { "A", "B", "C" };
const char* const kTransformers[] { "M1166", "C9049", "K1166", "L1544" };
const char* const kFilterModels[] { "Pultey", "Maney", "SllAmok", "Nevy" };
const char* const kSubModels[] { "SLL", "Nevy", "Amok", "Maney" };
const char* const kHfModels[] { "Nevy", "Amok", "Maney", "SLL" };
const char* const kSoftClipModels[] { "Tube", "DPX" };
const char* const kCompModels[] { "Maney", "SLL", "Nevy", "Amok" };
const char* const kEqModels[] { "Maney", "SllAmok", "Nevy", "Pultey" };
const char* const kTerminations[] { "600", "150", "OPEN" };
const char* const kOversampling[] { "2x", "4x", "8x", "16x" };
const char* const kGuiSizes[] { "1x", "2x", "3x", "4x" };

// Rows are created in this order and hosts address parameters by index, so inserting or moving a
// row shifts every later one. The row count must equal kNumParameters: extra rows fail to compile,
// and missing rows would be value-initialised with null ids. Defaults are in each row's own units,
// so input-truerail's 2 selects "C". output-gui-size is the only row that passes automatable
// false.
const std::array<ParameterDefinition, kNumParameters> table {
    continuous ("input-gain", "Input Gain", -12.0f, 12.0f, 0.1f, 0.0f),
    choice ("input-circuit-selector", "Circuit", kCircuits, 0),
    choice ("input-truerail", "TrueRail", kRails, 2),
    toggle ("input-enable", "Input On", true, meta),
    choice ("inputtransformer-model", "Input TX Model", kTransformers, 2),
    continuous ("inputtransformer-drive", "Input TX Drive", 0.0f, 200.0f, 1.0f, 110.0f),
    toggle ("inputtransformer-enable", "Input TX On", true, meta),
    continuous ("filter-highcut", "Filter Highcut", 16000.0f, 22000.0f, 1.0f, 22000.0f),
    continuous ("filter-lowcut", "Filter Lowcut", 15.0f, 200.0f, 1.0f, 15.0f),
    toggle ("filter-sharp", "Filter Sharp", false),
    choice ("filter-model", "Filter Model", kFilterModels, 0),
    toggle ("filter-pretx", "Filter Pre TX", false),
    toggle ("filter-enable", "Filter On", true, meta),
    continuous ("subcomp-threshold", "Sub Threshold", -18.0f, 6.0f, 0.1f, -7.5f),
    continuous ("subcomp-xover", "Sub Xover", 40.0f, 250.0f, 1.0f, 80.0f),
    continuous ("subcomp-attack", "Sub Attack", 1.0f, 500.0f, 1.0f, 50.0f),
    continuous ("subcomp-release", "Sub Release", 1.0f, 1000.0f, 1.0f, 20.0f),
    continuous ("subcomp-makeup", "Sub Makeup", -12.0f, 12.0f, 0.1f, 1.2f),
    continuous ("subcomp-parallel", "Sub Parallel", 0.0f, 100.0f, 1.0f, 90.0f),
    toggle ("subcomp-soft", "Sub Soft", true),
    choice ("subcomp-model", "Sub Model", kSubModels, 0),
    toggle ("subcomp-postcomp", "Sub Post Comp", false),
    toggle ("subcomp-enable", "Sub On", true, meta),
    continuous ("hfcomp-threshold", "HF Threshold", -18.0f, 6.0f, 0.1f, -7.5f),
    continuous ("hfcomp-xover", "HF Xover", 6000.0f, 20000.0f, 1.0f, 6000.0f),
    continuous ("hfcomp-attack", "HF Attack", 1.0f, 500.0f, 1.0f, 5.0f),
    continuous ("hfcomp-release", "HF Release", 1.0f, 1000.0f, 1.0f, 50.0f),
    continuous ("hfcomp-makeup", "HF Makeup", -12.0f, 12.0f, 0.1f, 0.5f),
    continuous ("hfcomp-parallel", "HF Parallel", 0.0f, 100.0f, 1.0f, 90.0f),
    toggle ("hfcomp-soft", "HF Soft", true),
    choice ("hfcomp-model", "HF Model", kHfModels, 1),
    toggle ("hfcomp-postcomp", "HF Post Comp", false),
    toggle ("hfcomp-enable", "HF On", true, meta),
    continuous ("hfsoftclip-threshold", "HFSC Threshold", -18.0f, 6.0f, 0.1f, -1.5f),
    continuous ("hfsoftclip-xover", "HFSC Xover", 6000.0f, 22000.0f, 1.0f, 6000.0f),
    continuous ("hfsoftclip-makeup", "HFSC Makeup", -12.0f, 12.0f, 0.1f, 0.2f),
    continuous ("hfsoftclip-parallel", "HFSC Parallel", 0.0f, 100.0f, 1.0f, 80.0f),
    choice ("hfsoftclip-model", "HFSC Model", kSoftClipModels, 1),
    toggle ("hfsoftclip-soft", "HFSC Soft", true),
    toggle ("hfsoftclip-postcomp", "HFSC Post Comp", false),
    toggle ("hfsoftclip-enable", "HFSC On", true, meta),
    continuous ("compressor-threshold", "Comp Threshold", -18.0f, 6.0f, 0.1f, -8.5f),
    continuous ("compressor-xover", "Comp Xover", 20.0f, 400.0f, 1.0f, 120.0f),
    continuous ("compressor-attack", "Comp Attack", 1.0f, 500.0f, 1.0f, 80.0f),
    continuous ("compressor-release", "Comp Release", 1.0f, 1000.0f, 1.0f, 30.0f),
    continuous ("compressor-makeup", "Comp Makeup", -12.0f, 12.0f, 0.1f, 0.4f),
    continuous ("compressor-parallel", "Comp Parallel", 0.0f, 100.0f, 1.0f, 90.0f),
    toggle ("compressor-soft", "Comp Soft", false),
    choice ("compressor-model", "Comp Model", kCompModels, 1),
    toggle ("compressor-enable", "Comp On", true, meta),
    continuous ("eq-hi-freq", "EQ Hi Freq", 4000.0f, 18000.0f, 1.0f, 5000.0f),
    continuous ("eq-hi-gain", "EQ Hi Gain", -12.0f, 12.0f, 0.1f, 0.7f),
    continuous ("eq-mid-freq", "EQ Mid Freq", 200.0f, 12000.0f, 1.0f, 3150.0f),
    continuous ("eq-mid-gain", "EQ Mid Gain", -12.0f, 12.0f, 0.1f, -0.2f),
    continuous ("eq-low-freq", "EQ Low Freq", 20.0f, 400.0f, 1.0f, 100.0f),
    continuous ("eq-low-gain", "EQ Low Gain", -12.0f, 12.0f, 0.1f, 0.3f),
    toggle ("eq-sharp", "EQ Sharp", false),
    choice ("eq-model", "EQ Model", kEqModels, 0),
    toggle ("eq-precomp", "EQ Pre Comp", false),
    toggle ("eq-enable", "EQ On", true, meta),
    continuous ("width-width", "Width", -100.0f, 100.0f, 1.0f, 10.0f),
    continuous ("width-space", "Space", -100.0f, 100.0f, 1.0f, 10.0f),
    continuous ("width-monosum", "Mono Sum", 20.0f, 200.0f, 1.0f, 75.0f),
    toggle ("width-enable", "Width On", true, meta),
    choice ("outputtransformer-model", "Output TX Model", kTransformers, 3),
    continuous ("outputtransformer-drive", "Output TX Drive", 0.0f, 200.0f, 1.0f, 120.0f),
    toggle ("outputtransformer-enable", "Output TX On", true, meta),
    choice ("output-termination", "Output Termination", kTerminations, 0),
    continuous ("output-gain", "Output Gain", -12.0f, 12.0f, 0.1f, 0.0f),
    toggle ("output-autogain", "AutoGain", false),
    choice ("output-oversampling", "Oversampling", kOversampling, 0),
    choice ("output-gui-size", "GUI Size", kGuiSizes, 1, false),
    continuous ("output-parallel-mix", "Output Parallel Mix", 0.0f, 100.0f, 1.0f, 100.0f),
    toggle ("output-noise-enabled", "Noise On", true),
    toggle ("output-mains-60hz", "Mains 60Hz", false),
    toggle ("subcomp-link", "Sub Link", true),
    toggle ("hfcomp-link", "HF Link", true),
    toggle ("hfsoftclip-link", "HFSC Link", true),
    toggle ("compressor-link", "Comp Link", true),
    toggle ("compressor-amok-limiter", "Amok Limiter", true),
};

// Copies the first numChoices texts in order. Slots past that count are never read.
juce::StringArray choiceTexts (const ParameterDefinition& definition)
{
    juce::StringArray result;
    for (int i = 0; i < definition.numChoices; ++i)
        result.add (definition.choices[(size_t) i]);
    return result;
}

// A linear range whose steps are computed in double precision, so that values
// on the step grid (defaults such as -0.2 dB) come back exactly after a round
// trip through the host's 0..1 value.
juce::NormalisableRange<float> steppedRange (float minimum, float maximum, float step)
{
    // Maps a 0..1 proportion onto start..end in double before narrowing, so 0.5 on -12..12 gives
    // exactly 0.
    auto from0to1 = [] (float start, float end, float proportion) {
        return static_cast<float> (start + static_cast<double> (proportion) * (static_cast<double> (end) - start));
    };
    // The inverse map, also done in double, so a value and its proportion convert back and forth
    // without float drift in the subtraction.
    auto to0to1 = [] (float start, float end, float value) {
        return static_cast<float> ((static_cast<double> (value) - start) / (static_cast<double> (end) - start));
    };
    // 0.1f is not 0.1: take the step as the decimal it was written as.
    const double exactStep = std::round (static_cast<double> (step) * 1.0e6) / 1.0e6;
    // Rounds to the nearest whole count of exact steps from start, then clamps to the range.
    // Worked: -0.2f on -12..12 with step 0.1 lies 11.8 above start, which is 118 steps, and -12 +
    // 118 × 0.1 narrows back to -0.2f.
    auto snap = [exactStep] (float start, float end, float value) {
        const double steps = std::round ((static_cast<double> (value) - start) / exactStep);
        const double snapped = start + steps * exactStep;
        return static_cast<float> (juce::jlimit (static_cast<double> (start), static_cast<double> (end), snapped));
    };

    // Passing snap makes the range's own snapping use the double-precision grid above rather than
    // float arithmetic on interval.
    juce::NormalisableRange<float> range (minimum, maximum, from0to1, to0to1, snap);
    range.interval = step; // what the framework reads for its value texts and step count
    return range;
}

// Turns one row into the matching framework parameter. The row's id becomes the parameter ID, with
// version hint 1 for every parameter.
std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterDefinition& definition)
{
    const juce::ParameterID id { definition.id, 1 };

    switch (definition.kind)
    {
        case K::continuous:
            return std::make_unique<juce::AudioParameterFloat> (
                id, definition.name, steppedRange (definition.minimum, definition.maximum, definition.step), definition.defaultValue);

        // The default index is defaultValue truncated to int. Only choice rows read isAutomatable.
        case K::choice:
            return std::make_unique<juce::AudioParameterChoice> (
                id, definition.name, choiceTexts (definition), static_cast<int> (definition.defaultValue),
                juce::AudioParameterChoiceAttributes().withAutomatable (definition.isAutomatable));

        // The default is on above 0.5, the same threshold ParameterValues::isOn uses when reading.
        // isMeta is read only for switches.
        case K::toggle:
            return std::make_unique<juce::AudioParameterBool> (
                id, definition.name, definition.defaultValue > 0.5f, juce::AudioParameterBoolAttributes().withMeta (definition.isMeta));
    }

    // Reached only if kind holds a value outside the three enumerators.
    return {};
}

} // namespace

// Returns the table itself, and the reference stays valid for the whole run of the program.
const std::array<ParameterDefinition, kNumParameters>& parameterTable() { return table; }

// Linear search by exact, case-sensitive id match. The result points into the table, and an id
// that matches no row gives nullptr.
const ParameterDefinition* findParameterDefinition (const juce::String& id)
{
    for (auto& definition : table)
        if (id == definition.id)
            return &definition;
    return nullptr;
}

// Adds one parameter per row in table order, which is what makes host index i equal table row i.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (auto& definition : table)
        layout.add (makeParameter (definition));
    return layout;
}

// Exact match against the oversampling and GUI size IDs only; every other ID returns false.
bool isPersonalPreference (const juce::String& id)
{
    return id == kOversamplingId || id == kGuiSizeId;
}

} // namespace velmar
