#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

/** Ends the test program with a message when a thread that a test watches stops making progress.
    A deadlock cannot be undone from inside the process: without this it would hold the whole run
    until the test runner's own timeout, and say nothing about where it stuck.

    Each watched thread (a lane) says what it is about to do before it does it; that counts as
    progress. A lane that has said nothing new for longer than the timeout is taken as hung: the
    watchdog prints what every lane was doing and aborts. Reporting is lock-free and does not
    allocate, so the audio thread may report every block.

    Some deadlocks end sooner: the framework's locks inherit priority, and the kernel refuses a
    wait on such a lock that closes a cycle, which the C library turns into an abort. While a
    watchdog lives, an abort from anywhere in the process prints the lanes' last activities first,
    so that such a run still names the scenario.
*/
class HangWatchdog
{
public:
    static constexpr int maximumLanes = 4;

    /** `timeoutMs` must be generous: a sanitised build on a busy machine is slow, not hung. */
    explicit HangWatchdog (int timeoutMs);
    ~HangWatchdog();

    /** Names a lane before it is used; `name` must outlive the watchdog (a literal). */
    void name (int lane, const char* laneName);

    /** The lane is about to do `what` (a literal); watched from now on. */
    void enter (int lane, const char* what) noexcept;

    /** The lane has finished: it is no longer watched. */
    void leave (int lane) noexcept;

private:
    struct Lane
    {
        std::atomic<const char*> name { "" };
        std::atomic<const char*> activity { "" };
        std::atomic<juce::uint32> lastProgressMs { 0 };
        std::atomic<bool> watched { false };
    };

    void watch();
    [[noreturn]] void reportHang (int lane, juce::uint32 stuckMs) const;
    void printActivities (int exceptLane) const noexcept;
    static void onAbort (int signal);

    const int timeoutMs;
    Lane lanes[maximumLanes];

    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopping = false; // guarded by stopLock
    std::thread watcher;

    JUCE_DECLARE_NON_COPYABLE (HangWatchdog)
};
