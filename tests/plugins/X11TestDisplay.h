#pragma once

#include <functional>
#include <string>
#include <vector>

struct _XDisplay;

/** A host's side of the test display: a window to embed a plug-in's editor in, and input for
    that editor sent the way a window system delivers it (pointer buttons and motion, a file
    dragged in from a file manager). Windows are Xlib's ids; the header keeps Xlib's macros away
    from code that includes the framework. */
class X11TestDisplay
{
public:
    using WindowId = unsigned long;

    /** Connects to $DISPLAY and maps a host window of the given size at the screen's origin. */
    X11TestDisplay (int width = 1800, int height = 1300);
    ~X11TestDisplay();

    X11TestDisplay (const X11TestDisplay&) = delete;
    X11TestDisplay& operator= (const X11TestDisplay&) = delete;

    bool isOpen() const { return display != nullptr; }
    _XDisplay* getDisplay() const { return display; }
    WindowId hostWindow() const { return window; }

    std::vector<WindowId> childrenOf (WindowId parent) const;

    /** The deepest window under `root` that takes drops (has XdndAware): a plug-in's editor, when
        the host embeds it through windows of its own. 0 if there is none. */
    WindowId deepestDropTarget (WindowId root) const;

    bool isViewable (WindowId target) const;
    bool sizeOf (WindowId target, int& width, int& height) const;

    /** The X server has seen everything sent so far. */
    void sync() const;

    enum class Pointer
    {
        press,
        motion,
        release
    };

    /** A left-button event at a position inside a window (in the window's pixels). */
    void sendPointer (WindowId target, Pointer type, int x, int y) const;

    /** A press and a release of the left button at a position, with `pump` running the host's loop
        after each, as a user's click arrives. */
    void click (WindowId target, int x, int y, const std::function<void()>& pump) const;

    /** Drops a file on a window at a position inside it, as a file manager does (XDND): enter,
        position, drop, serving the window's request for the file list, until the window says it
        has finished. `pump` runs the host's loop between steps, so that the plug-in sees the
        messages. False if the window did not finish within ten seconds. */
    bool dropFile (WindowId target, int x, int y, const std::string& path, const std::function<void()>& pump);

private:
    /** Answers what arrived at the host window's connection: requests for the dragged data, the
        target's status and finish messages. */
    void serveDragEvents (const std::string& uriList, bool& statusSeen, bool& finished);

    _XDisplay* display = nullptr;
    WindowId window = 0;
};
