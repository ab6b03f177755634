/*
 * Tests a module that adds up the pitches of its high squares, each of which flips its level after
 * a set number of steps. Lane n steps square n, yet every lane answers with the same sum. State
 * goes in through edited copies of the module's own blob: restoreModuleData takes settings, and
 * restoreRuntimeState takes levels and counters. A test that needs both therefore makes two calls.
 */
#include "ModuleTestSupport.h"

#include "modulation/SquaresMidiModule.h"

#include <gtest/gtest.h>

namespace
{
// The square count sits at byte 0 and the squares start at byte 8, so square index 2 begins at 72.
// Within a square the tests write the level at +0, the period at +8, the counter at +12, the
// length factor at +16 and the velocity factor at +24.
size_t squareOffset (int square) { return 8 + 32 * (size_t) square; }

struct SquaresFixture : public ::testing::Test
{
    // Built afresh from the present state on each call, so fields a test does not write keep their
    // current values.
    BlobWriter blob() { return BlobWriter (module.serializeModuleData()); }

    // Declared before the module, which is given its address, and so destroyed after it.
    SequencerContext context;
    SquaresMidiModule module { &context, {} };
};
} // namespace

TEST_F (SquaresFixture, TimedStepsSumTheHighSquares)
{
    // Squares 1-4 count: pitches 2, 4, 7, 9 with periods 1, 2, 4, 8.
    const double expected[] = { 0, 2, 4, 6, 7, 9, 11, 13, 9, 11, 13, 15, 16, 18, 20, 22, 0, 2 };

    // The levels act like the bits of a step counter. After 5 steps, binary 101, squares 1 and 3
    // are high and give 2 + 7 = 9. After 16 steps all four are low again. The pitch is read before
    // each step, so the first value is that of a new module.
    for (const auto pitch : expected)
    {
        EXPECT_EQ (lanePitches (module), std::vector<double> (7, pitch));
        stepAllLanes (module);
    }
}

TEST_F (SquaresFixture, OnlyTheFirstCountSquaresCount)
{
    // Each blob already contains the levels raised by earlier rounds, so in the end all eight
    // squares are high.
    for (int i = 0; i < 8; ++i)
        module.restoreRuntimeState (blob().putByte (squareOffset (i), 1).block);

    // The count is held to 1..8: 0 and -5 act as 1 and give 2, while 99 acts as 8 and gives the
    // full sum of 19.
    const struct
    {
        int count;
        double pitch;
    } cases[] = { { 2, 6 }, { 1, 2 }, { 8, 2 + 4 + 7 + 9 + 12 - 3 - 5 - 7 }, { 0, 2 }, { 99, 19 }, { -5, 2 } };

    for (const auto& c : cases)
    {
        // Restoring settings leaves the levels high; if it lowered them, the sums would be 0.
        module.restoreModuleData (blob().putInt (0, c.count).block);
        EXPECT_EQ (module.getLanePitch (0), c.pitch) << c.count;
        EXPECT_EQ (module.getLanePitch (-3), c.pitch) << "the lane is not looked at";
    }
}

TEST_F (SquaresFixture, PeriodParameterAndRestartOfAPassedCounter)
{
    // The parameter is held to 0..1 and spread over 1..64 as 1 + 63x. At 0.5 that makes 32.5,
    // which ends as 33.
    const struct
    {
        float x;
        int period;
    } cases[] = { { 1.0f, 64 }, { 0.0f, 1 }, { 0.5f, 33 }, { 2.0f, 64 } };

    for (const auto& c : cases)
    {
        module.setSquarePeriod (0, c.x);
        EXPECT_EQ (module.getData().squares[0].period, c.period) << c.x;
    }

    // Square 4 (period 8) has counted 5 steps; a period of 4 restarts it and flips it high.
    for (int i = 0; i < 5; ++i)
        module.advanceLane (3);
    ASSERT_EQ (module.getData().squares[3].counter, 5);
    // Parameter 4 + 2i is the period of square i, and 3/63 gives 1 + 3 = 4. The counter of 5 has
    // already passed that, so the square restarts at once rather than waiting for a match that
    // would not come.
    module.setParameter (4 + 2 * 3, 3.0f / 63.0f, 0);
    EXPECT_EQ (module.getData().squares[3].period, 4);
    EXPECT_EQ (module.getData().squares[3].counter, 0);
    EXPECT_TRUE (module.getData().squares[3].high);

    // The same rule on a received period.
    for (int i = 0; i < 3; ++i)
        module.advanceLane (2);
    // This square has counted 3 steps, which is past the new period of 2.
    module.restoreModuleData (blob().putInt (squareOffset (2) + 8, 2).putByte (squareOffset (2), 1).block);
    EXPECT_EQ (module.getData().squares[2].counter, 0);
    EXPECT_TRUE (module.getData().squares[2].high) << "the level flips; the received level is runtime";
}

TEST_F (SquaresFixture, HostilePeriodsAndCountersAreHeld)
{
    // Periods below 1 become 1 and those above 64 become 64. A period of 0 would leave a square
    // without a length.
    module.restoreModuleData (blob().putInt (squareOffset (0) + 8, 0).putInt (squareOffset (1) + 8, -7).putInt (squareOffset (2) + 8, 1000).block);
    EXPECT_EQ (module.getData().squares[0].period, 1);
    EXPECT_EQ (module.getData().squares[1].period, 1);
    EXPECT_EQ (module.getData().squares[2].period, 64);

    // The received counter is held to the period minus one, here 63. The next step then reaches
    // 64, returns to 0 and flips the level; counting on from the largest int would overflow.
    module.restoreRuntimeState (blob().putInt (squareOffset (2) + 12, std::numeric_limits<int>::max()).block);
    EXPECT_EQ (module.getData().squares[2].counter, 63);
    module.advanceLane (2);
    EXPECT_EQ (module.getData().squares[2].counter, 0);
    EXPECT_TRUE (module.getData().squares[2].high);
}

TEST_F (SquaresFixture, PitchParameterIgnoresTheTransposeType)
{
    // The range is -12..12, worked out as 24x - 12, so 0.75 gives 6.
    const struct
    {
        float x;
        int pitch;
    } cases[] = { { 0.0f, -12 }, { 1.0f, 12 }, { 0.5f, 0 }, { 0.75f, 6 } };

    for (const auto& c : cases)
        for (int type : { 0, 1 })
        {
            // Parameter 3 + 2i is the pitch of square i, here index 5. Both transpose types must
            // give the same result.
            module.setParameter (3 + 2 * 5, c.x, type);
            EXPECT_EQ (module.getData().squares[5].pitch, c.pitch) << c.x;
        }
}

TEST_F (SquaresFixture, FactorsAreTheMeanOfTheHighSquares)
{
    // With no high square there is nothing to average, and the factor falls back to 1.0.
    EXPECT_EQ (module.getStepLengthFactor(), 1.0) << "none high";

    module.restoreModuleData (blob()
                                  .putDouble (squareOffset (0) + 16, 0.5)
                                  .putDouble (squareOffset (1) + 16, 1.5)
                                  .putDouble (squareOffset (0) + 24, 0.25)
                                  .putDouble (squareOffset (4) + 16, 9.0)
                                  .block);
    // Levels need this second call, because the settings restore above does not take them.
    module.restoreRuntimeState (blob().putByte (squareOffset (0), 1).putByte (squareOffset (1), 1).putByte (squareOffset (4), 1).block);
    EXPECT_EQ (module.getStepLengthFactor(), 1.0) << "(0.5 + 1.5) / 2; square 5 is beyond the count";
    // The second square still has its initial velocity factor of 1.0, which gives 0.625.
    EXPECT_EQ (module.getStepVelocityFactor(), (0.25 + 1.0) / 2);
}

TEST_F (SquaresFixture, ResetLowersEverySquareAndTheEighthFollowsNoLane)
{
    module.restoreRuntimeState (blob().putByte (squareOffset (7), 1).block);

    for (int i = 0; i < 200; ++i)
        stepAllLanes (module);

    EXPECT_TRUE (module.getData().squares[7].high) << "lanes 0-6 never step square 8";

    // The reset has to go through the squares themselves, since square 8 would stay high if only
    // the lanes were reset.
    module.resetLanePositions();
    for (const auto& square : module.getData().squares)
    {
        EXPECT_FALSE (square.high);
        EXPECT_EQ (square.counter, 0);
    }

    // The first square's pitch becomes 12, yet the clone must serialize like a newly built module:
    // this clone carries no settings over.
    module.setParameter (3, 1.0f, 0);
    EXPECT_EQ (module.clone()->serializeModuleData(), SquaresMidiModule (&context, {}).serializeModuleData());
}

TEST_F (SquaresFixture, GeneratedNotesFollowTheSum)
{
    context.octave = 4; // lane pitch 0 is note 24 + 48
    // With two squares the sum runs 0, 2, 4, 6 and then starts over, so the fifth note equals the
    // first.
    module.restoreModuleData (blob().putInt (0, 2).block);
    EXPECT_EQ (generatedNotes (module, 0.05, 4), (std::vector<int> { 72, 74, 76, 78, 72 }));
}
