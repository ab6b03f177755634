#include "support/HangWatchdog.h"

#include <cstdio>
#include <cstdlib>

namespace
{
constexpr int checkIntervalMs = 100;
} // namespace

HangWatchdog::HangWatchdog (int timeout) : timeoutMs (timeout)
{
    watcher = std::thread ([this] { watch(); });
}

HangWatchdog::~HangWatchdog()
{
    {
        const std::lock_guard<std::mutex> guard (stopLock);
        stopping = true;
    }

    stopSignal.notify_all();
    watcher.join();
}

void HangWatchdog::name (int lane, const char* laneName)
{
    jassert (juce::isPositiveAndBelow (lane, maximumLanes));
    lanes[lane].name = laneName;
}

void HangWatchdog::enter (int lane, const char* what) noexcept
{
    auto& l = lanes[lane];
    l.activity = what;
    l.lastProgressMs = juce::Time::getMillisecondCounter();
    l.watched = true;
}

void HangWatchdog::leave (int lane) noexcept
{
    lanes[lane].watched = false;
}

void HangWatchdog::watch()
{
    std::unique_lock<std::mutex> guard (stopLock);

    while (! stopSignal.wait_for (guard, std::chrono::milliseconds (checkIntervalMs), [this] { return stopping; }))
    {
        for (int lane = 0; lane < maximumLanes; ++lane)
        {
            const auto& l = lanes[lane];

            // The flag before the time, and the clock after both: a lane that enters meanwhile is
            // seen with its fresh time, never with the one of an earlier stretch.
            if (! l.watched.load())
                continue;

            const auto last = (juce::int64) l.lastProgressMs.load();
            const auto now = (juce::int64) juce::Time::getMillisecondCounter();

            if (now - last > timeoutMs)
                reportHang (lane, (juce::uint32) (now - last));
        }
    }
}

void HangWatchdog::reportHang (int lane, juce::uint32 stuckMs) const
{
    std::fprintf (stderr, "\nHANG: the %s thread made no progress for %.1f s while it was to %s.\n",
                  lanes[lane].name.load(), stuckMs / 1000.0, lanes[lane].activity.load());

    for (int other = 0; other < maximumLanes; ++other)
        if (other != lane && lanes[other].watched.load())
            std::fprintf (stderr, "      the %s thread was last to %s.\n", lanes[other].name.load(), lanes[other].activity.load());

    std::fflush (stderr);
    std::abort();
}
