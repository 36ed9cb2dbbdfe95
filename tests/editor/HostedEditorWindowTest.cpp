// The built bundle's own window, opened the way a host does and checked on the X display.
#include "MessageLoop.h"
#include "PluginHost.h"
#include "ScreenCapture.h"
#include "SineInput.h"
#include "WindowImage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

using namespace orvalen::test;

// A bare top-level window, as a host puts the plug-in's view into one of its own.
class HostWindow final : public juce::Component
{
public:
    // An opaque component promises to cover all its pixels, which the black fill in paint does.
    HostWindow() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

// The clipped image shares pixels with the whole screenshot; the copy makes it independent of it.
juce::Image windowArea (const juce::Image& screen, juce::Rectangle<int> window)
{
    return screen.getClippedImage (window).createCopy();
}

// The size is checked first, because clipping a window partly off the screen gives a smaller
// image. After that, one background pixel and one pipe mouth stand for the whole front.
bool showsOrganFront (const juce::Image& window)
{
    return window.getWidth() == 700 && window.getHeight() == 300 &&
           window.getPixelAt (10, 10) == juce::Colour (windowBackground) &&
           window.getPixelAt (607, 82) == juce::Colour (pipeMouth);
}

// An ASSERT here returns from this helper only; the failure is recorded, but the calling test goes
// on.
void saveArtefact (const juce::Image& image, const juce::String& fileName)
{
    const auto file = juce::File (ORVALEN_ARTEFACT_DIR).getChildFile (fileName);
    // FileOutputStream appends to an existing file, so an old picture has to go first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream)) << file.getFullPathName();
}

TEST (HostedEditorWindow, ShowsTheOrganFrontAndRefreshesTheStatusLineThroughTheHostLoop)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "needs an X display (run under xvfb-run)";
    orvalen::test::ignoreXErrors();

    juce::String error;
    // With 512 samples per block at 48000 Hz, the 94 blocks played later last 94 × 512 / 48000,
    // about one second.
    const auto plugin = orvalen::host::loadPlugin (juce::File (ORVALEN_TEST_BUNDLE), 48000.0, 512, error);
    ASSERT_NE (plugin, nullptr) << error;
    ASSERT_TRUE (plugin->hasEditor());

    HostWindow window;
    // Declared after the plug-in and the window, so it is destroyed before both.
    const std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    ASSERT_EQ (editor->getWidth(), 700);
    ASSERT_EQ (editor->getHeight(), 300);

    window.addAndMakeVisible (*editor);
    // The window sits away from the screen's origin, so each screenshot must be cropped to its
    // bounds before window coordinates apply.
    window.setBounds (120, 90, editor->getWidth(), editor->getHeight());
    // Style flags of 0 ask for no title bar, so the content starts at the window's top left
    // corner.
    window.addToDesktop (0);
    window.setVisible (true);

    // Asked again for each capture, so the crop follows the window if it is moved.
    const auto screenBounds = [&] { return window.getScreenBounds(); };
    juce::Image idle;
    const auto shown = orvalen::test::pumpMessagesUntil (
        [&]
        {
            idle = windowArea (orvalen::test::captureScreen(), screenBounds());
            return showsOrganFront (idle);
        },
        10000);

    // Let the first paint finish before taking the picture the tracking one is compared with.
    orvalen::test::pumpMessagesFor (300);
    idle = windowArea (orvalen::test::captureScreen(), screenBounds());

    const auto screen = orvalen::test::captureScreen();
    ASSERT_TRUE (screen.isValid());
    // Saved before the check on shown, so that a failed run still leaves a picture to look at.
    saveArtefact (screen, "editor-window.png");
    ASSERT_TRUE (shown) << "the organ front did not appear at " << screenBounds().toString()
                        << " (see editor-window.png)";

    for (const auto spot : { juce::Point<int> (10, 10), juce::Point<int> (690, 20), juce::Point<int> (350, 100),
                             juce::Point<int> (690, 295) })
        EXPECT_EQ (idle.getPixelAt (spot.x, spot.y), juce::Colour (windowBackground))
            << "background at " << spot.toString();

    for (const auto [x, top] : orvalen::test::pipes())
    {
        EXPECT_LE (channelDistance (idle.getPixelAt (x, top + 6), juce::Colour (pipeLight)), 16)
            << "pipe at " << x << " left edge";
        EXPECT_LE (channelDistance (idle.getPixelAt (x + 8, top + 6), juce::Colour (pipeDark)), 16)
            << "pipe at " << x << " right edge";
        EXPECT_EQ (idle.getPixelAt (x + 4, 82), juce::Colour (pipeMouth)) << "pipe at " << x << " mouth";
        // The row directly above the top must be bare, which fixes the height of each pipe on the
        // real display.
        EXPECT_EQ (idle.getPixelAt (x + 4, top - 1), juce::Colour (windowBackground)) << "pipe at " << x << " top";
    }

    // Only the window's timer repaints the status line, and it runs through the host's loop.
    orvalen::test::playSine (*plugin, 220.0, 94, [] { return false; }); // about one second
    // Each round runs the message loop, giving the timer a chance to fire, and then takes a new
    // screenshot. More than 50 changed pixels count as a new text.
    juce::Image tracking;
    const auto refreshed = orvalen::test::pumpMessagesUntil (
        [&]
        {
            tracking = windowArea (orvalen::test::captureScreen(), screenBounds());
            return countDifferences (idle, tracking, statusArea) > 50;
        },
        5000);
    // Saved whether or not the text changed, since the failure message below refers to it.
    saveArtefact (orvalen::test::captureScreen(), "editor-window-tracking.png");
    EXPECT_TRUE (refreshed) << "the status line never changed (see editor-window-tracking.png)";
    EXPECT_EQ (countDifferences (idle, tracking, idle.getBounds()), countDifferences (idle, tracking, statusArea))
        << "pixels outside the status area changed";

    // Takes the view out of the host window while both still exist, before the plug-in's resources
    // are released.
    window.removeChildComponent (editor.get());
    plugin->releaseResources();
}

} // namespace
