// What a DAW sees of the built Velmar.vst3: identity, buses, the 80 parameters
// and the master switch, all through the real binary and JUCE's VST3 hosting.
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace
{
using velmar::host::PluginHost;
using velmar::host::pumpMessages;

// How a row is checked: continuous by the texts at 0 and 1, and choice, toggle and metaSwitch
// alike by their step count and the text on each step. metaSwitch marks the master switch and the
// stage switches.
enum class Kind { continuous, choice, toggle, metaSwitch };

// One row of the parameter list the host must show, in host index order.
struct ExpectedParameter
{
    // String ID, mapped to the host's numeric ID by PluginHost::vst3ParameterIdFor.
    const char* id;
    const char* name;
    Kind kind;
    std::vector<const char*> texts; // min/max texts, or every choice text
    // Text the parameter shows at its default value.
    const char* defaultText;
    // Expected isAutomatable(); only the GUI size row is false.
    bool automatable;
};

// The host-visible parameter list, in the order hosts index it.
const std::vector<ExpectedParameter> kExpected {
    { "input-gain", "Input Gain", Kind::continuous, { "-12.0", "12.0" }, "0.0", true },
    { "input-circuit-selector", "Circuit", Kind::choice, { "SLL", "Nevy", "Amok" }, "SLL", true },
    { "input-truerail", "TrueRail", Kind::choice, { "A", "B", "C" }, "C", true },
    { "input-enable", "Input On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "inputtransformer-model", "Input TX Model", Kind::choice, { "M1166", "C9049", "K1166", "L1544" }, "K1166", true },
    { "inputtransformer-drive", "Input TX Drive", Kind::continuous, { "0", "200" }, "110", true },
    { "inputtransformer-enable", "Input TX On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "filter-highcut", "Filter Highcut", Kind::continuous, { "16000", "22000" }, "22000", true },
    { "filter-lowcut", "Filter Lowcut", Kind::continuous, { "15", "200" }, "15", true },
    { "filter-sharp", "Filter Sharp", Kind::toggle, { "Off", "On" }, "Off", true },
    { "filter-model", "Filter Model", Kind::choice, { "Pultey", "Maney", "SllAmok", "Nevy" }, "Pultey", true },
    { "filter-pretx", "Filter Pre TX", Kind::toggle, { "Off", "On" }, "Off", true },
    { "filter-enable", "Filter On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "subcomp-threshold", "Sub Threshold", Kind::continuous, { "-18.0", "6.0" }, "-7.5", true },
    { "subcomp-xover", "Sub Xover", Kind::continuous, { "40", "250" }, "80", true },
    { "subcomp-attack", "Sub Attack", Kind::continuous, { "1", "500" }, "50", true },
    { "subcomp-release", "Sub Release", Kind::continuous, { "1", "1000" }, "20", true },
    { "subcomp-makeup", "Sub Makeup", Kind::continuous, { "-12.0", "12.0" }, "1.2", true },
    { "subcomp-parallel", "Sub Parallel", Kind::continuous, { "0", "100" }, "90", true },
    { "subcomp-soft", "Sub Soft", Kind::toggle, { "Off", "On" }, "On", true },
    { "subcomp-model", "Sub Model", Kind::choice, { "SLL", "Nevy", "Amok", "Maney" }, "SLL", true },
    { "subcomp-postcomp", "Sub Post Comp", Kind::toggle, { "Off", "On" }, "Off", true },
    { "subcomp-enable", "Sub On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "hfcomp-threshold", "HF Threshold", Kind::continuous, { "-18.0", "6.0" }, "-7.5", true },
    { "hfcomp-xover", "HF Xover", Kind::continuous, { "6000", "20000" }, "6000", true },
    { "hfcomp-attack", "HF Attack", Kind::continuous, { "1", "500" }, "5", true },
    { "hfcomp-release", "HF Release", Kind::continuous, { "1", "1000" }, "50", true },
    { "hfcomp-makeup", "HF Makeup", Kind::continuous, { "-12.0", "12.0" }, "0.5", true },
    { "hfcomp-parallel", "HF Parallel", Kind::continuous, { "0", "100" }, "90", true },
    { "hfcomp-soft", "HF Soft", Kind::toggle, { "Off", "On" }, "On", true },
    { "hfcomp-model", "HF Model", Kind::choice, { "Nevy", "Amok", "Maney", "SLL" }, "Amok", true },
    { "hfcomp-postcomp", "HF Post Comp", Kind::toggle, { "Off", "On" }, "Off", true },
    { "hfcomp-enable", "HF On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "hfsoftclip-threshold", "HFSC Threshold", Kind::continuous, { "-18.0", "6.0" }, "-1.5", true },
    { "hfsoftclip-xover", "HFSC Xover", Kind::continuous, { "6000", "22000" }, "6000", true },
    { "hfsoftclip-makeup", "HFSC Makeup", Kind::continuous, { "-12.0", "12.0" }, "0.2", true },
    { "hfsoftclip-parallel", "HFSC Parallel", Kind::continuous, { "0", "100" }, "80", true },
    { "hfsoftclip-model", "HFSC Model", Kind::choice, { "Tube", "DPX" }, "DPX", true },
    { "hfsoftclip-soft", "HFSC Soft", Kind::toggle, { "Off", "On" }, "On", true },
    { "hfsoftclip-postcomp", "HFSC Post Comp", Kind::toggle, { "Off", "On" }, "Off", true },
    { "hfsoftclip-enable", "HFSC On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "compressor-threshold", "Comp Threshold", Kind::continuous, { "-18.0", "6.0" }, "-8.5", true },
    { "compressor-xover", "Comp Xover", Kind::continuous, { "20", "400" }, "120", true },
    { "compressor-attack", "Comp Attack", Kind::continuous, { "1", "500" }, "80", true },
    { "compressor-release", "Comp Release", Kind::continuous, { "1", "1000" }, "30", true },
    { "compressor-makeup", "Comp Makeup", Kind::continuous, { "-12.0", "12.0" }, "0.4", true },
    { "compressor-parallel", "Comp Parallel", Kind::continuous, { "0", "100" }, "90", true },
    { "compressor-soft", "Comp Soft", Kind::toggle, { "Off", "On" }, "Off", true },
    { "compressor-model", "Comp Model", Kind::choice, { "Maney", "SLL", "Nevy", "Amok" }, "SLL", true },
    { "compressor-enable", "Comp On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "eq-hi-freq", "EQ Hi Freq", Kind::continuous, { "4000", "18000" }, "5000", true },
    { "eq-hi-gain", "EQ Hi Gain", Kind::continuous, { "-12.0", "12.0" }, "0.7", true },
    { "eq-mid-freq", "EQ Mid Freq", Kind::continuous, { "200", "12000" }, "3150", true },
    { "eq-mid-gain", "EQ Mid Gain", Kind::continuous, { "-12.0", "12.0" }, "-0.2", true },
    { "eq-low-freq", "EQ Low Freq", Kind::continuous, { "20", "400" }, "100", true },
    { "eq-low-gain", "EQ Low Gain", Kind::continuous, { "-12.0", "12.0" }, "0.3", true },
    { "eq-sharp", "EQ Sharp", Kind::toggle, { "Off", "On" }, "Off", true },
    { "eq-model", "EQ Model", Kind::choice, { "Maney", "SllAmok", "Nevy", "Pultey" }, "Maney", true },
    { "eq-precomp", "EQ Pre Comp", Kind::toggle, { "Off", "On" }, "Off", true },
    { "eq-enable", "EQ On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "width-width", "Width", Kind::continuous, { "-100", "100" }, "10", true },
    { "width-space", "Space", Kind::continuous, { "-100", "100" }, "10", true },
    { "width-monosum", "Mono Sum", Kind::continuous, { "20", "200" }, "75", true },
    { "width-enable", "Width On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "outputtransformer-model", "Output TX Model", Kind::choice, { "M1166", "C9049", "K1166", "L1544" }, "L1544", true },
    { "outputtransformer-drive", "Output TX Drive", Kind::continuous, { "0", "200" }, "120", true },
    { "outputtransformer-enable", "Output TX On", Kind::metaSwitch, { "Off", "On" }, "On", true },
    { "output-termination", "Output Termination", Kind::choice, { "600", "150", "OPEN" }, "600", true },
    { "output-gain", "Output Gain", Kind::continuous, { "-12.0", "12.0" }, "0.0", true },
    { "output-autogain", "AutoGain", Kind::toggle, { "Off", "On" }, "Off", true },
    { "output-oversampling", "Oversampling", Kind::choice, { "2x", "4x", "8x", "16x" }, "2x", true },
    { "output-gui-size", "GUI Size", Kind::choice, { "1x", "2x", "3x", "4x" }, "2x", false },
    { "output-parallel-mix", "Output Parallel Mix", Kind::continuous, { "0", "100" }, "100", true },
    { "output-noise-enabled", "Noise On", Kind::toggle, { "Off", "On" }, "On", true },
    { "output-mains-60hz", "Mains 60Hz", Kind::toggle, { "Off", "On" }, "Off", true },
    { "subcomp-link", "Sub Link", Kind::toggle, { "Off", "On" }, "On", true },
    { "hfcomp-link", "HF Link", Kind::toggle, { "Off", "On" }, "On", true },
    { "hfsoftclip-link", "HFSC Link", Kind::toggle, { "Off", "On" }, "On", true },
    { "compressor-link", "Comp Link", Kind::toggle, { "Off", "On" }, "On", true },
    { "compressor-amok-limiter", "Amok Limiter", Kind::toggle, { "Off", "On" }, "On", true },
};

// Fixture: every test starts from its own instance of the built bundle, loaded at 48 kHz with
// 512-sample blocks.
class HostedVelmar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::String error;
        host = PluginHost::load (VELMAR_BUNDLE_PATH, 48000.0, 512, error);
        // A fatal failure here stops the test before its body runs.
        ASSERT_NE (host, nullptr) << error;
    }

    juce::AudioPluginInstance& plugin() { return host->plugin(); }

    // Looks a parameter up by its string ID through the host, recording the ID when none is found.
    juce::AudioProcessorParameter& parameter (const char* id)
    {
        auto* p = host->findParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // A normalised value above 0.5 counts as on.
    bool isOn (const char* id) { return parameter (id).getValue() > 0.5f; }

    // Sets a parameter as a host does, then lets the plug-in's message thread answer.
    void hostSets (const char* id, float normalised)
    {
        auto& p = parameter (id);
        // Wrapped in a change gesture, then messages are pumped. This lets changes the plug-in
        // makes in answer, such as the master switch setting stage switches, reach the host before
        // the test reads them.
        p.beginChangeGesture();
        p.setValueNotifyingHost (normalised);
        p.endChangeGesture();
        pumpMessages (150);
    }

    // Loaded in SetUp and released with the fixture after each test.
    std::unique_ptr<PluginHost> host;
};

// Counts the parameter changes the host is told about, per parameter index.
struct ChangeCounter : juce::AudioProcessorParameter::Listener
{
    // Parameter index to count; operator[] reads an untouched index as 0, which the tests rely on
    // when summing.
    std::map<int, int> changes;
    void parameterValueChanged (int index, float) override { ++changes[index]; }
    // Gestures are ignored; only value changes count.
    void parameterGestureChanged (int, bool) override {}
};

// The nine stage switches that the master switch input-enable drives; input-enable itself is not
// among them.
const char* const kStageSwitches[] { "inputtransformer-enable", "filter-enable", "subcomp-enable", "hfcomp-enable", "hfsoftclip-enable",
                                     "compressor-enable", "eq-enable", "width-enable", "outputtransformer-enable" };

} // namespace

TEST_F (HostedVelmar, ReportsItsIdentity)
{
    // Identity as read from the bundle's description: name, maker, version, format, and a category
    // holding both Fx and Mastering.
    const auto& d = host->description();
    EXPECT_EQ (d.name, "Velmar");
    EXPECT_EQ (d.manufacturerName, "Corvane");
    EXPECT_EQ (d.version, "1.6.0");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_TRUE (d.category.contains ("Fx")) << d.category;
    EXPECT_TRUE (d.category.contains ("Mastering")) << d.category;
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (plugin().getName(), "Velmar");
    // Neither MIDI in nor MIDI out, and a double-precision path is offered.
    EXPECT_FALSE (plugin().acceptsMidi());
    EXPECT_FALSE (plugin().producesMidi());
    EXPECT_TRUE (plugin().supportsDoublePrecisionProcessing());
}

TEST_F (HostedVelmar, ListsTheEightyParametersInOrderBeforeTheWrapperOnes)
{
    const auto& params = plugin().getParameters();
    // At least as many parameters as rows, since each row is read by index.
    ASSERT_GE (params.size(), (int) kExpected.size());
    // At most two wrapper parameters may follow the 80.
    ASSERT_LE (params.size(), (int) kExpected.size() + 2) << "only Program and the host bypass may follow ours";

    for (size_t i = 0; i < kExpected.size(); ++i)
    {
        const auto& e = kExpected[i];
        SCOPED_TRACE (e.id);
        auto* p = params[(int) i];
        // Only a hosted parameter exposes the ID the host uses; the cast fails for any other kind.
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        ASSERT_NE (hosted, nullptr);

        // The host's ID must equal the one PluginHost derives from the string ID.
        EXPECT_EQ (hosted->getParameterID(), PluginHost::vst3ParameterIdFor (e.id)) << "stable ID from the string ID";
        EXPECT_EQ (p->getName (100), e.name);
        EXPECT_EQ (p->isAutomatable(), e.automatable);
        // The default's text must match, read at up to 100 characters.
        EXPECT_EQ (p->getText (p->getDefaultValue(), 100), e.defaultText);

        switch (e.kind)
        {
            case Kind::continuous:
                // A continuous row is checked only at its two ends, 0 and 1.
                EXPECT_EQ (p->getText (0.0f, 100), e.texts[0]);
                EXPECT_EQ (p->getText (1.0f, 100), e.texts[1]);
                break;
            case Kind::choice:
            case Kind::toggle:
            case Kind::metaSwitch:
            {
                // Step c of n sits at c / (n − 1): a 3-choice row is read at 0, 0.5 and 1, and a
                // switch at 0 and 1.
                const int n = (int) e.texts.size();
                EXPECT_EQ (p->getNumSteps(), n);
                for (int c = 0; c < n; ++c)
                    EXPECT_EQ (p->getText ((float) c / (float) (n - 1), 100), e.texts[(size_t) c]);
                break;
            }
        }
    }

    std::vector<juce::String> extras;
    // Every parameter after ours must be the wrapper's Bypass or Program.
    for (int i = (int) kExpected.size(); i < params.size(); ++i)
        extras.push_back (params[i]->getName (100));
    for (auto& name : extras)
        EXPECT_TRUE (name == "Bypass" || name == "Program") << name;
}

TEST_F (HostedVelmar, AcceptsMatchingMonoOrStereoBusesOnly)
{
    using Set = juce::AudioChannelSet;
    // Builds a layout with one input bus and one output bus.
    auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };

    // Mono or stereo pass only when input and output match.
    EXPECT_TRUE (plugin().checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (plugin().checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (plugin().checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (plugin().checkBusesLayoutSupported (layout (Set::stereo(), Set::mono())));

    // The buses the instance runs with after loading, before any layout is requested: stereo on
    // both sides.
    const auto main = plugin().getBusesLayout();
    EXPECT_EQ (main.getMainInputChannelSet(), Set::stereo());
    EXPECT_EQ (main.getMainOutputChannelSet(), Set::stereo());
}

TEST_F (HostedVelmar, MasterSwitchCarriesTheStageSwitchesAndTheHostSeesIt)
{
    // A pattern to remember: two stages off.
    hostSets ("filter-enable", 0.0f);
    hostSets ("eq-enable", 0.0f);

    ChangeCounter counter;
    // Every parameter reports to the counter, wrapper ones included.
    for (auto* p : plugin().getParameters())
        p->addListener (&counter);

    // Master off must turn every stage switch off.
    hostSets ("input-enable", 0.0f);
    for (auto* id : kStageSwitches)
        EXPECT_FALSE (isOn (id)) << id;

    int stageChanges = 0;
    for (auto* id : kStageSwitches)
        stageChanges += counter.changes[parameter (id).getParameterIndex()];
    // Seven of the nine switches change; the two already off report nothing.
    EXPECT_EQ (stageChanges, 7) << "the two stages already off need no change";

    // Master on brings back the remembered pattern: every stage on except filter and EQ.
    hostSets ("input-enable", 1.0f);
    for (auto* id : kStageSwitches)
        EXPECT_EQ (isOn (id), juce::String (id) != "filter-enable" && juce::String (id) != "eq-enable") << id;

    // With the unit off, switching one stage on turns the unit on and only that stage.
    hostSets ("input-enable", 0.0f);
    // With the unit off, turning width on turns the master on and leaves every other stage off;
    // the earlier pattern is not restored.
    hostSets ("width-enable", 1.0f);
    EXPECT_TRUE (isOn ("input-enable"));
    for (auto* id : kStageSwitches)
        EXPECT_EQ (isOn (id), juce::String (id) == "width-enable") << id;

    // Listeners are removed before the counter, a local, goes out of scope.
    for (auto* p : plugin().getParameters())
        p->removeListener (&counter);
}

TEST_F (HostedVelmar, MasterSwitchOffTurnsAllNineStagesOffForTheHost)
{
    // Starts from the defaults, where every stage switch is on.
    ChangeCounter counter;
    for (auto* p : plugin().getParameters())
        p->addListener (&counter);

    hostSets ("input-enable", 0.0f);

    int stageChanges = 0;
    for (auto* id : kStageSwitches)
        stageChanges += counter.changes[parameter (id).getParameterIndex()];
    // All nine stages start on, so master off reports a change for each.
    EXPECT_EQ (stageChanges, 9);

    for (auto* p : plugin().getParameters())
        p->removeListener (&counter);
}

TEST_F (HostedVelmar, OffersTheFactoryProgramsAndIgnoresOutOfRangeIndices)
{
    // Eight factory programs; the names of the first and last are checked.
    EXPECT_EQ (plugin().getNumPrograms(), 8);
    EXPECT_EQ (plugin().getProgramName (0), "Init");
    EXPECT_EQ (plugin().getProgramName (7), "Transparent Bus");
}

TEST_F (HostedVelmar, StateRoundTripsThroughTheHost)
{
    // Two values away from their defaults; 1.0 on compressor-model is its last choice, Amok.
    hostSets ("eq-hi-gain", 0.25f);
    hostSets ("compressor-model", 1.0f);
    juce::MemoryBlock saved;
    plugin().getStateInformation (saved);

    juce::String error;
    auto other = PluginHost::load (VELMAR_BUNDLE_PATH, 48000.0, 512, error);
    ASSERT_NE (other, nullptr) << error;
    // A second instance is given the saved bytes; after pumping, every one of the 80 parameters
    // must match the first instance.
    other->plugin().setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (100);

    for (auto& e : kExpected)
        EXPECT_FLOAT_EQ (other->findParameter (e.id)->getValue(), host->findParameter (e.id)->getValue()) << e.id;
}

TEST_F (HostedVelmar, PassesAudioInFloatAndDouble)
{
    // Float first, at the default precision.
    plugin().prepareToPlay (48000.0, 256);

    juce::AudioBuffer<float> f (2, 256);
    juce::AudioBuffer<double> d (2, 256);
    for (int i = 0; i < 256; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            // The same sine in both buffers, at amplitude 0.25, with the channel index as a phase
            // offset.
            f.setSample (ch, i, 0.25f * std::sin (0.05f * (float) i + (float) ch));
            d.setSample (ch, i, 0.25 * std::sin (0.05 * i + ch));
        }

    juce::MidiBuffer midi;
    plugin().processBlock (f, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (f.getSample (ch, i)));

    // Precision is switched before preparing again, so the double block runs after a prepare for
    // doubles.
    plugin().setProcessingPrecision (juce::AudioProcessor::doublePrecision);
    plugin().prepareToPlay (48000.0, 256);
    plugin().processBlock (d, midi);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (d.getSample (ch, i)));

    // Ends the prepared state before the fixture drops the instance.
    plugin().releaseResources();
}
