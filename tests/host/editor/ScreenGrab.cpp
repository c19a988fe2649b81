// Kept apart from JUCE: Xlib's macros (None, Bool, Status) clash with its names.
#include "ScreenGrab.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace velmar::test
{

// Opens its own X connection on each call, so it needs no JUCE state; it returns false, leaving
// `pixels` untouched, when no display opens, the area is empty or not wholly inside the default
// screen, or XGetImage fails.
bool grabScreenArea (int x, int y, int width, int height, std::vector<std::uint32_t>& pixels)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    const int screen = DefaultScreen (display);
    bool ok = false;
    if (x >= 0 && y >= 0 && width > 0 && height > 0 && x + width <= DisplayWidth (display, screen)
        && y + height <= DisplayHeight (display, screen))
    {
        // Waits until the server has handled every request sent on this connection before the root
        // window is read.
        XSync (display, False);
        if (XImage* image = XGetImage (display, RootWindow (display, screen), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap))
        {
            pixels.resize ((size_t) width * (size_t) height);
            for (int row = 0; row < height; ++row)
                for (int col = 0; col < width; ++col)
                {
                    const unsigned long p = XGetPixel (image, col, row);
                    // Each channel is masked and then shifted by a fixed amount, so the result is
                    // right when the masks sit at bits 16–23, 8–15 and 0–7. For example, p =
                    // 0x336699 gives r 0x33, g 0x66 and b 0x99, packed as 0xff336699.
                    const std::uint32_t r = (std::uint32_t) ((p & image->red_mask) >> 16);
                    const std::uint32_t g = (std::uint32_t) ((p & image->green_mask) >> 8);
                    const std::uint32_t b = (std::uint32_t) (p & image->blue_mask);
                    pixels[(size_t) row * (size_t) width + (size_t) col] = 0xff000000u | (r << 16) | (g << 8) | b;
                }
            XDestroyImage (image);
            ok = true;
        }
    }
    // Reached on every path once the display has opened, whether or not the grab succeeded.
    XCloseDisplay (display);
    return ok;
}

} // namespace velmar::test
