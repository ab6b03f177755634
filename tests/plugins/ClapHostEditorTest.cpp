#include "tests/plugins/ClapHostFixture.h"
#include "tests/plugins/EditorPlaces.h"
#include "tests/plugins/X11TestDisplay.h"


#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <limits>
#include <thread>
#include <vector>

namespace
{
/** The test display's host window, and the host's main loop while the plug-in's editor is in it. */
struct HostWindow : public X11TestDisplay
{
    /** Runs the host's main loop for a while: the plug-in's timers and descriptors. */
    void pump (ClapTestHost& host, int rounds = 20)
    {
        for (int i = 0; i < rounds; ++i)
        {
            host.idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        sync();
    }

    /** Runs the host's main loop until a condition holds (after a short minimum), for at most ten
        seconds: a loaded machine may take long to map or unmap a window. */
    void pumpUntil (ClapTestHost& host, const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        for (int i = 0;; ++i)
        {
            host.idle();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            sync();

            if ((i >= 20 && condition()) || std::chrono::steady_clock::now() > deadline)
                break;
        }
    }
};

using Size = std::pair<std::uint32_t, std::uint32_t>;

/** The physical size of the editor resting at a scale step, at the host's scale. */
Size stepSize (double step, double hostScale)
{
    return { (std::uint32_t) std::lround ((int) (784 * step) * hostScale), (std::uint32_t) std::lround ((int) (580 * step) * hostScale) };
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

    HostWindow hostWindow;
    ASSERT_TRUE (hostWindow.isOpen());
    const auto parent = hostWindow.hostWindow();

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
        const auto shown = [&] {
            const auto windows = hostWindow.childrenOf (parent);
            return windows.size() == 1 && hostWindow.isViewable (windows[0]);
        };
        hostWindow.pumpUntil (*host, shown);

        EXPECT_GE (host->watchedFds.size(), 2u) << "the editor's display connection is watched beside the message queue";

        const auto children = hostWindow.childrenOf (parent);
        ASSERT_EQ (children.size(), 1u) << "the editor's window sits inside the host's";
        int shownWidth = 0, shownHeight = 0;
        ASSERT_TRUE (hostWindow.sizeOf (children[0], shownWidth, shownHeight));
        std::uint32_t width = 0, height = 0;
        ASSERT_TRUE (gui->getSize (host->plugin, &width, &height));
        EXPECT_EQ ((std::uint32_t) shownWidth, width);
        EXPECT_EQ ((std::uint32_t) shownHeight, height);
        EXPECT_TRUE (hostWindow.isViewable (children[0]));

        gui->destroy (host->plugin);
        hostWindow.pumpUntil (*host, [&] { return hostWindow.childrenOf (parent).empty(); });
        EXPECT_TRUE (hostWindow.childrenOf (parent).empty()) << "the editor's window is gone with it";
    }
}

TEST_F (ClapHost, EditorWindowRestsOnlyAtItsScaleSteps)
{
    auto host = makeHost (false);
    ASSERT_NE (host, nullptr);
    const auto* gui = host->extension<ClapAbi::PluginGui> (ClapAbi::extGui);
    ASSERT_TRUE (gui->create (host->plugin, "x11", false));

    EXPECT_TRUE (gui->canResize (host->plugin));
    ClapAbi::GuiResizeHints hints {};
    ASSERT_TRUE (gui->getResizeHints (host->plugin, &hints));
    EXPECT_TRUE (hints.canResizeHorizontally);
    EXPECT_TRUE (hints.canResizeVertically);
    EXPECT_TRUE (hints.preserveAspectRatio);
    EXPECT_EQ (hints.aspectRatioWidth * 580u, hints.aspectRatioHeight * 784u) << "the layout's 784 : 580";

    constexpr auto most = std::numeric_limits<std::uint32_t>::max();

    struct Row
    {
        double hostScale;
        Size requested, adjusted;
        bool taken;
        double step; // where the editor rests afterwards
    };

    // The steps are 0.5, 0.75, 1, 1.5 and 2 of 784 x 580, in physical pixels at the host's scale.
    // A size between steps adjusts to the step nearest to the scale at which the layout fits into
    // it; set_size takes only an adjusted size and leaves the editor as it was otherwise.
    const Row rows[] = {
        { 1.0, { 784, 580 }, { 784, 580 }, true, 1.0 },
        { 1.0, { 980, 725 }, { 784, 580 }, false, 1.0 }, // 1.25: half way, the smaller step
        { 1.0, { 1176, 870 }, { 1176, 870 }, true, 1.5 },
        { 1.0, { 980, 725 }, { 784, 580 }, false, 1.5 }, // refused at 1.5: no silent shrinking
        { 1.0, { 1000, 740 }, { 1176, 870 }, false, 1.5 },
        { 1.0, { 600, 444 }, { 588, 435 }, false, 1.5 },
        { 1.0, { 588, 435 }, { 588, 435 }, true, 0.75 },
        { 1.0, { 5000, 5000 }, { 1568, 1160 }, false, 0.75 },
        { 1.0, { 1568, 1160 }, { 1568, 1160 }, true, 2.0 },
        { 1.0, { 1568, 290 }, { 392, 290 }, false, 2.0 }, // the layout fits at 0.5 only
        { 1.0, { 0, 0 }, { 392, 290 }, false, 2.0 },
        { 1.0, { 392, 290 }, { 392, 290 }, true, 0.5 },
        { 1.0, { most, most }, { 1568, 1160 }, false, 0.5 },
        { 1.5, { 1176, 870 }, { 1176, 870 }, true, 1.0 },
        { 1.5, { 1764, 1305 }, { 1764, 1305 }, true, 1.5 },
        { 1.5, { 1200, 900 }, { 1176, 870 }, false, 1.5 },
        { 1.5, { 588, 435 }, { 588, 435 }, true, 0.5 },
        { 2.0, { 1568, 1160 }, { 1568, 1160 }, true, 1.0 },
        { 2.0, { 3136, 2320 }, { 3136, 2320 }, true, 2.0 },
        { 2.0, { 2000, 1500 }, { 2352, 1740 }, false, 2.0 },
        { 1.0, { 784, 580 }, { 784, 580 }, true, 1.0 },
    };

    for (const auto& row : rows)
    {
        SCOPED_TRACE (testing::Message() << "host scale " << row.hostScale << ", requested " << row.requested.first << " x "
                                         << row.requested.second);
        ASSERT_TRUE (gui->setScale (host->plugin, row.hostScale));

        auto adjusted = row.requested;
        ASSERT_TRUE (gui->adjustSize (host->plugin, &adjusted.first, &adjusted.second));
        EXPECT_EQ (adjusted, row.adjusted);

        auto again = adjusted;
        ASSERT_TRUE (gui->adjustSize (host->plugin, &again.first, &again.second));
        EXPECT_EQ (again, adjusted) << "an adjusted size is its own adjustment";

        EXPECT_EQ (gui->setSize (host->plugin, row.requested.first, row.requested.second), row.taken);

        Size applied {};
        ASSERT_TRUE (gui->getSize (host->plugin, &applied.first, &applied.second));
        EXPECT_EQ (applied, stepSize (row.step, row.hostScale));

        if (row.taken)
            EXPECT_EQ (applied, row.requested) << "set_size applies exactly the size it takes";
    }

    EXPECT_TRUE (host->resizeRequests.empty()) << "sizes the host sets are never asked back of it";
    gui->destroy (host->plugin);
}

TEST_F (ClapHost, CornerDragAsksTheHostOnceForEachStepItPasses)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    HostWindow hostWindow;
    ASSERT_TRUE (hostWindow.isOpen());

    auto host = makeHost (false);
    ASSERT_NE (host, nullptr);
    const auto* gui = host->extension<ClapAbi::PluginGui> (ClapAbi::extGui);
    ASSERT_TRUE (gui->create (host->plugin, "x11", false));
    ASSERT_TRUE (gui->setScale (host->plugin, 1.0));
    ASSERT_TRUE (gui->setSize (host->plugin, 784, 580));

    ClapAbi::Window window {};
    window.api = "x11";
    window.x11 = hostWindow.hostWindow();
    ASSERT_TRUE (gui->setParent (host->plugin, &window));
    ASSERT_TRUE (gui->show (host->plugin));
    hostWindow.pump (*host, 50);

    const auto children = hostWindow.childrenOf (hostWindow.hostWindow());
    ASSERT_EQ (children.size(), 1u);
    const auto editorWindow = children[0];

    // A drag along the layout's diagonal from the corner at scale 1 through the given widths, the
    // pointer moving some pixels per event; the size the editor rests at after each event is kept.
    const auto drag = [&] (std::initializer_list<int> widths, std::vector<Size>& restingSizes) {
        int x = 784 - 6, y = 580 - 6;
        hostWindow.sendPointer (editorWindow, X11TestDisplay::Pointer::press, x, y);
        hostWindow.pump (*host, 5);

        for (const auto width : widths)
        {
            const auto targetX = width - 6;
            const auto stepX = targetX > x ? 16 : -16;

            while (x != targetX)
            {
                x = std::abs (targetX - x) < 16 ? targetX : x + stepX;
                y = (int) std::lround ((x + 6) * 580.0 / 784.0) - 6;
                hostWindow.sendPointer (editorWindow, X11TestDisplay::Pointer::motion, x, y);
                hostWindow.pump (*host, 2);

                Size size {};
                ASSERT_TRUE (gui->getSize (host->plugin, &size.first, &size.second));
                restingSizes.push_back (size);
            }
        }

        hostWindow.sendPointer (editorWindow, X11TestDisplay::Pointer::release, x, y);
        hostWindow.pump (*host, 5);

        Size size {};
        ASSERT_TRUE (gui->getSize (host->plugin, &size.first, &size.second));
        restingSizes.push_back (size);
    };

    // Out past scale 2, and back in past scale 0.5.
    std::vector<Size> restingSizes;
    drag ({ 1700, 300 }, restingSizes);

    // Between events the editor always rests at a step; each change of step was asked once, in
    // order, and nothing else was asked.
    std::vector<Size> changes;
    auto previous = stepSize (1.0, 1.0);

    for (const auto& size : restingSizes)
    {
        EXPECT_TRUE (size == stepSize (0.5, 1.0) || size == stepSize (0.75, 1.0) || size == stepSize (1.0, 1.0)
                     || size == stepSize (1.5, 1.0) || size == stepSize (2.0, 1.0))
            << size.first << " x " << size.second;

        if (size != previous)
            changes.push_back (size);

        previous = size;
    }

    const std::vector<Size> expected { stepSize (1.5, 1.0), stepSize (2.0, 1.0), stepSize (1.5, 1.0),
                                       stepSize (1.0, 1.0), stepSize (0.75, 1.0), stepSize (0.5, 1.0) };
    EXPECT_EQ (changes, expected);
    EXPECT_EQ (host->resizeRequests, expected);

    // A host that keeps its size: the editor goes back to it each time, and so rests where the
    // host's window is.
    ASSERT_TRUE (gui->setSize (host->plugin, 784, 580));
    hostWindow.pump (*host, 10);
    host->resizeRequests.clear();
    host->grantResizeRequests = false;
    restingSizes.clear();
    drag ({ 1300, 600 }, restingSizes);

    for (const auto& size : restingSizes)
        EXPECT_EQ (size, stepSize (1.0, 1.0));

    EXPECT_FALSE (host->resizeRequests.empty());

    gui->destroy (host->plugin);
    hostWindow.pump (*host, 10);
}

TEST_F (ClapHost, ImportAndPresetChosenInTheEditorMarkTheProjectOnceEach)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    HostWindow hostWindow;
    ASSERT_TRUE (hostWindow.isOpen());

    auto host = makeHost();
    ASSERT_NE (host, nullptr);
    const auto editorWindow = openEditor (*host, hostWindow);
    ASSERT_NE (editorWindow, 0u);
    ASSERT_EQ (host->dirtyMarks.load(), 0);

    const auto pump = [&] { hostWindow.pump (*host, 5); };
    const auto settle = [&] (int marks) {
        hostWindow.pumpUntil (*host, [&] { return host->dirtyMarks.load() >= marks; });
        // Long enough for any later write-back to arrive too.
        hostWindow.pump (*host, 150);
    };

    // A file dragged in from a file manager.
    ASSERT_TRUE (hostWindow.dropFile (editorWindow, 392, 290, QUILLMORA_TEST_DATA_DIR "/sine-44100-mono.mp3", pump))
        << "the editor did not take the drop";
    settle (1);
    EXPECT_EQ (host->dirtyMarks.load(), 1) << "an import";

    // The first stock preset, chosen in the presets panel and loaded.
    for (const auto& place : EditorPlaces::presetLoadClicks)
        hostWindow.click (editorWindow, place.x, place.y, pump);

    settle (2);
    EXPECT_EQ (host->dirtyMarks.load(), 2) << "a preset chosen in the editor";
    EXPECT_EQ (host->dirtyMarksOffMainThread.load(), 0);

    host->extension<ClapAbi::PluginGui> (ClapAbi::extGui)->destroy (host->plugin);
    hostWindow.pump (*host, 10);
}
