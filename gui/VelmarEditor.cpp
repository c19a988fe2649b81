/*
 * Builds and drives the skinned editor window. A skin layout is loaded from the shared cache, from
 * a private cache or straight from the skins folder. Live components (knobs, lamps, needles,
 * transformer pictures, selectors and click areas) are created for the layout's named elements and
 * placed at the current GUI scale. All static pictures are composed once into a cached image,
 * keyed by skin, size, pixel scale and switch states, and each paint copies from it. A 30 Hz timer
 * pushes MeteringTaps readings into the lamps. Parameter listeners act only on the message thread,
 * where they post resizes and repaints.
 */
#include "VelmarEditor.h"

#include "../core/DebugLog.h"
#include "skin/ControlsConfig.h"
#include "skin/SkinFolders.h"
#include "widgets/ClickAreas.h"

namespace velmar::gui
{
namespace
{
// Indexed by the GUI size choice 0..3; scaleFor falls back to index 1 (0.5) for anything outside
// that range. For example, index 2 draws the skin canvas at three quarters of its size.
constexpr float kScales[] { 0.375f, 0.5f, 0.75f, 0.9f };
// Its raw value is truncated and clamped to 0..3 before it indexes kScales.
constexpr const char* kGuiSizeId = "output-gui-size";

// Switches drawn in their on position: the picture shows only while the switch is on.
struct SwitchPicture
{
    const char* element;
    const char* parameter;
};
// Used by drawsElement and faceKey. Each picture is painted only while its parameter reads at
// least 0.5, and each row adds one digit to the face key, so flipping any of these switches forces
// the face to be composed again.
constexpr SwitchPicture kSwitchPictureTable[] {
    { "filter-sharp-button", "filter-sharp" },         { "filter-pretx-button", "filter-pretx" },
    { "subcomp-soft-button", "subcomp-soft" },         { "subcomp-postcomp-button", "subcomp-postcomp" },
    { "hfcomp-soft-button", "hfcomp-soft" },           { "hfcomp-postcomp-button", "hfcomp-postcomp" },
    { "hfsoftclip-soft-button", "hfsoftclip-soft" },   { "hfsoftclip-postcomp-button", "hfsoftclip-postcomp" },
    { "compressor-soft-button", "compressor-soft" },   { "eq-sharp-button", "eq-sharp" },
    { "eq-precomp-button", "eq-precomp" },
};

// The parameters whose change alters what the editor itself paints.
constexpr const char* kRepaintParameterIds[] { "filter-sharp",     "filter-pretx",        "subcomp-soft",     "subcomp-postcomp",
                                               "hfcomp-soft",      "hfcomp-postcomp",     "hfsoftclip-soft",  "hfsoftclip-postcomp",
                                               "hfsoftclip-model", "compressor-soft",     "eq-sharp",         "eq-precomp" };

// The stages with their own clip lamp and enable switch, in the order their prefixes are tested.
constexpr const char* kStagePrefixes[] { "inputtransformer", "filter", "subcomp", "hfcomp", "hfsoftclip",
                                         "compressor",       "eq",     "width",   "outputtransformer" };

// Adds "input" to the nine stages. The lamp element is the stage name plus "-enable-led", and it
// drives the stage name plus "-enable".
constexpr const char* kEnableLedStages[] { "input",      "inputtransformer", "filter", "subcomp", "hfcomp", "hfsoftclip",
                                           "compressor", "eq",               "width",  "outputtransformer" };

// Maps one lamp to one value of a choice parameter; the index is handed to the lamp as its choice
// index.
struct ChoiceLed
{
    const char* element;
    const char* parameter;
    int index;
};
// Matched against element names exactly. The transformer model indices follow the same m1166,
// c9049, k1166, l1544 order that buildTransformerVisuals uses.
constexpr ChoiceLed kChoiceLeds[] {
    { "input-truerail-A-button", "input-truerail", 0 },
    { "input-truerail-B-button", "input-truerail", 1 },
    { "input-truerail-C-button", "input-truerail", 2 },
    { "inputtransformer-m1166-button", "inputtransformer-model", 0 },
    { "inputtransformer-c9049-button", "inputtransformer-model", 1 },
    { "inputtransformer-k1166-button", "inputtransformer-model", 2 },
    { "inputtransformer-l1544-button", "inputtransformer-model", 3 },
    { "outputtransformer-m1166-button", "outputtransformer-model", 0 },
    { "outputtransformer-c9049-button", "outputtransformer-model", 1 },
    { "outputtransformer-k1166-button", "outputtransformer-model", 2 },
    { "outputtransformer-l1544-button", "outputtransformer-model", 3 },
    { "output-oversampling-2x-led", "output-oversampling", 0 },
    { "output-oversampling-4x-led", "output-oversampling", 1 },
    { "output-oversampling-8x-led", "output-oversampling", 2 },
    { "output-oversampling-16x-led", "output-oversampling", 3 },
    { "output-gui-size-1x-led", "output-gui-size", 0 },
    { "output-gui-size-2x-led", "output-gui-size", 1 },
    { "output-gui-size-3x-led", "output-gui-size", 2 },
    { "output-gui-size-4x-led", "output-gui-size", 3 },
};

struct CorrelationLed
{
    const char* element;
    int position;
};
// Positions run from 8 at the 0 lamp down to 0 at the 180 lamp. A width lamp missing from this
// table keeps whatever position a fresh LedSpec has.
constexpr CorrelationLed kCorrelationLeds[] { { "width-0-led", 8 },         { "width-22-5-led", 7 },   { "width-45-led", 6 },
                                              { "width-67half-led", 5 },    { "width-90-led", 4 },     { "width-112half-led", 3 },
                                              { "width-135-led", 2 },       { "width-157half-led", 1 }, { "width-180-led", 0 } };

// The first "-"-separated token made of digits only, or -1.
int firstNumberToken (const juce::String& name)
{
    // No quote characters are given, so every "-" splits. For example, "compressor-5-led-R" yields
    // compressor, 5, led, R and returns 5. A mixed token such as "5a" is skipped.
    for (const auto& token : juce::StringArray::fromTokens (name, "-", ""))
        if (token.isNotEmpty() && token.containsOnly ("0123456789"))
            return token.getIntValue();
    return -1;
}

// Rounds x, y, width and height one by one. For example, {10, 10, 25, 25} at 0.375 becomes {4, 4,
// 9, 9}, since 3.75 rounds to 4 and 9.375 to 9.
juce::Rectangle<int> scaled (juce::Rectangle<int> r, float s)
{
    return { juce::roundToInt (r.getX() * s), juce::roundToInt (r.getY() * s), juce::roundToInt (r.getWidth() * s),
             juce::roundToInt (r.getHeight() * s) };
}
} // namespace

//==============================================================================
VelmarEditor::DimVeil::DimVeil() { setInterceptsMouseClicks (true, false); }

// Black at alpha 170 of 255. Because the veil takes clicks but not for its children, it swallows
// clicks on the controls under it while it is shown.
void VelmarEditor::DimVeil::paint (juce::Graphics& g) { g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 170)); }

//==============================================================================
VelmarEditor::VelmarEditor (juce::AudioProcessor& audioProcessor, juce::AudioProcessorValueTreeState& tree, MeteringTaps meteringTaps,
                            SkinHooks skin, PreviousValueHooks previous, PresetBarHooks bar, SkinCache* cache)
    : juce::AudioProcessorEditor (audioProcessor), parameters (tree), taps (std::move (meteringTaps)), skinHooks (std::move (skin)),
      previousValueHooks (std::move (previous)), skinCache (cache), presetBarHooks (std::move (bar))
{
    // Only "amok" or "nevy" is taken from the saved state. Any other stored name, or a missing
    // getter, leaves selectedSkin as it was.
    if (skinHooks.getSkin)
    {
        const auto stored = skinHooks.getSkin();
        if (stored == "amok" || stored == "nevy")
            selectedSkin = stored;
    }

    applyControlsConfiguration();

    // If every fallback fails, layout keeps its prior contents, and paint shows the not-found
    // message whenever layout.valid is false.
    if (! loadSkin (selectedSkin))
    {
        // Whatever was asked for, "amok" is the skin every install has; the selection stays.
        if (skinCache == nullptr || ! skinCache->load ("amok", layout))
        {
            // The direct read skips both caches, and layout is replaced only when readSkinLayout
            // reports success.
            SkinLayout direct;
            const auto folder = skinsFolder();
            if (folder != juce::File() && readSkinLayout (folder.getChildFile ("amok"), direct))
                layout = direct;
        }
    }

    // These ids change size or face, so parameterChanged reacts to them.
    listenedIds.add (kGuiSizeId);
    for (auto* id : kRepaintParameterIds)
        listenedIds.add (id);
    // With debug logging on, every other ranged parameter is listened to as well, only so that its
    // changes get logged. The separate list lets the destructor remove exactly the listeners that
    // were added.
    if (DebugLog::get().isEnabled())
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                if (! listenedIds.contains (ranged->getParameterID()))
                    extraListenedIds.add (ranged->getParameterID());
    for (const auto& id : listenedIds)
        parameters.addParameterListener (id, this);
    for (const auto& id : extraListenedIds)
        parameters.addParameterListener (id, this);

    // For example, a raw value of 2.7 truncates to 2.
    if (auto* size = parameters.getRawParameterValue (kGuiSizeId))
        guiSizeIndex = juce::jlimit (0, 3, static_cast<int> (size->load()));

    // The live components are built before the veil, guide and preset bar, so those three are
    // added later and lie above them.
    buildComponents();

    dimVeil = std::make_unique<DimVeil>();
    addChildComponent (*dimVeil);

    guide = std::make_unique<VelmarGuidePopup>();
    addChildComponent (*guide);
    // Its visibility changes reach componentVisibilityChanged, which shows and hides the veil.
    guide->addComponentListener (this);

    presetBar = std::make_unique<PresetBar> (parameters, presetBarHooks);
    addAndMakeVisible (*presetBar);
    presetBar->toFront (false);

    // Must come after the veil, guide and preset bar exist: setSize can call resized, which lays
    // out all three through their pointers.
    applySize();
    setOpaque (true);
    // Drives timerCallback, which feeds the meters.
    startTimerHz (30);
}

VelmarEditor::~VelmarEditor()
{
    // Stopped first, so no meter update runs while bindings and components are torn down.
    stopTimer();
    for (const auto& id : listenedIds)
        parameters.removeParameterListener (id, this);
    for (const auto& id : extraListenedIds)
        parameters.removeParameterListener (id, this);
    // The guide is still alive here, so its listener can be removed before the owned children go.
    guide->removeComponentListener (this);
    presetBar.reset();
    guide.reset();
    dimVeil.reset();
    clearComponents();
}

// For example, index 3 gives 0.9, and -1 or 4 give 0.5.
float VelmarEditor::scaleFor (int index) noexcept { return index >= 0 && index <= 3 ? kScales[index] : kScales[1]; }

//==============================================================================
bool VelmarEditor::loadSkin (const juce::String& name)
{
    // The sources are tried in turn: shared cache, then private cache, then the skins folder. When
    // a shared cache exists, the other two are never consulted. A folder read must also yield
    // loaded.valid, and a good one is kept in privateLayouts so toggling back needs no second
    // read.
    SkinLayout loaded;
    bool ok = false;
    if (skinCache != nullptr)
    {
        ok = skinCache->load (name, loaded);
    }
    else if (auto it = privateLayouts.find (name); it != privateLayouts.end())
    {
        loaded = it->second;
        ok = true;
    }
    else if (const auto folder = skinsFolder(); folder != juce::File() && folder.getChildFile (name).isDirectory())
    {
        ok = readSkinLayout (folder.getChildFile (name), loaded) && loaded.valid;
        if (ok)
            privateLayouts[name] = loaded;
    }

    // On failure, both layout and selectedSkin stay unchanged.
    if (! ok)
        return false;
    layout = std::move (loaded);
    selectedSkin = name;
    return true;
}

void VelmarEditor::toggleSkin()
{
    // Any selection other than "nevy" toggles to "nevy".
    const juce::String name = selectedSkin == "nevy" ? "amok" : "nevy";
    if (! loadSkin (name))
        return;
    // Each skin has its own set of elements, so every component is rebuilt from the new layout
    // before the choice is saved.
    rebuildComponents();
    if (skinHooks.setSkin)
        skinHooks.setSkin (selectedSkin);
    // The skin is saved with the state: the host should know the state changed.
    processor.updateHostDisplay (juce::AudioProcessorListener::ChangeDetails {}
                                     .withLatencyChanged (true)
                                     .withParameterInfoChanged (true)
                                     .withProgramChanged (true)
                                     .withNonParameterStateChanged (false));
}

void VelmarEditor::clearComponents()
{
    // Bindings point into the component lists: dropped first.
    levelLeds.clear();
    clipLeds.clear();
    gainReductionLeds.clear();
    widthLeds.clear();
    enableLeds.clear();
    selectors.clear();
    clickAreas.clear();
    transformerVisuals.clear();
    needles.clear();
    leds.clear();
    // Knobs are cleared last, since the lamp lists above hold pointers that must go first.
    knobs.clear();
}

// In this order, so that children lie knobs, lamps, needles, transformer pictures,
// selectors, click areas from bottom to top.
void VelmarEditor::buildComponents()
{
    buildKnobs();
    buildLEDs();
    buildVUNeedles();
    buildTransformerVisuals();
    buildSelectors();
    buildButtons();
}

void VelmarEditor::rebuildComponents()
{
    // The newly built children are added on top, so the veil and guide are raised again, and
    // resized places the new components.
    clearComponents();
    buildComponents();
    dimVeil->toFront (false);
    guide->toFront (false);
    resized();
    repaint();
}

void VelmarEditor::setGuiSizeIndex (int index)
{
    // The same index returns at once, with no resize or repaint.
    if (index == guiSizeIndex)
        return;
    guiSizeIndex = index;
    applySize();
    resized();
    repaint();
}

void VelmarEditor::applySize()
{
    // For example, a 2000 by 1000 canvas at scale 0.5 gives a 1000 by 500 editor.
    const float s = getScale();
    setSize (juce::roundToInt (layout.canvasWidth * s), juce::roundToInt (layout.canvasHeight * s));
}

//==============================================================================
void VelmarEditor::buildKnobs()
{
    // The spec is looked up by the name minus "-knob" (5 characters). An element with no spec gets
    // no knob.
    knobs.clear();
    for (const auto& element : layout.elements)
    {
        if (! element.name.endsWith ("-knob"))
            continue;
        if (const auto* row = findKnobSpec (element.name.dropLastCharacters (5)))
        {
            auto* knob = knobs.add (std::make_unique<VelmarKnob> (parameters, *row, element, previousValueHooks));
            addAndMakeVisible (knob);
        }
    }
}

void VelmarEditor::buildLEDs()
{
    leds.clear();
    levelLeds.clear();
    clipLeds.clear();
    gainReductionLeds.clear();
    widthLeds.clear();
    enableLeds.clear();

    // Each lamp is owned by leds; the raw pointer returned is what the binding lists keep.
    auto add = [this] (const SkinElement& element, const LedSpec& spec) {
        auto* led = leds.add (std::make_unique<VelmarLED> (parameters, element, spec));
        addAndMakeVisible (led);
        return led;
    };
    // Turns a per-channel tap into a source with no arguments. An empty tap gives an empty source,
    // which timerCallback skips.
    auto peak = [] (const std::function<float (int)>& tap, int channel) -> std::function<float()> {
        if (! tap)
            return {};
        return [tap, channel] { return tap (channel); };
    };

    for (const auto& element : layout.elements)
    {
        const auto& name = element.name;

        // Stage switches' lamps: clickable, and dimmed while the unit is off.
        bool done = false;
        // Names must match the stage name plus "-enable-led" exactly. These lamps update fast, can
        // be clicked and are collected so the timer can dim them.
        for (auto* stage : kEnableLedStages)
            if (name == juce::String (stage) + "-enable-led")
            {
                LedSpec spec;
                spec.kind = LedKind::switchIndicator;
                spec.parameterId = juce::String (stage) + "-enable";
                spec.fast = spec.clickable = true;
                enableLeds.add (add (element, spec));
                done = true;
                break;
            }
        if (done)
            continue;

        if (name == "output-autogain-led")
        {
            LedSpec spec;
            spec.kind = LedKind::switchIndicator;
            spec.parameterId = "output-autogain";
            spec.fast = spec.clickable = true;
            add (element, spec);
            continue;
        }

        for (const auto& row : kChoiceLeds)
            if (name == row.element)
            {
                LedSpec spec;
                spec.kind = LedKind::choice;
                spec.parameterId = row.parameter;
                spec.choiceIndex = row.index;
                spec.fast = true;
                add (element, spec);
                done = true;
                break;
            }
        if (done)
            continue;

        // Level lamps: the L or R prefix picks channel 0 or 1, and input or output picks the tap.
        if ((name.startsWith ("input-L-") || name.startsWith ("input-R-") || name.startsWith ("output-L-") || name.startsWith ("output-R-"))
            && name.endsWith ("-led"))
        {
            LedSpec spec;
            spec.kind = LedKind::level;
            const bool input = name.startsWith ("input-");
            const int channel = name.startsWith (input ? "input-L-" : "output-L-") ? 0 : 1;
            auto* led = add (element, spec);
            levelLeds.push_back ({ led, peak (input ? taps.inputPeakDb : taps.outputPeakDb, channel) });
            continue;
        }

        // Any name ending in "clip-led". Names starting "input-" read input peak channel 0. The
        // rest are tested against the stage prefixes with a dash added, so "inputtransformer-..."
        // never matches "input-".
        if (name.endsWith ("clip-led"))
        {
            LedSpec spec;
            spec.kind = LedKind::clip;
            std::function<float()> source;
            if (name.startsWith ("input-"))
            {
                source = peak (taps.inputPeakDb, 0);
            }
            else
            {
                // Kept parallel to kStagePrefixes: index i holds the tap for prefix i.
                const std::function<float()> stageTaps[] { taps.inputtransformerPeakDb, taps.filterPeakDb, taps.subcompPeakDb,
                                                           taps.hfcompPeakDb,           taps.hfsoftclipPeakDb, taps.compressorPeakDb,
                                                           taps.eqPeakDb,               taps.widthPeakDb,  taps.outputtransformerPeakDb };
                bool matched = false;
                for (size_t i = 0; i < std::size (kStagePrefixes) && ! matched; ++i)
                    if (name.startsWith (juce::String (kStagePrefixes[i]) + "-"))
                    {
                        matched = true;
                        // A matched stage with an empty tap keeps an empty source. Otherwise the
                        // lamp reads -120 while that stage's enable switch is off.
                        if (stageTaps[i])
                            source = gatedBy (juce::String (kStagePrefixes[i]) + "-enable", stageTaps[i], -120.0f);
                    }
                // Tried only after no stage matched, because "output-" would otherwise also need a
                // check against "outputtransformer".
                if (! matched && name.startsWith ("output-"))
                    source = peak (taps.outputPeakDb, 0);
            }
            auto* led = add (element, spec);
            clipLeds.push_back ({ led, source });
            continue;
        }

        // Gain-reduction lamps. For example, "compressor-5-led-R" gets step 5 and the right tap; a
        // name with no number token gets step 0. A switched-off stage reads 0, so no reduction
        // shows.
        const bool left = name.endsWith ("-led-L");
        if ((left || name.endsWith ("-led-R")) && ! name.contains ("enable"))
        {
            struct Stage
            {
                const char* prefix;
                // References into the taps member, which outlives this local array.
                const std::function<float()>& left;
                const std::function<float()>& right;
            };
            const Stage stages[] { { "subcomp", taps.subcompGrLeft, taps.subcompGrRight },
                                   { "hfcomp", taps.hfcompGrLeft, taps.hfcompGrRight },
                                   { "hfsoftclip", taps.hfsoftclipGrLeft, taps.hfsoftclipGrRight },
                                   { "compressor", taps.compressorGrLeft, taps.compressorGrRight } };
            for (const auto& stage : stages)
                if (name.startsWith (juce::String (stage.prefix) + "-"))
                {
                    LedSpec spec;
                    spec.kind = LedKind::gainReduction;
                    spec.step = std::max (0, firstNumberToken (name));
                    const auto& tap = left ? stage.left : stage.right;
                    auto* led = add (element, spec);
                    gainReductionLeds.push_back ({ led, tap ? gatedBy (juce::String (stage.prefix) + "-enable", tap, 0.0f) : std::function<float()>() });
                    done = true;
                    break;
                }
            // A -led-L or -led-R name under none of these four prefixes falls through to the width
            // check.
            if (done)
                continue;
        }

        // Every remaining width lamp is fed the same correlation value each tick, and its position
        // decides how it reads that value.
        if (name.startsWith ("width-") && name.endsWith ("-led") && ! name.contains ("enable"))
        {
            LedSpec spec;
            spec.kind = LedKind::correlation;
            for (const auto& row : kCorrelationLeds)
                if (name == row.element)
                    spec.position = row.position;
            widthLeds.add (add (element, spec));
        }
    }

    // Clip lamps are raised above all other lamps once every lamp exists; toFront(false) takes no
    // keyboard focus.
    for (auto& binding : clipLeds)
        binding.led->toFront (false);
}

// Any element whose name contains "vuneedle-meter" gets a needle. Names with neither an input nor
// an output prefix, or with an empty tap, get no source.
void VelmarEditor::buildVUNeedles()
{
    needles.clear();
    for (const auto& element : layout.elements)
    {
        if (! element.name.contains ("vuneedle-meter"))
            continue;
        std::function<float()> source;
        if (element.name.startsWith ("input-") && taps.inputVu)
            source = taps.inputVu;
        else if (element.name.startsWith ("output-") && taps.outputVu)
            source = taps.outputVu;
        addAndMakeVisible (needles.add (std::make_unique<VelmarVUNeedle> (element, source, layout.skinName)));
    }
}

void VelmarEditor::buildTransformerVisuals()
{
    transformerVisuals.clear();
    // At most 2 × 4 × 3 = 24 pictures, created only for elements the skin actually has. Each
    // receives its model index and heat level.
    const char* models[] { "m1166", "c9049", "k1166", "l1544" };
    const char* heats[] { "cold", "warm", "hot" };
    for (const juce::String prefix : { "inputtransformer", "outputtransformer" })
        for (int model = 0; model < 4; ++model)
            for (int heat = 0; heat < 3; ++heat)
                if (const auto* element = layout.find (prefix + "-" + models[model] + "-" + heats[heat] + "-visual"))
                    addAndMakeVisible (transformerVisuals.add (std::make_unique<VelmarTransformerVisual> (
                        parameters, *element, prefix + "-model", prefix + "-drive", model, static_cast<VelmarTransformerVisual::Heat> (heat))));
}

void VelmarEditor::buildSelectors()
{
    selectors.clear();
    for (const auto& element : layout.elements)
        if (const auto* spec = findSelectorSpec (element.name))
            addAndMakeVisible (selectors.add (std::make_unique<VelmarSelector> (parameters, *spec, element)));
}

// Each area is raised as it is added, so click areas lie above every component built before them.
void VelmarEditor::buildButtons()
{
    clickAreas.clear();
    for (const auto& element : layout.elements)
    {
        const auto rule = clickAreaRuleFor (element.name);
        if (! rule)
            continue;
        std::unique_ptr<VelmarButton> area;
        if (rule->mode == ClickMode::action)
        {
            // Posted: the skin toggle rebuilds the click areas, this one among them.
            juce::Component::SafePointer<VelmarEditor> self (this);
            // The action is copied out, so the closure does not depend on the rule.
            const auto action = rule->action;
            area = std::make_unique<VelmarButton> (element, [self, action] {
                // Posted so that toggleSkin, which destroys this very button while rebuilding,
                // runs after the click handler has returned. The SafePointer drops the call if the
                // editor has closed by then.
                juce::MessageManager::callAsync ([self, action] {
                    if (self == nullptr)
                        return;
                    if (action == EditorAction::toggleSkin)
                        self->toggleSkin();
                    else if (action == EditorAction::toggleGuide)
                        self->toggleGuide();
                });
            });
        }
        else
        {
            area = std::make_unique<VelmarButton> (parameters, element, rule->mode, rule->parameterId, rule->choiceIndex);
        }
        auto* added = clickAreas.add (std::move (area));
        addAndMakeVisible (added);
        added->toFront (false);
    }
}

void VelmarEditor::toggleGuide() { guide->toggle(); }

//==============================================================================
std::function<float()> VelmarEditor::gatedBy (const juce::String& enableId, std::function<float()> value, float whenOff) const
{
    // The raw value pointer is resolved once, here. If the enable parameter is missing or below
    // 0.5, the source returns whenOff and never calls the tap.
    auto* enable = parameters.getRawParameterValue (enableId);
    return [enable, value = std::move (value), whenOff] {
        if (enable == nullptr || enable->load() < 0.5f)
            return whenOff;
        return value();
    };
}

bool VelmarEditor::isSwitchOn (const juce::String& parameterId) const
{
    const auto* raw = parameters.getRawParameterValue (parameterId);
    // A parameter that does not exist reads as off.
    return raw != nullptr && raw->load() >= 0.5f;
}

bool VelmarEditor::isSelectorElement (const juce::String& name) const { return findSelectorSpec (name) != nullptr; }

// Needs exact bounds equality, and it scans every lamp, so each call is linear in the lamp count.
bool VelmarEditor::coincidesWithLED (const SkinElement& element) const
{
    for (auto* led : leds)
        if (led->getElement().bounds() == element.bounds())
            return true;
    return false;
}

// Chooses the pictures that are baked into the static face. Elements drawn by live components
// (knobs, needles, selectors, transformer heat pictures and lamp positions) are left out so they
// are not painted twice. Switch pictures appear only while their switch is on.
bool VelmarEditor::drawsElement (const SkinElement& element) const
{
    const auto& name = element.name;
    if (! element.image.isValid())
        return false;
    if (name.contains ("faceplate") || name.contains ("vuneedlecover-visualfix"))
        return true; // their own passes
    if (name.endsWith ("-knob") || name.contains ("vuneedle-meter") || isSelectorElement (name))
        return false;
    if (name.endsWith ("-visual") && (name.contains ("-cold-") || name.contains ("-warm-") || name.contains ("-hot-")))
        return false;
    if (coincidesWithLED (element))
        return false;
    for (const auto& row : kSwitchPictureTable)
        if (name == row.element)
            return isSwitchOn (row.parameter);
    if (name == "hfsoftclip-model-switch")
    {
        const auto* raw = parameters.getRawParameterValue ("hfsoftclip-model");
        // The model picture shows only when the choice rounds to 1.
        return raw != nullptr && juce::roundToInt (raw->load()) == 1;
    }
    return true;
}

juce::String VelmarEditor::faceKey (float pixelScale) const
{
    // Everything the composed face depends on: skin, size, display scale, and the
    // switches whose pictures the face shows.
    juce::String key;
    // The editor's width and height are part of the key, so a GUI size change also forces a fresh
    // compose.
    key << selectedSkin << ' ' << getWidth() << 'x' << getHeight() << '@' << pixelScale << ' ';
    for (const auto& row : kSwitchPictureTable)
        key << (isSwitchOn (row.parameter) ? '1' : '0');
    // Each of the repaint parameters the editor listens to is captured in this key, through the
    // switch digits or this model digit.
    if (const auto* raw = parameters.getRawParameterValue ("hfsoftclip-model"))
        key << juce::roundToInt (raw->load());
    return key;
}

void VelmarEditor::composeFace (juce::Graphics& g, float s) const
{
    // Element coordinates are skin pixels; multiplying by s maps them into the target image.
    auto draw = [&] (const SkinElement& element) {
        const juce::Rectangle<float> target (element.x * s, element.y * s, element.width * s, element.height * s);
        g.drawImage (element.image, target, juce::RectanglePlacement::stretchToFit);
    };

    // Faceplate, then everything static on it, then the glass over the meters.
    for (const auto& element : layout.elements)
        if (element.name.contains ("faceplate") && element.image.isValid())
            draw (element);
    // The faceplate and the needle cover are left out here because the first and last passes draw
    // them.
    for (const auto& element : layout.elements)
        if (! element.name.contains ("faceplate") && ! element.name.contains ("vuneedlecover-visualfix") && drawsElement (element))
            draw (element);
    for (const auto& element : layout.elements)
        if (element.name.contains ("vuneedlecover-visualfix") && element.image.isValid())
            draw (element);
}

void VelmarEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (18, 18, 18));
    // No skin could be loaded at all, so only the message is drawn and nothing is composed.
    if (! layout.valid)
    {
        g.setColour (juce::Colour (0xFFFFA500));
        g.setFont (juce::Font (18.0f));
        g.drawText ("Velmar - skin 'amok' not found", getLocalBounds(), juce::Justification::centred);
        return;
    }

    // The face is composed once per size, skin and switch state, at the display's
    // pixel scale: a moving needle or lamp then repaints by copying pixels instead
    // of resampling the full-size skin pictures under it.
    const float pixelScale = juce::jmax (1.0f, g.getInternalContext().getPhysicalPixelScaleFactor());
    const auto key = faceKey (pixelScale);
    if (key != composedFaceKey || ! composedFace.isValid())
    {
        // For example, a 750 by 420 editor at pixel scale 2 gives a 1500 by 840 image. Drawing at
        // getScale() × pixelScale then maps skin pixels straight onto it.
        composedFace = juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * pixelScale)),
                                    juce::jmax (1, juce::roundToInt ((float) getHeight() * pixelScale)), true);
        juce::Graphics face (composedFace);
        face.fillAll (juce::Colour (18, 18, 18));
        composeFace (face, getScale() * pixelScale);
        composedFaceKey = key;
    }
    // As an image fill, the copy runs rectangle by rectangle through the (often
    // scattered) region being repainted; drawImage would first turn that region
    // into an edge table, which costs more than the copy itself.
    g.setFillType (juce::FillType (composedFace, juce::AffineTransform::scale (1.0f / pixelScale)));
    g.fillRect (getLocalBounds());
}

void VelmarEditor::resized()
{
    // Bounds grow beyond each element before scaling. Knobs gain 30 skin pixels left and right and
    // 8 above and below, so a 40-wide knob gets a 100-wide component. Needles gain 80 on every
    // side.
    const float s = getScale();
    for (auto* knob : knobs)
    {
        const auto& e = knob->getElement();
        knob->setBounds (scaled ({ e.x - 30, e.y - 8, e.width + 60, e.height + 16 }, s));
    }
    for (auto* led : leds)
        led->setBounds (scaled (led->getElement().bounds(), s));
    for (auto* needle : needles)
    {
        const auto& e = needle->getElement();
        needle->setBounds (scaled ({ e.x - 80, e.y - 80, e.width + 160, e.height + 160 }, s));
    }
    for (auto* picture : transformerVisuals)
        picture->setBounds (scaled (picture->getElement().bounds(), s));
    for (auto* area : clickAreas)
        area->setBounds (scaled (area->getElement().bounds(), s));
    for (auto* selector : selectors)
    {
        const auto& e = selector->getElement();
        // For example, a 40 by 20 selector gives a = 20 and b = 6, so its component is 80 by 32
        // before scaling.
        const int a = static_cast<int> (e.width * 0.5), b = static_cast<int> (e.height * 0.3);
        selector->setBounds (scaled ({ e.x - a, e.y - b, e.width + 2 * a, e.height + 2 * b }, s));
    }
    layOutPresetBar();
    // The veil always covers the whole editor, ready for when the guide appears.
    dimVeil->setBounds (getLocalBounds());
    layOutGuide();
}

void VelmarEditor::layOutGuide()
{
    // The guide keeps one logical layout, scaled uniformly and centred.
    constexpr float w = (float) kGuideCanvasWidth, h = (float) kGuideCanvasHeight;
    // The smaller ratio wins, so the whole guide fits. When the editor is relatively wider than
    // the guide, the height sets k and the leftover width is split evenly on both sides.
    const float k = juce::jmin ((float) getHeight() / h, (float) getWidth() / w);
    // Bounds stay at the guide's logical size; the transform does all the scaling and centring.
    guide->setBounds (0, 0, kGuideCanvasWidth, kGuideCanvasHeight);
    guide->setTransform (juce::AffineTransform::scale (k).translated (((float) getWidth() - w * k) * 0.5f,
                                                                       ((float) getHeight() - h * k) * 0.5f));
}

void VelmarEditor::layOutPresetBar()
{
    // For example, scale 0.5 gives t = 1, height 34 and margin 8. Scale 0.375 gives t = 0.75, so
    // height rounds to 26, and since that is under 29 it becomes 28; the margin rounds to 6.
    const float t = 2.0f * getScale();
    int height = juce::roundToInt (34.0f * t);
    if (height < 29)
        height = 28;
    int margin = juce::roundToInt (8.0f * t);
    if (margin < 5)
        margin = 4;
    // The bar is never narrower than 200 pixels, even if it then overruns the editor.
    int width = getWidth() - 2 * margin;
    if (width <= 200)
        width = 200;
    presetBar->setScale (t);
    presetBar->setBounds (margin, margin, width, height);
}

void VelmarEditor::timerCallback()
{
    for (auto& binding : levelLeds)
        if (binding.source)
            binding.led->setInput (binding.source());

    // With no inputEnabled tap the unit counts as on.
    const bool active = taps.inputEnabled ? taps.inputEnabled() : true;
    for (auto& binding : clipLeds)
    {
        // While the unit is off no stage meter is read, and the clip lamps go dark.
        if (! active)
            binding.led->setInput (-120.0f);
        else if (binding.source)
            binding.led->setInput (binding.source());
    }
    for (auto* led : enableLeds)
        led->setDimmed (! active);
    for (auto& binding : gainReductionLeds)
        if (binding.source)
            binding.led->setInput (binding.source());
    if (taps.correlation && ! widthLeds.isEmpty())
    {
        // Read once per tick and shared by every width lamp.
        const float correlation = taps.correlation();
        for (auto* led : widthLeds)
            led->setInput (correlation);
    }
}

void VelmarEditor::parameterChanged (const juce::String& parameterID, float newValue)
{
    // Host automation arrives on the audio thread: nothing is logged or posted from
    // there (the log keeps message-thread lines only).
    if (! messageThread.isCurrent())
        return;
    // Audio-thread changes return above, so host automation never resizes or repaints the editor
    // from here.
    DebugLog::get().param (parameterID, newValue);

    juce::Component::SafePointer<VelmarEditor> self (this);
    if (parameterID == kGuiSizeId)
    {
        // For example, 3.0 gives index 3, which is scale 0.9.
        const int index = juce::jlimit (0, 3, static_cast<int> (newValue));
        // Deferred until this listener call has returned; the SafePointer skips it if the editor
        // is gone by then.
        juce::MessageManager::callAsync ([self, index] {
            if (self != nullptr)
                self->setGuiSizeIndex (index);
        });
    }
    else if (std::find_if (std::begin (kRepaintParameterIds), std::end (kRepaintParameterIds),
                           [&] (const char* id) { return parameterID == id; })
             != std::end (kRepaintParameterIds))
    {
        // Every id in the repaint list is part of faceKey, so this repaint composes a fresh face.
        juce::MessageManager::callAsync ([self] {
            if (self != nullptr)
                self->repaint();
        });
    }
}

void VelmarEditor::componentVisibilityChanged (juce::Component& component)
{
    if (&component != guide.get())
        return;
    // Hiding the guide hides the veil too, which lets clicks reach the controls again.
    if (! guide->isVisible())
    {
        dimVeil->setVisible (false);
        return;
    }
    // The veil lies just below the guide.
    dimVeil->setVisible (true);
    // The veil is raised first and the guide after it, so the guide ends up on top.
    dimVeil->toFront (false);
    guide->toFront (false);
}

} // namespace velmar::gui
