#include "SharedRandom.h"

#include <atomic>
#include <limits>

namespace
{
juce::int64 step (juce::int64 seed) noexcept
{
    return (juce::int64) ((((juce::uint64) seed) * 0x5deece66dULL + 11) & 0xffffffffffffULL);
}

std::atomic<juce::int64>& sharedState() noexcept
{
    // Seeded once, from the clocks rather than from another generator that other threads use.
    static std::atomic<juce::int64> state { (juce::int64) ((juce::uint64) juce::Time::getHighResolutionTicks() * 0x9e3779b97f4a7c15ULL
                                                           ^ (juce::uint64) juce::Time::currentTimeMillis()) };
    return state;
}
} // namespace

int SharedRandom::nextInt() noexcept
{
    auto& state = sharedState();
    auto current = state.load (std::memory_order_relaxed);
    juce::int64 next = 0;

    do
    {
        next = step (current);
    } while (! state.compare_exchange_weak (current, next, std::memory_order_relaxed));

    return (int) (next >> 16);
}

int SharedRandom::nextInt (int maxValue) noexcept
{
    if (maxValue < 1)
        return 0;

    return (int) ((((unsigned int) nextInt()) * (juce::uint64) maxValue) >> 32);
}

double SharedRandom::nextDouble() noexcept
{
    return static_cast<juce::uint32> (nextInt()) / (std::numeric_limits<juce::uint32>::max() + 1.0);
}

void SharedRandom::setSeed (juce::int64 seed) noexcept
{
    // Taken as it is, as the framework's generator takes it: the draws then match a juce::Random
    // made with the same seed.
    sharedState().store (seed, std::memory_order_relaxed);
}

bool SharedRandom::nextBool() noexcept
{
    return (nextInt() & 0x40000000) != 0;
}
