// JUCE's XML parser forgives damage that changes what a document says: a close
// tag cut short (or naming another element) ends every open element at once, so
// a state cut inside its closing tags loads without the favourites; a root whose
// attributes run out is taken as complete; an attribute without quotes silently
// ends its element. And one construct makes it loop forever (below). Loads
// check the text with this first.
//
// The parser, the value tree made from its result and both their destructors
// recurse once per level of nesting, so a document nested deep enough
// overflows the stack of whatever thread loads it (50,000 levels take more
// than 8 MB; a host's worker thread has far less). The check itself keeps its
// open elements in a list, not on the stack, and refuses a document nested
// deeper than any Velmar document needs.
#pragma once

#include <juce_core/juce_core.h>

#include <cstring>
#include <vector>

namespace velmar::xml
{
// Elements within elements, the root counted as 1. A state with a stored
// favourite reaches 5 (state, favourites, slot, state, parameter); a preset 4.
constexpr int kMaxDepth = 32;

namespace detail
{
using Text = juce::String::CharPointerType;

inline bool isSpace (juce::juce_wchar c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

inline bool isNameChar (juce::juce_wchar c) noexcept
{
    return c != 0 && ! isSpace (c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'';
}

inline void skipSpace (Text& p) noexcept
{
    while (isSpace (*p))
        ++p;
}

inline bool startsWith (Text p, const char* s) noexcept
{
    for (; *s != 0; ++s, ++p)
        if (*p != (juce::juce_wchar) (unsigned char) *s)
            return false;
    return true;
}

// Moves past the next `end`; false when the text ends first.
inline bool skipPast (Text& p, const char* end) noexcept
{
    for (; ! p.isEmpty(); ++p)
        if (startsWith (p, end))
        {
            p += (int) std::strlen (end);
            return true;
        }
    return false;
}

// A name as the span of text it occupies; empty when there is none.
struct Name
{
    Text start, end;
    bool isEmpty() const noexcept { return start == end; }
    bool operator== (const Name& other) const noexcept
    {
        auto a = start, b = other.start;
        for (; a != end && b != other.end; ++a, ++b)
            if (*a != *b)
                return false;
        return a == end && b == other.end;
    }
};

inline Name readName (Text& p) noexcept
{
    const auto start = p;
    while (isNameChar (*p))
        ++p;
    return { start, p };
}
} // namespace detail

// True for exactly one element (with comments and white space around it, and
// declarations before it) whose tags all close, by name, with their '>', whose
// attribute values are all quoted and which nests at most maxDepth elements
// deep. DTDs are not accepted.
inline bool isWellFormed (juce::String::CharPointerType p, int maxDepth = kMaxDepth)
{
    using namespace detail;
    std::vector<Name> open;
    bool rootSeen = false;

    for (;;)
    {
        for (; ! p.isEmpty() && *p != '<'; ++p)
            if (open.empty() && ! isSpace (*p))
                return false;
        if (p.isEmpty())
            return rootSeen && open.empty();

        // JUCE's parser loops forever on a processing instruction followed by
        // text inside an element: they are taken before the root only.
        if (startsWith (p, "<?"))
        {
            if (rootSeen || ! skipPast (p, "?>"))
                return false;
            continue;
        }
        if (startsWith (p, "<!--"))
        {
            if (! skipPast (p, "-->"))
                return false;
            continue;
        }
        if (startsWith (p, "<![CDATA["))
        {
            if (open.empty() || ! skipPast (p, "]]>"))
                return false;
            continue;
        }
        if (startsWith (p, "<!"))
            return false;

        if (startsWith (p, "</"))
        {
            p += 2;
            const auto name = readName (p);
            skipSpace (p);
            if (*p != '>' || open.empty() || ! (open.back() == name))
                return false;
            ++p;
            open.pop_back();
            continue;
        }

        ++p;
        if ((open.empty() && rootSeen) || (int) open.size() >= maxDepth)
            return false;
        const auto name = readName (p);
        if (name.isEmpty())
            return false;

        for (;;)
        {
            const bool spaced = isSpace (*p);
            skipSpace (p);
            if (*p == '>')
            {
                ++p;
                open.push_back (name);
                break;
            }
            if (*p == '/')
            {
                ++p;
                if (*p != '>')
                    return false;
                ++p;
                break;
            }
            if (! spaced || readName (p).isEmpty())
                return false;
            skipSpace (p);
            if (*p != '=')
                return false;
            ++p;
            skipSpace (p);
            const auto quote = *p;
            if (quote != '"' && quote != '\'')
                return false;
            for (++p; *p != quote; ++p)
                if (p.isEmpty() || *p == '<')
                    return false;
            ++p;
        }
        rootSeen = true;
    }
}

} // namespace velmar::xml
