/*
 * Tests the random-walk module through its public calls and through its serialized block. The
 * fixture takes the current block, overwrites fields at fixed byte offsets and hands it back,
 * either as settings through restoreModuleData or as running state through restoreRuntimeState.
 * The tests then read the result from getData, the lane pitches or generated notes. The offsets
 * must match the layout of the serialized data, or the tests would write into the wrong fields.
 */
#include "ModuleTestSupport.h"

#include "modulation/BrownianMidiModule.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// The offsets follow from the field sizes: the probability is a double at 0, so the first integer
// starts at 8.
constexpr size_t stepUpOffset = 8;
constexpr size_t stepDownOffset = 12;
constexpr size_t laneOffset = 16;
// Seven four-byte lanes from 16 end at 44.
constexpr size_t topOffset = 44;
constexpr size_t bottomOffset = 48;
constexpr size_t historyOffset = 52;
// Ten four-byte history entries from 52 end at 92.
constexpr size_t stepCountOffset = 92;
constexpr size_t modeOffset = 96;
constexpr size_t returningOffset = 100;
// The seven one-byte returning flags end at 107, and the doubles of the degree table start at the
// next multiple of eight, 112.
constexpr size_t degreeOffset = 112;

struct BrownianFixture : public ::testing::Test
{
    BlobWriter blob() { return BlobWriter (module.serializeModuleData()); }

    // Starts from the module's current block, so the history, the step count and the other running
    // state keep their values and only the lanes change.
    void setLanes (std::array<int, 7> values)
    {
        BlobWriter runtime (module.serializeModuleData());
        for (size_t lane = 0; lane < 7; ++lane)
            runtime.putInt (laneOffset + 4 * lane, values[lane]);
        module.restoreRuntimeState (runtime.block);
    }

    // The context is declared before the module because the module is built with its address.
    // Members are built in this order and destroyed in reverse, so the context outlives the
    // module.
    SequencerContext context;
    BrownianMidiModule module { &context, {} };
};
} // namespace

TEST_F (BrownianFixture, ALaneAtZeroStepsUpFourOrDownOne)
{
    std::set<double> seen;

    // Each draw picks one of the two directions at random, so it takes many draws to see both. The
    // lanes go back to 0 before each one, which makes 4 and -1 the only possible results.
    for (int i = 0; i < 300; ++i)
    {
        setLanes ({});
        module.advanceLane (i % 7);
        seen.insert (module.getData().laneValues[(size_t) (i % 7)]);
    }

    EXPECT_EQ (seen, (std::set<double> { 4, -1 }));
    EXPECT_TRUE (module.isRandomWalk());
}

// Seven degrees make an octave of 12 semitones, and a step can land on a half: degree 13 is 7 + 6,
// so 12 + 10.5 = 22.5, and -8 is -12 - 1.5 = -13.5. Lanes outside 0 to 6 answer 0.
TEST_F (BrownianFixture, DegreesAnswerTheirSemitonePositions)
{
    const struct
    {
        int value;
        double pitch;
    } cases[] = { { -1, -1.5 }, { 7, 12.0 }, { 0, 0.0 }, { 4, 7.0 }, { -7, -12.0 }, { -8, -13.5 }, { 13, 22.5 }, { -14, -24.0 } };

    for (const auto& c : cases)
    {
        setLanes ({ 0, 0, c.value, 0, 0, 0, 0 });
        EXPECT_EQ (module.getLanePitch (2), c.pitch) << c.value;
    }

    EXPECT_EQ (module.getLanePitch (7), 0.0);
    EXPECT_EQ (module.getLanePitch (-1), 0.0);
}

TEST_F (BrownianFixture, ReadingALaneInModifyModeSwitchesToSemitones)
{
    ASSERT_EQ (module.transposeType, (int) MidiModule::scaleDegrees);
    module.getLanePitch (0);
    EXPECT_EQ (module.transposeType, (int) MidiModule::scaleDegrees) << "Generate keeps it";

    module.setSequencerMode (MidiModule::modifyMode, false, true);
    // Lane 9 does not exist, yet asking for it still switches the type.
    module.getLanePitch (9);
    EXPECT_EQ (module.transposeType, (int) MidiModule::semitones);

    // A transposed note then takes the semitones as they are: degree -1 is -1.5, snapped to 58 or 59.
    setLanes ({ -1, 0, 0, 0, 0, 0, 0 });
    context.quantizedPitches = { 0, 2, 4, 5, 7, 9, 11 };
    // 60 - 1.5 is 58.5, between 58 and 59. Of these only 59 is in the quantized set, as pitch
    // class 11, while 58 is pitch class 10.
    EXPECT_EQ (module.transposeNote (60), 59);
}

TEST_F (BrownianFixture, RangeAndStepParameters)
{
    // Parameter 7 moves the bottom and 6 the top, while the other bound keeps its default of -7 or
    // 7. The reach is 15 for transpose type 0 and 7 for types 1 and 3. Halves go away from zero:
    // 7.5 becomes 8, and -3.5 becomes -4.
    const struct
    {
        int id;
        float x;
        int transposeType;
        int bottom, top;
    } cases[] = {
        { 7, 0.0f, 0, -15, 7 },
        { 7, 0.0f, 1, -7, 7 },
        { 6, 1.0f, 0, -7, 15 },
        { 6, 1.0f, 1, -7, 7 },
        { 6, 0.0f, 0, -7, 0 },
        { 7, 1.0f, 0, 0, 7 },
        { 6, 0.5f, 0, -7, 8 },
        { 7, 0.5f, 3, -4, 7 },
    };

    for (const auto& c : cases)
    {
        // A new module for each row, so no row inherits the bounds set by the one before.
        BrownianMidiModule m (&context, {});
        m.setParameter (c.id, c.x, c.transposeType);
        EXPECT_EQ (m.getData().rangeBottom, c.bottom) << c.id << " " << c.x << " " << c.transposeType;
        EXPECT_EQ (m.getData().rangeTop, c.top) << c.id << " " << c.x << " " << c.transposeType;
    }

    // A top below the bottom is refused.
    module.restoreModuleData (blob().putInt (bottomOffset, 3).putInt (topOffset, 10).block);
    // This asks for a top of 0, which is under the bottom of 3, so the 10 stays.
    module.setParameter (6, 0.0f, 0);
    EXPECT_EQ (module.getData().rangeTop, 10);

    // Parameters 4 and 5 map 0 to 1 onto steps of 1 to 7, so 0.5 gives 1 + 3 = 4. Parameter 3 is
    // the probability, held to 0 to 1.
    const struct
    {
        int id;
        float x;
        int up, down;
        double probability;
    } steps[] = { { 4, 0.0f, 1, 1, 0.65 }, { 4, 1.0f, 7, 1, 0.65 }, { 5, 0.5f, 4, 4, 0.65 }, { 3, 1.5f, 4, 1, 1.0 }, { 3, -0.5f, 4, 1, 0.0 } };

    for (const auto& c : steps)
    {
        BrownianMidiModule m (&context, {});
        m.setParameter (c.id, c.x, 0);
        EXPECT_EQ (m.getData().stepUp, c.up) << c.id << " " << c.x;
        EXPECT_EQ (m.getData().stepDown, c.down) << c.id << " " << c.x;
        EXPECT_EQ (m.getData().probability, c.probability) << c.id << " " << c.x;
    }
}

TEST_F (BrownianFixture, ResetReturnsLanesHomeAndCountsInTheHistory)
{
    BlobWriter runtime (module.serializeModuleData());
    // Offset 36 is the last of the ten history entries, the newest, and 32 is the one before it.
    runtime.putInt (historyOffset + 36, 5).putInt (historyOffset + 32, 3).putInt (stepCountOffset, 9);
    module.restoreRuntimeState (runtime.block);
    setLanes ({ 1, 2, 3, 4, 5, 6, 7 });

    module.resetLanePositions();
    EXPECT_EQ (lanePitches (module), std::vector<double> (7, 0.0));
    EXPECT_EQ (module.getData().stepCount, 10);
    // The newest entry is overwritten, 5 becoming 0, and the 3 before it stays where it was: a
    // reset does not shift the history as a step does.
    EXPECT_EQ (module.getData().history[9], 0);
    EXPECT_EQ (module.getData().history[8], 3);
}

TEST_F (BrownianFixture, RestoresSplitSettingsFromRuntimeAndNeverTakeTheDegreeTable)
{
    BlobWriter other (module.serializeModuleData());
    other.putDouble (0, 0.1)
        .putInt (stepUpOffset, 2)
        .putInt (stepDownOffset, 3)
        .putInt (topOffset, 5)
        .putInt (bottomOffset, -4)
        .putInt (modeOffset, 1)
        .putInt (laneOffset, 3)
        .putByte (returningOffset, 1)
        .putInt (stepCountOffset, 4)
        .putDouble (degreeOffset + 8, 99.0);

    module.restoreModuleData (other.block);
    EXPECT_EQ (module.getData().probability, 0.1);
    EXPECT_EQ (module.getData().stepUp, 2);
    EXPECT_EQ (module.getData().stepDown, 3);
    EXPECT_EQ (module.getData().rangeTop, 5);
    EXPECT_EQ (module.getData().rangeBottom, -4);
    EXPECT_EQ (module.getData().boundaryMode, 1);
    EXPECT_EQ (module.getData().laneValues[0], 0) << "runtime is not a setting";

    module.restoreRuntimeState (other.block);
    EXPECT_EQ (module.getData().laneValues[0], 3);
    EXPECT_TRUE (module.getData().returning[0]);
    EXPECT_EQ (module.getData().stepCount, 4);
    EXPECT_EQ (module.getData().degreeTable[1], 1.5);

    // A clone takes the settings, not the lanes.
    auto copy = module.clone();
    auto& clone = dynamic_cast<BrownianMidiModule&> (*copy);
    EXPECT_EQ (clone.getData().stepUp, 2);
    EXPECT_EQ (clone.getData().boundaryMode, 1);
    EXPECT_EQ (clone.getData().laneValues[0], 0);
}

TEST_F (BrownianFixture, HostileSettingsAreHeld)
{
    BlobWriter hostile (module.serializeModuleData());
    // A NaN compares false with both bounds, so a plain clamp would let it through. It has to come
    // out as 0.
    hostile.putDouble (0, std::numeric_limits<double>::quiet_NaN())
        .putInt (stepUpOffset, 0)
        .putInt (stepDownOffset, 1000)
        .putInt (topOffset, std::numeric_limits<int>::max())
        .putInt (bottomOffset, std::numeric_limits<int>::min())
        .putInt (modeOffset, 7);
    module.restoreModuleData (hostile.block);

    EXPECT_EQ (module.getData().probability, 0.0);
    EXPECT_EQ (module.getData().stepUp, 1);
    EXPECT_EQ (module.getData().stepDown, 7);
    EXPECT_EQ (module.getData().rangeTop, BrownianMidiModule::rangeLimit);
    EXPECT_EQ (module.getData().rangeBottom, -BrownianMidiModule::rangeLimit);
    EXPECT_EQ (module.getData().boundaryMode, 1);
}

TEST_F (BrownianFixture, GeneratedNotesStayOnTheWalk)
{
    // Every draw goes down by one degree and the range ends at -2: lane 0 walks 0, -1, -2, and a
    // step out of the range from its bound goes home to 0.
    context.octave = 4;
    // With probability 1 no draw lies above it, so each step goes down. The second note is 72 -
    // 1.5 = 70.5, played as 70, and after the third the walk starts over at 72.
    module.restoreModuleData (blob().putDouble (0, 1.0).putInt (bottomOffset, -2).block);
    EXPECT_EQ (generatedNotes (module, 0.05, 4), (std::vector<int> { 72, 70, 68, 72, 70 }));
}
