// Damaged state blobs: cut at every length, single bits flipped across the
// header, the XML's structure and its numbers, and oversized ones. Nothing
// crashes; a refused load leaves every piece of state as it was; an accepted
// load is the whole blob's, with a damaged number clamped to its range.
#include "core/QuietWindow.h"
#include "core/VelmarProcessor.h"
#include "core/WellFormedXml.h"
#include "tests/support/DeepDocuments.h"
#include "tests/support/ProcessorSnapshot.h"
#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace
{
using velmar::VelmarProcessor;
using velmar::test::ProcessorSnapshot;

void setRaw (VelmarProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

juce::ValueTree smallTree (int marker)
{
    juce::ValueTree tree ("VELMAR_STATE");
    juce::ValueTree param ("PARAM");
    param.setProperty ("id", "eq-low-gain", nullptr).setProperty ("value", marker, nullptr);
    tree.appendChild (param, nullptr);
    return tree;
}

// Unlike the defaults in every part a load touches.
void makeOwnSettings (VelmarProcessor& p, std::uint64_t seed, const char* skin, const juce::String& name,
                      std::initializer_list<std::pair<const char*, float>> values, std::initializer_list<int> slots)
{
    for (auto& [id, value] : values)
        setRaw (p, id, value);
    p.getUnitVariation().setSeed (seed);
    p.makeSkinHooks().setSkin (skin);
    auto bar = p.makePresetBarHooks();
    bar.setPresetName (name);
    bar.setPresetSource (name + " source");
    bar.setPresetModified (true);
    for (int slot : slots)
        bar.storeFavouriteSlot (slot, name + " " + juce::String (slot), smallTree (slot));
    p.makePreviousValueHooks().setPreviousValue ("input-gain", (float) slots.size());
}

juce::MemoryBlock prefix (const juce::MemoryBlock& blob, size_t length) { return { blob.getData(), length }; }

using velmar::test::blobOfText;
using velmar::test::nestedElements;

bool withinRange (VelmarProcessor& p, const juce::String& id, float raw)
{
    const auto& range = p.getParameterTree().getParameter (id)->getNormalisableRange();
    return std::isfinite (raw) && raw >= range.start && raw <= range.end;
}

class CorruptState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        velmar::QuietWindow::closeForTesting();
        makeOwnSettings (processor, 0x1234abcdull, "amok", "Mine",
                         { { "eq-low-gain", 2.5f }, { "input-circuit-selector", 1.0f }, { "compressor-threshold", -12.0f },
                           { "output-oversampling", 2.0f }, { "width-width", 40.0f } },
                         { 2, 4 });
        processor.getStateInformation (ownBlob);
        own = ProcessorSnapshot::of (processor);

        VelmarProcessor other;
        makeOwnSettings (other, 0x55aa55aaull, "nevy", "Theirs",
                         { { "eq-low-gain", -4.0f }, { "input-circuit-selector", 2.0f }, { "compressor-threshold", -10.0f },
                           { "output-oversampling", 0.0f }, { "width-width", -60.0f }, { "input-enable", 0.0f } },
                         { 1, 5 });
        other.getStateInformation (theirBlob);
        theirText = juce::String::fromUTF8 (static_cast<const char*> (theirBlob.getData()) + 8, (int) theirBlob.getSize() - 9);

        load (theirBlob);
        theirs = ProcessorSnapshot::of (processor);
        restore();
        ASSERT_EQ (ProcessorSnapshot::of (processor), own) << "restoring the own blob gives back the own state" << ProcessorSnapshot::of (processor).differencesFrom (own);
        ASSERT_GE (theirs.parametersDifferingFrom (own).size(), 5);
    }

    void load (const juce::MemoryBlock& blob) { processor.setStateInformation (blob.getData(), (int) blob.getSize()); }
    void restore() { load (ownBlob); }

    // Loads `blob`; true when it was refused (nothing changed), after checking
    // that an accepted load is a whole one: every parameter in its range and at
    // most `mayDiffer` of them unlike the undamaged blob's.
    bool refusedOrWhole (const juce::MemoryBlock& blob, const juce::String& what, int mayDiffer)
    {
        load (blob);
        const auto after = ProcessorSnapshot::of (processor);
        if (after == own)
            return true;

        for (auto& [id, raw] : after.parameters)
            EXPECT_TRUE (withinRange (processor, id, raw)) << what << ": " << id << " = " << raw;
        const auto differing = after.parametersDifferingFrom (theirs);
        EXPECT_LE (differing.size(), mayDiffer) << what << ": " << differing.joinIntoString (", ");
        EXPECT_TRUE (after.skin == "amok" || after.skin == "nevy") << what;
        restore();
        return false;
    }

    VelmarProcessor processor;
    juce::MemoryBlock ownBlob, theirBlob;
    juce::String theirText;
    ProcessorSnapshot own, theirs;
};
} // namespace

TEST_F (CorruptState, EveryCutIntoTheTextIsRefusedAndChangesNothing)
{
    const size_t size = theirBlob.getSize();
    for (size_t length = 0; length + 1 < size; ++length)
    {
        load (prefix (theirBlob, length));
        const auto after = ProcessorSnapshot::of (processor);
        ASSERT_EQ (after, own) << "cut at " << length << " of " << size << " changed: " << after.differencesFrom (own);
    }

    // Only the terminating zero missing: the text is whole.
    load (prefix (theirBlob, size - 1));
    EXPECT_EQ (ProcessorSnapshot::of (processor), theirs);
}

TEST_F (CorruptState, AFlippedBitIsRefusedOrLoadsTheWholeBlobWithOneValueAtMostChanged)
{
    // Every bit of the header (magic and length), every byte of the XML's
    // structure and every fifth other byte, each with a bit that varies with it.
    std::vector<std::pair<size_t, int>> flips;
    for (size_t byte = 0; byte < 8; ++byte)
        for (int bit = 0; bit < 8; ++bit)
            flips.emplace_back (byte, bit);
    const juce::String structure ("<>/=\" ");
    for (int i = 0; i < theirText.length(); ++i)
        if (structure.containsChar (theirText[i]) || i % 5 == 0)
            flips.emplace_back ((size_t) i + 8, (i * 3) % 8);

    int refused = 0;
    for (auto [byte, bit] : flips)
    {
        juce::MemoryBlock flipped (theirBlob);
        static_cast<juce::uint8*> (flipped.getData())[byte] ^= (juce::uint8) (1 << bit);
        const auto what = "bit " + juce::String (bit) + " of byte " + juce::String ((int) byte);
        // Flips in the header only cut or keep the text: nothing may differ from the whole blob.
        refused += refusedOrWhole (flipped, what, byte < 8 ? 0 : 1) ? 1 : 0;
    }
    EXPECT_GT (refused, (int) flips.size() / 4) << "structural damage is refused";
    EXPECT_LT (refused, (int) flips.size()) << "damage inside names and numbers loads";
}

// Part of the blob's content is a number; one bit flipped inside it gives a
// different document that still parses. Setters clamp, as everywhere else: the
// load is accepted and the value limited to the parameter's range.
TEST_F (CorruptState, AFlippedBitInsideANumberLoadsClampedToTheRange)
{
    struct Case
    {
        int offset, bit;
        const char* flippedText;
        float expected;
    };
    const Case cases[] {
        { 1, 3, "-90", -18.0f }, // below the range: its minimum
        { 2, 0, "-11", -11.0f },
        { 2, 6, "-1p", -1.0f },  // read up to the first character that is not a digit
        { 0, 4, "=10", 0.0f },   // no number at all: 0
    };
    const juce::String marker ("id=\"compressor-threshold\" value=\"");
    const int number = theirText.indexOf (marker) + marker.length();
    ASSERT_TRUE (theirText.substring (number).startsWith ("-10")) << "the value these flips land in";
    for (auto& c : cases)
    {
        auto bytes = theirText.toStdString();
        bytes[(size_t) (number + c.offset)] = (char) (bytes[(size_t) (number + c.offset)] ^ (1 << c.bit));
        ASSERT_EQ (juce::String (bytes).substring (number, number + 3), c.flippedText);

        juce::MemoryBlock blob;
        const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u), juce::ByteOrder::swapIfBigEndian ((juce::uint32) bytes.size()) };
        blob.append (header, sizeof (header));
        blob.append (bytes.c_str(), bytes.size() + 1);

        load (blob);
        const auto after = ProcessorSnapshot::of (processor);
        EXPECT_EQ (processor.getParameterTree().getRawParameterValue ("compressor-threshold")->load(), c.expected) << c.flippedText;
        EXPECT_EQ (after.parametersDifferingFrom (theirs), juce::StringArray ("compressor-threshold")) << c.flippedText;
        restore();
    }
}

TEST_F (CorruptState, OversizedBlobsLoadTheirTextOrAreRefused)
{
    juce::MemoryBlock junk (4 << 20);
    juce::Random random (0x0b51ce);
    for (size_t i = 0; i < junk.getSize(); ++i)
        junk[i] = (char) (1 + random.nextInt (255));
    auto withLength = [] (juce::MemoryBlock blob, juce::uint32 length) {
        static_cast<juce::uint32*> (blob.getData())[1] = juce::ByteOrder::swapIfBigEndian (length);
        return blob;
    };

    // A huge declared length: the text still ends at its terminating zero.
    load (withLength (theirBlob, 0x7fffffffu));
    EXPECT_EQ (ProcessorSnapshot::of (processor), theirs);
    restore();

    // Megabytes after the blob, beyond its declared length or its terminator: not read.
    juce::MemoryBlock appended (theirBlob);
    appended.append (junk.getData(), junk.getSize());
    for (auto blob : { appended, withLength (appended, 0x7fffffffu) })
    {
        load (blob);
        EXPECT_EQ (ProcessorSnapshot::of (processor), theirs);
        restore();
    }

    // The junk made part of the text: not a document any more.
    juce::MemoryBlock joined (theirBlob.getData(), theirBlob.getSize() - 1);
    joined.append (junk.getData(), junk.getSize());
    for (auto length : { 0x7fffffffu, (juce::uint32) (joined.getSize() - 8) })
    {
        load (withLength (joined, length));
        const auto after = ProcessorSnapshot::of (processor);
        EXPECT_EQ (after, own) << after.differencesFrom (own);
    }
}

// Characters after the document at the very end of the host's buffer, whole
// or cut off: decoding stays inside the buffer (ASan builds see any read past
// it), and the text is refused.
TEST_F (CorruptState, ACharacterCutOffByTheEndOfTheBlobIsRefused)
{
    for (const char* tail : { "\xc3\xa9", "\xf0", "\xe2\x82", "\xc3" })
    {
        juce::MemoryBlock blob (theirBlob.getData(), theirBlob.getSize() - 1);
        blob.append (tail, std::strlen (tail));
        static_cast<juce::uint32*> (blob.getData())[1] = juce::ByteOrder::swapIfBigEndian (0x7fffffffu);
        const auto exact = std::make_unique<char[]> (blob.getSize());
        std::memcpy (exact.get(), blob.getData(), blob.getSize());

        processor.setStateInformation (exact.get(), (int) blob.getSize());
        const auto after = ProcessorSnapshot::of (processor);
        EXPECT_EQ (after, own) << after.differencesFrom (own);
    }
}

// JUCE's parser and the value tree recurse per level of nesting: 50,000 levels
// overflow an 8 MB stack, a host's worker thread far fewer. A blob nested
// deeper than any Velmar writes is refused whole before it is parsed, here
// loaded on a thread with a 256 KB stack.
TEST_F (CorruptState, ADeeplyNestedBlobIsRefusedWholeNotParsedIntoAStackOverflow)
{
    using velmar::xml::kMaxDepth;
    // Nested elements added at the end of the root (depth 1) or inside the tree
    // stored in favourite slot 1 (depth 4); `depth` is the document's deepest level.
    struct Case
    {
        const char* where;
        const char* before;
        int baseDepth;
        int depth;
        bool loads;
    };
    const Case cases[] {
        { "root", "</VELMAR_STATE>", 1, kMaxDepth, true },
        { "root", "</VELMAR_STATE>", 1, kMaxDepth + 1, false },
        { "root", "</VELMAR_STATE>", 1, 50000, false },
        { "favourite", "</VELMAR_STATE>", 4, kMaxDepth + 1, false },
        { "favourite", "</VELMAR_STATE>", 4, 50000, false },
    };
    ASSERT_TRUE (theirText.contains ("<Slot index=\"1\" occupied=\"1\" name=\"Theirs 1\"><VELMAR_STATE><PARAM"));
    for (auto& c : cases)
    {
        // The root's own closing tag is the last one; the slot tree's the first.
        const int at = juce::String (c.where) == "root" ? theirText.lastIndexOf (c.before) : theirText.indexOf (c.before);
        const auto text = theirText.substring (0, at) + nestedElements (c.depth - c.baseDepth) + theirText.substring (at);
        const auto blob = blobOfText (text);
        ASSERT_TRUE (velmar::test::runOnSmallStack ([&] { load (blob); }));

        const auto after = ProcessorSnapshot::of (processor);
        const auto what = juce::String (c.depth) + " levels, nested at the " + c.where;
        if (c.loads)
            EXPECT_EQ (after, theirs) << what << ": " << after.differencesFrom (theirs);
        else
            EXPECT_EQ (after, own) << what << ": " << after.differencesFrom (own);
        restore();
    }
}

// The state's side of what the preset fuzzer found: JUCE's parser never returns
// from a processing instruction followed by text inside an element.
TEST_F (CorruptState, AProcessingInstructionInsideAnElementIsRefusedNotParsedForever)
{
    const juce::String text ("<VELMAR_STATE><?x?>b</VELMAR_STATE>");
    juce::MemoryBlock blob;
    const juce::uint32 header[] { juce::ByteOrder::swapIfBigEndian (0x21324356u), juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.getNumBytesAsUTF8()) };
    blob.append (header, sizeof (header));
    blob.append (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);

    load (blob);
    EXPECT_EQ (ProcessorSnapshot::of (processor), own);
}
