/*
 * Checks the two generators of automatic movement, the random WanderWalk and the periodic
 * MovementRamp. Both count samples up to a period: the walk makes one random move when it is full,
 * while the ramp turns the count into a position between 0 and 1 according to its shape. The tests
 * cover how periods follow from speed, time or tempo, how a change of period treats a count
 * already under way, and that stepping in blocks gives the same result as single steps.
 */
#include <gtest/gtest.h>

#include "engine/MovementRamp.h"
#include "processor/ParameterTable.h"
#include "engine/WanderWalk.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;

// Accumulated rounding of many +/- 0.01 moves; far below one step.
constexpr double walkTolerance = 1.0e-9;
}

//==============================================================================
TEST (WanderWalkTest, PeriodForSpeedAt48k)
{
    struct Case
    {
        double speed;
        int period;
    };

    // 0.1f is how the parameter delivers its lowest value.
    const Case cases[] = { { 100.0, 4 }, { 50.0, 1220 }, { 0.1, 9706 }, { (double) 0.1f, 9706 } };

    for (const auto& c : cases)
        EXPECT_EQ (WanderWalk::periodForSpeed (c.speed, sampleRate), c.period) << "speed " << c.speed;
}

// The walk may pass a bound by one step before it turns back, hence the extra getStep() in the
// first two checks. The last two show that it does get to both ends. The fixed seed makes the run
// repeatable.
TEST (WanderWalkTest, StaysWithinItsBoundsAndReachesBoth)
{
    WanderWalk walk (20240611);
    // With a period of 1 each step is a move, so the loop makes a million of them.
    walk.setPeriod (1);

    auto lowest = walk.getValue();
    auto highest = walk.getValue();

    for (int i = 0; i < 1000000; ++i)
    {
        walk.step();
        lowest = juce::jmin (lowest, walk.getValue());
        highest = juce::jmax (highest, walk.getValue());
    }

    EXPECT_GE (lowest, walk.getLower() - walk.getStep() - walkTolerance);
    EXPECT_LE (highest, walk.getUpper() + walk.getStep() + walkTolerance);
    EXPECT_LE (lowest, walk.getLower() + walkTolerance);
    EXPECT_GE (highest, walk.getUpper() - walkTolerance);
}

TEST (WanderWalkTest, SeededWalkRepeatsAndAdvanceEqualsSingleSteps)
{
    constexpr juce::int64 seed = 77;
    constexpr int period = 3;
    // The sizes add up to 1000 samples, or 333 moves with 1 sample left over. Chunks such as 1, 2
    // and 17 end in the middle of a period, so the counter has to carry over between calls.
    const int chunks[] = { 1, 2, 17, 250, 730 };

    std::vector<double> stepped;
    WanderWalk reference (seed);
    reference.setPeriod (period);

    for (auto chunk : chunks)
    {
        for (int i = 0; i < chunk; ++i)
            reference.step();

        stepped.push_back (reference.getValue());
    }

    // Starts again from the same seed and takes the same samples in blocks. It must draw the same
    // random numbers at the same points to match.
    WanderWalk advanced (seed);
    advanced.setPeriod (period);

    for (size_t i = 0; i < std::size (chunks); ++i)
    {
        advanced.advance (chunks[i]);
        EXPECT_DOUBLE_EQ (advanced.getValue(), stepped[i]) << "after chunk " << i;
    }

    EXPECT_EQ (advanced.getCounter(), reference.getCounter());

    // A different seed takes another path, so the seed really drives the walk.
    WanderWalk other (seed + 1);
    other.setPeriod (period);
    std::vector<double> otherValues;

    for (auto chunk : chunks)
    {
        other.advance (chunk);
        otherValues.push_back (other.getValue());
    }

    EXPECT_NE (otherValues, stepped);
}

// A new period that the counter has already reached, equal included, triggers the move inside
// setPeriod and sets the counter to 0. With 10 samples counted, 10 moves at once and 11 does not.
TEST (WanderWalkTest, ShorterPeriodMovesAtOnce)
{
    struct Case
    {
        int newPeriod;
        bool moves;
    };

    // The walk is 10 samples into a period of 100.
    const Case cases[] = { { 5, true }, { 10, true }, { 11, false }, { 50, false } };

    for (const auto& c : cases)
    {
        WanderWalk walk (5);
        walk.setPeriod (100);
        walk.advance (10);
        ASSERT_DOUBLE_EQ (walk.getValue(), 0.5);

        walk.setPeriod (c.newPeriod);

        // The direction of the move is random, so only its size is compared.
        EXPECT_NEAR (std::abs (walk.getValue() - 0.5), c.moves ? walk.getStep() : 0.0, walkTolerance)
            << "new period " << c.newPeriod;
        EXPECT_EQ (walk.getCounter(), c.moves ? 0 : 10) << "new period " << c.newPeriod;
    }
}

//==============================================================================
TEST (MovementRampTest, SyncedPeriodsAt120Bpm)
{
    struct Case
    {
        const char* label;
        int period;
    };

    // At 120 bpm a beat lasts half a second, or 24000 samples, and a bar has four beats: four bars
    // are 16 * 24000 = 384000.
    const Case cases[] = { { "One beat (quarter note)", 24000 },
                           { "Three beats (dotted half note)", 72000 },
                           { "Five beats", 120000 },
                           { "Four bars", 384000 },
                           { "Twelve bars", 1152000 },
                           { "Thirty two bars", 3072000 } };

    // The parameter's labels and the ramp's table are separate but share an index, so they must
    // stay equally long and in the same order.
    ASSERT_EQ (ParameterTable::syncedMovementLabels.size(), MovementRamp::numSyncedTimes);

    for (const auto& c : cases)
    {
        const auto index = ParameterTable::syncedMovementLabels.indexOf (c.label);
        ASSERT_GE (index, 0) << c.label;

        EXPECT_EQ (MovementRamp::periodForSyncedTime (index, 120.0, sampleRate), c.period) << c.label;
    }
}

// The counter is the number of samples modulo the period, and the position depends on the counter
// and shape alone. Going backward, 199 samples leave 99, which gives 1 - 0.99 = 0.01.
TEST (MovementRampTest, ShapesFollowTheCounter)
{
    struct Case
    {
        int shape;
        int period;
        int advanceBy;
        int counter;
        double position;
    };

    const Case cases[] = {
        // Ping-pong: up over the first half, down over the second.
        { MovementRamp::pingPong, 100, 0, 0, 0.0 },
        { MovementRamp::pingPong, 100, 25, 25, 0.5 },
        { MovementRamp::pingPong, 100, 50, 50, 1.0 },
        { MovementRamp::pingPong, 100, 75, 75, 0.5 },
        { MovementRamp::pingPong, 100, 99, 99, 0.02 },
        { MovementRamp::pingPong, 100, 175, 75, 0.5 },
        { MovementRamp::pingPong, 7, 5, 5, 1.0 / 3.0 },
        { MovementRamp::backward, 100, 0, 0, 1.0 },
        { MovementRamp::backward, 100, 25, 25, 0.75 },
        { MovementRamp::backward, 100, 199, 99, 0.01 },
        { MovementRamp::forward, 100, 40, 40, 0.4 },
        { MovementRamp::forward, 100, 100, 0, 0.0 },
        { MovementRamp::forward, 100, 1001, 1, 0.01 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "shape " << c.shape << ", period " << c.period
                                         << ", advanced by " << c.advanceBy);
        MovementRamp ramp;
        ramp.setShape (c.shape);
        ramp.setPeriod (c.period);
        ramp.restart();
        ramp.advance (c.advanceBy);

        EXPECT_EQ (ramp.getCounter(), c.counter);
        EXPECT_NEAR (ramp.getPosition(), c.position, 1.0e-12);
    }
}

// The count restarts only if it lies beyond the new period. At exactly 70 it is kept and wraps on
// the next sample, unlike in WanderWalk, where an equal count acts at once.
TEST (MovementRampTest, NewPeriodKeepsOrRestartsTheCycle)
{
    struct Case
    {
        int newPeriod;
        int counterAfterChange;
        int counterOneSampleLater;
    };

    // The ramp is 70 samples into a period of 100.
    const Case cases[] = { { 50, 0, 1 }, { 80, 70, 71 }, { 70, 70, 0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "new period " << c.newPeriod);

        MovementRamp ramp;
        ramp.setPeriod (100);
        ramp.advance (70);

        ramp.setPeriod (c.newPeriod);
        EXPECT_EQ (ramp.getCounter(), c.counterAfterChange);

        ramp.advance (1);
        EXPECT_EQ (ramp.getCounter(), c.counterOneSampleLater);
        // No shape is set, so the expected value is that of the default rising ramp, for example
        // 71 / 80.
        EXPECT_NEAR (ramp.getPosition(), (double) c.counterOneSampleLater / c.newPeriod, 1.0e-12);
    }
}

// Periods below 2 have no room for a ramp, so the position rests at the shape's start: 1 for
// backward and 0 for the other two.
TEST (MovementRampTest, DegeneratePeriodsAndTemposStayFinite)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const int lastSynced = MovementRamp::numSyncedTimes - 1;

    // A missing or broken tempo counts as 120 bpm.
    for (auto bpm : { 0.0, -1.0, -120.0, nan })
        EXPECT_EQ (MovementRamp::periodForSyncedTime (lastSynced, bpm, sampleRate),
                   MovementRamp::periodForSyncedTime (lastSynced, 120.0, sampleRate))
            << "bpm " << bpm;

    // The last entry's tempo is so slow that a single beat would take about 2.9e18 samples, far
    // more than an int can hold.
    const int periods[] = { 0, 1, -5,
                            MovementRamp::periodForTime (0.0, sampleRate),
                            MovementRamp::periodForTime (-3.0, sampleRate),
                            MovementRamp::periodForSyncedTime (0, 0.0, sampleRate),
                            MovementRamp::periodForSyncedTime (lastSynced, -60.0, sampleRate),
                            MovementRamp::periodForSyncedTime (lastSynced, 1.0e-12, sampleRate) };

    for (auto period : periods)
    {
        for (auto shape : { MovementRamp::forward, MovementRamp::backward, MovementRamp::pingPong })
        {
            SCOPED_TRACE (testing::Message() << "period " << period << ", shape " << shape);

            MovementRamp ramp;
            ramp.setShape (shape);
            ramp.setPeriod (period);
            ramp.restart();

            for (int block = 0; block < 4; ++block)
            {
                ramp.advance (512);

                const auto position = ramp.getPosition();
                ASSERT_TRUE (std::isfinite (position));
                EXPECT_GE (position, 0.0);
                EXPECT_LE (position, 1.0);

                if (period < 2)
                {
                    EXPECT_DOUBLE_EQ (position, shape == MovementRamp::backward ? 1.0 : 0.0);
                }
            }
        }
    }
}
