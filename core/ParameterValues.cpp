/*
 * Binds each pointer member of ParameterValues to the tree's raw value for the parameter with the
 * matching ID, once, in the constructor. The lookups go by string here, so the audio thread can
 * later read each member without one. Every ID must name a parameter the tree was built with, so
 * the tree has to be constructed first.
 */
#include "ParameterValues.h"

namespace velmar
{

// The tree must already hold the parameters from createParameterLayout, since each lookup by ID
// finds only parameters the tree was built with.
ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& tree)
{
    // Takes the member by reference so the lambda writes straight into it. The assert fires only
    // in debug builds, and an ID that matches no parameter leaves the member null.
    auto bind = [&tree] (std::atomic<float>*& pointer, const char* id) {
        pointer = tree.getRawParameterValue (id);
        jassert (pointer != nullptr);
    };

    bind (inputGain, "input-gain");
    bind (inputCircuitSelector, "input-circuit-selector");
    bind (inputTruerail, "input-truerail");
    bind (inputEnable, "input-enable");
    bind (inputtransformerModel, "inputtransformer-model");
    bind (inputtransformerDrive, "inputtransformer-drive");
    bind (inputtransformerEnable, "inputtransformer-enable");
    bind (filterHighcut, "filter-highcut");
    bind (filterLowcut, "filter-lowcut");
    bind (filterSharp, "filter-sharp");
    bind (filterModel, "filter-model");
    bind (filterPretx, "filter-pretx");
    bind (filterEnable, "filter-enable");
    bind (subcompThreshold, "subcomp-threshold");
    bind (subcompXover, "subcomp-xover");
    bind (subcompAttack, "subcomp-attack");
    bind (subcompRelease, "subcomp-release");
    bind (subcompMakeup, "subcomp-makeup");
    bind (subcompParallel, "subcomp-parallel");
    bind (subcompSoft, "subcomp-soft");
    bind (subcompModel, "subcomp-model");
    bind (subcompPostcomp, "subcomp-postcomp");
    bind (subcompEnable, "subcomp-enable");
    bind (hfcompThreshold, "hfcomp-threshold");
    bind (hfcompXover, "hfcomp-xover");
    bind (hfcompAttack, "hfcomp-attack");
    bind (hfcompRelease, "hfcomp-release");
    bind (hfcompMakeup, "hfcomp-makeup");
    bind (hfcompParallel, "hfcomp-parallel");
    bind (hfcompSoft, "hfcomp-soft");
    bind (hfcompModel, "hfcomp-model");
    bind (hfcompPostcomp, "hfcomp-postcomp");
    bind (hfcompEnable, "hfcomp-enable");
    bind (hfsoftclipThreshold, "hfsoftclip-threshold");
    bind (hfsoftclipXover, "hfsoftclip-xover");
    bind (hfsoftclipMakeup, "hfsoftclip-makeup");
    bind (hfsoftclipParallel, "hfsoftclip-parallel");
    bind (hfsoftclipModel, "hfsoftclip-model");
    bind (hfsoftclipSoft, "hfsoftclip-soft");
    bind (hfsoftclipPostcomp, "hfsoftclip-postcomp");
    bind (hfsoftclipEnable, "hfsoftclip-enable");
    bind (compressorThreshold, "compressor-threshold");
    bind (compressorXover, "compressor-xover");
    bind (compressorAttack, "compressor-attack");
    bind (compressorRelease, "compressor-release");
    bind (compressorMakeup, "compressor-makeup");
    bind (compressorParallel, "compressor-parallel");
    bind (compressorSoft, "compressor-soft");
    bind (compressorModel, "compressor-model");
    bind (compressorEnable, "compressor-enable");
    bind (eqHiFreq, "eq-hi-freq");
    bind (eqHiGain, "eq-hi-gain");
    bind (eqMidFreq, "eq-mid-freq");
    bind (eqMidGain, "eq-mid-gain");
    bind (eqLowFreq, "eq-low-freq");
    bind (eqLowGain, "eq-low-gain");
    bind (eqSharp, "eq-sharp");
    bind (eqModel, "eq-model");
    bind (eqPrecomp, "eq-precomp");
    bind (eqEnable, "eq-enable");
    bind (widthWidth, "width-width");
    bind (widthSpace, "width-space");
    bind (widthMonosum, "width-monosum");
    bind (widthEnable, "width-enable");
    bind (outputtransformerModel, "outputtransformer-model");
    bind (outputtransformerDrive, "outputtransformer-drive");
    bind (outputtransformerEnable, "outputtransformer-enable");
    bind (outputTermination, "output-termination");
    bind (outputGain, "output-gain");
    bind (outputAutogain, "output-autogain");
    // output-gui-size comes next in the table but has no member and is not bound here.
    bind (outputOversampling, "output-oversampling");
    bind (outputParallelMix, "output-parallel-mix");
    bind (outputNoiseEnabled, "output-noise-enabled");
    bind (outputMains60hz, "output-mains-60hz");
    // The link switches and the limiter switch sit at the end of the table and are bound last to
    // match.
    bind (subcompLink, "subcomp-link");
    bind (hfcompLink, "hfcomp-link");
    bind (hfsoftclipLink, "hfsoftclip-link");
    bind (compressorLink, "compressor-link");
    bind (compressorAmokLimiter, "compressor-amok-limiter");
}

} // namespace velmar
