#include "modulation/SharedRandom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

TEST (SharedRandom, DrawsStayInTheirRanges)
{
    struct Case
    {
        int maxValue;
        int highest; // the largest draw allowed
    };

    const Case cases[] = { { -3, 0 }, { 0, 0 }, { 1, 0 }, { 7, 6 }, { 100000, 99999 } };

    for (const auto& c : cases)
    {
        for (int i = 0; i < 2000; ++i)
        {
            const auto draw = SharedRandom::nextInt (c.maxValue);
            ASSERT_GE (draw, 0) << c.maxValue;
            ASSERT_LE (draw, c.highest) << c.maxValue;
        }
    }
}

// The audio, link and message threads draw at once: every thread's draws stay in range and spread
// evenly (the sanitizer builds also watch the shared state).
TEST (SharedRandom, ThreadsDrawSideBySide)
{
    constexpr int threads = 4;
    constexpr int drawsPerThread = 20000;
    std::atomic<int> outOfRange { 0 };
    std::vector<double> sums (threads, 0.0);
    std::vector<std::thread> workers;

    for (int t = 0; t < threads; ++t)
    {
        workers.emplace_back ([&, t] {
            for (int i = 0; i < drawsPerThread; ++i)
            {
                const auto x = SharedRandom::nextDouble();
                outOfRange += (x < 0.0 || x >= 1.0) ? 1 : 0;
                sums[(size_t) t] += x;
                SharedRandom::nextBool();
            }
        });
    }

    for (auto& worker : workers)
        worker.join();

    EXPECT_EQ (outOfRange.load(), 0);

    for (auto sum : sums)
        EXPECT_NEAR (sum / drawsPerThread, 0.5, 0.02);
}

// A test seeds the shared generator to make a run repeat: the draws then follow the framework's
// generator with the same seed, draw for draw.
TEST (SharedRandom, ASeedMakesTheDrawsRepeat)
{
    for (const juce::int64 seed : { (juce::int64) 0, (juce::int64) 4303, (juce::int64) 0x7fffffffffffLL })
    {
        SharedRandom::setSeed (seed);
        juce::Random reference (seed);

        for (int i = 0; i < 100; ++i)
        {
            ASSERT_EQ (SharedRandom::nextInt (1000), reference.nextInt (1000)) << seed << ", draw " << i;
            ASSERT_EQ (SharedRandom::nextDouble(), reference.nextDouble()) << seed << ", draw " << i;
            ASSERT_EQ (SharedRandom::nextBool(), reference.nextBool()) << seed << ", draw " << i;
        }
    }
}
