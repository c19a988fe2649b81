// The text check every load makes before JUCE's lenient parser sees the text.
#include "core/WellFormedXml.h"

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
