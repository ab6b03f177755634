#pragma once

#include <cstddef>

/** Counts the heap allocations and releases that the calling thread makes while the counter is alive.

    The test program replaces the global operator new and delete (every standard overload) so that
    each allocation through them is seen. The framework's containers allocate with std::malloc
    directly, so malloc, calloc, realloc and free are seen too: through the sanitizer's allocation hook in
    a sanitized build, and through thin forwarders to the C library's allocator otherwise.

    Allocations made by other threads (the worker, the message thread) are never counted. Only one
    counter may be alive per thread at a time.
*/
class AllocationCounter
{
public:
    /** Starts counting on the calling thread from zero. */
    AllocationCounter();

    /** Stops counting. */
    ~AllocationCounter();

    /** Stops counting early, e.g. before assertions that allocate; count() keeps its value. */
    void stop() noexcept;

    /** The number of allocations made since the counter started; ask on the thread that made it. */
    std::size_t count() const noexcept;

    /** The number of blocks freed (free or operator delete) since the counter started. */
    std::size_t releaseCount() const noexcept;

    /** The size in bytes of the largest single allocation since the counter started. */
    std::size_t largestAllocation() const noexcept;

private:
    bool running = true;

    AllocationCounter (const AllocationCounter&) = delete;
    AllocationCounter& operator= (const AllocationCounter&) = delete;
};

/** Watches the largest single heap allocation that any thread makes while it is alive (the
    worker's buffers included), through the same hooks as AllocationCounter. Only one may be alive
    at a time.
*/
class LargestAllocationWatch
{
public:
    LargestAllocationWatch();
    ~LargestAllocationWatch();

    /** The size in bytes of the largest single allocation since the watch started. */
    std::size_t largest() const noexcept;

private:
    LargestAllocationWatch (const LargestAllocationWatch&) = delete;
    LargestAllocationWatch& operator= (const LargestAllocationWatch&) = delete;
};
