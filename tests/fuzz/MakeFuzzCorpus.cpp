// Writes the fuzzers' seed corpora from the real code: state blobs from
// getStateInformation (default and non-default units) and the older or partial
// forms the loader accepts, and preset files from writePreset; and deeply
// nested documents, at the nesting limit and far beyond it.
//   velmar_fuzz_corpus tests/fuzz/corpus
#include "core/VelmarProcessor.h"
#include "core/WellFormedXml.h"
#include "presets/PresetFiles.h"
#include "tests/support/DeepDocuments.h"

#include <iostream>

namespace
{
using velmar::VelmarProcessor;

void setRaw (VelmarProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// A unit unlike the defaults in every part the state keeps.
void makeNonDefault (VelmarProcessor& p)
{
    setRaw (p, "input-circuit-selector", 2.0f);
    setRaw (p, "output-oversampling", 3.0f);
    setRaw (p, "eq-low-gain", -4.5f);
    setRaw (p, "compressor-threshold", -14.0f);
    setRaw (p, "hfcomp-enable", 0.0f);
    p.getUnitVariation().setSeed (0x00c0ffee12345678ull);
    p.makeSkinHooks().setSkin ("amok");
    auto bar = p.makePresetBarHooks();
    bar.setPresetName ("Night Bus");
    bar.setPresetSource ("user");
    bar.setPresetModified (true);
    bar.storeFavouriteSlot (2, "Two", p.getParameterTree().copyState());
    p.makePreviousValueHooks().setPreviousValue ("input-gain", 4.5f);
}

juce::MemoryBlock blobOf (const juce::String& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), block);
    return block;
}

using velmar::test::blobOfText;
using velmar::test::nestedElements;

// Far beyond the limit, yet no longer than the largest other seed: longer
// seeds slow every input the fuzzers derive from them.
constexpr int kDeepLevels = 1000;

bool write (const juce::File& file, const juce::MemoryBlock& bytes)
{
    if (file.replaceWithData (bytes.getData(), bytes.getSize()))
        return true;
    std::cerr << "cannot write " << file.getFullPathName() << "\n";
    return false;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: velmar_fuzz_corpus CORPUS_FOLDER\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File root (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto stateFolder = root.getChildFile ("state");
    const auto presetFolder = root.getChildFile ("preset");
    for (auto folder : { stateFolder, presetFolder })
    {
        folder.deleteRecursively();
        folder.createDirectory();
    }

    VelmarProcessor defaults, changed;
    defaults.getUnitVariation().setSeed (1); // the same bytes on every run
    makeNonDefault (changed);

    bool ok = true;
    for (auto [name, processor] : { std::pair { "default", &defaults }, { "non-default", &changed } })
    {
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);
        ok &= write (stateFolder.getChildFile (juce::String (name) + ".bin"), blob);
    }

    // Older and partial forms: no memories, a handful of parameters, odd values.
    const std::pair<const char*, const char*> partial[] {
        { "params-only", "<VELMAR_STATE><PARAM id=\"eq-low-gain\" value=\"2.5\"/><PARAM id=\"output-oversampling\" value=\"1\"/></VELMAR_STATE>" },
        { "extras-only", "<VELMAR_STATE velmarInstanceSeed=\"ab12\" selectedSkin=\"amok\" lastPresetName=\"x\" lastPresetSource=\"user\" presetModified=\"1\"/>" },
        { "non-finite", "<VELMAR_STATE velmarInstanceSeed=\"0\"><PARAM id=\"input-gain\" value=\"nan\"/><PARAM id=\"eq-hi-freq\" value=\"inf\"/></VELMAR_STATE>" },
        { "memories", "<VELMAR_STATE><VelmarPreviousValues version=\"1\"><Param id=\"input-gain\" value=\"3\"/><Param id=\"\" value=\"1\"/></VelmarPreviousValues>"
                      "<Favourites><Slot index=\"1\" occupied=\"1\" name=\"a\"><VELMAR_STATE><PARAM id=\"eq-low-gain\" value=\"1\"/></VELMAR_STATE></Slot>"
                      "<Slot index=\"9\" occupied=\"1\" name=\"b\"/></Favourites><Favourites><Slot index=\"2\" occupied=\"0\" name=\"\"/></Favourites></VELMAR_STATE>" },
    };
    for (auto& [name, xml] : partial)
        ok &= write (stateFolder.getChildFile (juce::String (name) + ".bin"), blobOf (xml));

    // Nested inside a favourite's stored tree (its root at depth 4): loaded at the limit, refused beyond it.
    using velmar::xml::kMaxDepth;
    auto deepState = [] (int levels) {
        return "<VELMAR_STATE><PARAM id=\"eq-low-gain\" value=\"2.5\"/><Favourites><Slot index=\"1\" occupied=\"1\" name=\"a\">"
               "<VELMAR_STATE><PARAM id=\"eq-low-gain\" value=\"1\"/>" + nestedElements (levels) + "</VELMAR_STATE></Slot></Favourites></VELMAR_STATE>";
    };
    ok &= write (stateFolder.getChildFile ("deep-limit.bin"), blobOfText (deepState (kMaxDepth - 4)));
    ok &= write (stateFolder.getChildFile ("deep.bin"), blobOfText (deepState (kDeepLevels)));

    for (auto [name, processor] : { std::pair { "default", &defaults }, { "non-default", &changed } })
        ok &= velmar::presets::writePreset (presetFolder.getChildFile (juce::String (name) + ".vlmrpreset"), name, "Fuzz", *processor, "Velmar",
                                            "2024-01-02T03:04:05.000+01:00");
    // A hand-made preset: no header but the root, few parameters, one not a number.
    ok &= presetFolder.getChildFile ("partial.vlmrpreset")
              .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VelmarPreset><VelmarState><VELMAR_STATE>"
                                "<PARAM id=\"eq-low-gain\" value=\"nan\"/><PARAM id=\"output-gui-size\" value=\"2\"/>"
                                "</VELMAR_STATE></VelmarState></VelmarPreset>\r\n");

    // Nested inside the state (depth 3): loaded at the limit, refused beyond it.
    auto deepPreset = [] (int levels) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<VelmarPreset version=\"1\" name=\"Deep\"><VelmarState><VELMAR_STATE>"
               "<PARAM id=\"eq-low-gain\" value=\"2.5\"/>" + nestedElements (levels) + "</VELMAR_STATE></VelmarState></VelmarPreset>\r\n";
    };
    ok &= presetFolder.getChildFile ("deep-limit.vlmrpreset").replaceWithText (deepPreset (kMaxDepth - 3));
    ok &= presetFolder.getChildFile ("deep.vlmrpreset").replaceWithText (deepPreset (kDeepLevels));

    std::cout << (ok ? "wrote " : "FAILED writing ") << root.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
