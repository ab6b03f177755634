#pragma once

#include <juce_core/juce_core.h>

/**
    Lets the framework open real windows on an X server without a window manager (Xvfb in CI).

    The framework looks up the window-manager atoms only if they exist, once, when it first connects
    to the display, and the server ends the connection with BadAtom when a window is then made with
    one of them missing. So the atoms are created before that first connection, by short xprop runs;
    a further xprop client stays connected meanwhile, so that the server does not reset (and forget
    them) when the last client leaves. Only runs when the selected tests open a window.
*/
class WindowManagerAtoms
{
public:
    explicit WindowManagerAtoms (const std::string& testFilter)
    {
        const auto wanted = testFilter == "*" || testFilter.find ("EditorWindow") != std::string::npos;

        if (! wanted || juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            return;

        if (! holder.start (juce::StringArray { "xprop", "-root", "-spy" }, 0))
            return;

        const char* names[] { "WM_PROTOCOLS", "WM_STATE", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE", "_NET_WM_PING",
                              "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA", "_NET_WM_ALLOWED_ACTIONS", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "KWM_WIN_DECORATION",
                              "_WIN_HINTS" };

        for (const auto* name : names)
        {
            juce::ChildProcess xprop;

            if (! xprop.start (juce::StringArray { "xprop", "-root", "-f", name, "32a", "-set", name, "ATOM" }, 0)
                || ! xprop.waitForProcessToFinish (10000) || xprop.getExitCode() != 0)
                return;
        }

        created() = true;
    }

    ~WindowManagerAtoms()
    {
        if (holder.isRunning())
            holder.kill();
    }

    /** Whether the atoms were made before the framework met the display. */
    static bool exist() { return created(); }

private:
    static bool& created()
    {
        static bool flag = false;
        return flag;
    }

    juce::ChildProcess holder;

    JUCE_DECLARE_NON_COPYABLE (WindowManagerAtoms)
};
