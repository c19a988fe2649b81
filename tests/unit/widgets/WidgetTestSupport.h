// What the widget tests share: a parameter tree without any audio processing,
// synthetic input events, synthetic skin pictures and offscreen snapshots.
#pragma once

#include "core/ParameterTable.h"
#include "gui/skin/SkinLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace juce
{
// JUCE's own message pump (juce_linux_Messaging.cpp): runs one pending message.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmar::test
{

// Velmar's parameter table (or any other layout) in a processor that does nothing.
class ParameterHost final : public juce::AudioProcessor
{
public:
    explicit ParameterHost (juce::AudioProcessorValueTreeState::ParameterLayout layout = createParameterLayout())
        : parameters (*this, nullptr, "VELMAR_STATE", std::move (layout))
    {
    }

    juce::AudioProcessorValueTreeState parameters;

    float raw (const juce::String& id) const { return parameters.getRawParameterValue (id)->load(); }
    void set (const juce::String& id, float value)
    {
        auto* p = parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    const juce::String getName() const override { return "ParameterHost"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// A mouse event as JUCE would hand it to `target`; `source` is the component
// the event happened on (the target itself unless it listens to others).
inline juce::MouseEvent mouseAt (juce::Component& target, juce::Point<float> position, juce::ModifierKeys mods = {},
                                 int clicks = 1, juce::Component* source = nullptr)
{
    auto* on = source != nullptr ? source : &target;
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), position, mods, juce::MouseInputSource::defaultPressure,
             0.0f, 0.0f, 0.0f, 0.0f, on, on, now, position, now, clicks, false };
}

inline juce::MouseWheelDetails wheelOf (float deltaY)
{
    juce::MouseWheelDetails wheel {};
    wheel.deltaY = deltaY;
    return wheel;
}

inline const juce::ModifierKeys shiftKey { juce::ModifierKeys::shiftModifier };
inline const juce::ModifierKeys altKey { juce::ModifierKeys::altModifier };

// Runs every message already posted (asynchronous callbacks of the components).
inline void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// A knob picture: a grey disc with a red pointer drawn at `imageAngle`
// degrees (0 = up, clockwise), as a skin's knob files are drawn.
inline juce::Image knobPicture (int size, float imageAngle)
{
    juce::Image image (juce::Image::ARGB, size, size, true);
    juce::Graphics g (image);
    const auto c = size * 0.5f;
    g.setColour (juce::Colour (70, 70, 74));
    g.fillEllipse (2.0f, 2.0f, size - 4.0f, size - 4.0f);
    const auto a = juce::degreesToRadians (imageAngle);
    g.setColour (juce::Colours::red);
    g.drawLine (c, c, c + std::sin (a) * c * 0.9f, c - std::cos (a) * c * 0.9f, size * 0.08f);
    return image;
}

inline juce::Image solidPicture (int w, int h, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), colour);
    return image;
}

inline gui::SkinElement elementOf (const juce::String& name, juce::Rectangle<int> bounds, juce::Image image = {})
{
    gui::SkinElement element;
    element.rawName = element.name = name;
    element.x = bounds.getX();
    element.y = bounds.getY();
    element.width = bounds.getWidth();
    element.height = bounds.getHeight();
    element.pivotX = element.pivotY = 0.5f;
    element.image = image;
    return element;
}

inline bool isReddish (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 90 && c.getBlue() < 90; }

// Renders `component` offscreen, keeps a PNG of it in the build folder for a
// person to look at, and returns the picture.
inline juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    auto image = component.createComponentSnapshot (component.getLocalBounds(), true, 1.0f);
    const auto folder = juce::File (VELMAR_WIDGET_SNAPSHOT_DIR);
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

} // namespace velmar::test
