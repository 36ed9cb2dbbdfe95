/*
 * Reads the root window's pixels over a short-lived X connection and copies them one by one into a
 * JUCE image, scaling each colour field to eight bits by the masks that come with the capture. The
 * error handler is process-wide and captureScreen doesn't install it, so ignoreXErrors has to run
 * first where an X error must not end the process.
 */
#include "ScreenCapture.h"

// Xlib last: its macros (None, Bool, Status...) would break JUCE's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace orvalen::test
{

namespace
{
struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

struct ImageDestroyer
{
    void operator() (XImage* image) const { XDestroyImage (image); }
};

// The shift is the position of the mask's lowest set bit. With mask 0xF800 it is 11 and the
// maximum is 31, so a field of 16 gives 16 * 255 / 31 = 131. A zero mask has to leave early, or
// the loop would find no bit to stop at.
juce::uint8 channel (unsigned long pixel, unsigned long mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (((mask >> shift) & 1u) == 0)
        ++shift;
    const auto maximum = mask >> shift;
    return static_cast<juce::uint8> ((((pixel & mask) >> shift) * 255u) / maximum);
}
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

void ignoreXErrors()
{
    XSetErrorHandler (ignoreError);
}

juce::Image captureScreen()
{
    const std::unique_ptr<Display, DisplayCloser> display (XOpenDisplay (nullptr));
    if (display == nullptr)
        return {};

    const auto root = DefaultRootWindow (display.get());
    XWindowAttributes attributes {};
    if (XGetWindowAttributes (display.get(), root, &attributes) == 0)
        return {};

    const std::unique_ptr<XImage, ImageDestroyer> shot (
        XGetImage (display.get(), root, 0, 0, static_cast<unsigned> (attributes.width),
                   static_cast<unsigned> (attributes.height), AllPlanes, ZPixmap));
    if (shot == nullptr)
        return {};

    // Left uncleared because the loops write every pixel.
    juce::Image image (juce::Image::RGB, attributes.width, attributes.height, false, juce::SoftwareImageType());
    for (int y = 0; y < attributes.height; ++y)
        for (int x = 0; x < attributes.width; ++x)
        {
            const auto pixel = XGetPixel (shot.get(), x, y);
            image.setPixelAt (x, y,
                              juce::Colour (channel (pixel, shot->red_mask), channel (pixel, shot->green_mask),
                                            channel (pixel, shot->blue_mask)));
        }
    return image;
}

} // namespace orvalen::test
