/*
 * Exercises two free functions on plain data, without a module around them. brownianStep moves one
 * lane of a BrownianData by a random step and handles the bounds of its range, and
 * euclideanPattern spreads hits over the steps of a RhythmData. The random draw is taken out of
 * the walk by setting a probability below or above every possible draw, which makes each result
 * exact.
 */
#include "modulation/BrownianWalk.h"
#include "modulation/EuclideanPattern.h"

#include <gtest/gtest.h>

#include <limits>

// Lanes run from 0 to 6, so 7 and -1 are the nearest indices outside.
TEST (BrownianWalk, LaneOutsideRangeChangesNothing)
{
    BrownianData data;
    data.laneValues = { 1, 2, 3, 4, 5, 6, 7 };
    const auto before = data.laneValues;

    brownianStep (data, 7);
    brownianStep (data, -1);
    EXPECT_EQ (data.laneValues, before);
    EXPECT_EQ (data.stepCount, 0);
}

TEST (BrownianWalk, BounceAtTheTopThenWalkBackWithoutDraws)
{
    BrownianData data;
    data.boundaryMode = 1;
    data.rangeTop = 7;
    data.stepUp = 4;
    data.stepDown = 1;
    data.probability = -1.0; // every draw is above it: every drawn step goes up
    data.laneValues[0] = 7;

    // Going up would give 7 + 4 = 11, past the top of 7. In mode 1 the lane takes a step down
    // instead, to 6, and is marked as returning.
    brownianStep (data, 0);
    EXPECT_EQ (data.laneValues[0], 6);
    EXPECT_TRUE (data.returning[0]);
    EXPECT_EQ (data.history.back(), 6);
    EXPECT_EQ (data.stepCount, 1);

    // Returning: straight down by stepDown whatever the draw would say.
    for (int expected = 5; expected >= 0; --expected)
    {
        brownianStep (data, 0);
        EXPECT_EQ (data.laneValues[0], expected);
    }

    // Reaching 0 ends the return, so the next step would be drawn again.
    EXPECT_FALSE (data.returning[0]);

    // The history keeps the last ten values, oldest first.
    const std::array<int, 10> history { 0, 0, 0, 6, 5, 4, 3, 2, 1, 0 };
    EXPECT_EQ (data.history, history);
}

TEST (BrownianWalk, InsideTheRangeStaysInsideAndOutsideGoesHomeInModeZero)
{
    BrownianData data;
    data.probability = 2.0; // every draw goes down
    data.stepDown = 7;
    data.laneValues[2] = -5;

    // -5 - 7 is -12, past the bottom of -7. The lane started inside the range, so it stops at the
    // bound.
    brownianStep (data, 2);
    EXPECT_EQ (data.laneValues[2], -7) << "clamped to the bottom";

    brownianStep (data, 2);
    EXPECT_EQ (data.laneValues[2], 0) << "from the bound past it: back to 0";
    EXPECT_EQ (data.stepCount, 0) << "only lane 0 counts";
}

TEST (BrownianWalk, ExtremeSettingsDoNotOverflow)
{
    BrownianData data;
    data.stepUp = std::numeric_limits<int>::max();
    data.rangeTop = std::numeric_limits<int>::max();
    data.rangeBottom = std::numeric_limits<int>::min();
    data.probability = -1.0;
    data.laneValues[1] = std::numeric_limits<int>::max() - 1;

    // The plain sum of the lane and the step would overflow an int, which is undefined for signed
    // values. The result must stop at the top.
    brownianStep (data, 1);
    EXPECT_EQ (data.laneValues[1], std::numeric_limits<int>::max());
}

TEST (EuclideanPattern, SpreadsHitsAndRotates)
{
    RhythmData data;
    euclideanPattern (data, 8, 3, 1);

    // The three hits lie 3, 3 and 2 steps apart, counting round the end from step 7 to step 1.
    const bool expected[] = { false, true, false, false, true, false, false, true };
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ (data.steps[(size_t) i].on, expected[i]) << i;

    EXPECT_EQ (data.patternLength, 8);
    EXPECT_EQ (data.euclideanHits, 3);
    EXPECT_EQ (data.euclideanRotation, 1);
}

TEST (EuclideanPattern, InvalidArgumentsChangeNothing)
{
    const struct
    {
        // The pair -3 and -5 has fewer hits than steps, so comparing the two is not enough to
        // refuse it. The lengths from 33 up need their own limit, since they exceed the steps
        // there are.
        int length, hits;
    } cases[] = { { 8, 9 }, { 0, 1 }, { 8, 0 }, { -3, -5 }, { 33, 3 }, { 1000, 500 }, { std::numeric_limits<int>::max(), 1 } };

    for (const auto& c : cases)
    {
        RhythmData data;
        data.steps[31].on = true;
        euclideanPattern (data, c.length, c.hits, 0);
        EXPECT_EQ (data.patternLength, 8) << c.length << " / " << c.hits;
        EXPECT_EQ (data.euclideanHits, 3);
        EXPECT_TRUE (data.steps[31].on);
    }
}

TEST (EuclideanPattern, StaysWithinItsStepsForAnyRotation)
{
    // The extreme rotations would overflow if they were negated, added to or multiplied before
    // being reduced to the length.
    const int rotations[] = { 0, 1, -1, 31, -33, 1 << 30, std::numeric_limits<int>::max(), std::numeric_limits<int>::min() };

    for (auto rotation : rotations)
    {
        for (int length = 1; length <= RhythmData::maxSteps; ++length)
        {
            RhythmData data;
            data.stepPosition = 12345;
            // All flags start on, so the function has to clear the steps without a hit inside the
            // length, and a write beyond the length would show.
            for (auto& s : data.steps)
                s.on = true;

            // Half the length rounded up, 1 for length 1 and 3 for 5, stays between 1 and the
            // length, so no combination is refused.
            const auto hits = (length + 1) / 2;
            euclideanPattern (data, length, hits, rotation);

            int onCount = 0;
            for (int i = 0; i < length; ++i)
                onCount += data.steps[(size_t) i].on ? 1 : 0;

            EXPECT_EQ (onCount, hits) << length << " / " << rotation;

            for (int i = length; i < RhythmData::maxSteps; ++i)
                EXPECT_TRUE (data.steps[(size_t) i].on) << "steps beyond the length keep their flags";

            EXPECT_EQ (data.stepPosition, 12345);
        }
    }
}

TEST (EuclideanPattern, DisabledFillStoresSettingsOnly)
{
    RhythmData data;
    data.euclideanEnabled = false;
    data.steps[0].on = true;
    euclideanPattern (data, 5, 2, 3);
    EXPECT_EQ (data.patternLength, 5);
    EXPECT_EQ (data.euclideanHits, 2);
    EXPECT_EQ (data.euclideanRotation, 3);
    // Steps 0 and 1 still hold what they had before the call, so no pattern was written over them.
    EXPECT_TRUE (data.steps[0].on);
    EXPECT_FALSE (data.steps[1].on);
}
