// Once per block, before the stages run: every parameter goes to its stage,
// the amounts scaled by the parallel mix's wet fraction, each selector's own
// order mapped to the circuit it names, and structural flags compared here so
// that a change dips only the stage it concerns.
#include "VelmarProcessor.h"

namespace velmar
{

// Pushes the unit's seed, and where taken its tolerance, to every stage that models part spread;
// the power supply and thermal model take only the seed. The rail-change path calls this after
// unitVariation's rail variant is set, so the stages pick up whatever that now reports.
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
    // Anything but 1 or 2, including a negative index, falls back to circuit 0.
    const int c = (circuit == 1 || circuit == 2) ? circuit : 0;
    powerSupply.setCircuit (c);
    crosstalk.setCircuit (c);
    inputCircuit.setCircuit (c);
    inputTransformer.setCircuit (c);
    outputTransformer.setCircuit (c);
}

//==============================================================================
void VelmarProcessor::pushParameters (int hostSamples)
{
    // Parallel mix: a partly dry setting means less of every amount. The glide's
    // coefficient follows the chunk's length, so its 20 ms do not depend on the
    // host's block size (at 256 samples it is the per-block coefficient itself).
    if (hostSamples != mixCoeffSamples)
    {
        mixCoeffSamples = hostSamples;
        // Recomputed only when the chunk length changes. With 512 samples the exponent doubles, so
        // one step moves as far as two 256-sample steps: (1 - c256)^2 equals 1 - c512.
        mixCoeff = 1.0 - std::exp (-kMixGlideRate / hostRate * (hostSamples / 256.0));
    }
    // Percent to fraction, clamped, so 150 acts as 1 and -10 acts as 0.
    const double mixTarget = juce::jlimit (0.0, 1.0, ParameterValues::value (values.outputParallelMix) * 0.01);
    mixFraction += (mixTarget - mixFraction) * mixCoeff;
    const double rawMix = ParameterValues::value (values.outputParallelMix);
    // At the extremes the glide is skipped and m is exactly 1 or 0, so a full-wet setting scales
    // nothing even while mixFraction is still settling.
    const double m = rawMix >= 99.99995 ? 1.0 : (rawMix <= 0.00005 ? 0.0 : mixFraction);
    wetScale = m;

    const int rawCircuit = ParameterValues::index (values.inputCircuitSelector);
    // The raw index is kept separately because appliedCircuit is compared against the raw value,
    // so two raw values that both map to circuit 0 still count as a change.
    const int circuit = (rawCircuit == 1 || rawCircuit == 2) ? rawCircuit : 0;
    const int rawRail = ParameterValues::index (values.inputTruerail);
    const int rail = (rawRail == 1 || rawRail == 2) ? rawRail : 0;

    // Before prepare nothing is applied and appliedCircuit keeps its value, so the first prepared
    // block picks the change up. A negative appliedCircuit, meaning nothing applied yet, or
    // warm-up, applies at once without a transition.
    if (prepared && rawCircuit != appliedCircuit)
    {
        if (warmingUp || appliedCircuit < 0)
        {
            applyCircuit (circuit);
            appliedCircuit = rawCircuit;
        }
        else
        {
            // When takeReady returns false, appliedCircuit stays unchanged, so this branch runs
            // again on each later block until it returns true; until then the old circuit keeps
            // running.
            transitions.request (Transitions::Kind::circuit);
            if (transitions.takeReady (Transitions::Kind::circuit))
            {
                applyCircuit (circuit);
                appliedCircuit = rawCircuit;
            }
        }
    }

    powerSupply.setMains60 (ParameterValues::isOn (values.outputMains60hz));
    // Set on every block, but the stages only see the new variant once the rail change below is
    // applied through applyVariation.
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
            // applyVariation runs before inputCircuit.setRailVariant, and appliedRail is updated
            // last, so a pending transition retries exactly as the circuit change does.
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
    // Each stage's own noise state is compared, so a stage dips only when its flag actually flips.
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
    // width and inputCircuit are not queried here; pushedNoise records what was last sent to them,
    // so they are updated only on a change.
    if (noise != pushedNoise)
    {
        pushedNoise = noise;
        width.setNoise (noise);
        inputCircuit.setNoise (noise);
    }

    // Link is structural for the band stages: a change starts a hold, while an unchanged flag
    // leaves the stage alone.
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
    // Input drive is pushed as a fixed 100 on every block; no parameter feeds it.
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
        // A hold starts only when the model is amok; for the other models the flag is stored
        // without a dip. This block's setModel comes further down, so getModel still reports the
        // model pushed on the previous block.
        if (mainCompressor.getModel() == compressor::amok)
            mainCompressor.startHold();
    }

    const int filterModel = ParameterValues::index (values.filterModel);
    // Models 1 to 3 pass through, and anything else selects 0.
    cutFilter.setModel ((filterModel >= 1 && filterModel <= 3) ? filterModel : 0);
    cutFilter.setHighcut (ParameterValues::value (values.filterHighcut));
    cutFilter.setLowcut (ParameterValues::value (values.filterLowcut));
    cutFilter.setSharp (ParameterValues::isOn (values.filterSharp));
    cutFilter.setPreTransformer (ParameterValues::isOn (values.filterPretx));
    cutFilter.setEnabled (ParameterValues::isOn (values.filterEnable));

    // m is captured by value, so makeup and parallel follow the mix: parallel 50 with m = 0.5
    // becomes 0.25. Threshold, crossover and times are pushed unscaled.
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
    // For example, hfcomp choice 0 selects circuit 1 and choice 3 selects circuit 0.
    static constexpr int hfModelFor[] { 1, 2, 3, 0 };
    static constexpr int compModelFor[] { 3, 0, 1, 2 };
    // An out-of-range choice takes the stage's own fallback: 3 for subcomp, 0 for hfcomp and 2 for
    // the compressor.
    auto mapChoice = [] (const int (&table)[4], int choice, int fallback) { return choice >= 0 && choice <= 3 ? table[choice] : fallback; };

    pushBand (lowBand, mapChoice (subModelFor, ParameterValues::index (values.subcompModel), 3), values.subcompThreshold,
              values.subcompXover, values.subcompAttack, values.subcompRelease, values.subcompMakeup, values.subcompParallel,
              values.subcompSoft, values.subcompPostcomp, values.subcompEnable);
    pushBand (highBand, mapChoice (hfModelFor, ParameterValues::index (values.hfcompModel), 0), values.hfcompThreshold,
              values.hfcompXover, values.hfcompAttack, values.hfcompRelease, values.hfcompMakeup, values.hfcompParallel,
              values.hfcompSoft, values.hfcompPostcomp, values.hfcompEnable);

    // Any nonzero choice selects model 1, so the soft clipper has only two models.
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
    // Only choices 0 to 2 go through the table; any other choice selects 0.
    eq.setModel (eqChoice >= 0 && eqChoice <= 2 ? eqModelFor[eqChoice] : 0);
    eq.setHiFreq (ParameterValues::value (values.eqHiFreq));
    eq.setHiGain (ParameterValues::value (values.eqHiGain) * m);
    eq.setMidFreq (ParameterValues::value (values.eqMidFreq));
    eq.setMidGain (ParameterValues::value (values.eqMidGain) * m);
    eq.setLowFreq (ParameterValues::value (values.eqLowFreq));
    eq.setLowGain (ParameterValues::value (values.eqLowGain) * m);
    eq.setSharp (ParameterValues::isOn (values.eqSharp));
    const bool eqPre = ParameterValues::isOn (values.eqPrecomp);
    // Pre/post-compressor placement is structural, so only a change starts the EQ's hold.
    if (eqPre != eq.isPreCompressor())
    {
        eq.setPreCompressor (eqPre);
        eq.startHold();
    }
    eq.setEnabled (ParameterValues::isOn (values.eqEnable));

    // Width and space fade with the mix, while the mono-sum frequency is a corner and is pushed
    // unscaled.
    width.setWidth (ParameterValues::value (values.widthWidth) * m);
    width.setSpace (ParameterValues::value (values.widthSpace) * m);
    width.setMonoFreq (ParameterValues::value (values.widthMonosum));
    width.setEnabled (ParameterValues::isOn (values.widthEnable));

    outputTransformer.setModel (ParameterValues::index (values.outputtransformerModel));
    outputTransformer.setDrive (ParameterValues::value (values.outputtransformerDrive) * m);
    outputTransformer.setEnabled (ParameterValues::isOn (values.outputtransformerEnable));
    outputTransformer.setTermination (ParameterValues::index (values.outputTermination));

    // One flag drives every stage's automatic gain, so they switch together on the same block.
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
    // The exponent keeps most of the trim until the mix is nearly wet: m = 0 gives the full
    // trimDb, m = 0.5 gives about 0.90 of it, and m = 1 gives 0 dB, a gain of 1. The 1e-6 floor
    // keeps the target positive.
    const double target = std::max (1.0e-6, juce::Decibels::decibelsToGain (std::pow (1.0 - juce::jlimit (0.0, 1.0, m), 0.15) * trimDb, -1000.0));
    dryTrim.setTarget (target);
}

} // namespace velmar
