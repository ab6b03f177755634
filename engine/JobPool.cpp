/*
 * Worker threads take jobs from one queue in order and run them outside the lock. Stopping is
 * cooperative: a running job ends early only if it polls the flag from currentStopFlag, and both
 * removal and destruction wait for it.
 */
#include "JobPool.h"

namespace
{
thread_local const std::atomic<bool>* poolStopFlag = nullptr;
}

JobPool::JobPool (int numThreads)
{
    for (int i = 0; i < juce::jmax (1, numThreads); ++i)
        threads.emplace_back ([this] { run(); });
}

JobPool::~JobPool()
{
    {
        const std::lock_guard<std::mutex> held (lock);
        closing = true;
        queue.clear();
    }

    stopRequested = true;
    wake.notify_all();

    for (auto& t : threads)
        t.join();
}

void JobPool::addJob (std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> held (lock);

        if (closing)
            return;

        queue.push_back (std::move (job));
    }

    wake.notify_one();
}

// Must not be called from one of the pool's own jobs, as it would wait for itself.
void JobPool::removeAllJobs()
{
    std::unique_lock<std::mutex> held (lock);
    queue.clear();
    stopRequested = true;
    idle.wait (held, [this] { return running == 0; });
    stopRequested = false;
}

int JobPool::getNumJobs() const
{
    const std::lock_guard<std::mutex> held (lock);
    return (int) queue.size() + running;
}

const std::atomic<bool>* JobPool::currentStopFlag()
{
    return poolStopFlag;
}

void JobPool::run()
{
    poolStopFlag = &stopRequested;

    for (;;)
    {
        std::function<void()> job;

        {
            std::unique_lock<std::mutex> held (lock);
            wake.wait (held, [this] { return closing || ! queue.empty(); });

            if (closing)
                return;

            job = std::move (queue.front());
            queue.pop_front();
            // Counted under the lock that took it off the queue, so getNumJobs never misses it.
            ++running;
        }

        // A job that throws ends alone; the pool carries on.
        try
        {
            job();
        }
        catch (...)
        {
        }

        // Destroys the job's captures before it stops counting as running, so they are gone when
        // removeAllJobs returns.
        job = nullptr;

        {
            const std::lock_guard<std::mutex> held (lock);
            --running;
        }

        idle.notify_all();
    }
}
