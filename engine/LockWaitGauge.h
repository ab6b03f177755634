#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <chrono>

/** How often, and how long at most, a thread had to wait for a lock that another thread held.

    Filled by ScopedGaugedLock: an uncontended lock costs what a plain lock costs (one successful
    try), and only a failed try reads the clock. Read and reset by any thread (the benchmarks print
    it beside their block times).
*/
class LockWaitGauge
{
public:
    void record (std::chrono::nanoseconds wait) noexcept
    {
        contended.fetch_add (1, std::memory_order_relaxed);
        const auto nanoseconds = (long long) wait.count();
        auto previous = longest.load (std::memory_order_relaxed);

        while (nanoseconds > previous && ! longest.compare_exchange_weak (previous, nanoseconds, std::memory_order_relaxed))
        {
        }
    }

    /** The number of times the lock was found held. */
    int contendedEntries() const noexcept { return contended.load (std::memory_order_relaxed); }

    /** The longest of those waits. */
    std::chrono::nanoseconds longestWait() const noexcept { return std::chrono::nanoseconds (longest.load (std::memory_order_relaxed)); }

    void reset() noexcept
    {
        contended.store (0, std::memory_order_relaxed);
        longest.store (0, std::memory_order_relaxed);
    }

private:
    std::atomic<int> contended { 0 };
    std::atomic<long long> longest { 0 };
};

/** Holds a critical section for its scope like juce::ScopedLock, and records in the gauge how long
    it waited when the section was held elsewhere. */
class ScopedGaugedLock
{
public:
    ScopedGaugedLock (const juce::CriticalSection& section, LockWaitGauge& gauge) noexcept : lock (section)
    {
        if (lock.tryEnter())
            return;

        const auto start = std::chrono::steady_clock::now();
        lock.enter();
        gauge.record (std::chrono::steady_clock::now() - start);
    }

    ~ScopedGaugedLock() { lock.exit(); }

    ScopedGaugedLock (const ScopedGaugedLock&) = delete;
    ScopedGaugedLock& operator= (const ScopedGaugedLock&) = delete;

private:
    const juce::CriticalSection& lock;
};
