/*
 * Fades one transformer picture in and out from a model parameter and a drive parameter. Each
 * instance belongs to one model index and one heat, and targetOpacityFor lights it only while that
 * model is selected: cold shows up to drive 100, warm rises from drive 0 to 100 and stays lit
 * above, and hot rises from drive 100 to 200. Parameter callbacks raise an atomic flag, and the 60
 * Hz timer then recomputes the target and moves the opacity 22 % of the remaining gap on each
 * tick.
 */
#include "VelmarTransformerVisual.h"

namespace velmar::gui
{
namespace
{
constexpr float kEase = 0.22f;      // of the remaining distance per 60 Hz tick
constexpr float kSnap = 0.0001f;    // closer than this, the opacity lands on its target
constexpr float kInvisible = 0.001f;
} // namespace

VelmarTransformerVisual::VelmarTransformerVisual (juce::AudioProcessorValueTreeState& tree, const SkinElement& e,
                                                  const juce::String& modelId, const juce::String& driveId, int model, Heat h)
    : parameters (tree), element (e), modelParameterId (modelId), driveParameterId (driveId), modelIndex (model), heat (h)
{
    // The picture is only a display; clicks pass through to whatever lies beneath it.
    setInterceptsMouseClicks (false, false);
    parameters.addParameterListener (modelParameterId, this);
    parameters.addParameterListener (driveParameterId, this);
    updateTarget();
    // Starting at the target means the picture does not fade in when the editor opens.
    current = target;
    startTimerHz (60);
}

VelmarTransformerVisual::~VelmarTransformerVisual()
{
    stopTimer();
    parameters.removeParameterListener (modelParameterId, this);
    parameters.removeParameterListener (driveParameterId, this);
}

float VelmarTransformerVisual::targetOpacityFor (int model, Heat h, int selectedModel, float drive)
{
    if (model != selectedModel)
        return 0.0f;
    switch (h)
    {
        case cold: return drive <= 100.0f ? 1.0f : 0.0f;
        // At drive 40 the opacities are cold 1, warm 0.4 and hot 0; at drive 150 they are cold 0,
        // warm 1 and hot 0.5.
        case warm: return drive > 100.0f ? 1.0f : juce::jlimit (0.0f, 1.0f, drive * 0.01f);
        case hot:  return juce::jlimit (0.0f, 1.0f, (drive - 100.0f) * 0.01f);
    }
    return 0.0f;
}

void VelmarTransformerVisual::updateTarget()
{
    const auto* model = parameters.getRawParameterValue (modelParameterId);
    const auto* drive = parameters.getRawParameterValue (driveParameterId);
    if (model == nullptr || drive == nullptr)
    {
        // If either parameter is missing, the picture fades out.
        target = 0.0f;
        return;
    }
    // The raw model value is truncated to an index before it is compared with this instance's
    // model.
    target = targetOpacityFor (modelIndex, heat, static_cast<int> (model->load()), drive->load());
}

void VelmarTransformerVisual::parameterChanged (const juce::String&, float) { parametersChanged.store (true, std::memory_order_release); }

void VelmarTransformerVisual::timerCallback()
{
    if (parametersChanged.exchange (false, std::memory_order_acq_rel))
        updateTarget();

    const float diff = target - current;
    const float before = current;
    if (std::abs (diff) >= kSnap)
        current += diff * kEase;
    else if (diff != 0.0f)
        current = target;
    // Comparing with the value before the step means an opacity that did not move triggers no
    // repaint.
    if (current != before)
        repaint();
}

void VelmarTransformerVisual::paint (juce::Graphics& g)
{
    if (! element.image.isValid() || current <= kInvisible)
        return;
    g.setOpacity (std::min (current, 1.0f));
    g.drawImage (element.image, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);
}

} // namespace velmar::gui
