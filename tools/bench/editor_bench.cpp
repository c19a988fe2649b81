// What the editor costs on the message thread: opening it with the skins already
// decoded (the second editor of a session, or the same one reopened), and one
// second of its timers with the meters moving (the meter loop, lamps and needles;
// painting is the window system's and is measured under a display, not here).
#include "core/VelmarProcessor.h"
#include "gui/VelmarEditor.h"
#include "gui/skin/ControlsConfig.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace velmar;

gui::SkinCache& sourceTreeSkins()
{
    static gui::SkinCache cache ([] { return juce::File (VELMAR_RESOURCES_DIR).getChildFile ("skins"); });
    return cache;
}

std::unique_ptr<gui::VelmarEditor> openEditor (VelmarProcessor& processor, const juce::String& skin, gui::MeteringTaps taps = {})
{
    gui::SkinHooks hooks;
    hooks.getSkin = [skin] { return skin; };
    return std::make_unique<gui::VelmarEditor> (processor, processor.getParameterTree(), std::move (taps), hooks,
                                                processor.makePreviousValueHooks(), processor.makePresetBarHooks(), &sourceTreeSkins());
}

const char* skinOf (benchmark::State& state) { return state.range (0) == 0 ? "nevy" : "amok"; }

void EditorOpenWarm (benchmark::State& state)
{
    gui::applyControlsFile (juce::File (VELMAR_RESOURCES_DIR).getChildFile ("configs").getChildFile ("gui_controls.json"));
    VelmarProcessor processor;
    auto* size = processor.getParameterTree().getParameter ("output-gui-size");
    size->setValueNotifyingHost (size->convertTo0to1 (3.0f)); // the largest size: the most to scale
    openEditor (processor, skinOf (state)); // decodes the skin into the cache
    for (auto _ : state)
    {
        auto editor = openEditor (processor, skinOf (state));
        benchmark::DoNotOptimize (editor.get());
    }
    state.SetLabel (skinOf (state));
}
BENCHMARK (EditorOpenWarm)->DenseRange (0, 1)->Unit (benchmark::kMillisecond);

void EditorTimersOneSecond (benchmark::State& state)
{
    VelmarProcessor processor;
    float phase = 0.0f;
    gui::MeteringTaps taps;
    taps.inputVu = taps.outputVu = [&] { return -10.0f + 6.0f * std::sin (phase); };
    taps.inputPeakDb = taps.outputPeakDb = [&] (int) { return -8.0f + 6.0f * std::sin (phase); };
    taps.correlation = [&] { return 0.5f + 0.4f * std::sin (phase); };
    taps.compressorGrLeft = taps.compressorGrRight = [&] { return 2.0f + 2.0f * std::sin (phase); };
    auto editor = openEditor (processor, skinOf (state), taps);
    for (auto _ : state)
    {
        for (int tick = 0; tick < 60; ++tick)
        {
            phase += 0.05f;
            if (tick % 2 == 0)
                editor->timerCallback();
            for (auto* led : editor->getLEDs())
                led->timerCallback();
            for (auto* needle : editor->getVUNeedles())
                needle->timerCallback();
            for (auto* picture : editor->getTransformerVisuals())
                picture->timerCallback();
        }
    }
    state.SetLabel (juce::String (skinOf (state)).toStdString() + ", share of one core = time / 1 s");
}
BENCHMARK (EditorTimersOneSecond)->DenseRange (0, 1)->Unit (benchmark::kMillisecond);

} // namespace
