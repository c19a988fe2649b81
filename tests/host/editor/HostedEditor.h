// The built plug-in's editor on a real (virtual) screen, as a DAW shows it:
// shared by the editor host tests and the real-time tests with the editor open.
#pragma once

#include "HostWindow.h"
#include "PluginHost.h"
#include "ScreenGrab.h"

#include <cstdlib>
#include <memory>

namespace velmar::test
{

inline bool haveDisplay()
{
    const char* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
}

using velmar::host::HostWindow;

// JUCE 7.0.5's host side (XEmbedComponent) answers the embedded window's
// ConfigureNotify with a callAsync holding a raw pointer to itself: a window
// destroyed before that message runs crashes the host. Letting the events
// in flight arrive first avoids this host bug, which is not the plug-in's.
inline void closeHostedEditor (std::unique_ptr<HostWindow>& window, std::unique_ptr<juce::AudioProcessorEditor>& editor)
{
    for (int i = 0; i < 20; ++i)
        velmar::host::pumpMessages (10);
    window.reset();
    editor.reset();
    velmar::host::pumpMessages (20);
}

// What the screen shows inside the component's bounds (invalid when off screen).
inline juce::Image grabOnScreen (juce::Component& component)
{
    const auto area = component.getScreenBounds();
    std::vector<std::uint32_t> pixels;
    if (! grabScreenArea (area.getX(), area.getY(), area.getWidth(), area.getHeight(), pixels))
        return {};
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
            data.setPixelColour (x, y, juce::Colour (pixels[(size_t) y * (size_t) area.getWidth() + (size_t) x]));
    return image;
}

inline int differingPixels (const juce::Image& a, const juce::Image& b)
{
    int count = 0;
    for (int y = 0; y < std::min (a.getHeight(), b.getHeight()); ++y)
        for (int x = 0; x < std::min (a.getWidth(), b.getWidth()); ++x)
            count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return count;
}

} // namespace velmar::test
