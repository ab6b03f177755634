/*
 * Checks how JobPool ends its jobs: destroying the pool waits for a running job, while emptying it
 * signals the running job to stop and drops those still queued. The jobs report through atomics,
 * and the tests first wait for a job to have started, as one still in the queue would be dropped
 * and prove nothing.
 */
#include "engine/JobPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
// Gives up after ten seconds without reporting it, so callers check the condition again
// afterwards.
void waitFor (const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (! condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

TEST (JobPool, TakingThePoolDownWaitsForARunningJobHoweverLongItTakes)
{
    std::atomic<bool> started { false }, finished { false };

    {
        JobPool pool (2);
        pool.addJob ([&] {
            started = true;
            // Longer than the half second after which the framework's pool kills its threads.
            std::this_thread::sleep_for (std::chrono::milliseconds (800));
            finished = true;
        });
        waitFor ([&] { return started.load(); });
        ASSERT_TRUE (started);
    }

    EXPECT_TRUE (finished) << "the job ran to its end before the pool was gone";
}

TEST (JobPool, EmptyingAsksRunningJobsToStopDropsQueuedOnesAndThePoolGoesOn)
{
    // A single thread keeps the second job queued for as long as the first one runs.
    JobPool pool (1);
    std::atomic<bool> running { false }, sawStop { false }, queuedRan { false }, onOtherThread { true };

    onOtherThread = JobPool::currentStopFlag() == nullptr;
    pool.addJob ([&] {
        running = true;
        const auto* stop = JobPool::currentStopFlag();
        // The job's own deadline lets the test fail rather than hang if the stop flag is not
        // raised.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (stop != nullptr && ! stop->load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

        sawStop = stop != nullptr && stop->load();
    });
    pool.addJob ([&] { queuedRan = true; });
    waitFor ([&] { return running.load(); });

    // Has to return only once the running job has ended, as sawStop is read straight afterwards.
    pool.removeAllJobs();
    EXPECT_TRUE (onOtherThread) << "a thread outside the pool has no stop flag";
    EXPECT_TRUE (sawStop);
    EXPECT_FALSE (queuedRan) << "a queued job is dropped, not run";
    EXPECT_EQ (pool.getNumJobs(), 0);

    std::atomic<bool> laterRan { false };
    // The pool's one thread has to survive this exception for the next job to run.
    pool.addJob ([] { throw std::runtime_error ("a job that fails"); });
    pool.addJob ([&] { laterRan = true; });
    waitFor ([&] { return laterRan.load(); });
    EXPECT_TRUE (laterRan) << "jobs run after an emptying and after a job that threw";
}
