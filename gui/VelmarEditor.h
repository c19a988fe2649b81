// The editor window: a skin's faceplate at one of four sizes, with one component
// per active layout element (which parameter an element drives is decided by its
// name alone), meters polled 30 times a second, and the switch between skins.
// It reaches the processor only through the parameter tree and the hooks.
#pragma once

#include "EditorHooks.h"
#include "MeteringTaps.h"
#include "guide/VelmarGuidePopup.h"
#include "presetbar/PresetBar.h"
#include "skin/SkinCache.h"
#include "skin/SkinLayout.h"
#include "widgets/MessageThread.h"
#include "widgets/VelmarButton.h"
#include "widgets/VelmarKnob.h"
#include "widgets/VelmarLED.h"
#include "widgets/VelmarSelector.h"
#include "widgets/VelmarTransformerVisual.h"
#include "widgets/VelmarVUNeedle.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>

namespace velmar::gui
{

class VelmarEditor final : public juce::AudioProcessorEditor,
                           public juce::Timer,
                           private juce::AudioProcessorValueTreeState::Listener,
                           public juce::ComponentListener
{
public:
    VelmarEditor (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters, MeteringTaps taps,
                  SkinHooks skinHooks, PreviousValueHooks previousValueHooks, PresetBarHooks presetBarHooks, SkinCache* skinCache);
    ~VelmarEditor() override;

    // Loads a skin's layout (from the cache, or the private map without one); on
    // success it becomes the selected skin.
    bool loadSkin (const juce::String& name);
    // Between "nevy" and "amok"; a skin that cannot be loaded changes nothing.
    void toggleSkin();
    void rebuildComponents();
    void setGuiSizeIndex (int index);

    // The scale of a size index (any index outside 0..3 behaves as 1).
    static float scaleFor (int guiSizeIndex) noexcept;

    int getGuiSizeIndex() const noexcept { return guiSizeIndex; }
    float getScale() const noexcept { return scaleFor (guiSizeIndex); }
    const juce::String& getSelectedSkin() const noexcept { return selectedSkin; }
    const SkinLayout& getLayout() const noexcept { return layout; }

    const juce::OwnedArray<VelmarKnob>& getKnobs() const noexcept { return knobs; }
    const juce::OwnedArray<VelmarLED>& getLEDs() const noexcept { return leds; }
    const juce::OwnedArray<VelmarVUNeedle>& getVUNeedles() const noexcept { return needles; }
    const juce::OwnedArray<VelmarTransformerVisual>& getTransformerVisuals() const noexcept { return transformerVisuals; }
    const juce::OwnedArray<VelmarButton>& getClickAreas() const noexcept { return clickAreas; }
    const juce::OwnedArray<VelmarSelector>& getSelectors() const noexcept { return selectors; }
    const juce::Array<VelmarLED*>& getEnableLEDs() const noexcept { return enableLeds; }
    const juce::Array<VelmarLED*>& getWidthLEDs() const noexcept { return widthLeds; }

    // True when the editor's own paint passes draw this element.
    bool drawsElement (const SkinElement& element) const;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;
    void componentVisibilityChanged (juce::Component&) override;

    // Darkens the editor under the guide window and keeps clicks off the faceplate.
    class DimVeil final : public juce::Component
    {
    public:
        DimVeil();
        void paint (juce::Graphics&) override;
    };

    DimVeil& getDimVeil() noexcept { return *dimVeil; }
    PresetBar& getPresetBar() noexcept { return *presetBar; }
    VelmarGuidePopup& getGuide() noexcept { return *guide; }

    // The guide's fixed logical canvas.
    static constexpr int kGuideCanvasWidth = 1388, kGuideCanvasHeight = 686;

private:
    struct LedBinding
    {
        VelmarLED* led = nullptr;
        std::function<float()> source; // may be empty
    };

    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void applySize();
    juce::String faceKey (float pixelScale) const;
    void composeFace (juce::Graphics&, float scale) const;
    void layOutPresetBar();
    void layOutGuide();

    void clearComponents();
    void buildComponents();
    void buildKnobs();
    void buildLEDs();
    void buildVUNeedles();
    void buildTransformerVisuals();
    void buildSelectors();
    void buildButtons();
    void toggleGuide();

    // A stage meter that reads `value` while the stage's switch is on, else `whenOff`.
    std::function<float()> gatedBy (const juce::String& enableParameterId, std::function<float()> value, float whenOff) const;
    bool isSwitchOn (const juce::String& parameterId) const;
    bool isSelectorElement (const juce::String& name) const;
    bool coincidesWithLED (const SkinElement& element) const;

    juce::AudioProcessorValueTreeState& parameters;
    MeteringTaps taps;
    SkinHooks skinHooks;
    PreviousValueHooks previousValueHooks;
    SkinLayout layout;
    SkinCache* skinCache = nullptr;
    std::map<juce::String, SkinLayout> privateLayouts;
    int guiSizeIndex = 1;

    juce::OwnedArray<VelmarKnob> knobs;
    juce::OwnedArray<VelmarLED> leds;
    juce::OwnedArray<VelmarVUNeedle> needles;
    juce::OwnedArray<VelmarTransformerVisual> transformerVisuals;
    juce::OwnedArray<VelmarButton> clickAreas;
    juce::OwnedArray<VelmarSelector> selectors;

    juce::String selectedSkin { "nevy" };
    std::unique_ptr<DimVeil> dimVeil;
    PresetBarHooks presetBarHooks;
    std::unique_ptr<PresetBar> presetBar;
    std::unique_ptr<VelmarGuidePopup> guide;
    juce::Image composedFace;
    juce::String composedFaceKey;

    std::vector<LedBinding> levelLeds, clipLeds, gainReductionLeds;
    juce::Array<VelmarLED*> widthLeds, enableLeds;
    juce::StringArray extraListenedIds;
    juce::StringArray listenedIds;
    const MessageThread messageThread;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VelmarEditor)
};

} // namespace velmar::gui
