/*
 * Moves the plug-in's own state in and out of a hosted VST3 instance by editing the host's state
 * XML. readHostXml fetches that XML, and its IComponent child holds the plug-in blob as base64.
 * writeComponentState swaps that text and feeds the whole XML back through setStateInformation.
 * writePluginXml rebuilds the blob from new XML and reattaches the bytes that followed the old
 * XML, so only the plug-in's part changes. The file loaders check well-formedness before JUCE
 * parses anything and check the root tag before anything is written; preset loading also merges
 * parameters around the personal preferences.
 */
#include "HostedState.h"

#include "../../core/WellFormedXml.h"

namespace velmar::host
{
namespace
{
// Root tag every accepted state must carry.
constexpr const char* kStateType = "VELMAR_STATE";
// Child of the host's XML whose text is the plug-in blob in base64.
constexpr const char* kComponentTag = "IComponent";
// Parameter IDs a preset load never overwrites.
constexpr const char* kPersonalPreferences[] { "output-oversampling", "output-gui-size" };

// JUCE's binary XML wrapper: magic, length, UTF-8 text, a zero byte.
constexpr juce::uint32 kXmlMagic = 0x21324356;

// The 8-byte header (magic, then length) must be present before its first 4 bytes are read
// little-endian.
bool startsWithXmlMagic (const juce::MemoryBlock& block)
{
    return block.getSize() >= 8 && juce::ByteOrder::littleEndianInt (block.getData()) == kXmlMagic;
}

// Bytes after the plug-in's own wrapped XML (the VST3 wrapper's private data).
juce::MemoryBlock tailAfterXml (const juce::MemoryBlock& componentState)
{
    if (! startsWithXmlMagic (componentState))
        return {};
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (static_cast<const char*> (componentState.getData()) + 4);
    // Header, text and terminating zero: e.g. a length of 100 puts the tail at byte 109.
    const size_t used = 8 + length + 1;
    // With nothing past the XML there is no tail, and appending the empty block adds nothing.
    if (used >= componentState.getSize())
        return {};
    return juce::MemoryBlock (static_cast<const char*> (componentState.getData()) + used, componentState.getSize() - used);
}

std::unique_ptr<juce::XmlElement> readHostXml (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock hostState;
    plugin.getStateInformation (hostState);
    return juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
}

// Files from the command line reach JUCE's parser only as text the plug-in
// itself would load: the parser recurses per level of nesting, and a deeply
// nested file would overflow this process's stack before the plug-in saw it.
std::unique_ptr<juce::XmlElement> parseFileText (const juce::String& text)
{
    return xml::isWellFormed (text.getCharPointer()) ? juce::parseXML (text) : nullptr;
}

// The text inside JUCE's binary wrapper, read as getXmlFromBinary reads it.
std::unique_ptr<juce::XmlElement> parseFileBlob (const juce::MemoryBlock& blob)
{
    // Needs the header plus at least one byte of text.
    if (blob.getSize() <= 8 || ! startsWithXmlMagic (blob))
        return nullptr;
    const auto length = (juce::int64) juce::ByteOrder::littleEndianInt (static_cast<const char*> (blob.getData()) + 4);
    const auto available = (juce::int64) blob.getSize() - 8;
    if (length <= 0 || length > std::numeric_limits<int>::max())
        return nullptr;
    // Reads no further than the block holds: a declared length of 500 in a 300-byte block reads
    // only 292 bytes.
    return parseFileText (juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, (int) std::min (length, available)));
}

bool isPersonalPreference (const juce::String& id)
{
    for (auto* p : kPersonalPreferences)
        if (id == p)
            return true;
    return false;
}
} // namespace

// Empty when the host XML cannot be read, has no IComponent child, or its text is not valid
// base64.
juce::MemoryBlock readComponentState (juce::AudioPluginInstance& plugin)
{
    auto head = readHostXml (plugin);
    if (head == nullptr)
        return {};
    auto* component = head->getChildByName (kComponentTag);
    juce::MemoryBlock block;
    if (component == nullptr || ! block.fromBase64Encoding (component->getAllSubText()))
        return {};
    return block;
}

bool writeComponentState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
{
    auto head = readHostXml (plugin);
    if (head == nullptr)
        return false;
    auto* component = head->getChildByName (kComponentTag);
    if (component == nullptr)
        return false;
    // The base64 text replaces whatever the IComponent element held.
    component->deleteAllChildElements();
    component->addTextElement (componentState.toBase64Encoding());

    // The controller follows the component; its own old state would only confuse it.
    head->deleteAllChildElementsWithTagName ("IEditController");

    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (*head, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
    return true;
}

std::unique_ptr<juce::XmlElement> readPluginXml (juce::AudioPluginInstance& plugin)
{
    const auto component = readComponentState (plugin);
    auto xml = juce::AudioProcessor::getXmlFromBinary (component.getData(), (int) component.getSize());
    if (xml == nullptr || ! xml->hasTagName (kStateType))
        return nullptr;
    return xml;
}

bool writePluginXml (juce::AudioPluginInstance& plugin, const juce::XmlElement& xml)
{
    // Read only for its tail; its XML part is discarded.
    const auto current = readComponentState (plugin);
    juce::MemoryBlock next;
    juce::AudioProcessor::copyXmlToBinary (xml, next);
    const auto tail = tailAfterXml (current);
    next.append (tail.getData(), tail.getSize());
    return writeComponentState (plugin, next);
}

// Accepts 1 to 16 hex digits after trimming, lower-casing and an optional 0x; 16 digits fill 64
// bits, so the shifts lose nothing. E.g. "0xFF" gives 255.
std::optional<std::uint64_t> parseSeed (const juce::String& text)
{
    auto hex = text.trim().toLowerCase();
    if (hex.startsWith ("0x"))
        hex = hex.substring (2);
    if (hex.isEmpty() || hex.length() > 16 || ! hex.containsOnly ("0123456789abcdef"))
        return std::nullopt;
    std::uint64_t seed = 0;
    for (auto c : hex)
        seed = (seed << 4) | (std::uint64_t) juce::CharacterFunctions::getHexDigitValue (c);
    // Rejected even when written as "0" or "000".
    if (seed == 0)
        return std::nullopt;
    return seed;
}

juce::String formatSeed (std::uint64_t seed)
{
    return juce::String::toHexString ((juce::int64) seed).toLowerCase();
}

bool loadStateFile (juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error)
{
    juce::MemoryBlock data;
    if (! file.existsAsFile() || ! file.loadFileAsData (data) || data.isEmpty())
    {
        error = "cannot read state file " + file.getFullPathName();
        return false;
    }

    // A blob is validated by parsing its XML, then written as the whole component state, including
    // any tail it carries.
    if (startsWithXmlMagic (data))
    {
        auto xml = parseFileBlob (data);
        if (xml == nullptr || ! xml->hasTagName (kStateType))
        {
            error = file.getFullPathName() + " is not a Velmar state";
            return false;
        }
        return writeComponentState (plugin, data);
    }

    // Plain-text XML is wrapped afresh, and the current state's tail is kept.
    auto xml = parseFileText (data.toString());
    if (xml == nullptr || ! xml->hasTagName (kStateType))
    {
        error = file.getFullPathName() + " is not a Velmar state (a saved blob or " + kStateType + " XML)";
        return false;
    }
    return writePluginXml (plugin, *xml);
}

bool loadPresetFile (juce::AudioPluginInstance& plugin, const juce::File& file, juce::String& error)
{
    if (! file.existsAsFile())
    {
        error = "cannot read preset file " + file.getFullPathName();
        return false;
    }
    auto root = parseFileText (file.loadFileAsString());
    if (root == nullptr)
    {
        error = file.getFullPathName() + " is not a Velmar preset (not well-formed XML, or nested deeper than "
                + juce::String (xml::kMaxDepth) + " levels)";
        return false;
    }
    const juce::XmlElement* state = nullptr;
    // A wrapped preset holds the state as the first child of VelmarState.
    if (root->hasTagName ("VelmarPreset"))
        if (auto* wrapper = root->getChildByName ("VelmarState"))
            state = wrapper->getFirstChildElement();
    if (root->hasTagName (kStateType))
        state = root.get();
    if (state == nullptr || ! state->hasTagName (kStateType))
    {
        error = file.getFullPathName() + " is not a Velmar preset";
        return false;
    }

    auto current = readPluginXml (plugin);
    if (current == nullptr)
    {
        error = "cannot read the plug-in's state";
        return false;
    }

    // As a preset recall does: the preset's parameters, missing ones at their
    // defaults, the personal preferences and everything outside the parameters kept.
    juce::OwnedArray<juce::XmlElement> kept;
    // Preference parameters are copied before all PARAM children are cleared.
    for (auto* param : current->getChildWithTagNameIterator ("PARAM"))
        if (isPersonalPreference (param->getStringAttribute ("id")))
            kept.add (new juce::XmlElement (*param));
    current->deleteAllChildElementsWithTagName ("PARAM");

    for (auto* param : state->getChildWithTagNameIterator ("PARAM"))
    {
        if (isPersonalPreference (param->getStringAttribute ("id")))
            continue;
        auto* copy = new juce::XmlElement (*param);
        // A missing or non-finite value is written as 0.
        const double v = copy->getDoubleAttribute ("value");
        if (! std::isfinite (v))
            copy->setAttribute ("value", 0.0);
        current->addChildElement (copy);
    }
    // Kept preferences are appended after the preset's parameters.
    for (auto* param : kept)
        current->addChildElement (new juce::XmlElement (*param));

    return writePluginXml (plugin, *current);
}

} // namespace velmar::host
