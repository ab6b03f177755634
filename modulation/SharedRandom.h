#pragma once

#include <juce_core/juce_core.h>

/**
    The modulation chain's one shared generator, safe to draw from on any thread.

    The chain draws on the audio thread (lane steps, morphs, note ids), the link thread (new
    modules, module ids) and the message thread at once; the framework's system generator is a
    plain value that such draws would tear. This one takes the same 48-bit linear congruential
    steps as juce::Random, and each draw advances the shared state atomically: no lock, no
    allocation.
*/
class SharedRandom
{
public:
    /** The top 32 of the 48 state bits after one step. */
    static int nextInt() noexcept;

    /** 0 .. maxValue - 1; 0 for a maxValue below 1. */
    static int nextInt (int maxValue) noexcept;

    /** 0.0 up to, not including, 1.0. */
    static double nextDouble() noexcept;

    static bool nextBool() noexcept;

    /** Restarts the shared sequence from a seed, as juce::Random::setSeed does. Only tests call
        it, so that a run's draws repeat (while no other thread draws); the plug-in keeps the seed
        drawn from the clocks.
    */
    static void setSeed (juce::int64 seed) noexcept;

private:
    SharedRandom() = delete;
};
