/*
 * Feeds timed MIDI events to a TimingMidiModule and checks the samples at which notes come out
 * under swing, humanize and step delay; other tests cover parameters and saved data. The fixture
 * fixes the clock at 120 BPM and 48 kHz, so 1 ms is 48 samples and a sixteenth is 6000. A test
 * that needs a second run passes its end, block size and start, and begins where the first ended,
 * since held-back notes and owed note-offs carry over inside the module.
 */
#include "ModuleRunner.h"

#include "modulation/TimingMidiModule.h"

#include <gtest/gtest.h>

namespace
{
struct TimingFixture : public ::testing::Test
{
    TimingFixture()
    {
        context.tempoBpm = 120.0;
        context.sampleRate = 48000.0;
        module.setSequencerMode (MidiModule::modifyMode, false, true);
        // A fixed seed makes the humanize draws the same on every run.
        module.setRandomSeed (99);
        module.startModule();
    }

    void useStepDelay (int ms)
    {
        auto settings = module.getData();
        settings.timingMode = TimingMidiModule::stepDelayMode;
        settings.stepDelaysMs[0] = ms;
        module.setTimingData (settings);
    }

    // Declared before the module, which is given its address: members are built in this order and
    // destroyed in reverse.
    SequencerContext context;
    TimingMidiModule module { &context };
};

// Lays the fields out in the order of the module's saved data: 4 + 4 + 8 + 4 + 4 + 16 * 4 = 88
// bytes. Steps after the first hold their own index as a delay, so those fifteen differ from one
// another.
juce::MemoryBlock timingBlob (int mode, int grid, double swing, int humanize, int steps, int firstDelay)
{
    juce::MemoryOutputStream out;
    out.writeInt (mode);
    out.writeInt (grid);
    out.writeDouble (swing);
    out.writeInt (humanize);
    out.writeInt (steps);

    for (int i = 0; i < 16; ++i)
        out.writeInt (i == 0 ? firstDelay : i);

    return out.getMemoryBlock();
}
} // namespace

TEST_F (TimingFixture, ParametersScaleToTheirRanges)
{
    module.setParameter (0, 0.5f, 0);
    // Swing ends at 0.8, so half way is 0.4; parameters 2 to 17 are the sixteen step delays, each
    // up to 250 ms.
    EXPECT_DOUBLE_EQ (module.getData().swingAmount, 0.4);
    module.setParameter (1, 1.0f, 0);
    EXPECT_EQ (module.getData().humanizeMs, 500);
    module.setParameter (2, 1.0f, 0);
    EXPECT_EQ (module.getData().stepDelaysMs[0], 250);
    module.setParameter (17, 0.5f, 0);
    EXPECT_EQ (module.getData().stepDelaysMs[15], 125);

    // Input above 1 is held at the top of the range, and NaN becomes 0; the delay was 250 before,
    // so the 0 was really written.
    module.setParameter (1, 7.0f, 0);
    EXPECT_EQ (module.getData().humanizeMs, 500);
    module.setParameter (2, std::numeric_limits<float>::quiet_NaN(), 0);
    EXPECT_EQ (module.getData().stepDelaysMs[0], 0);

    const auto list = module.getParameterList (false);
    ASSERT_EQ (list.size(), 18u);
    EXPECT_EQ (list[0].second, "Swing");
    EXPECT_EQ (list[17].second, "Step 16 delay");
}

TEST_F (TimingFixture, SwingDelaysOffBeatNotesAndTheirNoteOffs)
{
    module.setParameter (0, 0.625f, 0); // swing 0.5
    ASSERT_DOUBLE_EQ (module.getSwingGridSamples(), 6000.0);

    // An on-beat note goes out at once; the off-beat one (second sixteenth) by half a grid step,
    // and its note-off, which comes before that, by the same amount.
    // clang-format off
    const auto output = runModule (module, { { 100, noteOnMessage (1, 60) }, { 200, noteOffMessage (1, 60) },
                                             { 6100, noteOnMessage (1, 62) }, { 6500, noteOffMessage (1, 62) },
                                             { 12100, noteOnMessage (1, 64) } },
                                   20000);
    // clang-format on

    const auto ons = noteOnsOf (output);
    const auto offs = noteOffsOf (output);
    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[0].time, 100);
    // 6100 falls in the second 6000-sample slot, so it moves by 0.5 * 6000 = 3000; 12100 falls in
    // the third, which is on the beat again.
    EXPECT_EQ (ons[1].time, 9100);
    EXPECT_EQ (ons[1].message.getNoteNumber(), 62);
    EXPECT_EQ (ons[2].time, 12100);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].time, 200);
    EXPECT_EQ (offs[1].time, 9500);
}

TEST_F (TimingFixture, SecondDelayedNoteCutsTheFirst)
{
    useStepDelay (10); // 480 samples

    const auto output = runModule (module, { { 0, noteOnMessage (1, 60) }, { 90, noteOnMessage (1, 60) }, { 100, noteOffMessage (1, 60) } }, 2048);

    const auto ons = noteOnsOf (output);
    const auto offs = noteOffsOf (output);
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].time, 480);
    EXPECT_EQ (ons[1].time, 570);
    ASSERT_EQ (offs.size(), 1u);
    // The first note is cut 16 samples before the second starts, at 554, ahead of the 580 that the
    // input note-off plus 480 would give. No other note-off comes out in this run.
    EXPECT_EQ (offs[0].time, 570 - 16);
}

TEST_F (TimingFixture, HumanizeOfNothingSendsAtTheNextBlock)
{
    auto settings = module.getData();
    settings.timingMode = TimingMidiModule::humanizeMode;
    settings.humanizeMs = 1; // the draw can only be 0
    module.setTimingData (settings);

    const auto ons = noteOnsOf (runModule (module, { { 100, noteOnMessage (1, 60) }, { 700, noteOnMessage (1, 62) } }, 2048));
    ASSERT_EQ (ons.size(), 2u);
    // Even a zero delay doesn't keep the event's own time in this mode: 100 goes out at the start
    // of the next 512-sample block, and 700 at 1024.
    EXPECT_EQ (ons[0].time, 512);
    EXPECT_EQ (ons[1].time, 1024);
}

TEST_F (TimingFixture, HumanizeDelaysStayWithinTheBound)
{
    auto settings = module.getData();
    settings.timingMode = TimingMidiModule::humanizeMode;
    settings.humanizeMs = 20; // up to 960 samples
    module.setTimingData (settings);

    // A note-on can move by the draw of up to 960 samples plus a wait of up to one block, 1472 in
    // all. Notes start 2000 samples apart, so the outputs keep the input order and can be matched
    // by index.
    std::vector<TimedEvent> input;
    for (int i = 0; i < 20; ++i)
    {
        input.push_back ({ i * 2000, noteOnMessage (1, 40 + i) });
        input.push_back ({ i * 2000 + 1500, noteOffMessage (1, 40 + i) });
    }

    const auto output = runModule (module, input, 45000);
    const auto ons = noteOnsOf (output);
    const auto offs = noteOffsOf (output);
    ASSERT_EQ (ons.size(), 20u);
    ASSERT_EQ (offs.size(), 20u);

    bool someDelayed = false;
    for (size_t i = 0; i < ons.size(); ++i)
    {
        const auto delay = ons[i].time - (juce::int64) i * 2000;
        EXPECT_GE (delay, 0);
        EXPECT_LE (delay, 960 + 512);
        someDelayed = someDelayed || delay > 0;
        EXPECT_EQ (offs[i].message.getNoteNumber(), ons[i].message.getNoteNumber());
        EXPECT_GT (offs[i].time, ons[i].time);
    }

    EXPECT_TRUE (someDelayed);
}

TEST_F (TimingFixture, StopSendsAnOwedNoteOffAtTheNextBlock)
{
    useStepDelay (250); // 12000 samples

    auto output = runModule (module, { { 0, noteOnMessage (1, 60) }, { 600, noteOffMessage (1, 60) } }, 12288);
    ASSERT_EQ (noteOnsOf (output).size(), 1u);
    // The note-off is due at 600 + 12000 = 12600, past the end of this run at 12288, so the module
    // still owes it when it is stopped.
    EXPECT_EQ (noteOnsOf (output)[0].time, 12000);
    EXPECT_TRUE (noteOffsOf (output).empty());

    module.stopModule();
    output = runModule (module, {}, 12288 + 512, 512, 12288);
    ASSERT_EQ (noteOffsOf (output).size(), 1u);
    EXPECT_EQ (noteOffsOf (output)[0].time, 12288);
    EXPECT_EQ (module.runState.load(), MidiModule::stopped);

    // Nothing further is owed.
    module.startModule();
    EXPECT_TRUE (runModule (module, {}, 20000, 512, 12800).empty());
}

TEST_F (TimingFixture, ResetDropsNotesNotYetSent)
{
    useStepDelay (100);
    runModule (module, { { 0, noteOnMessage (1, 60) } }, 512);
    module.stopAndResetModule();
    // A block runs between the reset and the restart. The last run then goes past 4800, where the
    // note was due, so a note that had been kept would appear.
    runModule (module, {}, 1024, 512, 512);
    module.startModule();
    EXPECT_TRUE (runModule (module, {}, 10000, 512, 1024).empty());
}

TEST_F (TimingFixture, UnmatchedNoteOffsAndOtherEventsPass)
{
    useStepDelay (50);
    // The step delay is 2400 samples and the run only 512, so an event held back would be missing.
    // Without a matching note-on, the note-off keeps its own time.
    const auto output = runModule (module, { { 10, noteOffMessage (1, 70) }, { 20, juce::MidiMessage::controllerEvent (1, 1, 64) } }, 512);
    ASSERT_EQ (output.size(), 2u);
    EXPECT_EQ (output[0].time, 10);
    EXPECT_TRUE (output[1].message.isController());
}

TEST_F (TimingFixture, ProgressionTypesFollowTheMode)
{
    // The fixture leaves the timing mode at its default, which takes Static but not Timed; step
    // delay turns both answers round.
    EXPECT_TRUE (module.isProgressionTypeAllowed (Static));
    EXPECT_FALSE (module.isProgressionTypeAllowed (Timed));
    useStepDelay (10);
    EXPECT_FALSE (module.isProgressionTypeAllowed (Static));
    EXPECT_TRUE (module.isProgressionTypeAllowed (Timed));
    EXPECT_TRUE (module.isProgressionTypeAllowed (NoteTriggered));
}

TEST_F (TimingFixture, BlobsRoundTripAndHostileBlobsStayInRange)
{
    const auto original = timingBlob (3, 1, 0.25, 40, 5, 100);
    ASSERT_EQ ((int) original.getSize(), TimingMidiModule::dataBytes);
    module.restoreModuleData (original);
    EXPECT_EQ (module.serializeModuleData(), original);

    struct Case
    {
        const char* name;
        juce::MemoryBlock blob;
        int mode, grid;
        double swing;
        int humanize, steps, firstDelay;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // The order of the cases matters, because an invalid mode or grid leaves the value from the
    // restore before. The first case keeps 3 and 1 from the original, and the empty blob keeps 1
    // and 3 from the case above it. Other fields are clamped, so a swing of 5.0 becomes 0.8 and -5
    // steps become 1. Reads past the end give zero, which puts the step count at 1.
    const Case cases[] = {
        { "bad mode and grid kept", timingBlob (9, -1, 0.25, 40, 5, 100), 3, 1, 0.25, 40, 5, 100 },
        { "values beyond range", timingBlob (2, 2, 5.0, 100000, 1000, 99999), 2, 2, 0.8, 500, 16, 250 },
        { "negative values", timingBlob (1, 3, -1.0, -5, -5, -5), 1, 3, 0.0, 0, 1, 0 },
        { "swing not a number", timingBlob (1, 3, nan, 1, 1, 1), 1, 3, 0.0, 1, 1, 1 },
        { "empty", juce::MemoryBlock(), 1, 3, 0.0, 0, 1, 0 },
        { "cut in the middle of the swing", blockOf ({ 2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3 }), 2, 1, 0.0, 0, 1, 0 },
    };

    for (const auto& c : cases)
    {
        module.restoreModuleData (c.blob);
        const auto& d = module.getData();
        EXPECT_EQ (d.timingMode, c.mode) << c.name;
        EXPECT_EQ (d.swingGrid, c.grid) << c.name;
        EXPECT_DOUBLE_EQ (d.swingAmount, c.swing) << c.name;
        EXPECT_EQ (d.humanizeMs, c.humanize) << c.name;
        EXPECT_EQ (d.numSteps, c.steps) << c.name;
        EXPECT_EQ (d.stepDelaysMs[0], c.firstDelay) << c.name;
    }
}

TEST_F (TimingFixture, StepDelaysFollowLaneZero)
{
    auto settings = module.getData();
    settings.timingMode = TimingMidiModule::stepDelayMode;
    settings.numSteps = 2;
    settings.stepDelaysMs[0] = 0;
    settings.stepDelaysMs[1] = 10;
    module.setTimingData (settings);

    auto ons = noteOnsOf (runModule (module, { { 10, noteOnMessage (1, 60) } }, 512));
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].time, 10);

    // Only lane 0 moves the current step; had lane 3 counted too, the two advances would have
    // wrapped it back to 0.
    module.advanceLane (3);
    module.advanceLane (0);
    EXPECT_EQ (module.getCurrentStep(), 1);
    ons = noteOnsOf (runModule (module, { { 522, noteOnMessage (1, 60) } }, 2048, 512, 512));
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].time, 522 + 480);

    module.advanceLane (0);
    EXPECT_EQ (module.getCurrentStep(), 0);
    module.resetLanePositions();
    EXPECT_EQ (module.getSwingPhase(), 0);
}

TEST_F (TimingFixture, NoteOnWhoseCutFallsOnTheBlockStartWaitsBehindIt)
{
    auto settings = module.getData();
    settings.timingMode = TimingMidiModule::stepDelayMode;
    settings.numSteps = 2;
    settings.stepDelaysMs[0] = 0;
    settings.stepDelaysMs[1] = 10; // 480 samples
    module.setTimingData (settings);
    module.advanceLane (0);

    // Delayed to 480, released at 100: it owes its note-off at 580.
    auto output = runModule (module, { { 0, noteOnMessage (1, 60) }, { 100, noteOffMessage (1, 60) } }, 512);
    ASSERT_EQ (noteOnsOf (output).size(), 1u);
    EXPECT_EQ (noteOnsOf (output)[0].time, 480);

    // The same note at once on the first sample of the next block: the owed note-off goes out
    // there and the new note-on 8 samples later.
    module.advanceLane (0);
    // The usual lead of 16 samples would put the cut at 496, in a block already finished. It is
    // held at the block start, 512, and the note-on moves later to keep a gap.
    output = runModule (module, { { 512, noteOnMessage (1, 60) } }, 1024, 512, 512);
    ASSERT_EQ (output.size(), 2u);
    EXPECT_TRUE (output[0].message.isNoteOff());
    EXPECT_EQ (output[0].time, 512);
    EXPECT_TRUE (output[1].message.isNoteOn());
    EXPECT_EQ (output[1].time, 520);
}

TEST_F (TimingFixture, CutOfANoteThatJustWentOutComesAfterItsNoteOn)
{
    auto settings = module.getData();
    settings.timingMode = TimingMidiModule::stepDelayMode;
    settings.numSteps = 2;
    settings.stepDelaysMs[0] = 100; // 4800 samples
    settings.stepDelaysMs[1] = 0;
    module.setTimingData (settings);

    // Delayed to 4900, released at 200: it owes its note-off at 5000.
    auto output = runModule (module, { { 100, noteOnMessage (1, 60) }, { 200, noteOffMessage (1, 60) } }, 4608);
    // The run stops at 4608, before the note is due, so its note-on comes from the second run.
    EXPECT_TRUE (output.empty());

    // The same number at once, 4 samples after the delayed note went out: the cut may not go
    // 16 samples ahead of it, before that note's own note-on.
    module.advanceLane (0);
    const auto rest = runModule (module, { { 4904, noteOnMessage (1, 60) }, { 6000, noteOffMessage (1, 60) } }, 8192, 512, 4608);
    output.insert (output.end(), rest.begin(), rest.end());

    ASSERT_EQ (output.size(), 4u);
    EXPECT_TRUE (output[0].message.isNoteOn());
    EXPECT_EQ (output[0].time, 4900);
    EXPECT_TRUE (output[1].message.isNoteOff());
    // 4904 - 16 = 4888 would precede the note-on at 4900, so the cut shares that sample and stands
    // after it in the output. It also takes the place of the note-off due at 5000, leaving four
    // events in all.
    EXPECT_EQ (output[1].time, 4900);
    EXPECT_TRUE (output[2].message.isNoteOn());
    EXPECT_EQ (output[2].time, 4904);
    EXPECT_TRUE (output[3].message.isNoteOff());
    EXPECT_EQ (output[3].time, 6000);

    const auto pairing = pairNotes (output);
    EXPECT_TRUE (pairing.isClean()) << pairing.firstProblem;
}
