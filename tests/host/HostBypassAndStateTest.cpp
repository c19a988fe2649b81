// The host's own bypass switch and a full save/load of the unit's state, both
// through the real binary.
#include "HostedState.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using velmar::host::PluginHost;
using velmar::host::pumpMessages;

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Loads the built bundle at 48 kHz with 256-sample blocks; a failed load is recorded with its
// error text, and the pointer, possibly null, is still returned.
std::unique_ptr<PluginHost> loadPlugin()
{
    juce::String error;
    auto host = PluginHost::load (VELMAR_BUNDLE_PATH, kRate, kBlock, error);
    EXPECT_NE (host, nullptr) << error;
    return host;
}

// The wrapper's bypass is found by its name, read at up to 32 characters; null when no parameter
// has that name.
juce::AudioProcessorParameter* hostBypass (juce::AudioPluginInstance& plugin)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (32) == "Bypass")
            return p;
    return nullptr;
}
} // namespace

TEST (HostBypass, PassesTheInputDelayedByTheLatencyAndCrossfades)
{
    auto host = loadPlugin();
    auto& plugin = host->plugin();
    plugin.prepareToPlay (kRate, kBlock);
    // Lets queued message-thread work run before the reported latency is read.
    pumpMessages (60);
    const int latency = plugin.getLatencySamples();
    ASSERT_GT (latency, 0);

    auto* bypass = hostBypass (plugin);
    ASSERT_NE (bypass, nullptr);
    // The wrapper's bypass must sit after the plug-in's own 80 parameters.
    EXPECT_GE (bypass->getParameterIndex(), 80) << "after our 80 parameters";

    std::vector<float> in, out;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    // Each block carries a 100 Hz sine at amplitude 0.5 on both channels. Its phase comes from
    // in.size(), so the signal runs on unbroken across blocks, and only channel 0 of the output is
    // kept.
    auto runBlocks = [&] (int blocks) {
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < kBlock; ++i)
            {
                const float x = 0.5f * (float) std::sin (2.0 * M_PI * 100.0 * (double) in.size() / kRate);
                in.push_back (x);
                buffer.setSample (0, i, x);
                buffer.setSample (1, i, x);
            }
            plugin.processBlock (buffer, midi);
            for (int i = 0; i < kBlock; ++i)
                out.push_back (buffer.getSample (0, i));
        }
    };

    runBlocks (100);
    // Samples produced before the switch: 100 blocks of 256, so 25600; the crossfade after it is
    // 480 samples at 48 kHz.
    const size_t engaged = out.size();
    bypass->setValueNotifyingHost (1.0f);
    runBlocks (20);

    // Once the 10 ms crossfade is over, the output is the input, late by the latency.
    for (size_t i = engaged + 480; i < out.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], in[i - (size_t) latency]) << i;

    // The step check starts 2000 samples before the switch and covers the crossfade. The sine's
    // steepest step is 0.5 × 2π × 100 / 48000 ≈ 0.00654 per sample, and 20% more is allowed, about
    // 0.00785.
    float largestStep = 0.0f;
    for (size_t i = engaged - 2000; i < out.size(); ++i)
        largestStep = std::max (largestStep, std::abs (out[i] - out[i - 1]));
    EXPECT_LT (largestStep, 0.5f * (float) (2.0 * M_PI * 100.0 / kRate) * 1.2f) << "no click";

    // The bypass must be a parameter of its own, not one of the plug-in's switches or gains.
    for (auto id : { "input-enable", "eq-enable", "output-gain" })
        EXPECT_NE (host->findParameter (id), bypass) << "the host bypass touches none of ours";
}

TEST (HostedState, ALoadReproducesTheWholeUnitOnAFreshInstance)
{
    auto source = loadPlugin();
    // The unit's state as XML, with VELMAR_STATE as its root.
    auto xml = velmar::host::readPluginXml (source->plugin());
    ASSERT_NE (xml, nullptr);
    ASSERT_EQ (xml->getTagName(), "VELMAR_STATE");

    // Extras beside the parameters, as the editor would leave them.
    xml->setAttribute ("velmarInstanceSeed", "c0ffee5eed");
    xml->setAttribute ("selectedSkin", "amok");
    xml->setAttribute ("lastPresetName", "Late Night");
    xml->setAttribute ("lastPresetSource", "user");
    xml->setAttribute ("presetModified", 1);
    // The second Favourites slot, when present, is made occupied and given a stored tree with an
    // extra marker attribute, which the equivalence check below must find unchanged.
    if (auto* fav = xml->getChildByName ("Favourites"))
        if (auto* slot = fav->getChildElement (1))
        {
            slot->setAttribute ("occupied", 1);
            slot->setAttribute ("name", "Two");
            auto* stored = slot->createNewChildElement ("VELMAR_STATE");
            stored->setAttribute ("marker", "kept");
        }
    for (auto* param : xml->getChildWithTagNameIterator ("PARAM"))
        if (param->getStringAttribute ("id") == "eq-mid-gain")
            param->setAttribute ("value", 3.5);
    ASSERT_TRUE (velmar::host::writePluginXml (source->plugin(), *xml));

    // Read back after the write, so the comparison uses what the plug-in kept rather than the
    // hand-edited document.
    auto saved = velmar::host::readPluginXml (source->plugin());
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("velmarInstanceSeed"), "c0ffee5eed");

    auto fresh = loadPlugin();
    ASSERT_TRUE (velmar::host::writePluginXml (fresh->plugin(), *saved));
    pumpMessages (100);
    auto restored = velmar::host::readPluginXml (fresh->plugin());
    ASSERT_NE (restored, nullptr);

    // isEquivalentTo with false also compares attribute order, so the fresh instance must write
    // every attribute and child in the same order.
    EXPECT_TRUE (restored->isEquivalentTo (saved.get(), false)) << restored->toString() << "\nvs\n" << saved->toString();
    EXPECT_EQ (restored->getStringAttribute ("presetModified"), "1") << "loading never marks the preset modified by itself";
}

// A host may leave a parameter between its steps (a switch at 0.816 is on). After a
// load it reads every parameter back and expects exactly what was loaded: the same as
// a fresh instance given the same state, switches at 0 or 1, choices on their steps.
TEST (HostedState, AfterARestoreTheHostReadsEveryParameterExactlyAsLoaded)
{
    constexpr int kOurs = 80;
    // Fixed seed: every run draws the same values.
    juce::Random random (0x5ea7e);
    // Four cleared blocks, each followed by message pumping, give the audio and message threads
    // time to apply pending changes.
    auto settle = [] (PluginHost& host) {
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            host.plugin().processBlock (buffer, midi);
            pumpMessages (40);
        }
    };
    auto setRandomValues = [&] (PluginHost& host) {
        const auto& params = host.plugin().getParameters();
        // Random normalised values also land between the steps of switches and choices.
        for (int i = 0; i < kOurs; ++i)
            params[i]->setValueNotifyingHost (random.nextFloat());
        settle (host);
    };

    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE ("round " + juce::String (round));
        auto unit = loadPlugin();
        ASSERT_GE (unit->plugin().getParameters().size(), kOurs);
        unit->plugin().prepareToPlay (kRate, kBlock);
        setRandomValues (*unit);
        juce::MemoryBlock saved;
        unit->plugin().getStateInformation (saved);

        // A second random set before the restore, so the load has to overwrite every parameter.
        setRandomValues (*unit);
        unit->plugin().setStateInformation (saved.getData(), (int) saved.getSize());
        pumpMessages (40);

        // A fresh instance given the same state is the reference each restored value is compared
        // with.
        auto fresh = loadPlugin();
        fresh->plugin().setStateInformation (saved.getData(), (int) saved.getSize());
        pumpMessages (40);

        int differing = 0;
        for (int i = 0; i < kOurs; ++i)
        {
            auto* p = unit->plugin().getParameters()[i];
            const float expected = fresh->plugin().getParameters()[i]->getValue();
            if (std::abs (p->getValue() - expected) > 1e-6f)
                ++differing;
            EXPECT_NEAR (p->getValue(), expected, 1e-6f) << p->getName (40);

            if (p->isDiscrete() || p->isBoolean())
            {
                // A parameter with n steps sits on a step when value × (n − 1) is whole: a 2-step
                // switch reads 0 or 1, and a 4-step choice reads 0, 1/3, 2/3 or 1.
                const float steps = (float) (p->getNumSteps() - 1);
                EXPECT_NEAR (p->getValue() * steps, std::round (p->getValue() * steps), 1e-4f) << p->getName (40) << " on a step";
            }
        }
        EXPECT_EQ (differing, 0);
    }
}
