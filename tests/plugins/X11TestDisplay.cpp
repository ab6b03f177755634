/*
 * Opens its own connection to the X server with one plain window, then looks up and drives windows
 * on that server the way a desktop would. The queries walk the window tree and read window
 * attributes, while clicks and file drops are synthetic events sent to a window the caller names.
 * Every method works through the one connection that the constructor opens. A drop is a
 * conversation: the target's answers and its requests for the data arrive on this connection, so
 * the caller's pump and the event serving here take turns until the target is done.
 */
#include "tests/plugins/X11TestDisplay.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <thread>

// Without a reachable server the display stays null and no window is made. Apart from the
// destructor, the methods use the connection unchecked, so they need a display that opened.
X11TestDisplay::X11TestDisplay (int width, int height)
{
    // A null name makes Xlib take the server from the DISPLAY environment variable.
    display = XOpenDisplay (nullptr);

    if (display == nullptr)
        return;

    // The window-manager atoms that a desktop would have made already: a bare X server has none,
    // and the framework needs them.
    for (const auto* name : { "WM_PROTOCOLS", "WM_STATE", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "_NET_WM_PING",
                              "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                              "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WORKAREA", "_NET_ACTIVE_WINDOW",
                              "_NET_WM_PID", "_NET_WM_USER_TIME", "_NET_WM_ICON", "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE",
                              "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_STATE_FULLSCREEN",
                              "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_MAXIMIZED_HORZ",
                              "_NET_WM_STATE_MAXIMIZED_VERT", "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE",
                              "_XEMBED", "_XEMBED_INFO", "XdndAware", "XdndEnter", "XdndLeave", "XdndPosition", "XdndStatus", "XdndDrop",
                              "XdndFinished", "XdndSelection", "XdndTypeList", "XdndActionList", "XdndActionDescription",
                              "XdndActionCopy", "XdndActionPrivate", "XdndActionMove", "XdndActionLink", "XdndActionAsk" })
        XInternAtom (display, name, False);

    window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, (unsigned int) width, (unsigned int) height, 0, 0, 0);
    XMapWindow (display, window);
    // Xlib buffers requests. The round trip makes sure the server has the window before another
    // connection is given its id.
    XSync (display, False);
}

X11TestDisplay::~X11TestDisplay()
{
    if (display == nullptr)
        return;

    // Destroying the window also destroys any windows still inside it, and it needs the
    // connection, so it comes before the close.
    XDestroyWindow (display, window);
    XCloseDisplay (display);
}

// Direct children only, in stacking order from bottom to top. A failed query and a window without
// children both give an empty list.
std::vector<X11TestDisplay::WindowId> X11TestDisplay::childrenOf (WindowId parent) const
{
    Window root = 0, parentOfParent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<WindowId> result;

    if (XQueryTree (display, parent, &root, &parentOfParent, &children, &count) != 0 && children != nullptr)
    {
        result.assign (children, children + count);
        XFree (children);
    }

    return result;
}

// Depth-first search for a window carrying the XdndAware property; the root itself is not tested,
// and 0 means none was found. A match below a child returns at once, even over an earlier sibling:
// if A is aware and its sibling B holds an aware C, A is noted first, but the search of B returns
// C.
X11TestDisplay::WindowId X11TestDisplay::deepestDropTarget (WindowId root) const
{
    const auto aware = XInternAtom (display, "XdndAware", False);
    WindowId found = 0;

    for (const auto child : childrenOf (root))
    {
        if (const auto below = deepestDropTarget (child); below != 0)
            return below;

        int count = 0;
        auto* properties = XListProperties (display, child, &count);

        // Stopping once something is found keeps the first aware sibling. A window without
        // properties gives a null list and a count of 0, so the loop does not run.
        for (int i = 0; i < count && found == 0; ++i)
            if (properties[i] == aware)
                found = child;

        if (properties != nullptr)
            XFree (properties);
    }

    return found;
}

// IsViewable needs every ancestor mapped too: a mapped window in an unmapped parent gives false,
// as does a failed query.
bool X11TestDisplay::isViewable (WindowId target) const
{
    XWindowAttributes attributes {};
    return XGetWindowAttributes (display, target, &attributes) != 0 && attributes.map_state == IsViewable;
}

// On failure width and height keep the caller's values.
bool X11TestDisplay::sizeOf (WindowId target, int& width, int& height) const
{
    XWindowAttributes attributes {};

    if (XGetWindowAttributes (display, target, &attributes) == 0)
        return false;

    width = attributes.width;
    height = attributes.height;
    return true;
}

void X11TestDisplay::sync() const
{
    XSync (display, False);
}

// Takes x and y relative to the target; the event also carries them relative to the root window.
void X11TestDisplay::sendPointer (WindowId target, Pointer type, int x, int y) const
{
    XEvent event {};
    int rootX = x, rootY = y;
    Window child = 0;
    XTranslateCoordinates (display, target, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);

    // Motion and button events are different structs with the same field names, so a generic
    // lambda fills either.
    const auto place = [&] (auto& e, int eventType) {
        e.type = eventType;
        e.window = target;
        e.root = DefaultRootWindow (display);
        e.x = x;
        e.y = y;
        e.x_root = rootX;
        e.y_root = rootY;
        e.same_screen = True;
        // X reports the buttons as they were just before the event: none for a press, button 1 for
        // a release. Motion is thus always a drag with button 1 held.
        e.state = type == Pointer::press ? 0u : (unsigned int) Button1Mask;
    };

    // The real pointer goes there too: the framework also asks the display where the pointer is
    // (its hover checks), and a pointer left elsewhere would take a press away from its component
    // before the release when the two come far apart, as on a loaded machine.
    XWarpPointer (display, None, target, 0, 0, 0, 0, x, y);

    // The mask selects the receivers: clients that asked for one of these event kinds on the
    // target or, as propagation is on, on an ancestor.
    long mask = ButtonMotionMask | PointerMotionMask;

    if (type == Pointer::motion)
    {
        place (event.xmotion, MotionNotify);
    }
    else
    {
        place (event.xbutton, type == Pointer::press ? ButtonPress : ButtonRelease);
        event.xbutton.button = Button1;
        mask = type == Pointer::press ? ButtonPressMask : ButtonReleaseMask;
    }

    // Synced, so that the event waits at the plug-in's connection before the host's loop runs.
    XSendEvent (display, target, True, mask, &event);
    XSync (display, False);
}

// Pumping after each half lets the press be handled before the release is sent.
void X11TestDisplay::click (WindowId target, int x, int y, const std::function<void()>& pump) const
{
    sendPointer (target, Pointer::press, x, y);
    pump();
    sendPointer (target, Pointer::release, x, y);
    pump();
}

namespace
{
/** A client message of the drag-and-drop protocol from `source` to `target`. */
void sendDragMessage (Display* display, Window target, Window source, const char* type, long l1, long l2, long l3, long l4)
{
    XEvent event {};
    auto& message = event.xclient;
    message.type = ClientMessage;
    message.display = display;
    message.window = target;
    message.message_type = XInternAtom (display, type, False);
    message.format = 32;
    message.data.l[0] = (long) source;
    message.data.l[1] = l1;
    message.data.l[2] = l2;
    message.data.l[3] = l3;
    message.data.l[4] = l4;
    // With an empty mask the server delivers the message to the client that created the target
    // window.
    XSendEvent (display, target, False, NoEventMask, &event);
    XSync (display, False);
}
} // namespace

void X11TestDisplay::serveDragEvents (const std::string& uriList, bool& statusSeen, bool& finished)
{
    const auto status = XInternAtom (display, "XdndStatus", False);
    const auto finish = XInternAtom (display, "XdndFinished", False);

    // XNextEvent blocks on an empty queue, so it is called only while something is pending. Events
    // of other kinds are discarded, and the flags are only ever set, never reset.
    while (XPending (display) > 0)
    {
        XEvent event {};
        XNextEvent (display, &event);

        if (event.type == SelectionRequest)
        {
            // The target asks for the dragged files in the type it chose: the list goes into the
            // property it named on its own window, and a notice tells it so.
            const auto& request = event.xselectionrequest;
            XChangeProperty (display, request.requestor, request.property, request.target, 8, PropModeReplace,
                             reinterpret_cast<const unsigned char*> (uriList.data()), (int) uriList.size());

            XEvent reply {};
            reply.xselection.type = SelectionNotify;
            reply.xselection.display = display;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.property = request.property;
            reply.xselection.time = request.time;
            XSendEvent (display, request.requestor, False, NoEventMask, &reply);
            XSync (display, False);
        }
        else if (event.type == ClientMessage && event.xclient.message_type == status)
        {
            statusSeen = true;
        }
        else if (event.type == ClientMessage && event.xclient.message_type == finish)
        {
            finished = true;
        }
    }
}

bool X11TestDisplay::dropFile (WindowId target, int x, int y, const std::string& path, const std::function<void()>& pump)
{
    const auto uriList = "file://" + path + "\r\n";
    // One deadline covers both waits, so the whole drop has ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    bool statusSeen = false, finished = false;

    // The condition is taken by reference because serveDragEvents changes the flag during the
    // loop; a copy would never turn true.
    const auto serveUntil = [&] (const bool& condition) {
        while (! condition && std::chrono::steady_clock::now() < deadline)
        {
            pump();
            serveDragEvents (uriList, statusSeen, finished);
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        return condition;
    };

    // The host window is the drag's source and owns the drag's selection.
    XSetSelectionOwner (display, XInternAtom (display, "XdndSelection", False), window, CurrentTime);

    int rootX = x, rootY = y;
    Window child = 0;
    XTranslateCoordinates (display, target, DefaultRootWindow (display), x, y, &rootX, &rootY, &child);

    // The protocol's version is the lower of the source's (5) and the one the target announces.
    long protocolVersion = 5;
    {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, left = 0;
        unsigned char* data = nullptr;

        if (XGetWindowProperty (display, target, XInternAtom (display, "XdndAware", False), 0, 1, False, AnyPropertyType, &type, &format,
                                &count, &left, &data)
                == Success
            && data != nullptr)
        {
            // Xlib hands over 32-bit properties as an array of long, whatever the size of long. A
            // target announcing 4 gives min (5, 4) = 4; without a readable property the version
            // stays 5.
            if (format == 32 && count == 1)
                protocolVersion = std::min (protocolVersion, *reinterpret_cast<const long*> (data));

            XFree (data);
        }
    }

    // The version sits in the top byte, so 5 becomes 0x05000000. The lowest bit stays 0, which
    // says that the types are listed in the message itself.
    sendDragMessage (display, target, window, "XdndEnter", protocolVersion << 24, (long) XInternAtom (display, "text/uri-list", False), 0, 0);
    // The root position is packed with x in the upper 16 bits and y in the lower: 100, 50 gives
    // 6553650.
    sendDragMessage (display, target, window, "XdndPosition", 0, ((long) rootX << 16) | rootY, CurrentTime,
                     (long) XInternAtom (display, "XdndActionCopy", False));

    if (! serveUntil (statusSeen))
        return false;

    sendDragMessage (display, target, window, "XdndDrop", 0, CurrentTime, 0, 0);
    // The target fetches the file list after the drop, so its requests must still be served here
    // until it reports that it has finished.
    return serveUntil (finished);
}
