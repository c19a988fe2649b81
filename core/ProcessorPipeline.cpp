// The road of one block: guard, chunk, input gain, parameter push, upsampling,
// the stages in chain order with the supply between them, output gains,
// downsampling, meters, and the fades that keep every change click-free.
#include "DebugLog.h"
#include "VelmarProcessor.h"

namespace velmar
{
namespace
{
double decibelsToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

int exponentFromChoice (float rawChoice) noexcept
{
    const int rounded = juce::roundToInt (rawChoice);
    return rounded < 0 ? 1 : std::min (4, rounded + 1);
}

template <typename T>
bool hasNonFiniteSample (const juce::AudioBuffer<T>& buffer) noexcept
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const T* data = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                return true;
    }
    return false;
}
} // namespace

//==============================================================================
void VelmarProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    DebugLog::get().startup ("prepareToPlay sampleRate=" + juce::String (sampleRate, 1) + " samplesPerBlock=" + juce::String (samplesPerBlock) + " inputs=" + juce::String (getTotalNumInputChannels()) + " outputs=" + juce::String (getTotalNumOutputChannels()));
    hostRate = sampleRate;
    maxBlock = std::max (1, samplesPerBlock);
    metering.prepare (hostRate);

    for (int e = 1; e <= 4; ++e)
    {
        auto& f = floatOversamplers[(size_t) e - 1];
        auto& d = doubleOversamplers[(size_t) e - 1];
        f = std::make_unique<juce::dsp::Oversampling<float>> (2, (size_t) e, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
        d = std::make_unique<juce::dsp::Oversampling<double>> (2, (size_t) e, juce::dsp::Oversampling<double>::filterHalfBandPolyphaseIIR, true, true);
        f->initProcessing ((size_t) maxBlock);
        d->initProcessing ((size_t) maxBlock);
        f->reset();
        d->reset();
    }
    oversamplersReady = true;

    osOrder = exponentFromChoice (values.outputOversampling->load());
    osRequested = osOrder;

    // The stages, at the processing rate, with their seeds and supply.
    inputTransformer.setPosition (0);
    outputTransformer.setPosition (1);
    inputTransformer.setDeferLoad (true);
    for (auto* stage : { &inputTransformer, &outputTransformer })
        stage->setPowerSupply (&powerSupply);
    inputCircuit.setPowerSupply (&powerSupply);
    inputCircuit.setThermalDrift (&thermal);
    lowBand.setPowerSupply (&powerSupply);
    highBand.setPowerSupply (&powerSupply);
    softClip.setPowerSupply (&powerSupply);
    mainCompressor.setPowerSupply (&powerSupply);
    eq.setPowerSupply (&powerSupply);
    width.setPowerSupply (&powerSupply);
    prepareStages (osOrder);
    powerSupply.reset();
    crosstalk.reset();
    thermal.reset();

    const int rail = std::clamp (ParameterValues::index (values.inputTruerail), 0, 2);
    unitVariation.setRailVariant (rail);
    inputCircuit.setRailVariant (rail);
    applyVariation();
    appliedRail = rail;

    transitions.prepare (hostRate);
    transitions.resetAll();
    processingOn = ParameterValues::isOn (values.inputEnable);
    transitions.armStartupLimiter();

    latencySamples = computeLatency();
    setLatencySamples (latencySamples);
    publishedLatency = latencySamples;
    pendingLatency = latencySamples;

    const int gainRamp = (int) std::floor (0.02 * hostRate);
    inputGain.reset (decibelsToGain (ParameterValues::value (values.inputGain)), gainRamp);
    outputGain.reset (decibelsToGain (ParameterValues::value (values.outputGain)), gainRamp);
    dryTrim.reset (1.0, (int) std::floor (0.05 * hostRate));
    mixFraction = juce::jlimit (0.0, 1.0, ParameterValues::value (values.outputParallelMix) * 0.01);
    mixCoeff = 1.0 - std::exp (-12800.004576821339 / hostRate);

    const size_t records = (size_t) (16 * maxBlock);
    for (auto* v : { &loadBuffer, &signedLoadBuffer, &coreMagL, &coreMagR })
        v->assign (records, 0.0);

    // Room for the longest latency we can report and one block of dry signal.
    int maxLatency = 0;
    for (auto& d : doubleOversamplers)
        maxLatency = std::max (maxLatency, (int) std::ceil (d->getLatencyInSamples()));
    hostBypass.prepare (hostRate, maxBlock, maxLatency + 512);

    prepared = true;
    runWarmUp();
    transitions.armStartupLimiter();
}

void VelmarProcessor::prepareStages (int exponent)
{
    const double rate = std::ldexp (hostRate, exponent);
    const int subSteps = exponent == 1 ? 4 : 2;
    inputTransformer.prepare (rate, subSteps);
    outputTransformer.prepare (rate, subSteps);
    inputTransformer.reset();
    outputTransformer.reset();
    inputCircuit.prepare (rate, std::max (1, 16 * maxBlock));
    inputCircuit.setInternalOversampling (1);
    cutFilter.prepare (rate);
    lowBand.prepare (rate);
    highBand.prepare (rate);
    softClip.prepare (rate);
    mainCompressor.prepare (rate);
    eq.prepare (rate);
    width.prepare (rate);
    powerSupply.prepare (rate);
    crosstalk.prepare (rate);
    thermal.prepare (rate);
    humCoeff = 1.0 - std::exp (-dsp::kTwoPi * 5.0 / rate);
    humLowPass = 0.0;
    osOrder = exponent;
}

void VelmarProcessor::applyVariation()
{
    const auto seed = unitVariation.seed();
    const double tolerance = unitVariation.tolerance();
    powerSupply.setSeed (seed);
    thermal.setSeed (seed);
    inputTransformer.setSeed (seed, tolerance);
    outputTransformer.setSeed (seed, tolerance);
    inputCircuit.setVariation (seed, tolerance);
    lowBand.setSeed (seed, tolerance);
    highBand.setSeed (seed, tolerance);
    softClip.setVariation (seed, tolerance);
    mainCompressor.setSeed (seed, tolerance);
    width.setVariation (seed, tolerance);
}

void VelmarProcessor::applyCircuit (int circuit)
{
    const int c = (circuit == 1 || circuit == 2) ? circuit : 0;
    powerSupply.setCircuit (c);
    crosstalk.setCircuit (c);
    inputCircuit.setCircuit (c);
    inputTransformer.setCircuit (c);
    outputTransformer.setCircuit (c);
}

void VelmarProcessor::releaseResources()
{
    metering.setIdle (true);
    inputTransformer.reset();
    outputTransformer.reset();
    inputCircuit.reset();
    cutFilter.reset();
    lowBand.reset();
    highBand.reset();
    softClip.reset();
    mainCompressor.reset();
    eq.reset();
    width.reset();
    powerSupply.reset();
    crosstalk.reset();
    prepared = false;
}

int VelmarProcessor::computeLatency() const
{
    if (! processingOn)
        return 0;

    double os = 0.0;
    if (oversamplersReady && osOrder >= 1 && osOrder <= 4)
        os = (double) doubleOversamplers[(size_t) osOrder - 1]->getLatencyInSamples();

    // The input circuit counts its delay at the processing rate; the host counts host samples.
    double inputCircuitLatency = 0.0;
    if (inputCircuit.isEnabled() && inputCircuit.isPrepared())
        inputCircuitLatency = std::ceil ((double) inputCircuit.getLatencySamples()) / std::ldexp (1.0, std::max (osOrder, 0));
    return juce::roundToInt (inputCircuitLatency + os);
}

void VelmarProcessor::runWarmUp()
{
    const int hostBlockSize = getBlockSize();
    if (! prepared || getSampleRate() <= 0.0 || hostBlockSize <= 0)
        return;

    // A tiny alternating signal settles the models without touching the host's buffers.
    juce::AudioBuffer<double> warm (2, std::min (hostBlockSize, maxBlock));
    warmingUp = true;
    for (int remaining = juce::roundToInt (getSampleRate()); remaining > 0;)
    {
        const int n = std::min (warm.getNumSamples(), remaining);
        juce::AudioBuffer<double> view (warm.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                view.setSample (ch, i, (i % 2 == 0) ? -1.0e-15 : 1.0e-15);
        processChain (view);
        remaining -= n;
    }
    warmingUp = false;

    metering.setIdle (false);
    transitions.lastTimelinePosition = -1;
    transitions.lastBlockLength = 0;
    transitions.dropoutFadeActive = false;
}

//==============================================================================
void VelmarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, false); }
void VelmarProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, false); }
void VelmarProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, true); }
void VelmarProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, true); }

template <typename T>
void VelmarProcessor::processWithBypass (juce::AudioBuffer<T>& buffer, bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;
    const int numChannels = std::min (2, getTotalNumInputChannels());
    const int total = buffer.getNumSamples();

    for (int ch = std::max (0, numChannels); ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, total);

    if (! prepared || numChannels < 1)
    {
        buffer.clear();
        return;
    }

    // One bad sample silences the whole block; the stages keep their state.
    if (hasNonFiniteSample (buffer))
    {
        buffer.clear();
        hostBypass.pushInput (buffer, numChannels, 0, std::min (total, maxBlock));
        hostBypass.advanceWrite (std::min (total, maxBlock));
        return;
    }

    hostBypass.setBypassed (hostBypassed);
    const int latency = getLatencySamples();

    for (int start = 0; start < total; start += maxBlock)
    {
        const int n = std::min (maxBlock, total - start);
        hostBypass.pushInput (buffer, numChannels, start, n);

        if (! hostBypass.isFullyBypassed())
        {
            juce::AudioBuffer<T> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processChain (chunk);
        }

        if (! hostBypass.isFullyActive())
            for (int i = 0; i < n; ++i)
            {
                const double w = hostBypass.nextDryWeight();
                for (int ch = 0; ch < numChannels; ++ch)
                {
                    auto* data = buffer.getWritePointer (ch, start);
                    data[i] = static_cast<T> ((1.0 - w) * data[i] + w * hostBypass.delayed (ch, i, latency));
                }
            }

        hostBypass.advanceWrite (n);
    }
}

template <>
std::array<std::unique_ptr<juce::dsp::Oversampling<float>>, 4>& VelmarProcessor::oversamplersFor<float>() { return floatOversamplers; }
template <>
std::array<std::unique_ptr<juce::dsp::Oversampling<double>>, 4>& VelmarProcessor::oversamplersFor<double>() { return doubleOversamplers; }

template <typename T>
void VelmarProcessor::processChain (juce::AudioBuffer<T>& buffer)
{
    const int numChannels = std::min (2, std::min (getTotalNumInputChannels(), buffer.getNumChannels()));
    currentBlockLength = buffer.getNumSamples();

    beginBlock (buffer, numChannels);

    const bool processing = processingOn && prepared;
    if (processing)
        runStages (buffer, numChannels);
    else
    {
        metering.meterInput (buffer, 0, buffer.getNumSamples(), numChannels);
        metering.publishReductions ({});
    }

    finishBlock (buffer, numChannels, processing);
}

//==============================================================================
template <typename T>
void VelmarProcessor::beginBlock (const juce::AudioBuffer<T>& buffer, int numChannels)
{
    auto& t = transitions;
    const int n = buffer.getNumSamples();

    if (t.startupActive)
    {
        double peak = 0.0;
        for (int ch = 0; ch < numChannels; ++ch)
            peak = std::max (peak, (double) buffer.getMagnitude (ch, 0, n));
        t.startupInputPeak = peak;
    }

    if (! warmingUp)
    {
        if (t.loadFadeRequested.exchange (false))
        {
            t.loadFadeActive = true;
            t.loadFadeCounter = 0;
            t.loadFadeOutLeft = t.loadFadeOutLength;
        }
        if (t.recallFadeRequested.exchange (false))
        {
            t.recallFadeActive = true;
            t.recallFadeCounter = 0;
            t.recallFadeOutLength = std::min (8, t.loadFadeOutLength);
            t.recallFadeOutLeft = t.recallFadeOutLength;
        }

        pollTimeline();

        if (oversamplersReady)
        {
            const int requested = osRequested.load();
            if (requested != osOrder && requested >= 1 && requested <= 4 && t.state == Transitions::idle)
            {
                t.pendingOsOrder = requested;
                t.state = Transitions::fadingOut;
                t.counter = 0;
            }
            if (t.state == Transitions::silent)
            {
                t.holdCountdown = 0;
                if (t.pendingOsOrder >= 1 && t.pendingOsOrder <= 4)
                {
                    floatOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
                    doubleOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
                    prepareStages (t.pendingOsOrder);
                    t.holdCountdown = t.oversamplingHold;
                }
                t.pendingOsOrder = -1;
                if (t.railChangeRequested)
                {
                    t.railChangeRequested = false;
                    t.railChangeReady = true;
                }
                if (t.circuitChangeRequested)
                {
                    t.circuitChangeRequested = false;
                    t.circuitChangeReady = true;
                    t.holdCountdown = std::max (t.holdCountdown, t.circuitHold);
                }
                t.state = Transitions::holding;
            }
        }
    }

    latencySamples = computeLatency();

    // Master switch: fade the current path out, swap, fade the other in.
    const bool requested = ParameterValues::isOn (values.inputEnable);
    if (requested != processingOn)
    {
        if (t.enableFadeState == 0)
        {
            t.enableFadeState = 1;
            t.enableFadeCounter = 0;
        }
        else if (t.enableFadeState == 2)
        {
            t.enableFadeState = 1;
            t.enableFadeCounter = t.enableFadeLength - t.enableFadeCounter;
        }
    }
    else if (t.enableFadeState == 1)
    {
        t.enableFadeState = 2;
        t.enableFadeCounter = t.enableFadeLength - t.enableFadeCounter;
    }
    metering.setInputEnabled (processingOn);

    if (! processingOn && t.state != Transitions::idle && ! warmingUp && oversamplersReady)
    {
        if (t.pendingOsOrder >= 1 && t.pendingOsOrder <= 4)
        {
            floatOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
            doubleOversamplers[(size_t) t.pendingOsOrder - 1]->reset();
            prepareStages (t.pendingOsOrder);
        }
        t.pendingOsOrder = -1;
        if (t.railChangeRequested)
            t.railChangeReady = true;
        if (t.circuitChangeRequested)
            t.circuitChangeReady = true;
        t.railChangeRequested = t.circuitChangeRequested = false;
        t.state = Transitions::idle;
        t.holdCountdown = 0;
    }

    if (latencySamples != publishedLatency && ! warmingUp)
    {
        publishedLatency = latencySamples;
        pendingLatency = latencySamples;
    }
}

void VelmarProcessor::pollTimeline()
{
    auto& t = transitions;
    auto* head = getPlayHead();
    if (head == nullptr)
        return;
    const auto position = head->getPosition();
    if (! position.hasValue())
        return;
    const auto samples = position->getTimeInSamples();
    if (! samples.hasValue())
        return;

    const juce::int64 now = *samples;
    if (t.lastTimelinePosition >= 0 && std::abs (now - (t.lastTimelinePosition + t.lastBlockLength)) > t.lastBlockLength)
    {
        t.dropoutFadeActive = true;
        t.dropoutFadeCounter = 0;
    }
    t.lastTimelinePosition = now;
    t.lastBlockLength = currentBlockLength;
}

//==============================================================================
void VelmarProcessor::pushParameters()
{
    // Parallel mix: a partly dry setting means less of every amount.
    const double mixTarget = juce::jlimit (0.0, 1.0, ParameterValues::value (values.outputParallelMix) * 0.01);
    mixFraction += (mixTarget - mixFraction) * mixCoeff;
    const double rawMix = ParameterValues::value (values.outputParallelMix);
    const double m = rawMix >= 99.99995 ? 1.0 : (rawMix <= 0.00005 ? 0.0 : mixFraction);
    wetScale = m;

    const int rawCircuit = ParameterValues::index (values.inputCircuitSelector);
    const int circuit = (rawCircuit == 1 || rawCircuit == 2) ? rawCircuit : 0;
    const int rawRail = ParameterValues::index (values.inputTruerail);
    const int rail = (rawRail == 1 || rawRail == 2) ? rawRail : 0;

    if (prepared && rawCircuit != appliedCircuit)
    {
        if (warmingUp || appliedCircuit < 0)
        {
            applyCircuit (circuit);
            appliedCircuit = rawCircuit;
        }
        else
        {
            transitions.request (Transitions::Kind::circuit);
            if (transitions.takeReady (Transitions::Kind::circuit))
            {
                applyCircuit (circuit);
                appliedCircuit = rawCircuit;
            }
        }
    }

    powerSupply.setMains60 (ParameterValues::isOn (values.outputMains60hz));
    unitVariation.setRailVariant (rail);

    if (prepared && rawRail != appliedRail)
    {
        bool apply = warmingUp || appliedRail < 0;
        if (! apply)
        {
            transitions.request (Transitions::Kind::rail);
            apply = transitions.takeReady (Transitions::Kind::rail);
        }
        if (apply)
        {
            applyVariation();
            inputCircuit.setRailVariant (rail);
            appliedRail = rawRail;
        }
    }

    inputTransformer.setModel (ParameterValues::index (values.inputtransformerModel));
    inputTransformer.setDrive (ParameterValues::value (values.inputtransformerDrive) * m);
    inputTransformer.setEnabled (ParameterValues::isOn (values.inputtransformerEnable));
    inputCircuit.setEnabled (ParameterValues::isOn (values.inputEnable));

    // Flags that change a stage's structure: compared here, and a change dips that stage.
    const bool noise = ParameterValues::isOn (values.outputNoiseEnabled);
    for (auto* band : { &lowBand, &highBand })
        if (band->isNoiseOn() != noise)
        {
            band->setNoise (noise);
            band->startHold();
        }
    if (mainCompressor.isNoiseOn() != noise)
    {
        mainCompressor.setNoise (noise);
        mainCompressor.startHold();
    }
    if (noise != pushedNoise)
    {
        pushedNoise = noise;
        width.setNoise (noise);
        inputCircuit.setNoise (noise);
    }

    auto pushLink = [] (BandCompressorStage& band, bool linked) {
        if (band.isLinked() != linked)
        {
            band.setLinked (linked);
            band.startHold();
        }
    };
    pushLink (lowBand, ParameterValues::isOn (values.subcompLink));
    pushLink (highBand, ParameterValues::isOn (values.hfcompLink));
    softClip.setLink (ParameterValues::isOn (values.hfsoftclipLink));
    inputCircuit.setDrivePercent (100.0);
    const bool compLinked = ParameterValues::isOn (values.compressorLink);
    if (mainCompressor.isLinked() != compLinked)
    {
        mainCompressor.setLinked (compLinked);
        mainCompressor.startHold();
    }
    const bool limiter = ParameterValues::isOn (values.compressorAmokLimiter);
    if (mainCompressor.isLimiterOn() != limiter)
    {
        mainCompressor.setLimiter (limiter);
        if (mainCompressor.getModel() == compressor::amok)
            mainCompressor.startHold();
    }

    const int filterModel = ParameterValues::index (values.filterModel);
    cutFilter.setModel ((filterModel >= 1 && filterModel <= 3) ? filterModel : 0);
    cutFilter.setHighcut (ParameterValues::value (values.filterHighcut));
    cutFilter.setLowcut (ParameterValues::value (values.filterLowcut));
    cutFilter.setSharp (ParameterValues::isOn (values.filterSharp));
    cutFilter.setPreTransformer (ParameterValues::isOn (values.filterPretx));
    cutFilter.setEnabled (ParameterValues::isOn (values.filterEnable));

    auto pushBand = [m] (BandCompressorStage& band, int model, const std::atomic<float>* threshold, const std::atomic<float>* xover,
                         const std::atomic<float>* attack, const std::atomic<float>* release, const std::atomic<float>* makeup,
                         const std::atomic<float>* parallel, const std::atomic<float>* soft, const std::atomic<float>* post,
                         const std::atomic<float>* enable) {
        band.setModel (model);
        band.setThreshold (ParameterValues::value (threshold));
        band.setXover (ParameterValues::value (xover));
        band.setAttack (ParameterValues::value (attack));
        band.setRelease (ParameterValues::value (release));
        band.setMakeup (ParameterValues::value (makeup) * m);
        band.setParallel (ParameterValues::value (parallel) * 0.01 * m);
        band.setSoft (ParameterValues::isOn (soft));
        const bool isPost = ParameterValues::isOn (post);
        if (band.isPostComp() != isPost)
        {
            band.setPostComp (isPost);
            band.startHold();
        }
        band.setEnabled (ParameterValues::isOn (enable));
    };

    // Each selector lists the same circuits in its own order.
    static constexpr int subModelFor[] { 0, 1, 2, 3 };
    static constexpr int hfModelFor[] { 1, 2, 3, 0 };
    static constexpr int compModelFor[] { 3, 0, 1, 2 };
    auto mapChoice = [] (const int (&table)[4], int choice, int fallback) { return choice >= 0 && choice <= 3 ? table[choice] : fallback; };

    pushBand (lowBand, mapChoice (subModelFor, ParameterValues::index (values.subcompModel), 3), values.subcompThreshold,
              values.subcompXover, values.subcompAttack, values.subcompRelease, values.subcompMakeup, values.subcompParallel,
              values.subcompSoft, values.subcompPostcomp, values.subcompEnable);
    pushBand (highBand, mapChoice (hfModelFor, ParameterValues::index (values.hfcompModel), 0), values.hfcompThreshold,
              values.hfcompXover, values.hfcompAttack, values.hfcompRelease, values.hfcompMakeup, values.hfcompParallel,
              values.hfcompSoft, values.hfcompPostcomp, values.hfcompEnable);

    softClip.setModel (ParameterValues::index (values.hfsoftclipModel) != 0 ? 1 : 0);
    softClip.setThreshold (ParameterValues::value (values.hfsoftclipThreshold));
    softClip.setXover (ParameterValues::value (values.hfsoftclipXover));
    softClip.setMakeup (ParameterValues::value (values.hfsoftclipMakeup) * m);
    softClip.setParallel (ParameterValues::value (values.hfsoftclipParallel) * 0.01 * m);
    softClip.setSoft (ParameterValues::isOn (values.hfsoftclipSoft));
    const bool softClipPost = ParameterValues::isOn (values.hfsoftclipPostcomp);
    if (softClip.isPostComp() != softClipPost)
    {
        softClip.setPostComp (softClipPost);
        softClip.startHold();
    }
    softClip.setEnabled (ParameterValues::isOn (values.hfsoftclipEnable));

    mainCompressor.setModel (mapChoice (compModelFor, ParameterValues::index (values.compressorModel), 2));
    mainCompressor.setThreshold (ParameterValues::value (values.compressorThreshold));
    mainCompressor.setXover (ParameterValues::value (values.compressorXover));
    mainCompressor.setAttack (ParameterValues::value (values.compressorAttack));
    mainCompressor.setRelease (ParameterValues::value (values.compressorRelease));
    mainCompressor.setMakeup (ParameterValues::value (values.compressorMakeup) * m);
    mainCompressor.setParallel (ParameterValues::value (values.compressorParallel) * 0.01 * m);
    mainCompressor.setSoft (ParameterValues::isOn (values.compressorSoft));
    mainCompressor.setEnabled (ParameterValues::isOn (values.compressorEnable));

    static constexpr int eqModelFor[] { 1, 3, 2, 0 };
    const int eqChoice = ParameterValues::index (values.eqModel);
    eq.setModel (eqChoice >= 0 && eqChoice <= 2 ? eqModelFor[eqChoice] : 0);
    eq.setHiFreq (ParameterValues::value (values.eqHiFreq));
    eq.setHiGain (ParameterValues::value (values.eqHiGain) * m);
    eq.setMidFreq (ParameterValues::value (values.eqMidFreq));
    eq.setMidGain (ParameterValues::value (values.eqMidGain) * m);
    eq.setLowFreq (ParameterValues::value (values.eqLowFreq));
    eq.setLowGain (ParameterValues::value (values.eqLowGain) * m);
    eq.setSharp (ParameterValues::isOn (values.eqSharp));
    const bool eqPre = ParameterValues::isOn (values.eqPrecomp);
    if (eqPre != eq.isPreCompressor())
    {
        eq.setPreCompressor (eqPre);
        eq.startHold();
    }
    eq.setEnabled (ParameterValues::isOn (values.eqEnable));

    width.setWidth (ParameterValues::value (values.widthWidth) * m);
    width.setSpace (ParameterValues::value (values.widthSpace) * m);
    width.setMonoFreq (ParameterValues::value (values.widthMonosum));
    width.setEnabled (ParameterValues::isOn (values.widthEnable));

    outputTransformer.setModel (ParameterValues::index (values.outputtransformerModel));
    outputTransformer.setDrive (ParameterValues::value (values.outputtransformerDrive) * m);
    outputTransformer.setEnabled (ParameterValues::isOn (values.outputtransformerEnable));
    outputTransformer.setTermination (ParameterValues::index (values.outputTermination));

    const bool autoGain = ParameterValues::isOn (values.outputAutogain);
    cutFilter.setAutoGain (autoGain);
    lowBand.setAutoGain (autoGain);
    highBand.setAutoGain (autoGain);
    softClip.setAutogain (autoGain);
    mainCompressor.setAutoGain (autoGain);
    eq.setAutogain (autoGain);
    width.setAutogain (autoGain);

    // Dry trim: the circuit's own level at a fully dry mix.
    const double trimDb = circuitTrimDb[(size_t) circuit];
    const double target = std::max (1.0e-6, decibelsToGain (std::pow (1.0 - juce::jlimit (0.0, 1.0, m), 0.15) * trimDb));
    dryTrim.setTarget (target);
}

//==============================================================================
template <typename T>
void VelmarProcessor::runStages (juce::AudioBuffer<T>& buffer, int numChannels)
{
    const int n = buffer.getNumSamples();

    // Input gain, ramped in single precision.
    inputGain.setTarget (decibelsToGain (ParameterValues::value (values.inputGain)));
    const double g0 = inputGain.value();
    const double g1 = inputGain.skip (n);
    if (! (std::abs (g0 - 1.0) < 1.0e-9 && std::abs (g1 - 1.0) < 1.0e-9))
    {
        const float f0 = (float) g0, delta = (float) (g1 - g0), fn = (float) n;
        for (int ch = 0; ch < numChannels; ++ch)
        {
            T* data = buffer.getWritePointer (ch);
            for (int k = 0; k < n; ++k)
                data[k] = static_cast<T> (data[k] * (f0 + (float) k * delta / fn));
        }
    }

    metering.meterInput (buffer, 0, n, numChannels);
    {
        double sum = 0.0;
        const T* l = buffer.getReadPointer (0);
        const T* r = numChannels > 1 ? buffer.getReadPointer (1) : l;
        for (int k = 0; k < n; ++k)
            sum += (double) l[k] * l[k] + (double) r[k] * r[k];
        meanPower = n > 0 ? 0.5 / n * sum : 0.0;
    }

    pushParameters();
    unitVariation.advance (n);
    outputGain.setTarget (decibelsToGain (ParameterValues::value (values.outputGain)));

    // Up to the processing rate.
    auto hostBlock = juce::dsp::AudioBlock<T> (buffer).getSubsetChannelBlock (0, (size_t) numChannels);
    auto& oversamplers = oversamplersFor<T>();
    const bool upsampled = oversamplersReady && osOrder >= 1 && osOrder <= 4;
    juce::dsp::AudioBlock<T> block = upsampled ? oversamplers[(size_t) osOrder - 1]->processSamplesUp (hostBlock) : hostBlock;

    const int total = (int) block.getNumSamples();
    T* left = block.getChannelPointer (0);
    T* right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;
    const bool filterFirst = cutFilter.isPreTransformer();

    metering.beginStagePeaks();

    // Loop 1: the input side, up to the input circuit.
    for (int i = 0; i < total; ++i)
    {
        double l = (double) left[i];
        double r = right != nullptr ? (double) right[i] : l;
        if (filterFirst)
        {
            metering.noteStageInput (Metering::filter, l, r);
            cutFilter.process (l, r);
        }
        metering.noteStageInput (Metering::inputTransformer, l, r);
        inputTransformer.process (l, r);
        loadBuffer[(size_t) i] = inputTransformer.pendingLoad();
        signedLoadBuffer[(size_t) i] = inputTransformer.pendingSignedLoad();
        coreMagL[(size_t) i] = inputTransformer.magnetisationLeft();
        coreMagR[(size_t) i] = inputTransformer.magnetisationRight();
        left[i] = static_cast<T> (l);
        if (right != nullptr)
            right[i] = static_cast<T> (r);
    }

    {
        T* channels[2] = { left, right };
        inputCircuit.process (channels, right != nullptr ? 2 : 1, total);
    }
    const double* circuitLoad = inputCircuit.loadOut();
    const double* circuitSignedLoad = inputCircuit.signedLoadOut();

    // Loop 2: from the input circuit's output to the end of the chain.
    const bool eqFirst = eq.isPreCompressor();
    const bool lowAfter = lowBand.isPostComp();
    const bool highAfter = highBand.isPostComp();
    const bool softClipAfter = softClip.isPostComp();
    auto runLowBand = [this] (double& l, double& r) {
        metering.noteStageInput (Metering::subcomp, l, r);
        lowBand.process (l, r);
    };
    auto runHighBand = [this] (double& l, double& r) {
        metering.noteStageInput (Metering::hfcomp, l, r);
        highBand.process (l, r);
    };
    auto runSoftClip = [this] (double& l, double& r) {
        metering.noteStageInput (Metering::hfsoftclip, l, r);
        softClip.process (l, r);
    };
    auto runCompressor = [this] (double& l, double& r) {
        metering.noteStageInput (Metering::compressor, l, r);
        mainCompressor.process (l, r);
    };
    auto runEq = [this] (double& l, double& r) {
        metering.noteStageInput (Metering::eq, l, r);
        eq.process (l, r);
    };
    for (int i = 0; i < total; ++i)
    {
        double l = (double) left[i];
        double r = right != nullptr ? (double) right[i] : l;

        if (! filterFirst)
        {
            metering.noteStageInput (Metering::filter, l, r);
            cutFilter.process (l, r);
        }

        if (! lowAfter)
            runLowBand (l, r);
        if (! highAfter)
            runHighBand (l, r);
        if (! softClipAfter)
            runSoftClip (l, r);

        if (eqFirst)
        {
            runEq (l, r);
            runCompressor (l, r);
        }
        else
        {
            runCompressor (l, r);
            runEq (l, r);
        }

        if (lowAfter)
            runLowBand (l, r);
        if (highAfter)
            runHighBand (l, r);
        if (softClipAfter)
            runSoftClip (l, r);

        metering.noteStageInput (Metering::width, l, r);
        width.process (l, r);

        metering.noteStageInput (Metering::outputTransformer, l, r);
        outputTransformer.setExternalField (1.0e-4 * coreMagL[(size_t) i], 1.0e-4 * coreMagR[(size_t) i]);
        outputTransformer.process (l, r);

        // The supply's hum rides on the signal, less its slow part.
        const double hum = powerSupply.feedOut / 13.8;
        humLowPass += (hum - humLowPass) * humCoeff;
        l += hum - humLowPass;
        r += hum - humLowPass;

        powerSupply.addLoad (loadBuffer[(size_t) i] + circuitLoad[i], signedLoadBuffer[(size_t) i] + circuitSignedLoad[i]);
        crosstalk.setLoad (powerSupply.loadSmooth);
        crosstalk.process (l, r);
        powerSupply.step();

        const double trim = dryTrim.next();
        const double gain = outputGain.next();
        const double supplyGain = powerSupply.outputGain();
        l = trim * l * gain * supplyGain;
        r = trim * r * gain * supplyGain;

        left[i] = static_cast<T> (l);
        if (right != nullptr)
            right[i] = static_cast<T> (r);
    }

    if (upsampled)
        oversamplers[(size_t) osOrder - 1]->processSamplesDown (hostBlock);

    metering.publishStagePeaks();
    Metering::Reductions reductions;
    reductions.subcomp = (float) lowBand.getGainReduction();
    reductions.hfcomp = (float) highBand.getGainReduction();
    reductions.hfsoftclip = (float) softClip.getCompMax();
    reductions.compressor = (float) mainCompressor.getGainReduction();
    reductions.subcompLeft = (float) lowBand.getGainReductionLeft();
    reductions.subcompRight = (float) lowBand.getGainReductionRight();
    reductions.hfcompLeft = (float) highBand.getGainReductionLeft();
    reductions.hfcompRight = (float) highBand.getGainReductionRight();
    reductions.hfsoftclipLeft = (float) softClip.getCompL();
    reductions.hfsoftclipRight = (float) softClip.getCompR();
    reductions.compressorLeft = (float) mainCompressor.getGainReductionLeft();
    reductions.compressorRight = (float) mainCompressor.getGainReductionRight();
    metering.publishReductions (reductions);

    // The unit warms with the programme; hot transformers saturate a little earlier.
    thermal.advance (total);
    thermal.addHeat (meanPower, total);
    const double saturationScale = 1.0 - thermal.warm() * thermal.heat() * 0.004;
    inputTransformer.setSaturationScale (saturationScale);
    outputTransformer.setSaturationScale (saturationScale);
}

//==============================================================================
template <typename T>
void VelmarProcessor::finishBlock (juce::AudioBuffer<T>& buffer, int numChannels, bool processedThisBlock)
{
    auto& t = transitions;
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();

    auto scaleSample = [&] (int i, double g, int upTo) {
        for (int ch = 0; ch < upTo; ++ch)
        {
            T* data = buffer.getWritePointer (ch);
            data[i] = static_cast<T> (data[i] * g);
        }
    };

    if (processedThisBlock)
    {
        if (t.transitionActive() && ! warmingUp)
            for (int i = 0; i < n; ++i)
                scaleSample (i, t.nextTransitionGain(), numChannels);
        metering.meterOutput (buffer, 0, n, numChannels, true);
    }

    if (t.dropoutFadeActive)
        for (int i = 0; i < n && t.dropoutFadeCounter < t.dropoutFadeLength; ++i)
        {
            scaleSample (i, (double) t.dropoutFadeCounter / t.dropoutFadeLength, channels);
            if (++t.dropoutFadeCounter >= t.dropoutFadeLength)
                t.dropoutFadeActive = false;
        }

    double g = 1.0;
    if (t.loadFadeActive)
        for (int i = 0; i < n; ++i)
        {
            if (! Transitions::nextDipGain (t.loadFadeOutLeft, t.loadFadeOutLength, t.loadFadeCounter, t.loadFadeInLength, g))
            {
                t.loadFadeActive = false;
                break;
            }
            scaleSample (i, g, channels);
        }

    if (t.recallFadeActive)
        for (int i = 0; i < n; ++i)
        {
            const int outLength = t.recallFadeOutLength >= 1 ? t.recallFadeOutLength : t.loadFadeOutLength;
            if (! Transitions::nextDipGain (t.recallFadeOutLeft, outLength, t.recallFadeCounter, t.recallFadeInLength, g))
            {
                t.recallFadeActive = false;
                break;
            }
            scaleSample (i, g, channels);
        }

    if (t.enableFadeState != 0)
        for (int i = 0; i < n; ++i)
        {
            const double c = (double) t.enableFadeCounter / t.enableFadeLength;
            scaleSample (i, t.enableFadeState == 1 ? 1.0 - c : c, channels);
            if (++t.enableFadeCounter >= t.enableFadeLength)
            {
                t.enableFadeCounter = 0;
                if (t.enableFadeState == 1)
                {
                    processingOn = ! processingOn;
                    // Coming back on: what the resamplers held from before is stale.
                    if (processingOn && oversamplersReady && osOrder >= 1 && osOrder <= 4)
                    {
                        floatOversamplers[(size_t) osOrder - 1]->reset();
                        doubleOversamplers[(size_t) osOrder - 1]->reset();
                        inputCircuit.reset();
                    }
                    t.enableFadeState = 2;
                    for (int ch = 0; ch < channels; ++ch)
                        buffer.clear (ch, i + 1, n - i - 1);
                    break;
                }
                t.enableFadeState = 0;
                break;
            }
        }

    if (t.startupActive && ParameterValues::isOn (values.inputEnable) && ! warmingUp)
    {
        double outPeak = 0.0;
        for (int ch = 0; ch < numChannels; ++ch)
            outPeak = std::max (outPeak, (double) buffer.getMagnitude (ch, 0, n));

        double w = 1.0;
        if (t.startupCounter < t.startupWindow && outPeak > t.startupInputPeak && t.startupInputPeak > 1.0e-6)
            w = t.startupInputPeak / outPeak;
        if (t.startupGain > w)
            t.startupGain = w;

        const bool windowDone = t.startupCounter >= t.startupWindow;
        for (int i = 0; i < n; ++i)
        {
            if (w > t.startupGain)
                t.startupGain += (w - t.startupGain) * t.startupRelease;
            if (t.startupGain < 1.0)
                scaleSample (i, t.startupGain, numChannels);
        }
        if (t.startupInputPeak > 0.001)
            t.startupCounter += n;
        if (windowDone && t.startupGain > 0.995)
            t.startupActive = false;
    }

    if (! processedThisBlock)
        metering.meterOutput (buffer, 0, n, numChannels, false);
    metering.measureCorrelation (buffer, 0, n, numChannels);
}

template void VelmarProcessor::processWithBypass<float> (juce::AudioBuffer<float>&, bool);
template void VelmarProcessor::processWithBypass<double> (juce::AudioBuffer<double>&, bool);

} // namespace velmar
