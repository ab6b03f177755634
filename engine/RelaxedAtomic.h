#pragma once

#include <atomic>

/** A value written by one thread and polled by another, where only the value itself is passed on
    and nothing else depends on the order of the accesses (status flags, request bytes, levels).
    Reads and writes use relaxed order, so they cost what a plain access costs, without a data race.
*/
template <typename T>
class RelaxedAtomic
{
public:
    constexpr RelaxedAtomic (T initial = T()) noexcept : value (initial) {}

    RelaxedAtomic (const RelaxedAtomic&) = delete;
    RelaxedAtomic& operator= (const RelaxedAtomic&) = delete;

    T load() const noexcept { return value.load (std::memory_order_relaxed); }
    void store (T newValue) noexcept { value.store (newValue, std::memory_order_relaxed); }

    /** Returns the value and resets it to T(): for request flags that the consumer clears. */
    T exchange (T newValue) noexcept { return value.exchange (newValue, std::memory_order_relaxed); }

    operator T() const noexcept { return load(); }
    RelaxedAtomic& operator= (T newValue) noexcept
    {
        store (newValue);
        return *this;
    }

private:
    std::atomic<T> value;
};
