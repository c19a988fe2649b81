/*
 * Builds the plug-in processor around a parameter tree and routes change notices. Parameter
 * callbacks, which may come from the audio thread, only mark the preset modified, store the
 * oversampling request or queue switch events. A 33 ms message-thread timer drains that queue and
 * reports any latency the audio thread published. Switch events link the master and stage switches
 * through host-notifying edits, tagged so their own callbacks are not queued again. The editor
 * reaches skins, previous values, preset names and favourite slots through lambda hooks, each
 * guarded by its own lock.
 */
#include "VelmarProcessor.h"

#include "../gui/VelmarEditor.h"
#include "../presets/ProgramList.h"
#include "DebugLog.h"
#include "QuietWindow.h"

namespace velmar
{

//==============================================================================
// Polls, every 33 ms on the message thread, for what the audio thread and the
// parameter callbacks may not do themselves: tell the host.
class VelmarProcessor::LatencyNotifier final : public juce::Timer
{
public:
    explicit LatencyNotifier (VelmarProcessor& p) : processor (p) { startTimer (33); }
    ~LatencyNotifier() override { stopTimer(); }

    void timerCallback() override
    {
        // Switch changes are applied before the latency check on every tick.
        processor.applyPendingSwitchChanges();

        // The audio thread only publishes the new latency; the host hears of it here.
        const int pending = processor.pendingLatency.load();
        if (pending == lastReported)
            return;
        // Reports only if the host does not already hold this value. If prepareToPlay already
        // reported 24 and pending is 24, lastReported becomes 24 without a second report.
        if (pending != processor.getLatencySamples())
            processor.reportLatency (pending);
        lastReported = pending;
    }

private:
    VelmarProcessor& processor;
    int lastReported = 0;
};

//==============================================================================
VelmarProcessor::VelmarProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "VELMAR_STATE", createParameterLayout())
{
    latencyNotifier = std::make_unique<LatencyNotifier> (*this);
    skinCache = gui::getSharedSkinCache();
    DebugLog::get().startup ("VelmarProcessor constructed (instance=" + juce::String (static_cast<juce::int64> (reinterpret_cast<juce::pointer_sized_int> (this))) + ")");

    // The switches first, then everything else, as the master-switch logic expects.
    parameters.addParameterListener (kMasterSwitchId, this);
    for (auto* id : kStageSwitchIds)
        parameters.addParameterListener (id, this);
    parameters.addParameterListener (kOversamplingId, this);
    for (auto& spec : parameterTable())
    {
        const juce::String id (spec.id);
        // Skips the switches and the oversampling ID, so none of them is registered twice.
        if (id != kMasterSwitchId && id != kOversamplingId
            && std::find_if (kStageSwitchIds.begin(), kStageSwitchIds.end(), [&] (auto* s) { return id == s; }) == kStageSwitchIds.end())
            parameters.addParameterListener (id, this);
    }
    parameters.state.addListener (this);
}

VelmarProcessor::~VelmarProcessor()
{
    // The timer is stopped before the listeners are removed, so no callback runs during teardown.
    latencyNotifier.reset();
    for (auto& spec : parameterTable())
        parameters.removeParameterListener (spec.id, this);
    parameters.state.removeListener (this);
}

//==============================================================================
bool VelmarProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();
    // Input and output must match, and only mono or stereo is accepted.
    if (in.isDisabled() || out.isDisabled() || in != out)
        return false;
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

int VelmarProcessor::oversamplingExponentFor (float rawChoice) noexcept
{
    const int rounded = juce::roundToInt (rawChoice);
    // Raw 0.4 rounds to 0 and gives exponent 1. Raw 2.6 gives 4, any higher choice is capped at 4,
    // and a negative choice gives 1.
    return rounded < 0 ? 1 : std::min (4, rounded + 1);
}

float VelmarProcessor::rawValue (const char* id) const
{
    if (auto* value = parameters.getRawParameterValue (id))
        return value->load();
    // An unknown ID reads as 0, which the switch logic treats as off.
    return 0.0f;
}

//==============================================================================
juce::AudioProcessorEditor* VelmarProcessor::createEditor()
{
    return new gui::VelmarEditor (*this, parameters, makeMeteringTaps(), makeSkinHooks(), makePreviousValueHooks(), makePresetBarHooks(),
                                  skinCache.get());
}

//==============================================================================
int VelmarProcessor::getNumPrograms() { return std::max (1, presets::ProgramList::get().size()); }

const juce::String VelmarProcessor::getProgramName (int index) { return presets::ProgramList::get().nameOf (index); }

void VelmarProcessor::setCurrentProgram (int index)
{
    // Out-of-range indices are ignored. The recall fade and the quiet window are set before the
    // preset is applied, so its parameter changes neither click nor mark the preset modified.
    if (index < 0 || index >= presets::ProgramList::get().size())
        return;

    currentProgram = index;
    transitions.recallFadeRequested = true;
    QuietWindow::arm();
    presets::applyProgram (*this, index);
    snapshotPreviousValues();
    DebugLog::get().startup ("applied factory preset " + juce::String (index) + ": " + getProgramName (index));
}

void VelmarProcessor::snapshotPreviousValues()
{
    const juce::ScopedLock lock (previousValuesLock);
    previousValues.clear();
    for (auto* p : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
        {
            const auto& range = ranged->getNormalisableRange();
            // Stores each ranged parameter's real value, denormalised and snapped to a legal step,
            // keyed by ID. Parameters without a range are skipped.
            previousValues[ranged->getParameterID()] = range.snapToLegalValue (range.convertFrom0to1 (ranged->getValue()));
        }
}

//==============================================================================
void VelmarProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    if (! QuietWindow::isOpen() && ! isPersonalPreference (parameterID))
        presetModified = true;

    if (parameterID == kOversamplingId)
    {
        // Only records the request, and returns before the switch handling.
        osRequested = oversamplingExponentFor (newValue);
        return;
    }

    const int slot = switchSlotOf (parameterID);
    if (slot < 0)
        return;

    // Our own edit, called back on the thread that makes it. The tree reports the
    // parameter's value at the time of the call, so another thread's change that
    // landed meanwhile can arrive here instead: that one is queued like any other.
    const bool on = newValue >= 0.5f;
    // All three parts of setSwitchThroughHost's tag must match: thread, slot and on state.
    if (switchEditThread.load() == juce::Thread::getCurrentThreadId() && slot == switchEditSlot && on == switchEditOn)
        return;

    // May run on the audio thread: queue, never act here. A full queue (a host flooding
    // switch changes while the message thread stalls) loses the event, which the
    // parameter itself still carries.
    switchEvents.push ({ slot, on });
}

// Returns kMasterSlot for the master switch, the stage index for a stage switch, and -1 for
// anything else.
int VelmarProcessor::switchSlotOf (const juce::String& parameterID) noexcept
{
    // Compares characters in place: no string is built on the audio thread.
    if (parameterID == kMasterSwitchId)
        return kMasterSlot;
    for (size_t i = 0; i < kStageSwitchIds.size(); ++i)
        if (parameterID == kStageSwitchIds[i])
            return static_cast<int> (i);
    return -1;
}

void VelmarProcessor::applyPendingSwitchChanges()
{
    SwitchEvent event;
    // Runs on the message thread from the timer and drains every queued event.
    while (switchEvents.pop (event))
        applySwitchEvent (event);
}

void VelmarProcessor::applySwitchEvent (SwitchEvent event)
{
    if (event.slot == kMasterSlot)
    {
        // Master off saves each stage's state (a missing value counts as on), then turns every
        // stage off. Master on restores them only if a memory was saved.
        if (! event.on)
        {
            for (size_t i = 0; i < kStageSwitchIds.size(); ++i)
            {
                auto* value = parameters.getRawParameterValue (kStageSwitchIds[i]);
                stageEnableMemory[i] = value == nullptr || value->load() > 0.5f;
            }
            stageEnableMemorySaved = true;
            for (auto* id : kStageSwitchIds)
                setSwitchThroughHost (id, false);
        }
        else if (stageEnableMemorySaved)
        {
            for (size_t i = 0; i < kStageSwitchIds.size(); ++i)
                setSwitchThroughHost (kStageSwitchIds[i], stageEnableMemory[i]);
            stageEnableMemorySaved = false;
        }
    }
    else if (event.on && rawValue (kMasterSwitchId) <= 0.5f)
    {
        // Turning a stage back on turns the unit on; the other stages stay as they are.
        stageEnableMemorySaved = false;
        setSwitchThroughHost (kMasterSwitchId, true);
    }
}

void VelmarProcessor::setSwitchThroughHost (const char* id, bool on)
{
    auto* parameter = parameters.getParameter (id);
    if (parameter == nullptr)
        return;

    const float value = on ? 1.0f : 0.0f;
    // Does nothing when the parameter is missing or already within 1e-4 of the target.
    if (std::abs (parameter->getValue() - value) < 1.0e-4f)
        return;

    switchEditSlot = switchSlotOf (id);
    switchEditOn = on;
    // The tag is set before the edit and the thread ID is cleared after it, so only callbacks
    // raised during this edit are recognised.
    switchEditThread = juce::Thread::getCurrentThreadId();
    parameter->beginChangeGesture();
    parameter->setValueNotifyingHost (value);
    parameter->endChangeGesture();
    switchEditThread = nullptr;
}

void VelmarProcessor::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // Only "value" changes outside the quiet window count. Personal-preference parameters on PARAM
    // nodes are ignored.
    if (property.toString() != "value" || QuietWindow::isOpen())
        return;

    if (tree.hasType ("PARAM") && isPersonalPreference (tree.getProperty ("id").toString()))
        return;

    presetModified = true;
}

//==============================================================================
gui::SkinHooks VelmarProcessor::makeSkinHooks()
{
    gui::SkinHooks hooks;
    hooks.getSkin = [this] {
        const juce::ScopedLock lock (skinLock);
        return selectedSkin;
    };
    hooks.setSkin = [this] (const juce::String& name) {
        // Accepts only two skin names; any other is ignored.
        if (name != "amok" && name != "nevy")
            return;
        const juce::ScopedLock lock (skinLock);
        selectedSkin = name;
    };
    return hooks;
}

gui::PreviousValueHooks VelmarProcessor::makePreviousValueHooks()
{
    gui::PreviousValueHooks hooks;
    // Falls back to the live parameter value, then to 0.
    hooks.getPreviousValue = [this] (const juce::String& id) {
        const juce::ScopedLock lock (previousValuesLock);
        if (auto it = previousValues.find (id); it != previousValues.end())
            return it->second;
        if (auto* value = parameters.getRawParameterValue (id))
            return value->load();
        return 0.0f;
    };
    hooks.setPreviousValue = [this] (const juce::String& id, float v) {
        const juce::ScopedLock lock (previousValuesLock);
        previousValues[id] = v;
    };
    return hooks;
}

gui::PresetBarHooks VelmarProcessor::makePresetBarHooks()
{
    gui::PresetBarHooks hooks;
    hooks.getPresetName = [this] {
        const juce::ScopedLock lock (presetInfoLock);
        return lastPresetName;
    };
    hooks.setPresetName = [this] (const juce::String& name) {
        const juce::ScopedLock lock (presetInfoLock);
        lastPresetName = name;
    };
    hooks.getPresetSource = [this] {
        const juce::ScopedLock lock (presetInfoLock);
        return lastPresetSource;
    };
    hooks.setPresetSource = [this] (const juce::String& source) {
        const juce::ScopedLock lock (presetInfoLock);
        lastPresetSource = source;
    };
    hooks.isPresetModified = [this] { return presetModified.load(); };
    hooks.setPresetModified = [this] (bool modified) { presetModified = modified; };
    hooks.getFavouriteSlot = [this] (int slot) {
        gui::PresetBarHooks::FavouriteSlotView view;
        // Slots are 1-based, so slot 1 is index 0. An out-of-range slot returns an empty,
        // unoccupied view.
        if (slot < 1 || slot > kNumFavouriteSlots)
            return view;
        const juce::ScopedLock lock (favouritesLock);
        const auto& stored = favouriteSlots[(size_t) slot - 1];
        view.occupied = stored.occupied;
        view.name = stored.name;
        view.state = stored.state;
        return view;
    };
    hooks.storeFavouriteSlot = [this] (int slot, const juce::String& name, const juce::ValueTree& state) {
        if (slot < 1 || slot > kNumFavouriteSlots)
            return;
        const juce::ScopedLock lock (favouritesLock);
        auto& stored = favouriteSlots[(size_t) slot - 1];
        // An invalid tree leaves the slot unoccupied with an empty state. A valid one is stored
        // without its saved extras.
        stored.occupied = state.isValid();
        stored.name = name;
        stored.state = state.isValid() ? withoutSavedExtras (state) : juce::ValueTree();
    };
    hooks.clearFavouriteSlot = [this] (int slot) {
        if (slot < 1 || slot > kNumFavouriteSlots)
            return;
        const juce::ScopedLock lock (favouritesLock);
        favouriteSlots[(size_t) slot - 1] = {};
    };
    // Requests the same fade that setCurrentProgram uses.
    hooks.beginPresetRecall = [this] { transitions.recallFadeRequested = true; };
    return hooks;
}

} // namespace velmar

// The framework's entry point for the plug-in wrappers.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new velmar::VelmarProcessor(); }
