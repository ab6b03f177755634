/*
 * Loads the plug-in module as a host would, opens its editor in a test window, and runs generated
 * signals through it block by block. A host from makeHost goes into openEditor or run; the vector
 * that run returns is what rms and zeroCrossings measure. While run is working, a second thread
 * does the processing and the calling thread keeps serving the host's loop. The sample clock
 * belongs to the caller and moves on with each block, so a later run can continue the signal where
 * the last one stopped.
 */
#include "tests/plugins/ClapHostFixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <dlfcn.h>
#include <thread>

namespace
{
constexpr double pi = 3.14159265358979323846;
} // namespace

void ClapHost::SetUpTestSuite()
{
    // The module stays loaded for the whole program, as in most hosts: each test's own
    // load only counts up.
    static void* keptLoaded = dlopen (QUILLMORA_CLAP_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (keptLoaded, nullptr) << dlerror();
}

std::unique_ptr<ClapTestHost> ClapHost::makeHost (bool activate)
{
    auto host = std::make_unique<ClapTestHost> (QUILLMORA_CLAP_MODULE);
    EXPECT_TRUE (host->isLoaded()) << host->error;
    // The load check comes first, so no plug-in is asked of a module that did not load; callers
    // must test the result for null.
    if (! host->isLoaded() || ! host->createPlugin ("org.velkoorsansound.quillmora"))
    {
        ADD_FAILURE() << "the plug-in was not created";
        return nullptr;
    }

    // The frame range 1 to blockSize also covers the shorter last block that run may send.
    if (activate)
        EXPECT_TRUE (host->plugin->activate (host->plugin, sampleRate, 1, blockSize));

    return host;
}

X11TestDisplay::WindowId ClapHost::openEditor (ClapTestHost& host, X11TestDisplay& display)
{
    const auto* gui = host.extension<ClapAbi::PluginGui> (ClapAbi::extGui);

    // The scale is set before the size because sizes are physical pixels: 784 x 580 is the editor
    // at scale 1 only while the host's scale is 1.
    if (gui == nullptr || ! gui->create (host.plugin, "x11", false) || ! gui->setScale (host.plugin, 1.0)
        || ! gui->setSize (host.plugin, 784, 580))
        return 0;

    ClapAbi::Window window {};
    window.api = "x11";
    window.x11 = display.hostWindow();

    if (! gui->setParent (host.plugin, &window) || ! gui->show (host.plugin))
        return 0;

    // Seconds: a loaded machine may take long to map a window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (std::chrono::steady_clock::now() < deadline)
    {
        host.idle();
        display.sync();

        if (const auto editorWindow = display.deepestDropTarget (display.hostWindow()); editorWindow != 0 && display.isViewable (editorWindow))
            return editorWindow;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return 0;
}

ClapHost::Signal ClapHost::sine (double frequency, float level)
{
    // The captures are copies, so the signal outlives this call. Phase follows from the absolute
    // sample number, which keeps blocks joined without a jump.
    return [=] (std::int64_t t) { return level * (float) std::sin (2.0 * pi * frequency * (double) t / sampleRate); };
}

ClapHost::Signal ClapHost::silence()
{
    return [] (std::int64_t) { return 0.0f; };
}

double ClapHost::rms (const std::vector<float>& samples, std::size_t from, std::size_t count)
{
    double sum = 0.0;
    for (auto i = from; i < from + count; ++i)
        sum += (double) samples[i] * samples[i];
    return std::sqrt (sum / (double) count);
}

int ClapHost::zeroCrossings (const std::vector<float>& samples, std::size_t from, std::size_t count)
{
    int crossings = 0;
    // Zero counts as positive: 0.5, 0, -0.5 is one crossing, while -0.5, 0, -0.5 is two.
    for (auto i = from + 1; i < from + count; ++i)
        if ((samples[i - 1] < 0.0f) != (samples[i] < 0.0f))
            ++crossings;
    return crossings;
}

std::vector<float> ClapHost::run (ClapTestHost& host, double seconds, const Signal& signal, std::int64_t& clock,
                                  const std::function<void (int block)>& beforeBlock)
{
    const auto total = (std::size_t) (seconds * sampleRate);
    std::vector<float> output (total);
    std::atomic<bool> finished { false };
    bool allProcessed = true;

    std::thread audio ([&] {
        std::vector<float> left (blockSize), right (blockSize);
        int block = 0;
        for (std::size_t done = 0; done < total; done += blockSize, ++block)
        {
            const auto count = (int) std::min<std::size_t> (blockSize, total - done);
            for (int i = 0; i < count; ++i)
                left[(size_t) i] = right[(size_t) i] = signal (clock + i);

            // Called right before process, so that events it adds belong to this block.
            if (beforeBlock)
                beforeBlock (block);

            // process stands left of && so that it still runs after an earlier block has failed.
            allProcessed = host.process (left, right, count) == ClapAbi::processContinue && allProcessed;
            std::copy (left.begin(), left.begin() + count, output.begin() + (std::ptrdiff_t) done);
            clock += count;
        }
        finished = true;
    });

    while (! finished)
    {
        host.idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    // allProcessed is a plain bool written by the audio thread; it may be read only after this
    // join.
    audio.join();
    EXPECT_TRUE (allProcessed);
    return output;
}
