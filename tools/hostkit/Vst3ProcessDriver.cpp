/*
 * Drives a hosted VST3 plug-in's IAudioProcessor directly, with every buffer, bus, parameter queue
 * and process context built ahead of time. The constructor takes the component from the JUCE
 * instance and queries its IAudioProcessor. start() sets up the buses and processing and activates
 * the plug-in, then points one ProcessData at the driver's own objects. Each process() call then
 * reuses that ProcessData. The caller fills the input buffers and queues parameter changes before
 * a call, and reads the outputs and the reported change count after it. stop() undoes the
 * activation and is also run by start() and the destructor.
 */
#include "Vst3ProcessDriver.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <array>
#include <vector>

namespace velmar::host
{
namespace
{
using namespace Steinberg;

// Lives as long as its owner: reference counting is a formality here.
#define VELMAR_STATIC_FUNKNOWN(Interface)                                                      \
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override                    \
    {                                                                                          \
        if (FUnknownPrivate::iidEqual (iid, Interface::iid) || FUnknownPrivate::iidEqual (iid, FUnknown::iid)) \
        {                                                                                      \
            *obj = this;                                                                       \
            return kResultOk;                                                                  \
        }                                                                                      \
        *obj = nullptr;                                                                        \
        return kNoInterface;                                                                   \
    }                                                                                          \
    uint32 PLUGIN_API addRef() override { return 1; }                                          \
    uint32 PLUGIN_API release() override { return 1; }

// A fixed-size parameter queue whose points live inline, so adding a point never allocates;
// reference counting is a no-op through the macro.
class ValueQueue final : public Vst::IParamValueQueue
{
public:
    VELMAR_STATIC_FUNKNOWN (Vst::IParamValueQueue)

    void reset (Vst::ParamID newId) noexcept
    {
        // Only the id and count are reset; old point values stay in the array but are unreachable
        // because getPoint checks against count.
        id = newId;
        count = 0;
    }

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return count; }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override
    {
        // Indices outside the points added since the last reset give kResultFalse rather than
        // reading stale slots.
        if (index < 0 || index >= count)
            return kResultFalse;
        sampleOffset = points[(size_t) index].offset;
        value = points[(size_t) index].value;
        return kResultTrue;
    }

    tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override
    {
        // The 65th point added to one queue fails here, and queueChange passes that refusal on as
        // false.
        if (count == Vst3ProcessDriver::kMaxPointsPerQueue)
            return kResultFalse;
        points[(size_t) count] = { sampleOffset, value };
        index = count++;
        return kResultTrue;
    }

private:
    struct Point
    {
        int32 offset;
        Vst::ParamValue value;
    };
    Vst::ParamID id = 0;
    int32 count = 0;
    std::array<Point, Vst3ProcessDriver::kMaxPointsPerQueue> points {};
};

// Holds up to kMaxQueues queues; used marks how many are live, and clear() only resets that count,
// keeping the queue objects for reuse.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    VELMAR_STATIC_FUNKNOWN (Vst::IParameterChanges)

    void clear() noexcept { used = 0; }

    int32 PLUGIN_API getParameterCount() override { return used; }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < used ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        // A linear search, so a second change for the same id lands in that parameter's existing
        // queue, and queues keep the order in which their ids first appeared.
        for (int32 i = 0; i < used; ++i)
            if (queues[(size_t) i].getParameterId() == id)
            {
                index = i;
                return &queues[(size_t) i];
            }
        // With all 128 slots taken, a new id gets nullptr while ids already present still find
        // their queue.
        if (used == Vst3ProcessDriver::kMaxQueues)
            return nullptr;
        queues[(size_t) used].reset (id);
        index = used;
        return &queues[(size_t) used++];
    }

    // Sums the points over all live queues; process() uses it to count what the plug-in wrote into
    // the output changes.
    int totalPoints() noexcept
    {
        int total = 0;
        for (int32 i = 0; i < used; ++i)
            total += queues[(size_t) i].getPointCount();
        return total;
    }

private:
    std::array<ValueQueue, Vst3ProcessDriver::kMaxQueues> queues;
    int32 used = 0;
};

#undef VELMAR_STATIC_FUNKNOWN
} // namespace

//==============================================================================
struct Vst3ProcessDriver::Impl
{
    // Borrowed from the JUCE instance without a reference of its own, which is why the destructor
    // releases only processor.
    Vst::IComponent* component = nullptr;
    // Filled by queryInterface, which hands back a counted reference; the destructor releases it.
    Vst::IAudioProcessor* processor = nullptr;
    bool running = false;

    // Always two channels of maxBlock samples in both precisions, whatever the setup; the bus's
    // numChannels limits what the plug-in sees.
    std::vector<std::vector<float>> floatIn, floatOut;
    std::vector<std::vector<double>> doubleIn, doubleOut;
    std::array<float*, 2> floatInPtrs {}, floatOutPtrs {};
    std::array<double*, 2> doubleInPtrs {}, doubleOutPtrs {};

    Vst::AudioBusBuffers inputBus, outputBus;
    Vst::ProcessContext context {};
    Vst::ProcessData data;
    ParameterChanges inputChanges, outputChanges;
    // The output change point count from the most recent process() call.
    int reported = 0;
};

Vst3ProcessDriver::Vst3ProcessDriver (juce::AudioPluginInstance& vst3Plugin) : impl (std::make_unique<Impl>())
{
    // The instance's platform-specific data is taken as the IComponent; if it is null, processor
    // stays null and start() fails.
    impl->component = static_cast<Vst::IComponent*> (vst3Plugin.getPlatformSpecificData());
    if (impl->component != nullptr)
        impl->component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&impl->processor));
}

Vst3ProcessDriver::~Vst3ProcessDriver()
{
    // Deactivates before the reference is dropped, so a running plug-in is never left active.
    stop();
    if (impl->processor != nullptr)
        impl->processor->release();
}

bool Vst3ProcessDriver::start (const Setup& setup, juce::String& error)
{
    // Calling start() again first stops a running plug-in, so it is always reconfigured while
    // inactive.
    stop();
    if (impl->processor == nullptr)
    {
        error = "the plug-in has no IAudioProcessor";
        return false;
    }
    // Only mono or stereo with at least one sample per block are accepted, matching the two-entry
    // pointer arrays.
    if (setup.channels < 1 || setup.channels > 2 || setup.maxBlock < 1)
    {
        error = "unsupported setup";
        return false;
    }

    current = setup;
    auto& d = *impl;
    const auto blockSize = (size_t) setup.maxBlock;
    // assign replaces the buffers, so pointers from an earlier start are taken again just below.
    d.floatIn.assign (2, std::vector<float> (blockSize));
    d.floatOut.assign (2, std::vector<float> (blockSize));
    d.doubleIn.assign (2, std::vector<double> (blockSize));
    d.doubleOut.assign (2, std::vector<double> (blockSize));
    for (size_t ch = 0; ch < 2; ++ch)
    {
        d.floatInPtrs[ch] = d.floatIn[ch].data();
        d.floatOutPtrs[ch] = d.floatOut[ch].data();
        d.doubleInPtrs[ch] = d.doubleIn[ch].data();
        d.doubleOutPtrs[ch] = d.doubleOut[ch].data();
    }

    // The same arrangement on one input and one output bus: channels 1 gives mono, 2 gives stereo.
    Vst::SpeakerArrangement arrangement = setup.channels == 1 ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
    Vst::SpeakerArrangement inArr = arrangement, outArr = arrangement;
    if (d.processor->setBusArrangements (&inArr, 1, &outArr, 1) != kResultTrue)
    {
        error = "bus arrangement refused";
        return false;
    }

    Vst::ProcessSetup processSetup {};
    processSetup.processMode = Vst::kRealtime;
    processSetup.symbolicSampleSize = setup.doublePrecision ? Vst::kSample64 : Vst::kSample32;
    processSetup.maxSamplesPerBlock = setup.maxBlock;
    processSetup.sampleRate = setup.sampleRate;
    // The sample size is checked before setupProcessing, and both happen while the plug-in is
    // inactive, before setActive.
    if (d.processor->canProcessSampleSize (processSetup.symbolicSampleSize) != kResultTrue
        || d.processor->setupProcessing (processSetup) != kResultTrue)
    {
        error = "processing setup refused";
        return false;
    }

    d.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    d.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    if (d.component->setActive (true) != kResultOk)
    {
        error = "activation refused";
        return false;
    }
    // Processing is switched on only after activation succeeds; running now tells stop() there is
    // something to undo.
    d.processor->setProcessing (true);
    d.running = true;

    d.inputBus.numChannels = setup.channels;
    d.outputBus.numChannels = setup.channels;
    // The 32-bit and 64-bit channel pointers share storage in the SDK's AudioBusBuffers, so only
    // the one matching symbolicSampleSize is set.
    if (setup.doublePrecision)
    {
        d.inputBus.channelBuffers64 = d.doubleInPtrs.data();
        d.outputBus.channelBuffers64 = d.doubleOutPtrs.data();
    }
    else
    {
        d.inputBus.channelBuffers32 = d.floatInPtrs.data();
        d.outputBus.channelBuffers32 = d.floatOutPtrs.data();
    }

    // Resetting the context also sets projectTimeSamples back to 0 on every start.
    d.context = {};
    d.context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kTimeSigValid;
    d.context.sampleRate = setup.sampleRate;
    d.context.tempo = 120.0;
    d.context.timeSigNumerator = 4;
    d.context.timeSigDenominator = 4;

    d.data.processMode = Vst::kRealtime;
    d.data.symbolicSampleSize = processSetup.symbolicSampleSize;
    d.data.numInputs = 1;
    d.data.numOutputs = 1;
    d.data.inputs = &d.inputBus;
    d.data.outputs = &d.outputBus;
    d.data.inputParameterChanges = &d.inputChanges;
    d.data.outputParameterChanges = &d.outputChanges;
    d.data.processContext = &d.context;
    // Changes queued before this start are discarded.
    d.inputChanges.clear();
    return true;
}

void Vst3ProcessDriver::stop()
{
    // Does nothing when not running, so stop() may be called any number of times; it undoes start
    // in reverse order.
    if (! impl->running)
        return;
    impl->processor->setProcessing (false);
    impl->component->setActive (false);
    impl->running = false;
}

bool Vst3ProcessDriver::queueChange (juce::uint32 parameterId, int sampleOffset, double normalisedValue) noexcept
{
    int32 queueIndex = 0, pointIndex = 0;
    // Finds or makes the parameter's queue, then appends the point; false when either the queue
    // slots or that queue's points are used up.
    auto* queue = impl->inputChanges.addParameterData (parameterId, queueIndex);
    return queue != nullptr && queue->addPoint (sampleOffset, normalisedValue, pointIndex) == kResultTrue;
}

int Vst3ProcessDriver::queuedParameterCount() const noexcept { return impl->inputChanges.getParameterCount(); }

juce::uint32 Vst3ProcessDriver::queuedParameterId (int queueIndex) const noexcept
{
    auto* queue = impl->inputChanges.getParameterData (queueIndex);
    // An index outside the queued parameters gives kNoParamId.
    return queue != nullptr ? queue->getParameterId() : Vst::kNoParamId;
}

// Channel 0 or 1; these point into the buffers that start() allocated, so they change with each
// start.
float* Vst3ProcessDriver::floatInput (int channel) noexcept { return impl->floatInPtrs[(size_t) channel]; }
double* Vst3ProcessDriver::doubleInput (int channel) noexcept { return impl->doubleInPtrs[(size_t) channel]; }
const float* Vst3ProcessDriver::floatOutput (int channel) const noexcept { return impl->floatOutPtrs[(size_t) channel]; }
const double* Vst3ProcessDriver::doubleOutput (int channel) const noexcept { return impl->doubleOutPtrs[(size_t) channel]; }

void Vst3ProcessDriver::setProjectTime (juce::int64 samples) noexcept { impl->context.projectTimeSamples = samples; }
juce::int64 Vst3ProcessDriver::projectTime() const noexcept { return impl->context.projectTimeSamples; }

bool Vst3ProcessDriver::process (int numSamples) noexcept
{
    auto& d = *impl;
    // Zero samples is allowed; more than maxBlock, or any call while stopped, is refused without
    // touching the plug-in.
    if (! d.running || numSamples < 0 || numSamples > current.maxBlock)
        return false;

    d.data.numSamples = numSamples;
    // Both buses' silence flags are cleared before each call, so no flag carries over from the
    // previous one.
    d.inputBus.silenceFlags = 0;
    d.outputBus.silenceFlags = 0;
    // Emptied before the call so reported counts only what the plug-in writes during this call.
    d.outputChanges.clear();
    const bool ok = d.processor->process (d.data) == kResultTrue;
    d.reported = d.outputChanges.totalPoints();
    // The queued changes are dropped whether or not the plug-in returned kResultTrue.
    d.inputChanges.clear();
    // Advances even on failure; for example, setProjectTime(1000) then process(256) leaves
    // projectTime() at 1256.
    d.context.projectTimeSamples += numSamples;
    return ok;
}

int Vst3ProcessDriver::reportedChangeCount() const noexcept { return impl->reported; }

juce::MemoryBlock Vst3ProcessDriver::getState()
{
    // The false argument adopts the new stream's initial reference instead of adding one, so the
    // IPtr frees it on return.
    IPtr<MemoryStream> stream (new MemoryStream(), false);
    if (impl->component == nullptr || impl->component->getState (stream) != kResultOk)
        return {};
    // Copies the bytes out before the stream is freed; any failure above yields an empty block.
    return juce::MemoryBlock (stream->getData(), (size_t) stream->getSize());
}

bool Vst3ProcessDriver::setState (const juce::MemoryBlock& state)
{
    if (impl->component == nullptr)
        return false;
    // The plug-in only reads the stream during the call and keeps no reference.
    MemoryStream stream (const_cast<void*> (state.getData()), (TSize) state.getSize());
    return impl->component->setState (&stream) == kResultOk;
}

} // namespace velmar::host
