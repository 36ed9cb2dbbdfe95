// The built Orvalen.lv2's window, embedded the way an LV2 host embeds an X11 UI: loaded from the
// binary its manifest names, given the instance, a parent window of the host's and the URID map, and
// driven only through the idle interface.
#include "Lv2Host.h"
#include "ScreenCapture.h"
#include "Signals.h"
#include "WindowImage.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>

// Xlib last: its macros (None, Bool, Status...) would break JUCE's headers.
#include <X11/Xlib.h>

namespace
{

using orvalen::lv2test::Instance;
using orvalen::lv2test::World;
using namespace orvalen::test;

// Where the parent window opens on the screen, and also where the capture below is clipped. Both
// use the same pair, so with the 700 by 300 size the capture holds exactly the window's pixels, x
// 120 to 819 and y 90 to 389.
constexpr int windowX = 120, windowY = 90;

// The host's own window that the plug-in's UI goes into.
class ParentWindow
{
public:
    ParentWindow() : display (XOpenDisplay (nullptr))
    {
        // Without a display the window stays 0 and the destructor does nothing either; the test
        // has to check isOpen() before it uses get().
        if (display == nullptr)
            return;
        XSetWindowAttributes attributes {};
        // Keeps a window manager from moving or decorating the window, which would shift it away
        // from the fixed spot that the capture reads.
        attributes.override_redirect = 1;
        attributes.background_pixel = BlackPixel (display, DefaultScreen (display));
        // Depth and visual from the parent (CopyFromParent, which for the visual is a null pointer).
        window = XCreateWindow (display, DefaultRootWindow (display), windowX, windowY, 700, 300, 0, CopyFromParent,
                                InputOutput, nullptr, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised (display, window);
        // Xlib only queues requests. The sync sends them and waits for the server, so the window
        // exists before its ID is handed to the UI.
        XSync (display, 0);
    }

    // The window goes before the connection it was made on.
    ~ParentWindow()
    {
        if (display == nullptr)
            return;
        XDestroyWindow (display, window);
        XCloseDisplay (display);
    }

    // A copy would destroy the same window and close the same connection a second time.
    ParentWindow (const ParentWindow&) = delete;
    ParentWindow& operator= (const ParentWindow&) = delete;

    bool isOpen() const { return display != nullptr; }
    Window get() const { return window; }
    void flush() const { XSync (display, 0); }

private:
    Display* display;
    Window window = 0;
};

// Receives the size the plug-in asks for. The resize callback reaches it through a raw pointer, so
// it has to outlive the UI.
struct UiHostSide
{
    int requestedWidth = 0, requestedHeight = 0;
};

// Both probe pixels must match their colours exactly. The coordinates are relative to the clipped
// capture, so (10, 10) is (130, 100) on the screen.
bool showsOrganFront (const juce::Image& image)
{
    return image.getPixelAt (10, 10) == juce::Colour (windowBackground) &&
           image.getPixelAt (607, 82) == juce::Colour (pipeMouth);
}

TEST (Lv2Ui, ShowsTheOrganFrontInTheHostsWindowAndRefreshesThroughTheIdleInterface)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty()) << "needs an X display";
    orvalen::test::ignoreXErrors();

    World world (ORVALEN_TEST_LV2_PATH);
    ASSERT_NE (world.plugin(), nullptr);
    Instance instance (world, 48000.0, 256);
    ASSERT_TRUE (instance.isValid());

    LilvUIs* const uis = lilv_plugin_get_uis (world.plugin());
    ASSERT_EQ (lilv_uis_size (uis), 1u);
    const auto* const ui = lilv_uis_get (uis, lilv_uis_begin (uis));
    // The UI and its nodes belong to the collection freed below, so path and URI are copied out
    // first. The path is a separate allocation that lilv_free releases after dlopen has used it.
    char* const binaryPath = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
    const std::string uiUri = lilv_node_as_uri (lilv_ui_get_uri (ui));
    lilv_uis_free (uis);

    // RTLD_NOW resolves every symbol at once, so a missing one fails here with a message from
    // dlerror instead of in a later call.
    void* const library = dlopen (binaryPath, RTLD_NOW | RTLD_LOCAL);
    lilv_free (binaryPath);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto getDescriptor = reinterpret_cast<LV2UI_DescriptorFunction> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (getDescriptor, nullptr);
    const LV2UI_Descriptor* descriptor = nullptr;
    // An LV2 UI binary numbers its descriptors from 0 and returns null past the last one. The
    // assertion turns that null into a failure, so the loop ends even when the URI is never found.
    for (std::uint32_t i = 0; descriptor == nullptr; ++i)
    {
        const auto* const candidate = getDescriptor (i);
        ASSERT_NE (candidate, nullptr) << "no UI " << uiUri << " in the binary";
        if (uiUri == candidate->URI)
            descriptor = candidate;
    }

    ParentWindow parent;
    ASSERT_TRUE (parent.isOpen());

    UiHostSide hostSide;
    LV2UI_Resize resize { &hostSide, [] (LV2UI_Feature_Handle handle, int width, int height)
                          {
                              auto& side = *static_cast<UiHostSide*> (handle);
                              side.requestedWidth = width;
                              side.requestedHeight = height;
                              return 0;
                          } };
    const LV2_Feature mapFeature { LV2_URID__map, world.urids().mapFeatureData() };
    // The feature's data is the window ID itself cast to a pointer, not the address of a variable
    // that holds it.
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent.get()) };
    const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, instance.handle() };
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature resizeFeature { LV2_UI__resize, &resize };
    // The null entry ends the list; the plug-in has no other way to know its length.
    const LV2_Feature* const features[] = { &mapFeature,  &parentFeature, &instanceFeature,
                                            &idleFeature, &resizeFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    // The write callback drops whatever the UI sends. The parent window, the instance and the
    // feature data are all declared earlier, so they are still alive when cleanup runs.
    const auto handle = descriptor->instantiate (
        descriptor, orvalen::lv2test::pluginUri, ORVALEN_TEST_LV2_BUNDLE,
        [] (LV2UI_Controller, std::uint32_t, std::uint32_t, std::uint32_t, const void*) {}, nullptr, &widget, features);
    ASSERT_NE (handle, nullptr);
    EXPECT_NE (widget, nullptr);
    // No idle call has been made yet, so the size request must arrive during instantiate itself.
    EXPECT_EQ (hostSide.requestedWidth, 700);
    EXPECT_EQ (hostSide.requestedHeight, 300);

    const auto* const idle =
        static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    // A clipped JUCE image still refers to the full screen image; the copy gives each capture its
    // own small set of pixels.
    const auto capture = [] {
        return orvalen::test::captureScreen().getClippedImage ({ windowX, windowY, 700, 300 }).createCopy();
    };
    // The host's UI loop: idle calls, as often as a host makes them, until done() or the time runs out.
    const auto idleUntil = [&] (const std::function<bool()>& done, int timeoutMs)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
        // done() is tested before the clock, so a result reached by the last idle call still
        // counts after the time has run out.
        while (! done())
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return false;
            idle->idle (handle);
            parent.flush();
            juce::Thread::sleep (15);
        }
        return true;
    };

    // Keeps the last capture of the first wait, which becomes the reference for the comparison
    // after the note.
    juce::Image idleFront;
    EXPECT_TRUE (idleUntil (
        [&]
        {
            idleFront = capture();
            return showsOrganFront (idleFront);
        },
        10000))
        << "the organ front did not appear in the host's window";

    // Playing a note moves the status line, which only the window's timer repaints.
    const auto note = orvalen::test::sine (48000.0, 220.0, 0.25f, 1.0);
    std::vector<float> left (256), right (256);
    // Runs only whole blocks of the 256 samples the instance was created for. No idle call comes
    // in between, so the window can show the note only during the wait that follows.
    for (std::size_t start = 0; start + 256 <= note.size(); start += 256)
        instance.run (note.data() + start, note.data() + start, left.data(), right.data(), 256);
    juce::Image tracking;
    EXPECT_TRUE (idleUntil (
        [&]
        {
            tracking = capture();
            return orvalen::test::countDifferences (idleFront, tracking, statusArea) > 50;
        },
        5000))
        << "the status line never changed";
    // Equal counts mean that no pixel outside the status area changed: 300 differences in the
    // whole image need 300 in the area, and 301 would fail.
    EXPECT_EQ (orvalen::test::countDifferences (idleFront, tracking, idleFront.getBounds()),
               orvalen::test::countDifferences (idleFront, tracking, statusArea));

    // The cleanup code lives in the library, so the library can be closed only afterwards.
    descriptor->cleanup (handle);
    dlclose (library);
}

} // namespace
