#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

/** A few threads that run queued jobs, for the link's timers and the update check.

    Unlike the framework's thread pool, it never kills a thread: taking it down asks the running
    jobs to stop (`currentStopFlag`) and then waits for them however long they take. A pool
    thread killed after a fixed half second (as the framework's pool does when its destructor runs
    on a loaded machine) unwinds through code that cannot be cancelled and aborts the process.
*/
class JobPool
{
public:
    explicit JobPool (int numThreads);
    ~JobPool();

    /** Queues a job; it runs on the next free thread. */
    void addJob (std::function<void()> job);

    /** Drops the queued jobs, asks the running ones to stop and waits until they have returned. New
        jobs may be added afterwards. */
    void removeAllJobs();

    /** Jobs queued or running. */
    int getNumJobs() const;

    /** On a pool thread, the flag raised while its pool is being taken down or emptied (which a
        job may hand to a helper thread); nullptr on any other thread. */
    static const std::atomic<bool>* currentStopFlag();

private:
    void run();

    // Guards the queue, the running count and the stop flags; held only to push, pop and count.
    mutable std::mutex lock;
    std::condition_variable wake, idle;
    std::deque<std::function<void()>> queue;
    int running = 0;
    bool closing = false;
    std::atomic<bool> stopRequested { false };
    std::vector<std::thread> threads;

    JUCE_DECLARE_NON_COPYABLE (JobPool)
};
