// Damaged preset files: cut at every length, single bits flipped, megabytes of
// junk after the document. Loading never crashes; a refused file returns false
// and leaves every piece of state as it was; an accepted one is the whole preset.
#include "core/QuietWindow.h"
#include "core/VelmarProcessor.h"
#include "core/DocumentNumbers.h"
#include "core/WellFormedXml.h"
#include "presets/PresetFiles.h"
#include "tests/support/ProcessorSnapshot.h"
#include "tests/support/SmallStack.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
using velmar::VelmarProcessor;
using velmar::test::ProcessorSnapshot;
namespace presets = velmar::presets;

void setRaw (VelmarProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

class CorruptPreset : public ::testing::Test
{
protected:
    void SetUp() override
    {
        velmar::QuietWindow::closeForTesting();
        folder.createDirectory();

        for (auto& [id, value] : { std::pair { "eq-low-gain", 2.5f }, { "input-circuit-selector", 1.0f }, { "compressor-threshold", -12.0f },
                                   { "output-oversampling", 2.0f }, { "width-width", 40.0f } })
            setRaw (processor, id, value);
        processor.makeSkinHooks().setSkin ("amok");
        auto bar = processor.makePresetBarHooks();
        bar.setPresetName ("Mine");
        bar.storeFavouriteSlot (3, "three", processor.getParameterTree().copyState());
        processor.getStateInformation (ownBlob);
        own = ProcessorSnapshot::of (processor);

        VelmarProcessor other;
        for (auto& [id, value] : { std::pair { "eq-low-gain", -4.0f }, { "input-circuit-selector", 2.0f }, { "compressor-threshold", -10.0f },
                                   { "width-width", -60.0f }, { "subcomp-enable", 0.0f }, { "output-gain", 3.0f } })
            setRaw (other, id, value);
        const auto file = folder.getChildFile ("theirs.vlmrpreset");
        ASSERT_TRUE (presets::writePreset (file, "Theirs", "Test", other, "", "2024-01-02T03:04:05.000Z"));
        file.loadFileAsData (theirFile);

        ASSERT_TRUE (load (theirFile));
        theirs = ProcessorSnapshot::of (processor);
        restore();
        ASSERT_EQ (ProcessorSnapshot::of (processor), own);
        ASSERT_GE (theirs.parametersDifferingFrom (own).size(), 5);
    }

    void TearDown() override { folder.deleteRecursively(); }

    bool load (const juce::MemoryBlock& bytes)
    {
        const auto file = folder.getChildFile ("damaged.vlmrpreset");
        file.replaceWithData (bytes.getData(), bytes.getSize());
        return presets::loadPresetFile (file, processor);
    }

    void restore() { processor.setStateInformation (ownBlob.getData(), (int) ownBlob.getSize()); }

    juce::File folder { velmar::test::uniqueTempFolder ("velmar-corrupt") };
    VelmarProcessor processor;
    juce::MemoryBlock ownBlob, theirFile;
    ProcessorSnapshot own, theirs;
};
} // namespace

TEST_F (CorruptPreset, EveryCutBeforeTheRootsEndIsRefusedAndChangesNothing)
{
    const auto text = theirFile.toString();
    const int rootEnd = text.lastIndexOf ("</VelmarPreset>") + (int) std::strlen ("</VelmarPreset>");
    ASSERT_GT (rootEnd, 100);

    for (size_t length = 0; length <= theirFile.getSize(); ++length)
    {
        const bool loaded = load ({ theirFile.getData(), length });
        const auto after = ProcessorSnapshot::of (processor);
        if ((int) length < rootEnd)
        {
            ASSERT_FALSE (loaded) << "cut at " << length;
            ASSERT_EQ (after, own) << "cut at " << length << " changed: " << after.differencesFrom (own);
        }
        else
        {
            // Only the line end after the document is missing.
            ASSERT_TRUE (loaded) << "cut at " << length;
            ASSERT_EQ (after, theirs) << "cut at " << length;
            restore();
        }
    }
}

TEST_F (CorruptPreset, AFlippedBitIsRefusedOrLoadsTheWholePresetWithOneValueAtMostChanged)
{
    const auto text = theirFile.toString();
    const juce::String structure ("<>/=\" ");
    int refused = 0, flips = 0;
    for (int i = 0; i < text.length(); ++i)
    {
        if (! structure.containsChar (text[i]) && i % 5 != 0)
            continue;
        juce::MemoryBlock flipped (theirFile);
        static_cast<juce::uint8*> (flipped.getData())[i] ^= (juce::uint8) (1 << ((i * 3) % 8));
        ++flips;

        const bool loaded = load (flipped);
        const auto after = ProcessorSnapshot::of (processor);
        if (! loaded)
        {
            ++refused;
            ASSERT_EQ (after, own) << "refused flip at " << i << " changed: " << after.differencesFrom (own);
            continue;
        }
        for (auto& [id, raw] : after.parameters)
        {
            const auto& range = processor.getParameterTree().getParameter (id)->getNormalisableRange();
            EXPECT_TRUE (std::isfinite (raw) && raw >= range.start && raw <= range.end) << "flip at " << i << ": " << id;
        }
        EXPECT_LE (after.parametersDifferingFrom (theirs).size(), 1) << "flip at " << i << ": " << after.parametersDifferingFrom (theirs).joinIntoString (", ");
        restore();
    }
    EXPECT_GT (refused, flips / 4) << "structural damage is refused";
    EXPECT_LT (refused, flips) << "damage inside names and numbers loads";
}

TEST_F (CorruptPreset, JunkAfterTheDocumentIsRefused)
{
    juce::MemoryBlock junk (4 << 20);
    juce::Random random (0x0b51ce);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) (random.nextInt (256));
    const auto repeated = juce::String::repeatedString ("<PARAM id=\"eq-low-gain\" value=\"9\"/>", 50000);
    const juce::MemoryBlock elements (repeated.toRawUTF8(), repeated.getNumBytesAsUTF8());

    for (auto& [what, tail] : { std::pair<const char*, const juce::MemoryBlock*> { "random bytes", &junk }, { "elements after the root", &elements } })
    {
        juce::MemoryBlock bytes (theirFile);
        bytes.append (tail->getData(), tail->getSize());
        EXPECT_FALSE (load (bytes)) << what;
        const auto after = ProcessorSnapshot::of (processor);
        EXPECT_EQ (after, own) << what << ": " << after.differencesFrom (own);
    }
}

// Found by the preset fuzzer: JUCE's parser never returns from a processing
// instruction followed by text inside an element. Refused before it is parsed.
TEST_F (CorruptPreset, AProcessingInstructionInsideAnElementIsRefusedNotParsedForever)
{
    const juce::String text ("<VelmarPreset><VelmarState><VELMAR_STATE><?x?>b</VELMAR_STATE></VelmarState></VelmarPreset>");
    EXPECT_FALSE (load ({ text.toRawUTF8(), text.getNumBytesAsUTF8() }));
    EXPECT_EQ (ProcessorSnapshot::of (processor), own);
}

// JUCE's parser and the value tree recurse per level of nesting: a preset of
// 50,000 nested elements overflows an 8 MB stack, a host's worker thread far
// fewer. One nested deeper than any Velmar writes is refused whole before it is
// parsed, here loaded on a thread with a 256 KB stack.
TEST_F (CorruptPreset, ADeeplyNestedFileIsRefusedWholeNotParsedIntoAStackOverflow)
{
    using velmar::xml::kMaxDepth;
    // Nested elements added inside the state (depth 3) or at the end of the
    // root (depth 1); `depth` is the document's deepest level.
    struct Case
    {
        const char* before;
        int baseDepth;
        int depth;
        bool loads;
    };
    const Case cases[] {
        { "</VELMAR_STATE>", 3, kMaxDepth, true },
        { "</VELMAR_STATE>", 3, kMaxDepth + 1, false },
        { "</VELMAR_STATE>", 3, 50000, false },
        { "</VelmarPreset>", 1, kMaxDepth + 1, false },
        { "</VelmarPreset>", 1, 50000, false },
    };
    const auto text = theirFile.toString();
    for (auto& c : cases)
    {
        const int at = text.lastIndexOf (c.before);
        ASSERT_GT (at, 0);
        const int levels = c.depth - c.baseDepth;
        const auto deep = text.substring (0, at) + juce::String::repeatedString ("<n>", levels)
                          + juce::String::repeatedString ("</n>", levels) + text.substring (at);
        bool loaded = ! c.loads;
        ASSERT_TRUE (velmar::test::runOnSmallStack ([&] { loaded = load ({ deep.toRawUTF8(), deep.getNumBytesAsUTF8() }); }));

        const auto after = ProcessorSnapshot::of (processor);
        const auto what = juce::String (c.depth) + " levels before " + c.before;
        EXPECT_EQ (loaded, c.loads) << what;
        if (c.loads)
            EXPECT_EQ (after, theirs) << what << ": " << after.differencesFrom (theirs);
        else
            EXPECT_EQ (after, own) << what << ": " << after.differencesFrom (own);
        restore();
    }
}

// Numbers too long for JUCE's own conversion (it overflows an int on the exponent's or
// the integer's digits) are read without overflow: found by the preset fuzzer.
TEST (DocumentNumbers, LongDigitRunsReadAsJuceWouldWithoutOverflow)
{
    using velmar::documents::parseDouble;
    using velmar::documents::parseInt;
    struct Case
    {
        const char* text;
        double expected;
    };
    const Case doubles[] { { "1.5", 1.5 }, { "  -2.25e1", -22.5 }, { "+3", 3.0 }, { "12abc", 12.0 }, { "abc", 0.0 }, { "", 0.0 },
                           { "1e-99999999999", 0.0 }, { "-1e-400", 0.0 } };
    for (const auto& c : doubles)
        EXPECT_EQ (parseDouble (c.text), c.expected) << c.text;
    EXPECT_TRUE (std::isinf (parseDouble ("1e9999999998807")));
    EXPECT_LT (parseDouble ("-1e9999999998807"), 0.0);
    EXPECT_EQ (parseInt ("3"), 3);
    EXPECT_EQ (parseInt ("99999999999999"), std::numeric_limits<int>::max());
    EXPECT_EQ (parseInt ("-99999999999999"), std::numeric_limits<int>::min());

    // In a tree: the value that is not finite becomes 0, the long index a number, and
    // text JUCE reads safely stays as it was written.
    juce::ValueTree state ("VELMAR_STATE");
    juce::ValueTree huge ("PARAM"), plain ("PARAM"), slot ("Slot");
    huge.setProperty ("value", "0.69E9999988079071", nullptr);
    plain.setProperty ("value", "2.50", nullptr);
    slot.setProperty ("index", "99999999999999", nullptr);
    state.appendChild (huge, nullptr);
    state.appendChild (plain, nullptr);
    state.appendChild (slot, nullptr);
    velmar::documents::readNumbersSafely (state);
    EXPECT_EQ ((double) state.getChild (0).getProperty ("value"), 0.0);
    EXPECT_EQ (state.getChild (1).getProperty ("value").toString(), "2.50");
    EXPECT_EQ ((int) state.getChild (2).getProperty ("index"), std::numeric_limits<int>::max());
}
