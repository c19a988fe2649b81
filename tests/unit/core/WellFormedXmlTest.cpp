// The text check every load makes before JUCE's lenient parser sees the text.
#include "core/WellFormedXml.h"
#include "tests/support/SmallStack.h"

#include <gtest/gtest.h>

TEST (WellFormedXml, AcceptsOneClosedElementAndRefusesWhatTheParserWouldHalfRead)
{
    const std::pair<const char*, bool> cases[] {
        { "<a/>", true },
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a x=\"1\" y='2'>\r\n  <b/>\r\n</a>\r\n", true },
        { "<!-- note --><a><![CDATA[<not a tag>]]>text &amp; more</a>", true },
        { "<a x=\"1 > 0\"/>", true },
        { "", false },
        { "   ", false },
        { "<a>", false },                   // never closed
        { "<a><b/></", false },             // close tag cut short
        { "<a><b/></a", false },            // close tag without its '>'
        { "<a><b></a></b>", false },        // closed in the wrong order
        { "<a x=\"1", false },              // cut inside a value
        { "<a x=1/>", false },              // unquoted value
        { "<a x=\"1\"y=\"2\"/>", false },   // attributes not separated
        { "<a x=\"<\"/>", false },          // '<' inside a value
        { "<a/><b/>", false },              // two roots
        { "<a/>junk", false },              // text after the root
        { "junk<a/>", false },              // text before it
        { "<!DOCTYPE a><a/>", false },      // no DTDs
        { "<a><![CDATA[open</a>", false },  // CDATA never closed
        { "<a/ >", false },
        { "<a><?pi?>text</a>", false },     // JUCE's parser never returns from this one
        { "<a/><?pi?>", false },
    };
    for (auto& [text, expected] : cases)
        EXPECT_EQ (velmar::xml::isWellFormed (juce::String (text).getCharPointer()), expected) << text;
}

// JUCE's parser recurses per level: a document nested deeper than any Velmar
// writes is refused before it is parsed. The check keeps its own list, so it
// walks any depth on a small stack.
TEST (WellFormedXml, RefusesNestingDeeperThanTheLimit)
{
    using velmar::xml::kMaxDepth;
    auto nested = [] (int depth, bool innermostEmpty) {
        auto open = juce::String::repeatedString ("<n>", depth - 1);
        auto close = juce::String::repeatedString ("</n>", depth - 1);
        return open + (innermostEmpty ? "<n/>" : "<n>text</n>") + close;
    };
    const std::pair<int, bool> cases[] {
        { 1, true }, { kMaxDepth, true }, { kMaxDepth + 1, false }, { 50000, false },
    };
    for (auto [depth, expected] : cases)
        for (bool innermostEmpty : { true, false })
        {
            const auto text = nested (depth, innermostEmpty);
            bool result = ! expected;
            ASSERT_TRUE (velmar::test::runOnSmallStack ([&] { result = velmar::xml::isWellFormed (text.getCharPointer()); }));
            EXPECT_EQ (result, expected) << depth << " levels" << (innermostEmpty ? ", the last empty" : "");
        }

    // Depth is nesting, not size: fifty thousand siblings are fine.
    const auto wide = "<a>" + juce::String::repeatedString ("<b/>", 50000) + "</a>";
    EXPECT_TRUE (velmar::xml::isWellFormed (wide.getCharPointer()));
    EXPECT_TRUE (velmar::xml::isWellFormed (juce::String ("<a><b/></a>").getCharPointer(), 2));
    EXPECT_FALSE (velmar::xml::isWellFormed (juce::String ("<a><b/></a>").getCharPointer(), 1));
}
