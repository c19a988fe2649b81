// The processor in-process: parameter flags, the master switch memory, the
// preset-modified rules, programs and the saved state.
#include "core/QuietWindow.h"
#include "core/VelmarProcessor.h"

#include <gtest/gtest.h>

namespace
{
using velmar::VelmarProcessor;

// Fixture that gives each test a newly built processor; SetUp closes the QuietWindow first, and
// the preset-modified test closes it again right before the one knob edit it expects to set the
// flag.
class Processor : public ::testing::Test
{
protected:
    void SetUp() override { velmar::QuietWindow::closeForTesting(); }

    // Returns the parameter by reference so callers can use its own range to convert between
    // parameter units and the 0..1 value that hosts set.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return *p;
    }

    // Reads the atomic raw value the tree keeps, in parameter units (3150 for eq-mid-freq, not its
    // normalised position), which is what every test compares against.
    float raw (const char* id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    // Converts a value in parameter units through the parameter's range and sets it with host
    // notification, the same path an automation or GUI edit takes.
    void setRaw (const char* id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // Does what the message thread does next: the deferred switch edits and
    // the parameter tree's flush of values into its state.
    void settle()
    {
        // The switch edits run first so the flush that follows copies the values they produced.
        processor.applyPendingSwitchChanges();
        processor.getParameterTree().copyState();
    }

    // Produces the same binary blob a host would store, so it can be fed straight back to
    // setStateInformation.
    juce::MemoryBlock saveState()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        return block;
    }

    VelmarProcessor processor;
};

// The nine stage switches the master switch remembers and restores; together with input-enable
// they make the ten meta parameters counted below.
const char* const kStageSwitches[] { "inputtransformer-enable", "filter-enable", "subcomp-enable", "hfcomp-enable", "hfsoftclip-enable",
                                     "compressor-enable", "eq-enable", "width-enable", "outputtransformer-enable" };

// Packs hand-written XML in the binary form getStateInformation produces (JUCE's magic header,
// length, then the text), so the tests can drive the real loader with chosen content.
juce::MemoryBlock blobFromXml (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}
} // namespace

// Checks three flags on every parameter: it is meta exactly when it is input-enable or a stage
// switch, automatable unless it is output-gui-size, and at version hint 1.
TEST_F (Processor, OnlyTheTenStageSwitchesAreMetaAndOnlyGuiSizeIsNotAutomatable)
{
    int metaCount = 0;
    for (auto* p : processor.getParameters())
    {
        // Stops here before getParameterID is called if a parameter is not a ranged one.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        ASSERT_NE (ranged, nullptr);
        const auto id = ranged->getParameterID();
        const bool isSwitch = id == "input-enable" || std::any_of (std::begin (kStageSwitches), std::end (kStageSwitches), [&] (auto* s) { return id == s; });
        EXPECT_EQ (p->isMetaParameter(), isSwitch) << id;
        EXPECT_EQ (p->isAutomatable(), id != "output-gui-size") << id;
        EXPECT_EQ (ranged->getVersionHint(), 1) << id;
        metaCount += p->isMetaParameter() ? 1 : 0;
    }
    // Exactly ten meta parameters out of eighty in all.
    EXPECT_EQ (metaCount, 10);
    EXPECT_EQ (processor.getParameters().size(), 80);
}

// For each parameter whose default is not a round figure, moves it away to 42 and back to its
// normalised default, then checks that the raw value comes out exactly equal, e.g. 3150 Hz for
// eq-mid-freq.
TEST_F (Processor, ResetToDefaultsReproducesTheOddDefaultsExactly)
{
    const std::pair<const char*, float> odd[] { { "inputtransformer-drive", 110.0f }, { "outputtransformer-drive", 120.0f },
                                                { "subcomp-release", 20.0f },        { "hfcomp-attack", 5.0f },
                                                { "eq-mid-freq", 3150.0f },          { "eq-mid-gain", -0.2f },
                                                { "width-monosum", 75.0f },          { "output-parallel-mix", 100.0f } };
    // The 42 only has to move the value off its default; the value the check depends on is the one
    // set through getDefaultValue.
    for (auto& [id, expected] : odd)
    {
        setRaw (id, 42.0f);
        auto& p = param (id);
        p.setValueNotifyingHost (p.getDefaultValue());
        EXPECT_FLOAT_EQ (raw (id), expected) << id;
    }
}

// Traces the master switch memory: with hfcomp and width off, master off clears all nine, master
// on brings back that exact pattern, and editing one stage while the master is off turns the
// master on again with only that stage on.
TEST_F (Processor, MasterSwitchRestoresTheExactPatternAndAStageTurnsTheUnitBackOn)
{
    setRaw ("hfcomp-enable", 0.0f);
    setRaw ("width-enable", 0.0f);
    settle();

    // Every switch edit is followed by settle because the coupled switch changes are applied in
    // applyPendingSwitchChanges; the checks read the values after that step.
    setRaw ("input-enable", 0.0f);
    settle();
    for (auto* id : kStageSwitches)
        EXPECT_EQ (raw (id), 0.0f) << id;

    setRaw ("input-enable", 1.0f);
    settle();
    for (auto* id : kStageSwitches)
        EXPECT_EQ (raw (id), (juce::String (id) == "hfcomp-enable" || juce::String (id) == "width-enable") ? 0.0f : 1.0f) << id;

    setRaw ("input-enable", 0.0f);
    settle();
    setRaw ("eq-enable", 1.0f);
    settle();
    // Only eq was edited, yet the master reads on again.
    EXPECT_EQ (raw ("input-enable"), 1.0f);
    for (auto* id : kStageSwitches)
        EXPECT_EQ (raw (id), juce::String (id) == "eq-enable" ? 1.0f : 0.0f) << id;

    // The memory was forgotten: a second "on" restores nothing.
    setRaw ("input-enable", 1.0f);
    settle();
    // filter-enable stays 0 after this second on, which shows that the pattern remembered earlier
    // was dropped when eq turned the unit back on.
    EXPECT_EQ (raw ("filter-enable"), 0.0f);
}

// The preset-modified flag follows sound edits only: preferences, state loads and program changes
// each leave it false, while a knob edit sets it.
TEST_F (Processor, PresetModifiedFollowsKnobsButNotPreferencesOrLoads)
{
    // Captured while still unmodified so the reload below has a clean state to restore.
    const auto saved = saveState();
    ASSERT_FALSE (processor.isPresetModified());

    // Oversampling and GUI size count as personal preferences.
    setRaw ("output-oversampling", 3.0f);
    setRaw ("output-gui-size", 0.0f);
    settle();
    EXPECT_FALSE (processor.isPresetModified()) << "personal preferences never mark the preset";

    processor.setStateInformation (saved.getData(), (int) saved.getSize());
    settle();
    EXPECT_FALSE (processor.isPresetModified()) << "a load is not an edit";

    // A program change goes through the same parameter updates as an edit, yet must not set the
    // flag.
    processor.setCurrentProgram (4);
    settle();
    EXPECT_FALSE (processor.isPresetModified()) << "nor is a program change";

    velmar::QuietWindow::closeForTesting();
    // No settle follows, so the flag is already set by the edit itself.
    setRaw ("eq-low-gain", 3.0f);
    EXPECT_TRUE (processor.isPresetModified());
}

// Eight programs. Loading one applies its table to the sound parameters and leaves oversampling
// and GUI size as they were. Invalid indices are ignored, and loading a program twice gives
// identical values.
TEST_F (Processor, ProgramsApplyTheTableAndKeepPersonalPreferences)
{
    EXPECT_EQ (processor.getNumPrograms(), 8);
    // Both ends out of range, -1 and getNumPrograms(), give an empty name.
    EXPECT_EQ (processor.getProgramName (-1), "");
    EXPECT_EQ (processor.getProgramName (processor.getNumPrograms()), "");
    EXPECT_EQ (processor.getProgramName (1), "SLL Default");

    // Two preferences and two sound parameters are moved first, so the program load can be seen to
    // replace only the latter.
    setRaw ("output-oversampling", 2.0f);
    setRaw ("output-gui-size", 3.0f);
    setRaw ("input-circuit-selector", 2.0f);
    setRaw ("eq-hi-gain", -5.0f);

    processor.setCurrentProgram (1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);
    // Program 1 sets input-circuit-selector back to 0 and eq-hi-gain to 0.7, while oversampling
    // stays at 2 and GUI size at 3.
    EXPECT_EQ (raw ("input-circuit-selector"), 0.0f);
    EXPECT_FLOAT_EQ (raw ("eq-hi-gain"), 0.7f);
    EXPECT_EQ (raw ("output-oversampling"), 2.0f);
    EXPECT_EQ (raw ("output-gui-size"), 3.0f);

    // Neither 99 nor -1 is a valid index, so the current program stays 1.
    processor.setCurrentProgram (99);
    processor.setCurrentProgram (-1);
    EXPECT_EQ (processor.getCurrentProgram(), 1);

    // The normalised values after one load of program 0 are recorded, and a second load must
    // reproduce them bit for bit (EXPECT_EQ, not a tolerance).
    processor.setCurrentProgram (0);
    std::vector<float> once;
    for (auto* p : processor.getParameters())
        once.push_back (p->getValue());
    processor.setCurrentProgram (0);
    for (size_t i = 0; i < once.size(); ++i)
        EXPECT_EQ (processor.getParameters()[(int) i]->getValue(), once[i]);
}

// Sets every extra piece of state the blob carries: the seed, the skin, the preset name, source
// and modified flag, favourite slot 3, one previous value, and a parameter value. A second
// processor is then loaded from the blob and must read all of them back.
TEST_F (Processor, StateRoundTripKeepsSeedSkinPresetInfoPreviousValuesAndSlots)
{
    processor.getUnitVariation().setSeed (0x00ab12cd34ef5678ull);
    processor.makeSkinHooks().setSkin ("amok");
    auto bar = processor.makePresetBarHooks();
    bar.setPresetName ("Night Bus");
    bar.setPresetSource ("user");
    bar.setPresetModified (true);
    juce::ValueTree slotState ("VELMAR_STATE");
    slotState.setProperty ("marker", 7, nullptr);
    bar.storeFavouriteSlot (3, "Three", slotState);
    processor.makePreviousValueHooks().setPreviousValue ("input-gain", 4.5f);
    setRaw ("compressor-threshold", -12.3f);

    const auto blob = saveState();
    auto xml = juce::AudioProcessor::getXmlFromBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    // The seed is written as lowercase hex without leading zeros: 0x00ab12cd34ef5678 becomes
    // "ab12cd34ef5678".
    EXPECT_EQ (xml->getStringAttribute ("velmarInstanceSeed"), "ab12cd34ef5678");

    VelmarProcessor fresh;
    fresh.setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_EQ (fresh.getUnitVariation().seed(), 0x00ab12cd34ef5678ull);
    EXPECT_EQ (fresh.makeSkinHooks().getSkin(), "amok");
    auto freshBar = fresh.makePresetBarHooks();
    EXPECT_EQ (freshBar.getPresetName(), "Night Bus");
    EXPECT_EQ (freshBar.getPresetSource(), "user");
    EXPECT_TRUE (freshBar.isPresetModified());
    EXPECT_FLOAT_EQ (fresh.makePreviousValueHooks().getPreviousValue ("input-gain"), 4.5f);
    // A tolerance is used because -12.3 is stored as a normalised value and converted back.
    EXPECT_NEAR (fresh.getParameterTree().getRawParameterValue ("compressor-threshold")->load(), -12.3f, 1e-5f);

    // Of slots 1 to 5, only slot 3 is occupied, and it keeps both its name and the ValueTree
    // property stored in it.
    for (int slot = 1; slot <= 5; ++slot)
    {
        const auto view = freshBar.getFavouriteSlot (slot);
        EXPECT_EQ (view.occupied, slot == 3) << slot;
        if (slot == 3)
        {
            EXPECT_EQ (view.name, "Three");
            EXPECT_EQ ((int) view.state.getProperty ("marker"), 7);
        }
    }
}

// Five damaged or foreign blobs are each loaded in turn, and none may change the parameter value,
// the skin or the seed set before them.
TEST_F (Processor, DamagedOrForeignStateChangesNothing)
{
    setRaw ("eq-low-gain", 2.5f);
    processor.makeSkinHooks().setSkin ("amok");
    const auto seed = processor.getUnitVariation().seed();
    const auto before = saveState();

    // Loads the blob, then checks the three markers set above: eq-low-gain 2.5, skin "amok" and
    // the original seed.
    auto expectUnchanged = [&] (const juce::MemoryBlock& blob, const char* what) {
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (raw ("eq-low-gain"), 2.5f) << what;
        EXPECT_EQ (processor.makeSkinHooks().getSkin(), "amok") << what;
        EXPECT_EQ (processor.getUnitVariation().seed(), seed) << what;
    };

    // Well-formed XML with plausible attributes and a PARAM entry is still refused because its
    // root is not VELMAR_STATE.
    expectUnchanged (blobFromXml ("<OTHER_ROOT velmarInstanceSeed=\"1\" selectedSkin=\"nevy\"><PARAM id=\"eq-low-gain\" value=\"-3\"/></OTHER_ROOT>"), "foreign root");

    // Keeps only the 8-byte header, four magic bytes plus the length, with no text after it.
    juce::MemoryBlock truncated (before.getData(), 8);
    expectUnchanged (truncated, "too short");

    juce::MemoryBlock badMagic (before);
    // Byte 0 belongs to JUCE's magic number, which getXmlFromBinary checks before anything else.
    static_cast<char*> (badMagic.getData())[0] ^= 0x5a;
    expectUnchanged (badMagic, "wrong magic");

    juce::MemoryBlock badLength (before);
    // Bytes 4 to 7 hold the text length as a little-endian 32-bit integer; byte 7 is its top byte,
    // so setting 0x80 makes the length negative.
    static_cast<unsigned char*> (badLength.getData())[7] |= 0x80;
    expectUnchanged (badLength, "length with top bit");

    juce::MemoryBlock notXml (before);
    // The header and length stay valid, but every byte of text becomes '#', so the blob passes the
    // binary checks and fails as XML.
    for (size_t i = 8; i < notXml.getSize(); ++i)
        static_cast<char*> (notXml.getData())[i] = '#';
    expectUnchanged (notXml, "not XML");
}

// Loads a blob holding non-finite values, a zero seed, two Favourites groups and an out-of-range
// slot, and checks how each is sanitised.
TEST_F (Processor, LoadSanitisesValuesAndKeepsTheLastFavourites)
{
    const auto blob = blobFromXml (
        "<VELMAR_STATE velmarInstanceSeed=\"0\">"
        "<PARAM id=\"input-gain\" value=\"nan\"/><PARAM id=\"eq-hi-freq\" value=\"inf\"/><PARAM id=\"width-width\" value=\"40\"/>"
        "<Favourites><Slot index=\"1\" occupied=\"1\" name=\"first\"/></Favourites>"
        "<Favourites><Slot index=\"2\" occupied=\"1\" name=\"second\"/><Slot index=\"9\" occupied=\"1\" name=\"bad\"/></Favourites>"
        "</VELMAR_STATE>");

    const auto seed = processor.getUnitVariation().seed();
    processor.setStateInformation (blob.getData(), (int) blob.getSize());

    // A nan value becomes 0 dB for input-gain.
    EXPECT_EQ (raw ("input-gain"), 0.0f);
    // inf also becomes 0 and is then limited to eq-hi-freq's range, whose floor is 4000.
    EXPECT_EQ (raw ("eq-hi-freq"), 4000.0f) << "0 limited to the range";
    EXPECT_EQ (processor.getUnitVariation().seed(), seed) << "a zero seed leaves the current one";

    auto bar = processor.makePresetBarHooks();
    // Only the last Favourites group is read, so slot 1 from the first group is empty while slot 2
    // holds "second".
    EXPECT_FALSE (bar.getFavouriteSlot (1).occupied);
    EXPECT_EQ (bar.getFavouriteSlot (2).name, "second");
    // The blob carries no modified flag, so after loading it the bar reads unmodified.
    EXPECT_FALSE (bar.isPresetModified());

    // Without remembered values, every previous value is the loaded value.
    EXPECT_FLOAT_EQ (processor.makePreviousValueHooks().getPreviousValue ("width-width"), 40.0f);
    // eq-mid-freq is absent from the blob, so its previous value is what it holds after the load,
    // its default of 3150.
    EXPECT_FLOAT_EQ (processor.makePreviousValueHooks().getPreviousValue ("eq-mid-freq"), 3150.0f);
}

// A favourite stored from the tree after a load must not carry the loaded favourites
// along: session after session the state would double and nest three levels deeper,
// until a load refuses it for its depth.
TEST_F (Processor, FavouritesStoredSessionAfterSessionDoNotNestInsideEachOther)
{
    // Twelve sessions, each storing the tree state in a favourite slot, saving, loading the blob
    // into a fresh processor and back into this one.
    auto bar = processor.makePresetBarHooks();
    std::vector<size_t> sizes;
    for (int session = 0; session < 12; ++session)
    {
        // Slots rotate through 1 to 5 via session % 5: sessions 0 to 4 fill all five, and every
        // later session overwrites one of them.
        bar.storeFavouriteSlot (1 + session % 5, "fav", processor.getParameterTree().copyState());
        const auto blob = saveState();
        sizes.push_back (blob.getSize());
        VelmarProcessor next;
        next.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_TRUE (next.makePresetBarHooks().getFavouriteSlot (1).occupied) << "session " << session << ": the state still loads";
        // Reloading into the same processor makes the next stored tree state come from a load,
        // which is the case the nesting would arise from.
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    // Sessions 5 and 11 both save five full slots, each holding one stripped state, so the two
    // blobs must be exactly the same size.
    EXPECT_EQ (sizes[11], sizes[5]) << "five slots full, the state stops growing";
    // Slot 1 was last written in session 10 (10 % 5 = 0) from a tree that had just been loaded.
    const auto stored = bar.getFavouriteSlot (1).state;
    EXPECT_FALSE (stored.getChildWithName ("Favourites").isValid());
    EXPECT_FALSE (stored.getChildWithName ("VelmarPreviousValues").isValid());
    EXPECT_TRUE (stored.getChildWithName ("PARAM").isValid()) << "the sound itself is kept";
}

// Unknown skin names, slots outside 1 to 5 and unknown parameter IDs are all ignored or answered
// with a neutral value.
TEST_F (Processor, HooksIgnoreUnknownSkinsAndSlotsOutOfRange)
{
    auto skins = processor.makeSkinHooks();
    // The default skin is "nevy", and an unknown name leaves it in place.
    EXPECT_EQ (skins.getSkin(), "nevy");
    skins.setSkin ("chrome");
    EXPECT_EQ (skins.getSkin(), "nevy");

    auto bar = processor.makePresetBarHooks();
    // Slots 0 and 6 lie on either side of the valid range 1 to 5 and stay empty.
    bar.storeFavouriteSlot (0, "zero", juce::ValueTree ("X"));
    bar.storeFavouriteSlot (6, "six", juce::ValueTree ("X"));
    EXPECT_FALSE (bar.getFavouriteSlot (0).occupied);
    EXPECT_FALSE (bar.getFavouriteSlot (6).occupied);
    // An ID the processor does not know gives 0 as its previous value.
    EXPECT_EQ (processor.makePreviousValueHooks().getPreviousValue ("no-such-id"), 0.0f);
}

// Only matched layouts are accepted, mono in with mono out or stereo in with stereo out; mixed and
// disabled buses are refused.
TEST_F (Processor, AcceptsMonoAndStereoButNotMixedLayouts)
{
    using Set = juce::AudioChannelSet;
    // Builds a layout with one input bus and one output bus.
    auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout (Set::disabled(), Set::disabled())));
}
