// The app's windows seen from outside, the way a window manager sees them.
#include "StandaloneTestSupport.h"

// Xlib last: its macros (None, Bool, Status...) would break JUCE's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace orvalen::standalonetest
{

namespace
{
// Runs only for a connection that opened, since unique_ptr skips its deleter on null, so callers
// can return early and still close it.
struct DisplayCloser
{
    void operator() (Display* display) const { XCloseDisplay (display); }
};

using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

DisplayHandle open (const juce::String& display)
{
    return DisplayHandle (XOpenDisplay (display.toRawUTF8()));
}

// Xlib's default handler ends the process on a protocol error, and a window listed a moment ago
// can vanish before the next request about it. With this handler that request just reports failure
// and the loop goes on.
int ignoreError (Display*, XErrorEvent*)
{
    return 0;
}

// Empty when the property is missing or isn't a single 32-bit cardinal, so a window that names no
// process matches no pid.
std::optional<unsigned long> windowPid (Display* display, Window window)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    const auto pidAtom = XInternAtom (display, "_NET_WM_PID", False);
    if (XGetWindowProperty (display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &remaining,
                            &data) != Success ||
        data == nullptr)
        return {};
    std::optional<unsigned long> pid;
    // Xlib hands back format 32 items as C longs, eight bytes each on 64-bit Linux, so the data is
    // read as unsigned long and not as a 32-bit integer.
    if (count == 1 && format == 32)
        pid = *reinterpret_cast<unsigned long*> (data);
    XFree (data);
    return pid;
}

juce::String windowTitle (Display* display, Window window)
{
    XTextProperty property {};
    if (XGetWMName (display, window, &property) == 0 || property.value == nullptr)
        return {};
    char** list = nullptr;
    int count = 0;
    juce::String title;
    // A positive result counts characters that couldn't be converted and a negative one is an
    // error, so a partly converted title is still used. Only the first string of the list becomes
    // the title.
    if (Xutf8TextPropertyToTextList (display, &property, &list, &count) >= Success && count > 0 && list != nullptr)
        title = juce::String::fromUTF8 (list[0]);
    if (list != nullptr)
        XFreeStringList (list);
    XFree (property.value);
    return title;
}
struct ShownWindow
{
    Window id;
    juce::Rectangle<int> bounds;
    // Placed by the app itself, as menus are, not by a window manager.
    bool unmanaged;
};

// The top-level windows on the screen, bottom to top.
std::vector<ShownWindow> shownWindows (Display* x)
{
    std::vector<ShownWindow> shown;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // XQueryTree lists children in stacking order, lowest first, which clickAt relies on to find
    // the topmost window.
    if (XQueryTree (x, DefaultRootWindow (x), &root, &parent, &children, &count) == 0)
        return shown;
    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes (x, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            shown.push_back ({ children[i],
                               { attributes.x, attributes.y, attributes.width, attributes.height },
                               attributes.override_redirect != 0 });
    }
    if (children != nullptr)
        XFree (children);
    return shown;
}
} // namespace

std::vector<AppWindow> windowsOf (const juce::String& display, pid_t pid)
{
    std::vector<AppWindow> found;
    const auto connection = open (display);
    if (connection == nullptr)
        return found;
    // The handler is process-wide and stays installed after this returns; it has to be in place
    // before the first request that names another client's window.
    XSetErrorHandler (ignoreError);

    auto* const x = connection.get();
    for (const auto& shown : shownWindows (x))
        if (windowPid (x, shown.id) == static_cast<unsigned long> (pid))
            found.push_back ({ shown.id, windowTitle (x, shown.id), shown.bounds });
    return found;
}

std::vector<juce::Rectangle<int>> menusOn (const juce::String& display)
{
    std::vector<juce::Rectangle<int>> found;
    const auto connection = open (display);
    if (connection == nullptr)
        return found;
    XSetErrorHandler (ignoreError);

    for (const auto& shown : shownWindows (connection.get()))
        if (shown.unmanaged)
            found.push_back (shown.bounds);
    return found;
}

// True means the request was sent, not that the window closed; the app decides that when it
// handles the message, so a caller has to wait for the window to go.
bool askToClose (const juce::String& display, unsigned long window)
{
    const auto connection = open (display);
    if (connection == nullptr)
        return false;

    auto* const x = connection.get();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (x, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long> (XInternAtom (x, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events it selected.
    const auto sent = XSendEvent (x, window, False, NoEventMask, &event) != 0;
    XSync (x, False);
    return sent;
}

bool clickAt (const juce::String& display, juce::Point<int> point)
{
    const auto connection = open (display);
    if (connection == nullptr)
        return false;
    XSetErrorHandler (ignoreError);

    auto* const x = connection.get();
    const auto root = DefaultRootWindow (x);
    XWarpPointer (x, 0, root, 0, 0, 0, 0, point.x, point.y);
    XSync (x, False);

    // The top-level window that shows the point: the last one in stacking order.
    std::optional<ShownWindow> target;
    for (const auto& shown : shownWindows (x))
        if (shown.bounds.contains (point))
            target = shown;
    if (! target.has_value())
        return false;

    // The app sees the pointer arrive before the button goes down, as a user moves it there first.
    juce::Thread::sleep (200);
    for (const auto type : { ButtonPress, ButtonRelease })
    {
        XEvent event {};
        auto& button = event.xbutton;
        button.type = type;
        button.window = target->id;
        button.root = root;
        // Event positions are relative to the window: a click at (130, 70) on a window placed at
        // (100, 50) becomes (30, 20).
        button.x = point.x - target->bounds.getX();
        button.y = point.y - target->bounds.getY();
        button.x_root = point.x;
        button.y_root = point.y;
        button.button = Button1;
        // The state field gives the buttons held just before the event, so the press carries none
        // and the release carries button 1.
        button.state = type == ButtonRelease ? Button1Mask : 0;
        button.same_screen = True;
        button.time = CurrentTime;
        if (XSendEvent (x, target->id, False, NoEventMask, &event) == 0)
            return false;
        XSync (x, False);
        juce::Thread::sleep (100);
    }
    return true;
}

// Passing False creates an atom that doesn't exist yet, so later lookups find these names even
// when no window manager has made them.
void internWindowManagerAtoms (const juce::String& display)
{
    const auto connection = open (display);
    if (connection == nullptr)
        return;
    // The atoms outlive this connection because the server never resets (-noreset).
    for (const auto* name : { "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "_NET_WM_PING" })
        XInternAtom (connection.get(), name, False);
    XSync (connection.get(), False);
}

} // namespace orvalen::standalonetest
