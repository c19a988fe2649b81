// The road of one block: guard, chunk, input gain, parameter push, upsampling,
// the stages in chain order with the supply between them, output gains,
// downsampling, meters, and the fades that keep every change click-free.
#include "DebugLog.h"
#include "VelmarProcessor.h"

namespace velmar
{
namespace
{

// Scans every channel and stops at the first NaN or infinity. A buffer with no channels or no
// samples returns false.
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
    // Flooring at 1 keeps the chunk loop in processWithBypass advancing and keeps every buffer
    // sized from maxBlock non-empty.
    maxBlock = std::max (1, samplesPerBlock);
    metering.prepare (hostRate);

    // Builds one stereo oversampler per factor, exponents 1 to 4 (2x to 16x), for each sample
    // type. A later factor change then only selects an existing object. Each is initialised for
    // maxBlock host samples, so no chunk handed to it may be longer.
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

    // oversamplingExponentFor maps the choice to 1..4 (raw 0 gives exponent 1, raw 3 gives 4).
    // osOrder and osRequested start equal, so nothing is waiting to change right after
    // preparation.
    osOrder = oversamplingExponentFor (values.outputOversampling->load());
    osRequested = osOrder;

    // The stages, at the processing rate, with their seeds and supply.
    inputTransformer.setPosition (0);
    outputTransformer.setPosition (1);
    // Only the input transformer defers its load. runStages reads it per sample through
    // pendingLoad and hands it to the supply in the second loop.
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
    // prepareStages sets the processing rate first. The supply, crosstalk and thermal resets then
    // start from rest at that rate.
    prepareStages (osOrder);
    powerSupply.reset();
    crosstalk.reset();
    thermal.reset();

    // The rail choice is clamped to 0..2 and given to both the unit variation and the input
    // circuit before applyVariation. appliedRail remembers which rail is in force.
    const int rail = std::clamp (ParameterValues::index (values.inputTruerail), 0, 2);
    unitVariation.setRailVariant (rail);
    inputCircuit.setRailVariant (rail);
    applyVariation();
    appliedRail = rail;

    transitions.prepare (hostRate);
    // resetAll drops any fade or request left from before. The startup limiter is armed here and
    // armed again after warm-up, because the warm-up passes run through the chain.
    transitions.resetAll();
    processingOn = ParameterValues::isOn (values.inputEnable);
    transitions.armStartupLimiter();

    // Latency depends on processingOn and osOrder, so it is computed only after both are set.
    // Reported, published and pending values start equal, so the LatencyNotifier has nothing to
    // report at first.
    latencySamples = computeLatency();
    reportLatency (latencySamples);
    publishedLatency = latencySamples;
    pendingLatency = latencySamples;

    // Gains ramp over 20 ms, e.g. 960 samples at 48 kHz. decibelsToGain returns 0 at or below the
    // -1000 dB floor. dryTrim starts at unity with a 50 ms ramp.
    const int gainRamp = (int) std::floor (0.02 * hostRate);
    inputGain.reset (juce::Decibels::decibelsToGain (ParameterValues::value (values.inputGain), -1000.0), gainRamp);
    outputGain.reset (juce::Decibels::decibelsToGain (ParameterValues::value (values.outputGain), -1000.0), gainRamp);
    dryTrim.reset (1.0, (int) std::floor (0.05 * hostRate));
    // The mix parameter is a percentage: 50 becomes 0.5, and the result is clamped to 0..1.
    mixFraction = juce::jlimit (0.0, 1.0, ParameterValues::value (values.outputParallelMix) * 0.01);
    mixCoeffSamples = 0; // recomputed for the first chunk's length

    // These records are filled per sample of the upsampled block. At exponent 4 that block holds
    // 16 samples per host sample, so 16 * maxBlock covers the largest factor.
    const size_t records = (size_t) (16 * maxBlock);
    for (auto* v : { &loadBuffer, &signedLoadBuffer, &coreMagL, &coreMagR })
        v->assign (records, 0.0);

    // Room for the longest latency we can report and one block of dry signal.
    int maxLatency = 0;
    // Takes the longest latency over all four factors, so switching factor never outgrows the
    // bypass delay line.
    for (auto& d : doubleOversamplers)
        maxLatency = std::max (maxLatency, (int) std::ceil (d->getLatencyInSamples()));
    hostBypass.prepare (hostRate, maxBlock, maxLatency + 512);

    // Must be set before runWarmUp, which returns at once while prepared is false.
    prepared = true;
    runWarmUp();
    transitions.armStartupLimiter();
}

void VelmarProcessor::prepareStages (int exponent)
{
    // Processing rate is hostRate * 2^exponent, e.g. 48 kHz at exponent 2 gives 192 kHz. The
    // transformers get 4 sub-steps at 2x and 2 at every higher factor.
    const double rate = std::ldexp (hostRate, exponent);
    const int subSteps = exponent == 1 ? 4 : 2;
    inputTransformer.prepare (rate, subSteps);
    outputTransformer.prepare (rate, subSteps);
    inputTransformer.reset();
    outputTransformer.reset();
    // Sized like the per-sample records, so the circuit can take a whole upsampled block at 16x.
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
    // One-pole coefficient for a 5 Hz corner. At 96 kHz, 1 - exp(-2π·5/96000) ≈ 3.27e-4.
    // humLowPass restarts from zero at each rate change.
    humCoeff = 1.0 - std::exp (-dsp::kTwoPi * 5.0 / rate);
    humLowPass = 0.0;
    osOrder = exponent;
}

void VelmarProcessor::releaseResources()
{
    // Clears stage state and marks the processor unprepared, so processWithBypass outputs silence
    // until the next prepareToPlay. Thermal state and the oversamplers are not reset here.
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

// Returns zero when processing is off. Otherwise it adds the selected oversampler's latency, in
// host samples, to the input circuit's latency. The circuit's latency is rounded up at the
// processing rate and then divided by the factor: a circuit latency of 10 at exponent 2 adds 2.5.
// The sum is rounded to the nearest host sample.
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
    // Runs one second of host samples, roundToInt(sampleRate), through processChain. Chunks are at
    // most the host block size and never exceed maxBlock.
    for (int remaining = juce::roundToInt (getSampleRate()); remaining > 0;)
    {
        const int n = std::min (warm.getNumSamples(), remaining);
        // Wraps the first n samples of warm without copying, so the last, shorter chunk reuses the
        // same storage.
        juce::AudioBuffer<double> view (warm.getArrayOfWritePointers(), 2, n);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
                view.setSample (ch, i, (i % 2 == 0) ? -1.0e-15 : 1.0e-15);
        processChain (view);
        remaining -= n;
    }
    warmingUp = false;

    metering.setIdle (false);
    // Clears the timeline tracking, so the first real block starts it afresh.
    transitions.lastTimelinePosition = -1;
    transitions.lastBlockLength = 0;
    transitions.dropoutFadeActive = false;
}

//==============================================================================
void VelmarProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, false); }
void VelmarProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, false); }
// Host bypass runs the same path. The flag lets hostBypass weigh in the latency-aligned dry signal
// instead of cutting over.
void VelmarProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, true); }
void VelmarProcessor::processBlockBypassed (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&) { processWithBypass (buffer, true); }

template <typename T>
void VelmarProcessor::processWithBypass (juce::AudioBuffer<T>& buffer, bool hostBypassed)
{
    juce::ScopedNoDenormals noDenormals;
    // At most two channels are processed. Output channels beyond the inputs are cleared first.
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
        // The silenced samples are still written to the bypass delay and its write position is
        // advanced, so the dry path also hears silence.
        buffer.clear();
        hostBypass.pushInput (buffer, numChannels, 0, std::min (total, maxBlock));
        hostBypass.advanceWrite (std::min (total, maxBlock));
        return;
    }

    hostBypass.setBypassed (hostBypassed);
    // Read once per block, so every chunk reads the dry signal at the same delay.
    const int latency = reportedLatency.load();

    // Splits host blocks longer than maxBlock; 1500 samples with maxBlock 512 become 512, 512 and
    // 476. Each chunk's input is stored for the dry path before processing overwrites it in place.
    for (int start = 0; start < total; start += maxBlock)
    {
        const int n = std::min (maxBlock, total - start);
        hostBypass.pushInput (buffer, numChannels, start, n);

        if (! hostBypass.isFullyBypassed())
        {
            juce::AudioBuffer<T> chunk (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, n);
            processChain (chunk);
        }

        // The dry weight w runs from 0 (fully processed) to 1 (fully dry, delayed by the reported
        // latency). The mix is skipped only when the bypass is fully inactive.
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

        // Advanced once per chunk, after all of that chunk's dry reads.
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
    // Limited to two channels and to both the input count and the buffer's own channel count.
    const int numChannels = std::min (2, std::min (getTotalNumInputChannels(), buffer.getNumChannels()));
    currentBlockLength = buffer.getNumSamples();

    beginBlock (buffer, numChannels);

    // Every block goes through beginBlock and finishBlock. When processing is off, only the input
    // meter runs and empty reductions are published.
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
void VelmarProcessor::runStages (juce::AudioBuffer<T>& buffer, int numChannels)
{
    const int n = buffer.getNumSamples();

    // Input gain, ramped in single precision.
    inputGain.setTarget (juce::Decibels::decibelsToGain (ParameterValues::value (values.inputGain), -1000.0));
    // g0 is the smoothed gain now and g1 the gain after n samples. The buffer ramps linearly
    // between them: g0=1, g1=2, n=4 gives 1, 1.25, 1.5, 1.75, leaving the final step to the next
    // chunk. When both ends are unity, the multiply is skipped.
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
        // Averages the squared samples of both channels; a mono input counts left twice. Two
        // samples of 0.5 on both sides give sum 1 and meanPower 0.25. This feeds the thermal heat
        // after the block.
        double sum = 0.0;
        const T* l = buffer.getReadPointer (0);
        const T* r = numChannels > 1 ? buffer.getReadPointer (1) : l;
        for (int k = 0; k < n; ++k)
            sum += (double) l[k] * l[k] + (double) r[k] * r[k];
        meanPower = n > 0 ? 0.5 / n * sum : 0.0;
    }

    // Parameters reach the stages once per chunk, before upsampling. The output gain target set
    // next is ramped per processed sample in the second loop.
    pushParameters (n);
    unitVariation.advance (n);
    outputGain.setTarget (juce::Decibels::decibelsToGain (ParameterValues::value (values.outputGain), -1000.0));

    // Up to the processing rate.
    auto hostBlock = juce::dsp::AudioBlock<T> (buffer).getSubsetChannelBlock (0, (size_t) numChannels);
    auto& oversamplers = oversamplersFor<T>();
    const bool upsampled = oversamplersReady && osOrder >= 1 && osOrder <= 4;
    // Without a ready oversampler, the stages run directly on the host block at host rate.
    juce::dsp::AudioBlock<T> block = upsampled ? oversamplers[(size_t) osOrder - 1]->processSamplesUp (hostBlock) : hostBlock;

    // total is n * 2^osOrder, e.g. 512 host samples at 4x give 2048. It must fit in the 16 *
    // maxBlock records.
    const int total = (int) block.getNumSamples();
    T* left = block.getChannelPointer (0);
    // For mono, right is null and l is copied into r, so the stages see the same signal on both
    // sides. Only left is written back.
    T* right = numChannels > 1 ? block.getChannelPointer (1) : nullptr;
    // Chooses whether the cut filter comes before the input transformer in the first loop or leads
    // the second loop.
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
        // Per-sample records are kept for the second loop, because the input circuit processes the
        // whole block between the two loops.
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
        // Runs on the whole block in place. Its load outputs are indexed per processed sample in
        // the second loop.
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
        // Couples the input transformer's magnetisation at the same sample index into the output
        // transformer, scaled by 1e-4.
        outputTransformer.setExternalField (1.0e-4 * coreMagL[(size_t) i], 1.0e-4 * coreMagR[(size_t) i]);
        outputTransformer.process (l, r);

        // The supply's hum rides on the signal, less its slow part.
        const double hum = powerSupply.feedOut / 13.8;
        humLowPass += (hum - humLowPass) * humCoeff;
        l += hum - humLowPass;
        r += hum - humLowPass;

        // The supply's load for this sample is the input transformer's record plus the circuit's.
        // Crosstalk follows the smoothed load, and step advances the supply once per processed
        // sample, after its load is added.
        powerSupply.addLoad (loadBuffer[(size_t) i] + circuitLoad[i], signedLoadBuffer[(size_t) i] + circuitSignedLoad[i]);
        crosstalk.setLoad (powerSupply.loadSmooth);
        crosstalk.process (l, r);
        powerSupply.step();

        // The last three gains multiply: trim 1, gain 0.5 and supply 0.98 scale the sample by
        // 0.49.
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
    // Reductions are read from the stages after the whole block, so the meters show each stage's
    // state at the block's end.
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
    // Heat gathered by this block sets the saturation for the next. warm 1 and heat 1 give a scale
    // of 0.996.
    const double saturationScale = 1.0 - thermal.warm() * thermal.heat() * 0.004;
    inputTransformer.setSaturationScale (saturationScale);
    outputTransformer.setSaturationScale (saturationScale);
}

// Explicit instantiations for both host sample types. processChain and runStages are instantiated
// through them.
template void VelmarProcessor::processWithBypass<float> (juce::AudioBuffer<float>&, bool);
template void VelmarProcessor::processWithBypass<double> (juce::AudioBuffer<double>&, bool);

} // namespace velmar
