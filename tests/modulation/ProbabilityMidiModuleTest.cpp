/*
 * Checks a module that lets each note through or drops it by the chance stored for the current
 * step. Tests load a table of steps and chances, move the step by hand, by clock or by note, then
 * run timed events through the module and look at what comes out. The decision made at a note-on
 * also governs the later messages for that note, while controllers pass regardless.
 */
#include "ModuleRunner.h"

#include "modulation/ProbabilityMidiModule.h"

#include <gtest/gtest.h>

namespace
{
// Builds the full-size block: a four-byte step count, then eight doubles, 68 bytes in all. Chances
// not listed become 1.0, so an empty list makes every step certain. The count is written as given,
// which lets tests pass values out of range.
juce::MemoryBlock probabilityBlob (int numSteps, const std::vector<double>& probabilities)
{
    juce::MemoryOutputStream out;
    out.writeInt (numSteps);

    for (size_t i = 0; i < 8; ++i)
        out.writeDouble (i < probabilities.size() ? probabilities[i] : 1.0);

    return out.getMemoryBlock();
}

struct ProbabilityFixture : public ::testing::Test
{
    ProbabilityFixture()
    {
        // The mode is set before any test body runs, and the fixed seed makes the random draws
        // repeat from run to run.
        module.setSequencerMode (MidiModule::modifyMode, false, true);
        module.setRandomSeed (1234);
    }

    SequencerContext context;
    ProbabilityMidiModule module { &context };
};

/** Many short notes, each with a control change beside it. */
std::vector<TimedEvent> noteTrain (int count)
{
    std::vector<TimedEvent> input;

    // Notes start 100 samples apart and last 50, so none overlap, and a key comes round again only
    // after twelve notes. The last event falls at (count - 1) * 100 + 50, for example 3950 for 40
    // notes, which must lie inside the length given to runModule.
    for (int i = 0; i < count; ++i)
    {
        const juce::int64 t = i * 100;
        input.push_back ({ t, noteOnMessage (1, 60 + i % 12) });
        input.push_back ({ t + 1, juce::MidiMessage::controllerEvent (1, 7, i % 128) });
        input.push_back ({ t + 50, noteOffMessage (1, 60 + i % 12) });
    }

    return input;
}
} // namespace

TEST_F (ProbabilityFixture, CertainStepsPassEveryEventUnchanged)
{
    const auto input = noteTrain (40);
    const auto output = runModule (module, input, 4096);

    // Stops the test on a size mismatch, because the loop below indexes output by input's size.
    ASSERT_EQ (output.size(), input.size());

    for (size_t i = 0; i < input.size(); ++i)
    {
        EXPECT_EQ (output[i].time, input[i].time);
        EXPECT_TRUE (output[i].message.getDescription() == input[i].message.getDescription());
    }
}

TEST_F (ProbabilityFixture, ImpossibleStepDropsNotesButNotControllers)
{
    module.setParameter (0, 0.0f, 0);
    const auto output = runModule (module, noteTrain (200), 20480);

    EXPECT_TRUE (noteOnsOf (output).empty());
    EXPECT_TRUE (noteOffsOf (output).empty());

    // The controllers sit between the dropped notes in the same stream, so finding all 200 shows
    // that the drop applies to notes alone.
    int controllers = 0;
    for (const auto& e : output)
        controllers += e.message.isController() ? 1 : 0;

    EXPECT_EQ (controllers, 200);
}

TEST_F (ProbabilityFixture, NoteOffFollowsItsNoteOnAcrossStepChanges)
{
    module.restoreModuleData (probabilityBlob (2, { 1.0, 0.0 }));
    ASSERT_EQ (module.getNumSteps(), 2);

    // Step 1 lets the note through; its note-off passes on step 2, which would drop a note-on.
    auto out = runModule (module, { { 10, noteOnMessage (1, 60) } }, 512);
    EXPECT_EQ (noteOnsOf (out).size(), 1u);
    module.advanceLane (0);
    EXPECT_EQ (module.getCurrentStep(), 1);

    // Event times keep counting from where the previous run ended, and the last argument carries
    // that position, 512 here and 1024 in the next run.
    out = runModule (module, { { 512 + 10, noteOffMessage (1, 60) }, { 512 + 20, noteOnMessage (1, 62) } }, 1024, 512, 512);
    EXPECT_EQ (noteOffsOf (out).size(), 1u);
    EXPECT_TRUE (noteOnsOf (out).empty());

    // Back on step 1: the dropped note's note-off and key pressure stay dropped.
    module.advanceLane (0);
    EXPECT_EQ (module.getCurrentStep(), 0);
    // The current step now has chance 1.0, so silence here can only come from the earlier decision
    // to drop note 62, not from a new draw.
    out = runModule (module, { { 1024 + 5, juce::MidiMessage::aftertouchChange (1, 62, 40) }, { 1024 + 10, noteOffMessage (1, 62) } }, 1536, 512, 1024);
    EXPECT_TRUE (out.empty());
}

TEST_F (ProbabilityFixture, OtherLanesDoNotMoveTheStep)
{
    // Three steps let lane 0 go 0, 1, 2 and back to 0 below, which covers the wrap at the end of
    // the table.
    module.restoreModuleData (probabilityBlob (3, {}));

    for (int lane = 1; lane < MidiModule::numLanes; ++lane)
        module.advanceLane (lane);

    EXPECT_EQ (module.getCurrentStep(), 0);

    for (int i = 0; i < 3; ++i)
        module.advanceLane (0);

    EXPECT_EQ (module.getCurrentStep(), 0);
    EXPECT_DOUBLE_EQ (module.getLanePitch (0), 0.0);
}

TEST_F (ProbabilityFixture, EightByteBlockGivesOneStepWithThatChance)
{
    // A lone double is the second accepted layout: it carries a chance and no step count, and the
    // count becomes 1.
    juce::MemoryOutputStream out;
    out.writeDouble (0.25);
    module.restoreModuleData (out.getMemoryBlock());

    EXPECT_EQ (module.getNumSteps(), 1);
    EXPECT_DOUBLE_EQ (module.getData().stepProbabilities[0], 0.25);

    // With 2000 notes at 0.25 about 500 should pass, with a standard deviation near 19, so the
    // limits of 400 and 600 lie about five deviations away. The note-offs must equal the passed
    // note-ons, since each follows its own note.
    const auto output = runModule (module, noteTrain (2000), 200 * 1024);
    const auto passed = (int) noteOnsOf (output).size();
    EXPECT_GT (passed, 400);
    EXPECT_LT (passed, 600);
    EXPECT_EQ (noteOffsOf (output).size(), (size_t) passed);
}

TEST_F (ProbabilityFixture, TimedStepsFollowTheClock)
{
    module.restoreModuleData (probabilityBlob (2, { 1.0, 0.0 }));
    // The settings are changed on a copy and handed over through setProgression, then startModule
    // begins the run. With synced off, the step length comes from stepSeconds.
    auto progression = module.progression;
    progression.synced = false;
    progression.stepSeconds = 0.1; // 4800 samples
    module.setProgression (progression, true);
    module.startModule();

    // One note in the middle of each step: only those of the first step of each pair pass.
    std::vector<TimedEvent> input;
    // Each note starts and ends within its own 4800 samples, well away from the step edges. Notes
    // at 2000, 11600 and 21200 fall on the step with chance 1.0, those at 6800, 16400 and 26000 on
    // the one with chance 0.0, leaving 60, 62 and 64.
    for (int step = 0; step < 6; ++step)
    {
        input.push_back ({ step * 4800 + 2000, noteOnMessage (1, 60 + step) });
        input.push_back ({ step * 4800 + 3000, noteOffMessage (1, 60 + step) });
    }

    const auto ons = noteOnsOf (runModule (module, input, 6 * 4800));
    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 60);
    EXPECT_EQ (ons[1].message.getNoteNumber(), 62);
    EXPECT_EQ (ons[2].message.getNoteNumber(), 64);
}

TEST_F (ProbabilityFixture, ParametersAreClampedChances)
{
    struct Case
    {
        int id;
        float x;
        int index;
        double expected;
    };

    const Case cases[] = {
        { 0, 0.5f, 0, 0.5 },
        { 7, 2.0f, 7, 1.0 },
        { 3, -1.0f, 3, 0.0 },
        { 4, std::numeric_limits<float>::quiet_NaN(), 4, 0.0 },
    };

    for (const auto& c : cases)
    {
        module.setParameter (c.id, c.x, 0);
        EXPECT_DOUBLE_EQ (module.getData().stepProbabilities[(size_t) c.index], c.expected) << c.id;
    }

    // Comparing the whole serialised block catches a stray write to any chance or to the step
    // count, not just to one entry.
    const auto before = module.serializeModuleData();
    module.setParameter (8, 0.0f, 0);
    module.setParameter (-1, 0.0f, 0);
    EXPECT_EQ (module.serializeModuleData(), before);
    EXPECT_EQ (module.getParameterList (false).size(), 8u);
    EXPECT_EQ (module.getParameterList (true)[7].second, "Probability 8");
}

TEST_F (ProbabilityFixture, BlobsRoundTripAndHostileBlobsStayInRange)
{
    // Only five steps are in use but all eight chances differ from the default, so the round trip
    // also proves that chances beyond the step count are kept.
    const auto original = probabilityBlob (5, { 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8 });
    module.restoreModuleData (original);
    EXPECT_EQ (module.serializeModuleData(), original);
    EXPECT_EQ ((int) original.getSize(), ProbabilityMidiModule::dataBytes);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        int steps;
        double first;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The step count is held to 1 through 8 and a chance to 0 through 1, with NaN becoming 0. The
    // two are limited separately: a bad count leaves the chance of 0.5 as it was.
    const Case cases[] = {
        { "too many steps", probabilityBlob (100, { 0.5 }), 8, 0.5 },
        { "no steps", probabilityBlob (0, { 0.5 }), 1, 0.5 },
        { "negative steps", probabilityBlob (-7, { 0.5 }), 1, 0.5 },
        { "huge chance", probabilityBlob (2, { 1.0e300 }), 2, 1.0 },
        { "not a number", probabilityBlob (2, { nan }), 2, 0.0 },
        { "negative chance", probabilityBlob (2, { -3.0 }), 2, 0.0 },
    };

    for (const auto& c : cases)
    {
        module.restoreModuleData (c.blob);
        EXPECT_EQ (module.getNumSteps(), c.steps) << c.name;
        EXPECT_DOUBLE_EQ (module.getData().stepProbabilities[0], c.first) << c.name;
    }

    // Every other size changes nothing.
    module.restoreModuleData (original);

    // Sizes 8 and 68 are absent because they are the two accepted layouts. The 0xFF filling would
    // read as a count of -1 and as NaN chances, so a block wrongly taken in would alter the table.
    for (const size_t size : { size_t { 0 }, size_t { 1 }, size_t { 7 }, size_t { 9 }, size_t { 67 }, size_t { 69 }, size_t { 1000 } })
    {
        juce::MemoryBlock blob (size, true);

        if (size > 0)
            blob.fillWith (0xFF);
        module.restoreModuleData (blob);
        EXPECT_EQ (module.serializeModuleData(), original) << size;
    }
}

TEST_F (ProbabilityFixture, StepStaysInsideARestoredShorterTable)
{
    module.restoreModuleData (probabilityBlob (8, {}));

    // Seven moves from step 0 reach index 7, the last of eight, which no longer exists once the
    // two-step table is restored. The check asks only that the step be a valid index, not which
    // one it is.
    for (int i = 0; i < 7; ++i)
        module.advanceLane (0);

    ASSERT_EQ (module.getCurrentStep(), 7);
    module.restoreModuleData (probabilityBlob (2, {}));
    EXPECT_LT (module.getCurrentStep(), 2);
}

TEST_F (ProbabilityFixture, DefaultsAndClone)
{
    EXPECT_EQ (module.progression.progressionType, Timed);
    EXPECT_TRUE (module.isProgressionTypeAllowed (Timed));
    EXPECT_TRUE (module.isProgressionTypeAllowed (NoteTriggered));
    EXPECT_FALSE (module.isProgressionTypeAllowed (Static));
    EXPECT_EQ (module.getSupportedSequencerModes(), juce::Array<int> { 2 });

    // Moves the source away from its defaults, so that a clone matching a newly built module
    // cannot have copied its table.
    module.setParameter (0, 0.3f, 0);
    auto copy = module.clone();
    EXPECT_EQ (copy->serializeModuleData(), ProbabilityMidiModule (&context).serializeModuleData());
}

TEST_F (ProbabilityFixture, NoteTriggeredStepsMoveBeforeTheDraw)
{
    module.restoreModuleData (probabilityBlob (2, { 1.0, 0.0 }));
    auto progression = module.progression;
    progression.progressionType = NoteTriggered;
    module.setProgression (progression, true);
    module.startModule();

    // The first note after a reset only marks the step; each later one moves it before its draw.
    const auto ons = noteOnsOf (runModule (module, { { 10, noteOnMessage (1, 60) }, { 20, noteOnMessage (1, 61) }, { 30, noteOnMessage (1, 62) } }, 512));
    // Note 60 draws on step 0 and passes, 61 moves to step 1 and is dropped, 62 wraps to step 0
    // and passes. Drawing before the move would also let two notes through, but they would be 60
    // and 61, so the note numbers matter as well as the count.
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 60);
    EXPECT_EQ (ons[1].message.getNoteNumber(), 62);
}
