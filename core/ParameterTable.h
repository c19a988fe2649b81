// The unit's 80 controls, in the order the host lists them.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace velmar
{

enum class ParameterKind { continuous, choice, toggle };

struct ParameterDefinition
{
    const char* id;
    const char* name;
    ParameterKind kind;
    float minimum;      // continuous only
    float maximum;      // continuous only
    float step;         // continuous only
    float defaultValue; // value in the parameter's own units (choice index, 0/1 for switches)
    std::array<const char*, 4> choices; // choice only
    int numChoices;
    bool isMeta;
    bool isAutomatable;
};

constexpr int kNumParameters = 80;

// Creation order is binding: hosts address parameters by index.
const std::array<ParameterDefinition, kNumParameters>& parameterTable();

// The ranged parameter with this ID in the table, or nullptr.
const ParameterDefinition* findParameterDefinition (const juce::String& id);

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// The master switch and the nine stage switches it carries along.
inline constexpr const char* kMasterSwitchId = "input-enable";
inline constexpr std::array<const char*, 9> kStageSwitchIds {
    "inputtransformer-enable", "filter-enable", "subcomp-enable", "hfcomp-enable", "hfsoftclip-enable",
    "compressor-enable", "eq-enable", "width-enable", "outputtransformer-enable"
};

inline constexpr const char* kOversamplingId = "output-oversampling";
inline constexpr const char* kGuiSizeId = "output-gui-size";

// Settings that belong to the user rather than to a sound: presets never touch them.
bool isPersonalPreference (const juce::String& id);

} // namespace velmar
