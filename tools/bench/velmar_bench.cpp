// velmar-bench: the speed of the whole processor (x real time for 30 s of stereo programme
// per rate, oversampling factor and setting) and of each stage alone (ns per sample pair
// at 2x of 48 kHz). Run a Release build on an otherwise quiet machine, e.g.
//   velmar-bench --benchmark_filter=Processor
//   velmar-bench --benchmark_filter=Stage
#include "core/VelmarProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <memory>
#include <vector>

namespace
{
using namespace velmar;

// Every processBlock call gets at most this many frames, and prepareToPlay is told the same
// maximum, so runProcessor never exceeds what the processor prepared for.
constexpr int kHostBlock = 512;
// Length of audio each Processor iteration plays, and the numerator of its x_realtime counter.
constexpr double kProgrammeSeconds = 30.0;
// One seed shared by the processor's unit variation and every stage and supply below, so repeated
// runs process identical signals.
constexpr std::uint64_t kSeed = 0x5EEDC0DE12345678ull;

//==============================================================================
// A stand-in for a master: kick, snare, hats, a bass line and a stereo pad, around
// -10 dBFS RMS with peaks near -1 dBFS. Deterministic.
struct Programme
{
    // Both channels always have the same length, one sample per frame.
    std::vector<float> left, right;
};

// Synthesises the programme one frame at a time, with frames = round(rate × seconds), e.g. 48000 ×
// 30 = 1 440 000. Time t drives the rhythm: a kick every 0.5 s, a snare on every second off-beat,
// a hat every 0.125 s, and a bass note chosen per 2 s bar from a four-step cycle. The noise
// generator has its own fixed seed, so the same rate always yields the same samples.
Programme makeProgramme (double rate, double seconds)
{
    const auto frames = (size_t) std::lround (rate * seconds);
    Programme p;
    p.left.resize (frames);
    p.right.resize (frames);
    // One white-noise sample per frame feeds both the snare and the hat filters.
    dsp::SplitMix64 noise (0xBE7CBE7Cull);
    // Filter states and oscillator phases persist across frames; phases accumulate rather than
    // being computed from t, so when bassHz changes at a bar line the waveform stays continuous.
    double hatLp = 0.0, snareLp = 0.0, bassPhase = 0.0;
    double padPhase[3] {};
    const double padHz[3] { 220.0, 277.18, 329.63 };
    // Indexed by bar, so the bass note changes every 2 s and the whole pattern repeats every 8 s.
    const double bassHz[4] { 55.0, 55.0, 73.42, 65.41 };
    for (size_t i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        // Seconds since the last half-second beat, 0 at each kick, so the exponentials below
        // restart at full level; e.g. t = 1.3 gives 0.3.
        const double beat = std::fmod (t, 0.5);
        const double offBeat = std::fmod (t + 0.25, 0.5);
        const double eighth = std::fmod (t, 0.125);
        // E.g. t = 5.0 gives (int) 2.5 = 2, so bassHz[2] plays.
        const int bar = (int) (t / 2.0) % 4;

        // The phase term added to 48·beat has derivative 90·exp(-beat/0.035), so the instantaneous
        // frequency starts at 138 Hz and falls toward 48 Hz as the level decays.
        const double kick = 0.55 * std::exp (-beat / 0.12)
                            * std::sin (2.0 * M_PI * (48.0 * beat + 90.0 * 0.035 * (1.0 - std::exp (-beat / 0.035))));
        const double w = noise.nextBipolar();
        snareLp += (w - snareLp) * 0.3;
        // The gate is 1 while (t + 0.25) mod 1 is below 0.5, i.e. t mod 1 in [0.75, 1) or [0,
        // 0.25), so only the off-beats at t = 0.75, 1.75, … sound.
        const double snare = (std::fmod (t + 0.25, 1.0) < 0.5 ? 1.0 : 0.0) * std::exp (-offBeat / 0.07)
                             * (0.22 * snareLp + 0.12 * std::sin (2.0 * M_PI * 185.0 * offBeat));
        // The hat uses the noise minus its own low-pass, which leaves the high part of the noise.
        hatLp += (w - hatLp) * 0.55;
        const double hat = 0.07 * std::exp (-eighth / 0.02) * (w - hatLp);

        bassPhase += 2.0 * M_PI * bassHz[bar] / rate;
        // tanh soft-saturates the sine, and the envelope runs from 1.0 back down toward 0.6 after
        // each retrigger every 0.25 s.
        const double bass = 0.22 * std::tanh (1.5 * std::sin (bassPhase)) * (0.6 + 0.4 * std::exp (-std::fmod (t, 0.25) / 0.1));

        double padL = 0.0, padR = 0.0;
        // Left weights voice 2 by 0.6 and right weights voice 0 by 0.6, which gives the pad some
        // side content.
        for (int v = 0; v < 3; ++v)
        {
            padPhase[v] += 2.0 * M_PI * padHz[v] / rate;
            const double s = std::sin (padPhase[v]) + 0.3 * std::sin (3.0 * padPhase[v]);
            padL += (v == 2 ? 0.6 : 1.0) * s;
            padR += (v == 0 ? 0.6 : 1.0) * s;
        }
        // Pad level swings between 0.02 and 0.06 with a 4 s period.
        const double swell = 0.04 * (1.0 + 0.5 * std::sin (2.0 * M_PI * 0.25 * t));

        p.left[i] = (float) (kick + snare + 0.7 * hat + bass + swell * padL);
        p.right[i] = (float) (kick + 0.9 * snare + hat + bass + swell * padR);
    }
    return p;
}

// Builds each rate's programme once; the returned references stay valid because std::map nodes
// never move on insertion. Keys are exact doubles, which matches because every caller passes an
// integral rate. The first call for a rate pays for the synthesis.
const Programme& programmeAt (double rate)
{
    static std::map<double, Programme> cache;
    auto it = cache.find (rate);
    if (it == cache.end())
        it = cache.emplace (rate, makeProgramme (rate, kProgrammeSeconds)).first;
    return it->second;
}

//==============================================================================
// The whole processor.
enum Scene
{
    // The enumerator values are the benchmark's third argument and index the label names in
    // Processor, so their order must stay.
    defaults = 0,
    worstCase = 1,
    silence = 2,             // from the start
    silenceAfterProgramme = 3, // after 5 s of programme: every state still moving, decaying toward nothing
    stagesOff = 4
};

// Sets a parameter by its plain value: convertTo0to1 maps it into the normalised range
// setValueNotifyingHost takes. An unknown ID aborts the whole run rather than timing a wrong
// setting.
void setRaw (VelmarProcessor& p, const char* id, float raw)
{
    auto* param = p.getParameterTree().getParameter (id);
    if (param == nullptr)
    {
        std::fprintf (stderr, "velmar-bench: no parameter %s\n", id);
        std::abort();
    }
    param->setValueNotifyingHost (param->convertTo0to1 (raw));
}

// Only worstCase and stagesOff touch parameters; defaults, silence and silenceAfterProgramme keep
// the defaults and differ only in what Processor feeds.
void applyScene (VelmarProcessor& p, int scene)
{
    if (scene == worstCase)
    {
        // Every stage on with its heaviest circuit, unlinked, driven and compressing hard.
        setRaw (p, "input-circuit-selector", 2.0f);          // Amok
        setRaw (p, "inputtransformer-drive", 200.0f);
        setRaw (p, "outputtransformer-drive", 200.0f);
        setRaw (p, "filter-sharp", 1.0f);
        setRaw (p, "filter-lowcut", 60.0f);
        setRaw (p, "filter-highcut", 18000.0f);
        setRaw (p, "subcomp-model", 1.0f);                   // Nevy
        setRaw (p, "hfcomp-model", 0.0f);                    // Nevy
        setRaw (p, "subcomp-threshold", -18.0f);
        setRaw (p, "hfcomp-threshold", -18.0f);
        setRaw (p, "hfsoftclip-model", 0.0f);                // Tube
        setRaw (p, "hfsoftclip-threshold", -18.0f);
        setRaw (p, "compressor-model", 3.0f);                // Amok
        setRaw (p, "compressor-amok-limiter", 1.0f);
        setRaw (p, "compressor-threshold", -18.0f);
        setRaw (p, "eq-model", 3.0f);                        // Pultey
        setRaw (p, "eq-sharp", 1.0f);
        for (auto* id : { "subcomp-link", "hfcomp-link", "hfsoftclip-link", "compressor-link" })
            setRaw (p, id, 0.0f);
        setRaw (p, "output-autogain", 1.0f);
        setRaw (p, "width-width", 60.0f);
        setRaw (p, "width-space", 40.0f);
    }
    else if (scene == stagesOff)
    {
        for (auto* id : { "inputtransformer-enable", "filter-enable", "subcomp-enable", "hfcomp-enable", "hfsoftclip-enable",
                          "compressor-enable", "eq-enable", "width-enable", "outputtransformer-enable" })
            setRaw (p, id, 0.0f);
    }
}

// The seed, the oversampling choice and the scene are all set before prepareToPlay, so they are in
// place when the processor prepares.
std::unique_ptr<VelmarProcessor> makeProcessor (double rate, int osChoice, int scene)
{
    auto p = std::make_unique<VelmarProcessor>();
    p->getUnitVariation().setSeed (kSeed);
    // Raw choice 0..3, which the label in Processor reads as 2x..16x.
    setRaw (*p, "output-oversampling", (float) osChoice);
    applyScene (*p, scene);
    p->prepareToPlay (rate, kHostBlock);
    return p;
}

// Feeds `frames` of the programme (or silence) in host blocks of 512.
void runProcessor (VelmarProcessor& p, const Programme& programme, size_t frames, bool silent)
{
    juce::AudioBuffer<float> buffer (2, kHostBlock);
    juce::MidiBuffer midi;
    // E.g. 1 440 000 frames at 48 kHz make 2812 full blocks of 512 and a last one of 256.
    for (size_t start = 0; start < frames; start += kHostBlock)
    {
        const int n = (int) std::min<size_t> (kHostBlock, frames - start);
        // With avoidReallocating set, shrinking to the last partial block keeps the existing
        // allocation, so no memory is allocated while timing.
        buffer.setSize (2, n, false, false, true);
        if (silent)
        {
            buffer.clear();
        }
        else
        {
            buffer.copyFrom (0, 0, programme.left.data() + start, n);
            buffer.copyFrom (1, 0, programme.right.data() + start, n);
        }
        p.processBlock (buffer, midi);
        // Marks the output as used so the compiler cannot drop the processing.
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }
}

// Args: host rate, oversampling choice (0..3 = 2x..16x), scene.
void Processor (benchmark::State& state)
{
    const double rate = (double) state.range (0);
    const int osChoice = (int) state.range (1);
    const int scene = (int) state.range (2);
    // Fetched before timing starts, so programme synthesis never counts.
    const auto& programme = programmeAt (rate);
    auto processor = makeProcessor (rate, osChoice, scene);
    // Untimed warm-up of 5 × rate frames, e.g. 240 000 at 48 kHz.
    if (scene == silenceAfterProgramme)
        runProcessor (*processor, programme, (size_t) (5.0 * rate), false);

    const bool silent = scene == silence || scene == silenceAfterProgramme;
    // Each iteration plays the whole 30 s, and the processor keeps its state from setup or warm-up
    // rather than being reset.
    for (auto _ : state)
        runProcessor (*processor, programme, programme.left.size(), silent);

    const char* names[] { "defaults", "worst case", "silence", "silence after programme", "stages off" };
    // The factor is 1 << (osChoice + 1): choice 0 gives 2x, choice 3 gives 16x.
    state.SetLabel (std::string (names[scene]) + ", " + std::to_string (1 << (osChoice + 1)) + "x @ " + std::to_string ((int) rate) + " Hz");
    // kIsRate divides by elapsed seconds: 30 s of audio processed in 0.25 s reports 120.
    state.counters["x_realtime"] = benchmark::Counter (kProgrammeSeconds * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// 4 scenes × 3 rates × 4 factors = 48 runs; stagesOff is timed only by StageEmptyChain.
void processorArgs (benchmark::internal::Benchmark* b)
{
    for (int scene : { defaults, worstCase, silence, silenceAfterProgramme })
        for (int rate : { 44100, 48000, 96000 })
            for (int os = 0; os < 4; ++os)
                b->Args ({ rate, os, scene });
}

// One iteration per run, since a single pass already covers 30 s of audio.
BENCHMARK (Processor)->Apply (processorArgs)->Iterations (1)->Unit (benchmark::kMillisecond);

//==============================================================================
// Stages alone, at 2x of 48 kHz, on the programme.
constexpr double kStageRate = 96000.0;
constexpr int kStageBlock = 512;

// One second of programme at 96 kHz, 96 000 frames, converted to double once for the stages.
struct StageInput
{
    std::vector<double> left, right;
    StageInput()
    {
        const auto p = makeProgramme (kStageRate, 1.0);
        left.assign (p.left.begin(), p.left.end());
        right.assign (p.right.begin(), p.right.end());
    }
};

const StageInput& stageInput()
{
    // Built on the first call, which timePairs makes before its timed loop.
    static const StageInput input;
    return input;
}

// Runs process(l, r) over blocks of the programme; reports ns per sample pair.
template <typename Fn>
void timePairs (benchmark::State& state, Fn&& process)
{
    juce::ScopedNoDenormals noDenormals; // as inside the processor
    const auto& in = stageInput();
    const size_t frames = in.left.size();
    // pos persists across iterations, so successive blocks walk through the programme and wrap to
    // its start after 96 000 frames.
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kStageBlock; ++i)
        {
            double l = in.left[pos], r = in.right[pos];
            process (l, r);
            benchmark::DoNotOptimize (l);
            benchmark::DoNotOptimize (r);
            pos = pos + 1 < frames ? pos + 1 : 0;
        }
    }
    // kIsRate with kInvert turns pairs per second into seconds per pair: 10 000 iterations × 512
    // pairs in 0.1 s gives about 19.5 ns.
    state.counters["per_pair"] = benchmark::Counter ((double) state.iterations() * kStageBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A supply that is stepped as in the chain, so the stages see moving rails.
struct Supply
{
    // Every stage benchmark that uses a supply builds its own, and its lambda calls step() once
    // per pair after the stage has processed.
    PowerSupply ps;
    Supply()
    {
        // Circuit and seed are set before prepare, and reset comes last.
        ps.setCircuit (0);
        ps.setSeed (kSeed);
        ps.prepare (kStageRate);
        ps.reset();
    }
};

// Arguments are model 0..3 and position 0 (input) or 1 (output): 8 runs.
void StageTransformer (benchmark::State& state)
{
    const int model = (int) state.range (0);
    const int position = (int) state.range (1);
    Supply supply;
    TransformerStage t;
    t.setPosition (position);
    t.setPowerSupply (&supply.ps);
    t.setDeferLoad (position == 0);
    t.prepare (kStageRate, 4);
    t.setSeed (kSeed, 0.2);
    t.setCircuit (0);
    t.setModel (model);
    t.setDrive (position == 0 ? 110.0 : 120.0);
    t.reset();
    // Indexed by the model argument, so it must stay in step with the ArgsProduct values.
    const char* names[] { "M1166", "C9049", "K1166", "L1544" };
    state.SetLabel (std::string (names[model]) + (position == 0 ? " input" : " output"));
    timePairs (state, [&] (double& l, double& r) { t.process (l, r); supply.ps.step(); });
}
BENCHMARK (StageTransformer)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } });

// This stage processes whole blocks rather than pairs, so it has its own loop; the copy into the
// block buffers runs inside the timed loop and counts toward the result.
void StageInputCircuit (benchmark::State& state)
{
    juce::ScopedNoDenormals noDenormals;
    const int circuit = (int) state.range (0);
    Supply supply;
    ThermalDrift drift;
    drift.setSeed (kSeed);
    drift.prepare (kStageRate);
    drift.reset();
    InputCircuitStage ic;
    ic.setPowerSupply (&supply.ps);
    ic.setThermalDrift (&drift);
    ic.prepare (kStageRate, 16 * kHostBlock);
    ic.setInternalOversampling (1);
    ic.setVariation (kSeed, 0.2);
    ic.setRailVariant (2);
    ic.setCircuit (circuit);
    ic.setDrivePercent (100.0);
    ic.reset();

    const auto& in = stageInput();
    const size_t frames = in.left.size();
    // Allocated once, outside timing; ic.process works on them in place.
    std::vector<double> l (kStageBlock), r (kStageBlock);
    size_t pos = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kStageBlock; ++i)
        {
            l[(size_t) i] = in.left[pos];
            r[(size_t) i] = in.right[pos];
            pos = pos + 1 < frames ? pos + 1 : 0;
        }
        double* channels[2] { l.data(), r.data() };
        ic.process (channels, 2, kStageBlock);
        benchmark::DoNotOptimize (l.data());
    }
    const char* names[] { "SLL", "Nevy", "Amok" };
    state.SetLabel (names[circuit]);
    state.counters["per_pair"] = benchmark::Counter ((double) state.iterations() * kStageBlock,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK (StageInputCircuit)->DenseRange (0, 2);

// model must be 0..3; there is no bounds check.
const char* circuitName (int model)
{
    const char* names[] { "SLL", "Nevy", "Amok", "Maney" };
    return names[model];
}

// Internal circuit index 0 SLL, 1 Nevy, 2 Amok, 3 Maney; band 0 low, 1 high.
void StageBandCompressor (benchmark::State& state)
{
    const int model = (int) state.range (0);
    const bool high = state.range (1) != 0;
    Supply supply;
    // The band is fixed at construction from the second argument.
    BandCompressorStage band (high ? BandCompressorStage::Band::high : BandCompressorStage::Band::low);
    band.setPowerSupply (&supply.ps);
    band.prepare (kStageRate);
    band.setSeed (kSeed, 0.2);
    band.setModel (model);
    band.setThreshold (-7.5);
    // Crossover, attack, release and makeup differ per band; threshold and parallel are shared.
    band.setXover (high ? 6000.0 : 80.0);
    band.setAttack (high ? 5.0 : 50.0);
    band.setRelease (high ? 50.0 : 20.0);
    band.setMakeup (high ? 0.5 : 1.2);
    band.setParallel (0.9);
    band.reset();
    state.SetLabel (std::string (high ? "high band " : "low band ") + circuitName (model));
    timePairs (state, [&] (double& l, double& r) { band.process (l, r); supply.ps.step(); });
}
// 4 models × 2 bands = 8 runs.
BENCHMARK (StageBandCompressor)->ArgsProduct ({ { 0, 1, 2, 3 }, { 0, 1 } });

void StageMainCompressor (benchmark::State& state)
{
    const int model = (int) state.range (0);
    Supply supply;
    MainCompressorStage comp;
    comp.setPowerSupply (&supply.ps);
    comp.prepare (kStageRate);
    comp.setSeed (kSeed, 0.2);
    comp.setModel (model);
    comp.setThreshold (-8.5);
    comp.setXover (120.0);
    comp.setAttack (80.0);
    comp.setRelease (30.0);
    comp.setMakeup (0.4);
    comp.setParallel (0.9);
    comp.reset();
    state.SetLabel (circuitName (model));
    timePairs (state, [&] (double& l, double& r) { comp.process (l, r); supply.ps.step(); });
}
BENCHMARK (StageMainCompressor)->DenseRange (0, 3);

// Model index 0 Pultey, 1 Maney, 2 Nevy, 3 SllAmok.
void StageEQ (benchmark::State& state)
{
    const int model = (int) state.range (0);
    Supply supply;
    // Unlike the other stages, the EQ gets no seed or variation.
    EQStage eq;
    eq.setPowerSupply (&supply.ps);
    eq.prepare (kStageRate);
    eq.setModel (model);
    eq.setHiFreq (5000.0);
    eq.setHiGain (0.7);
    eq.setMidFreq (3150.0);
    eq.setMidGain (-0.2);
    eq.setLowFreq (100.0);
    eq.setLowGain (0.3);
    eq.reset();
    const char* names[] { "Pultey", "Maney", "Nevy", "SllAmok" };
    state.SetLabel (names[model]);
    timePairs (state, [&] (double& l, double& r) { eq.process (l, r); supply.ps.step(); });
}
BENCHMARK (StageEQ)->DenseRange (0, 3);

void StageWidth (benchmark::State& state)
{
    Supply supply;
    WidthStage width;
    width.setPowerSupply (&supply.ps);
    width.prepare (kStageRate);
    width.setVariation (kSeed, 0.2);
    width.setWidth (10.0);
    width.setSpace (10.0);
    width.setMonoFreq (75.0);
    width.reset();
    timePairs (state, [&] (double& l, double& r) { width.process (l, r); supply.ps.step(); });
}
BENCHMARK (StageWidth);

// 0: the defaults (Pultey, open); 1: SllAmok, sharp, both cuts engaged, autogain.
void StageCutFilter (benchmark::State& state)
{
    const bool heavy = state.range (0) != 0;
    // The only stage timed without a supply, so its lambda steps nothing.
    CutFilterStage filter;
    filter.prepare (kStageRate);
    filter.setModel (heavy ? 2 : 0);
    filter.setSharp (heavy);
    filter.setLowcut (heavy ? 60.0 : 15.0);
    filter.setHighcut (heavy ? 18000.0 : 22000.0);
    filter.setAutoGain (heavy);
    filter.reset();
    state.SetLabel (heavy ? "SllAmok sharp, cuts in, autogain" : "defaults");
    timePairs (state, [&] (double& l, double& r) { filter.process (l, r); });
}
BENCHMARK (StageCutFilter)->DenseRange (0, 1);

// 0 Tube, 1 DPX.
void StageSoftClip (benchmark::State& state)
{
    const int model = (int) state.range (0);
    Supply supply;
    SoftClipStage clip;
    clip.setPowerSupply (&supply.ps);
    clip.prepare (kStageRate);
    clip.setVariation (kSeed, 0.2);
    clip.setModel (model);
    clip.setThreshold (-1.5);
    clip.setXover (6000.0);
    clip.setMakeup (0.2);
    clip.setParallel (0.8);
    clip.reset();
    state.SetLabel (model == 0 ? "Tube" : "DPX");
    timePairs (state, [&] (double& l, double& r) { clip.process (l, r); supply.ps.step(); });
}
BENCHMARK (StageSoftClip)->DenseRange (0, 1);

// Times the supply's own work with crosstalk: per pair, a load is derived from the input, the
// crosstalk reads the smoothed load, the supply advances, and its output gain scales both
// channels.
void StageSupplyAndCrosstalk (benchmark::State& state)
{
    Supply supply;
    ChannelCrosstalk crosstalk;
    crosstalk.setCircuit (0);
    crosstalk.prepare (kStageRate);
    crosstalk.reset();
    timePairs (state, [&] (double& l, double& r) {
        // E.g. l = 0.5, r = 0.3 adds loads of 0.06 and 0.016.
        supply.ps.addLoad (0.05 + 0.02 * std::abs (l), 0.02 * (l + r));
        crosstalk.setLoad (supply.ps.loadSmooth);
        crosstalk.process (l, r);
        supply.ps.step();
        const double g = supply.ps.outputGain();
        l *= g;
        r *= g;
    });
}
BENCHMARK (StageSupplyAndCrosstalk);

// The processor with all nine stage switches off (the input circuit and the supply
// still run): what the chain costs around the stages, per pair at the processing rate.
void StageEmptyChain (benchmark::State& state)
{
    const int osChoice = (int) state.range (0);
    const double rate = 48000.0;
    const auto& programme = programmeAt (rate);
    auto processor = makeProcessor (rate, osChoice, stagesOff);
    const size_t frames = (size_t) rate; // 1 s per iteration
    for (auto _ : state)
        runProcessor (*processor, programme, frames, false);
    state.SetLabel (std::to_string (1 << (osChoice + 1)) + "x @ 48000 Hz");
    // Pairs at the processing rate: e.g. osChoice 1 (4x) gives 48 000 × 4 = 192 000 pairs per
    // iteration.
    const double pairs = (double) frames * (double) (1 << (osChoice + 1));
    state.counters["per_pair"] = benchmark::Counter ((double) state.iterations() * pairs,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // One second of audio per iteration, so iterations per second equals times real time.
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (StageEmptyChain)->DenseRange (0, 3)->Unit (benchmark::kMillisecond);

} // namespace

int main (int argc, char** argv)
{
    // Created before any benchmark builds a processor and kept alive for the whole run.
    juce::ScopedJuceInitialiser_GUI juceRuntime; // the processor's timers need the message machinery
    benchmark::Initialize (&argc, argv);
    // Exits with 1 on any argument the library did not recognise, before running anything.
    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
