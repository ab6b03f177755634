#include "tests/plugins/ClapHostFixture.h"

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

namespace
{
/** The child windows of an X11 window. */
std::vector<Window> childrenOf (Display* display, Window window)
{
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;

    if (XQueryTree (display, window, &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        result.assign (children, children + count);
        XFree (children);
    }

    return result;
}
} // namespace

TEST_F (ClapHost, EditorIsCreatedSizedAndDestroyed)
{
    auto host = makeHost (false);
    ASSERT_NE (host, nullptr);
    const auto* gui = host->extension<ClapAbi::PluginGui> (ClapAbi::extGui);
    ASSERT_NE (gui, nullptr);

    EXPECT_TRUE (gui->isApiSupported (host->plugin, "x11", false));
    EXPECT_FALSE (gui->isApiSupported (host->plugin, "wayland", false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->getPreferredApi (host->plugin, &api, &floating));
    EXPECT_STREQ (api, "x11");
    EXPECT_FALSE (floating);

    ASSERT_TRUE (gui->create (host->plugin, "x11", false));
    std::uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->getSize (host->plugin, &width, &height));
    EXPECT_GT (width, 0u);
    EXPECT_GT (height, 0u);

    // Sizes towards the host are physical pixels: twice the scale, twice the size.
    ASSERT_TRUE (gui->setScale (host->plugin, 2.0));
    std::uint32_t scaledWidth = 0, scaledHeight = 0;
    ASSERT_TRUE (gui->getSize (host->plugin, &scaledWidth, &scaledHeight));
    EXPECT_NEAR ((double) scaledWidth, 2.0 * width, 2.0);
    EXPECT_NEAR ((double) scaledHeight, 2.0 * height, 2.0);
    EXPECT_FALSE (gui->setScale (host->plugin, 0.0));

    gui->destroy (host->plugin);
    EXPECT_FALSE (gui->getSize (host->plugin, &width, &height));
    ASSERT_TRUE (gui->create (host->plugin, "x11", false)) << "a second editor after the first is gone";
    gui->destroy (host->plugin);
}

TEST_F (ClapHost, EditorIsEmbeddedIntoTheHostsX11Window)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    auto* display = XOpenDisplay (nullptr);
    ASSERT_NE (display, nullptr);

    // A bare X server has no window manager: its atoms are made here, as a desktop would have them.
    for (const auto* name : { "WM_PROTOCOLS", "WM_STATE", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "WM_CHANGE_STATE",
                              "_NET_WM_PING", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_COMBO", "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS",
                              "_NET_WORKAREA", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_USER_TIME", "_NET_WM_ICON",
                              "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_CLOSE", "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_RESIZE",
                              "_NET_WM_ACTION_FULLSCREEN", "_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE",
                              "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT",
                              "_WIN_HINTS", "KWM_WIN_DECORATION", "_KDE_NET_WM_WINDOW_TYPE_OVERRIDE", "_XEMBED", "_XEMBED_INFO",
                              "XdndAware", "XdndEnter", "XdndLeave", "XdndPosition", "XdndStatus", "XdndDrop", "XdndFinished",
                              "XdndSelection", "XdndTypeList", "XdndActionList", "XdndActionDescription", "XdndActionCopy",
                              "XdndActionPrivate", "XdndActionMove", "XdndActionLink", "XdndActionAsk" })
        XInternAtom (display, name, False);

    const auto parent = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1200, 900, 0, 0, 0);
    XMapWindow (display, parent);
    XSync (display, False);

    {
        auto host = makeHost (false);
        ASSERT_NE (host, nullptr);
        const auto* gui = host->extension<ClapAbi::PluginGui> (ClapAbi::extGui);
        ASSERT_TRUE (gui->create (host->plugin, "x11", false));

        ClapAbi::Window window {};
        window.api = "x11";
        window.x11 = parent;
        ASSERT_TRUE (gui->setParent (host->plugin, &window));
        ASSERT_TRUE (gui->show (host->plugin));

        // The host's timer carries the editor's window events and repaints: it runs until the
        // window shows what is expected, for at most ten seconds (a loaded machine is slow).
        const auto pumpUntil = [&] (const std::function<bool()>& condition) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

            for (int i = 0;; ++i)
            {
                host->idle();
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
                XSync (display, False);

                if ((i >= 20 && condition()) || std::chrono::steady_clock::now() > deadline)
                    break;
            }
        };
        const auto shown = [&] {
            const auto windows = childrenOf (display, parent);
            XWindowAttributes shownAttributes {};
            return windows.size() == 1 && XGetWindowAttributes (display, windows[0], &shownAttributes) != 0 && shownAttributes.map_state == IsViewable;
        };
        pumpUntil (shown);

        EXPECT_GE (host->watchedFds.size(), 2u) << "the editor's display connection is watched beside the message queue";

        const auto children = childrenOf (display, parent);
        ASSERT_EQ (children.size(), 1u) << "the editor's window sits inside the host's";
        XWindowAttributes attributes {};
        ASSERT_NE (XGetWindowAttributes (display, children[0], &attributes), 0);
        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->getSize (host->plugin, &width, &height));
        EXPECT_EQ ((std::uint32_t) attributes.width, width);
        EXPECT_EQ ((std::uint32_t) attributes.height, height);
        EXPECT_EQ (attributes.map_state, IsViewable);

        gui->destroy (host->plugin);
        pumpUntil ([&] { return childrenOf (display, parent).empty(); });
        EXPECT_TRUE (childrenOf (display, parent).empty()) << "the editor's window is gone with it";
    }

    XDestroyWindow (display, parent);
    XCloseDisplay (display);
}
