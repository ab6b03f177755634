/*
 * Tests a module in which seven lanes walk through up to 16 shared steps, each lane with its own
 * start step and position. Edited copies of the module's blob put it into a given state:
 * restoreModuleData takes steps, length and start steps, while restoreRuntimeState takes positions
 * and the pitches of unlocked steps. The tests then advance lanes and read pitches, factors and
 * notices. In adding mode the current step comes from a branch's clone instead of the module's own
 * lane.
 */
#include "ModuleTestSupport.h"

#include "modulation/StepSequencerMidiModule.h"

#include <gtest/gtest.h>

namespace
{
// Sixteen steps of 24 bytes fill the first 384 bytes. The length follows, then seven start steps
// of 4 bytes from 388 to 415, then the seven positions.
constexpr size_t lengthOffset = 384;
constexpr size_t startOffset = 388;
constexpr size_t positionOffset = 416;

// Within a step the tests write the pitch at +0, the enabled flag at +4, the lock at +5, the
// length factor at +8 and the velocity factor at +16.
size_t stepOffset (int step) { return 24 * (size_t) step; }

struct StepSequencerFixture : public ::testing::Test
{
    /** The module's own blob with some fields changed. */
    BlobWriter blob() { return BlobWriter (module.serializeModuleData()); }

    // The start step goes in first, because receiving a new one also shifts the lane's position;
    // in the other order the wanted position would be lost. A failed ASSERT here leaves this
    // helper only, and the calling test goes on.
    void setLane (int lane, int start, int position)
    {
        module.restoreModuleData (blob().putInt (startOffset + 4 * (size_t) lane, start).block);
        module.restoreRuntimeState (blob().putInt (positionOffset + 4 * (size_t) lane, position).block);
        ASSERT_EQ (module.getData().laneStartSteps[(size_t) lane], start);
        ASSERT_EQ (module.getData().lanePositions[(size_t) lane], position);
    }

    SequencerContext context;
    // Declared before the module, whose callback writes to it.
    juce::StringArray notices;
    StepSequencerMidiModule module { &context, [this] (const juce::String&, const juce::String& what) { notices.add (what); } };
};
} // namespace

TEST_F (StepSequencerFixture, NewModuleAnswersZeroAndFollowsItsFirstStep)
{
    EXPECT_EQ (module.getNumSteps(), 8);
    EXPECT_EQ (module.progression.progressionType, (int) Timed);
    EXPECT_EQ (lanePitches (module), std::vector<double> (7, 0.0));

    // Parameter 4 is the pitch of the first step, on which every lane of a new module stands, so
    // all seven lanes follow it.
    module.setParameter (4, 1.0f, 0);
    EXPECT_EQ (lanePitches (module), std::vector<double> (7, 24.0));
    EXPECT_EQ (module.getFirstStepPitch(), 24);

    // Lane 0 goes on to the second step, still at pitch 0, while lane 1 stays behind.
    module.advanceLane (0);
    EXPECT_EQ (module.getLanePitch (0), 0.0);
    EXPECT_EQ (module.getLanePitch (1), 24.0);
}

TEST_F (StepSequencerFixture, SequenceLengthParameterRoundsHalfToEven)
{
    // The length is 1 + 15x, and halves go to the even number: 0.5 gives 8.5 and so 8, 0.1 gives
    // 2.5 and so 2, 0.7 gives 11.5 and so 12. Values outside 0..1 end at 1 or 16.
    const struct
    {
        float x;
        int length;
    } cases[] = { { 0.5f, 8 }, { 0.0f, 1 }, { 1.0f, 16 }, { 0.1f, 2 }, { 0.7f, 12 }, { 5.0f, 16 }, { -1.0f, 1 } };

    for (const auto& c : cases)
    {
        module.setParameter (20, c.x, 0);
        EXPECT_EQ (module.getNumSteps(), c.length) << c.x;
    }
}

TEST_F (StepSequencerFixture, LanesWrapAtTheLengthAndShortenWithIt)
{
    // Step index 7 is the last of the 8, so one advance wraps the lane to 0.
    setLane (2, 0, 7);
    module.advanceLane (2);
    EXPECT_EQ (module.getData().lanePositions[2], 0);

    // When the length shrinks, start and position are held to the last step. Position 6 becomes 3
    // and does not wrap to 6 - 4 = 2.
    setLane (4, 5, 6);
    module.setSequenceLength (4);
    EXPECT_EQ (module.getData().lanePositions[4], 3);
    EXPECT_EQ (module.getData().laneStartSteps[4], 3);

    // Lengths outside 1..16 are refused outright, not limited, so the 4 set before stays.
    for (int ignored : { 0, 17, -3 })
    {
        module.setSequenceLength (ignored);
        EXPECT_EQ (module.getNumSteps(), 4) << ignored;
    }

    // Lanes return to their own start steps and not to 0: lane 4 goes to 3.
    module.resetLanePositions();
    EXPECT_EQ (module.getData().lanePositions, module.getData().laneStartSteps);
}

TEST_F (StepSequencerFixture, ReceivedStartStepsKeepEachLanesDistance)
{
    // Lane 1 stands 3 steps past its start at 0. With the start moved to 2 it belongs at 5, which
    // fits a length of 8. With length 4, index 5 is past the end and the lane goes to 0, not to 5
    // - 4 = 1.
    const struct
    {
        int length;
        int expectedPosition;
    } cases[] = { { 8, 5 }, { 4, 0 } };

    for (const auto& c : cases)
    {
        // A new module for each case, since the first case would leave lane 1 with a start step of
        // 2.
        StepSequencerMidiModule m (&context, {});
        BlobWriter runtime (m.serializeModuleData());
        m.restoreRuntimeState (runtime.putInt (positionOffset + 4, 3).block);

        BlobWriter settings (m.serializeModuleData());
        settings.putInt (lengthOffset, c.length).putInt (startOffset + 4, 2);
        m.restoreModuleData (settings.block);
        EXPECT_EQ (m.getData().lanePositions[1], c.expectedPosition) << c.length;
        EXPECT_EQ (m.getData().laneStartSteps[1], 2) << c.length;
    }

    // A start step outside the length leaves the lane alone; a bad length is ignored.
    setLane (3, 1, 2);
    module.restoreModuleData (blob().putInt (startOffset + 12, 9).putInt (lengthOffset, 99).block);
    EXPECT_EQ (module.getNumSteps(), 8);
    EXPECT_EQ (module.getData().laneStartSteps[3], 1);
    EXPECT_EQ (module.getData().lanePositions[3], 2);
}

TEST_F (StepSequencerFixture, RuntimeRestoreWrapsPositionsAndKeepsLockedPitches)
{
    BlobWriter settings (module.serializeModuleData());
    // The first step gets pitch 5 and is locked; the second gets pitch 6 and stays open.
    settings.putInt (stepOffset (0), 5).putByte (stepOffset (0) + 5, 1).putInt (stepOffset (1), 6);
    module.restoreModuleData (settings.block);

    BlobWriter runtime (module.serializeModuleData());
    runtime.putInt (stepOffset (0), 50).putInt (stepOffset (1), 60);
    // Positions wrap by the length of 8 in both directions: 1000003 leaves 3, and -9 becomes 7.
    // The C++ remainder of -9 by 8 is -1, so negative values need an extra correction.
    const int positions[] = { 8, -1, 1000003, -9, 7, 0, 3 };
    for (size_t lane = 0; lane < 7; ++lane)
        runtime.putInt (positionOffset + 4 * lane, positions[lane]);

    module.restoreRuntimeState (runtime.block);
    EXPECT_EQ (module.getData().lanePositions, (std::array<int, 7> { 0, 7, 3, 7, 7, 0, 3 }));
    EXPECT_EQ (module.getData().steps[0].pitch, 5) << "locked";
    EXPECT_EQ (module.getData().steps[1].pitch, 60);
}

TEST_F (StepSequencerFixture, StepSwitchesSendTheirNotice)
{
    module.setStepEnabled (2, false);
    module.setStepEnabled (15, true);
    // Index 20 lies beyond the 16 steps, yet a notice is still sent. The text numbers steps from
    // one.
    module.setStepEnabled (20, false);
    EXPECT_EQ (notices, juce::StringArray ({ "Step stage #3 off", "Step stage #16 on", "Step stage #21 off" }));
    EXPECT_FALSE (module.getData().steps[2].enabled);

    // Lane 0 decides which step is current, so it is put on the step switched off above.
    setLane (0, 0, 2);
    EXPECT_FALSE (module.isCurrentStepEnabled());
    module.advanceLane (0);
    EXPECT_TRUE (module.isCurrentStepEnabled());
}

TEST_F (StepSequencerFixture, ParameterListFollowsModeAndProgression)
{
    // Reduces the list to its ids, in order, as the order is part of what is checked.
    const auto ids = [this] (bool includeGenerate) {
        std::vector<int> result;
        for (const auto& [id, name] : module.getParameterList (includeGenerate))
            result.push_back (id);
        return result;
    };

    // The part common to every list: the sequence length, then the pitches of steps 1 to 16 as ids
    // 4 to 19.
    std::vector<int> tail { 20 };
    for (int i = 4; i <= 19; ++i)
        tail.push_back (i);

    const auto with = [&tail] (std::vector<int> head) {
        head.insert (head.end(), tail.begin(), tail.end());
        return head;
    };

    EXPECT_EQ (ids (true), with ({ 0, 1, 2 }));
    // Without the generate entries, ids 0 and 1 drop out and 2 stays.
    EXPECT_EQ (ids (false), with ({ 2 }));
    EXPECT_EQ (module.getParameterList (true).back().second, "Step 16 pitch");
    EXPECT_EQ (module.getParameterList (true)[3].second, "Sequence length");

    module.setSequencerMode (MidiModule::addingMode, false, true);
    // In adding mode 0 and 1 are absent although they are asked for, and 3 appears.
    EXPECT_EQ (ids (true), with ({ 2, 3 }));

    module.setSequencerMode (MidiModule::modifyMode, false, true);
    auto p = module.progression;
    p.progressionType = PerLooper;
    module.setProgression (p, true);
    // Back in modify mode but under PerLooper, nothing precedes the common part, not even id 2.
    EXPECT_EQ (ids (true), tail);
}

TEST_F (StepSequencerFixture, AllowedProgressionsDependOnTheMode)
{
    // A new module takes every progression type except Static; adding mode narrows this to Timed
    // alone.
    for (int type = 0; type <= 3; ++type)
        EXPECT_EQ (module.isProgressionTypeAllowed (type), type != Static) << type;

    module.setSequencerMode (MidiModule::addingMode, false, true);

    for (int type = 0; type <= 3; ++type)
        EXPECT_EQ (module.isProgressionTypeAllowed (type), type == Timed) << type;

    EXPECT_EQ (module.getSupportedSequencerModes(), juce::Array<int> ({ 1, 2, 3 }));
}

TEST_F (StepSequencerFixture, CloneTakesSettingsAndStartsButNotPositions)
{
    // With type 1 the full parameter gives 12, where type 0 gives 24.
    module.setParameter (5, 1.0f, 1);
    // Start and position differ on purpose, so the clone's 3 can only come from the start step.
    setLane (1, 3, 5);

    auto copy = module.clone();
    auto& clone = dynamic_cast<StepSequencerMidiModule&> (*copy);
    EXPECT_EQ (clone.getData().steps[1].pitch, 12);
    EXPECT_EQ (clone.getData().laneStartSteps[1], 3);
    EXPECT_EQ (clone.getData().lanePositions[1], 3) << "a new module's lane stands on its start step";
}

TEST_F (StepSequencerFixture, GeneratedNotesWalkTheSteps)
{
    BlobWriter settings (module.serializeModuleData());
    settings.putInt (lengthOffset, 3);
    for (int step = 0; step < 3; ++step)
        settings.putInt (stepOffset (step), 60 + 2 * step);
    // A silent step keeps its place in the walk but gives no note, so 62 is missing and 60 and 64
    // alternate.
    settings.putByte (stepOffset (1) + 4, 0); // step 2 silent
    module.restoreModuleData (settings.block);

    const auto notes = generatedNotes (module, 0.05, 7);
    EXPECT_EQ (notes, (std::vector<int> { 60, 64, 60, 64, 60 }));
}

TEST_F (StepSequencerFixture, FactorsOfTheCurrentStep)
{
    BlobWriter settings (module.serializeModuleData());
    // Only the second step is changed, so the factors stay at 1.0 until lane 0 reaches it.
    settings.putDouble (stepOffset (1) + 8, 0.25).putDouble (stepOffset (1) + 16, 1.5);
    module.restoreModuleData (settings.block);

    EXPECT_EQ (module.getStepLengthFactor(), 1.0);
    module.advanceLane (0);
    EXPECT_EQ (module.getStepLengthFactor(), 0.25);
    EXPECT_EQ (module.getStepVelocityFactor(), 1.5);
}

TEST_F (StepSequencerFixture, AddingModeReadsTheStepOfTheLastBranch)
{
    module.setSequencerMode (MidiModule::addingMode, false, true);
    // The branches must exist before the test indexes number 4.
    ASSERT_EQ (module.addingBranches.size(), (size_t) MidiModule::maxAddingBranches);

    // Moves the module's own lane away from the first step, so an answer of 0 shows that this lane
    // is not read.
    module.advanceLane (0);
    module.advanceLane (0);
    EXPECT_EQ (module.currentStep(), 0) << "the branch's lane, not the module's";

    // Picks the branch whose clone supplies the current step; moving that clone's lane 0 changes
    // the answer.
    module.lastBranchIndex = 4;
    module.addingBranches[4].clone->advanceLane (0);
    EXPECT_EQ (module.currentStep(), 1);

    // The last branch index is still 4 but the list is now empty. The answer has to be 0, without
    // reaching into the list or using the module's own lane.
    module.addingBranches.clear();
    EXPECT_EQ (module.currentStep(), 0);
}
