/*
 * Binds a slider to a ranged parameter both ways. The parameter supplies the slider's range, skew,
 * steps, text conversions and double-click default. A slider move writes the parameter through
 * sliderValueChanged. A parameter change comes back through the ParameterWatch into
 * pullFromParameter. While pulling, ignoreSliderCallbacks is raised, so a value set from the
 * parameter is not written straight back.
 */
#include "SliderParameterLink.h"

namespace velmar::gui
{

SliderParameterLink::SliderParameterLink (juce::RangedAudioParameter& p, juce::Slider& s)
    : parameter (p), slider (s), watch (p, [this] { pullFromParameter(); })
{
    slider.valueFromTextFunction = [&p] (const juce::String& text) { return (double) p.convertFrom0to1 (p.getValueForText (text)); };
    slider.textFromValueFunction = [&p] (double value) { return p.getText (p.convertTo0to1 ((float) value), 0); };
    slider.setDoubleClickReturnValue (true, p.convertFrom0to1 (p.getDefaultValue()));

    // The slider works in the parameter's own range, skew and steps.
    auto range = p.getNormalisableRange();
    // Each lambda keeps its own mutable copy of the parameter's range. On every call it adopts the
    // start and end the slider passes in, then applies the parameter's own mapping, skew and
    // snapping.
    juce::NormalisableRange<double> sliderRange {
        (double) range.start, (double) range.end,
        [range] (double start, double end, double proportion) mutable {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.convertFrom0to1 ((float) proportion);
        },
        [range] (double start, double end, double value) mutable {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.convertTo0to1 ((float) value);
        },
        [range] (double start, double end, double value) mutable {
            range.start = (float) start;
            range.end = (float) end;
            return (double) range.snapToLegalValue ((float) value);
        }
    };
    sliderRange.interval = range.interval;
    sliderRange.skew = range.skew;
    sliderRange.symmetricSkew = range.symmetricSkew;
    slider.setNormalisableRange (sliderRange);

    // The slider is synced before the listener is added, so the initial value is never sent back
    // to the host.
    pullFromParameter();
    slider.addListener (this);
}

SliderParameterLink::~SliderParameterLink()
{
    slider.removeListener (this);
}

void SliderParameterLink::pullFromParameter()
{
    const juce::ScopedValueSetter<bool> quiet (ignoreSliderCallbacks, true);
    slider.setValue (parameter.convertFrom0to1 (parameter.getValue()), juce::sendNotificationSync);
}

void SliderParameterLink::sliderValueChanged (juce::Slider*)
{
    if (ignoreSliderCallbacks)
        return;
    const float normalised = parameter.convertTo0to1 ((float) slider.getValue());
    // Equal values are skipped, so a slider notification without a real change does not notify the
    // host.
    if (parameter.getValue() != normalised)
        parameter.setValueNotifyingHost (normalised);
}

} // namespace velmar::gui
