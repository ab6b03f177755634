/*
 * Polls the watched lanes from a background thread and aborts the process when one has been silent
 * for too long. The lanes are atomics that the watched threads write and the watcher reads without
 * a lock; stopLock serves the shutdown. A hang and an abort from elsewhere both end in onAbort
 * once a watchdog has claimed abortReporter, and whoever clears that pointer first decides who
 * prints the activities.
 */
#include "support/HangWatchdog.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// Adds to the delay of a report: with a timeout of 1000 ms, a hang is noticed after roughly 1001
// to 1100 ms.
constexpr int checkIntervalMs = 100;

// The watchdog whose lanes an abort reports; one at a time.
std::atomic<const HangWatchdog*> abortReporter { nullptr };

// Only write() is safe inside a signal handler: no stdio, no allocation.
void writeText (const char* text) noexcept
{
    const auto length = std::strlen (text);
    [[maybe_unused]] const auto written = ::write (STDERR_FILENO, text, length);
}
} // namespace

HangWatchdog::HangWatchdog (int timeout) : timeoutMs (timeout)
{
    const HangWatchdog* none = nullptr;

    // The first watchdog claims the handler; a second one alive at the same time still finds
    // hangs, but an abort from elsewhere does not list its lanes.
    if (abortReporter.compare_exchange_strong (none, this))
        std::signal (SIGABRT, onAbort);

    watcher = std::thread ([this] { watch(); });
}

HangWatchdog::~HangWatchdog()
{
    const HangWatchdog* self = this;

    if (abortReporter.compare_exchange_strong (self, nullptr))
        std::signal (SIGABRT, SIG_DFL);

    {
        // Set under the lock, so that the watcher cannot miss the notification between testing the
        // flag and going to sleep. The lock must be free again before the join, since the watcher
        // needs it to wake.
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
    // Set last, so that a watcher that sees the flag also sees the new time and activity.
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

            // Signed and wider, so that a clock reading below the stored time gives a negative
            // difference, not a huge one that looks like a hang.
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
    // printActivities writes straight to the descriptor, past stdio; flushing first keeps the
    // lines in order.
    std::fflush (stderr);
    printActivities (lane);

    // The activities are printed already.
    abortReporter = nullptr;
    std::abort();
}

void HangWatchdog::printActivities (int exceptLane) const noexcept
{
    for (int lane = 0; lane < maximumLanes; ++lane)
    {
        if (lane == exceptLane || ! lanes[lane].watched.load())
            continue;

        writeText ("      the ");
        writeText (lanes[lane].name.load());
        writeText (" thread was last to ");
        writeText (lanes[lane].activity.load());
        writeText (".\n");
    }
}

void HangWatchdog::onAbort (int signal)
{
    if (const auto* watchdog = abortReporter.exchange (nullptr))
    {
        writeText ("\nABORT while watched threads ran:\n");
        watchdog->printActivities (-1);
    }

    // With the default action back, the raised signal ends the process instead of returning here.
    std::signal (signal, SIG_DFL);
    std::raise (signal);
}
