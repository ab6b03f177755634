/*
 * Checks the step clock of a sequencer module, along with its note-on triggering, pitch quantising
 * and transposing. A test sets a progression, starts the module, asks getStepOffsets where steps
 * fall in a block and then calls advanceTimedSteps to move the clock over that block. Reading
 * offsets leaves the clock alone, so they have to be read before the advance for the same block.
 * Many tests write the clock, the step count and the flags directly to set up a state that would
 * otherwise take many blocks to reach.
 */
#include "TestMidiModule.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
struct ClockFixture : public ::testing::Test
{
    // The module is already built when this body runs; it holds no copy of its own that these
    // values would miss, as the step lengths below show.
    ClockFixture()
    {
        context.sampleRate = 48000.0;
        context.tempoBpm = 120.0;
    }

    /** Unsynced steps of the given seconds, running. */
    void useSeconds (double seconds)
    {
        // Edits a copy of the progression, so fields not named here keep their values.
        auto p = module.progression;
        p.synced = false;
        p.stepSeconds = seconds;
        module.setProgression (p, true);
        module.startModule();
    }

    SequencerContext context;
    TestMidiModule module { &context };
};

std::vector<int> offsetsOf (MidiModule& m, int n)
{
    return m.getStepOffsets (n);
}
} // namespace

TEST_F (ClockFixture, HalfSecondStepsInBlocksOf512)
{
    useSeconds (0.5);
    ASSERT_EQ (module.getStepLengthSamples(), 24000.0);

    EXPECT_EQ (offsetsOf (module, 512), (std::vector<int> { 0 })) << "the reset leaves the clock on a boundary";

    // 46 blocks make 23552 samples, still short of 24000. The return value is true although no
    // lane moves, so it does not tell whether a step was taken.
    for (int block = 0; block < 46; ++block)
    {
        EXPECT_TRUE (module.advanceTimedSteps (512, false)) << block;
        EXPECT_EQ (module.advances[0], 0) << block;
    }

    // The next step lies 24000 - 23552 = 448 samples into this block. Offset 0 is listed as well,
    // even though the clock stands in the middle of a step.
    EXPECT_EQ (offsetsOf (module, 512), (std::vector<int> { 0, 448 }));
    EXPECT_EQ (module.stepClock, 23552.0) << "reading offsets does not move the clock";

    EXPECT_TRUE (module.advanceTimedSteps (512, false));
    for (int lane = 0; lane < MidiModule::numLanes; ++lane)
        EXPECT_EQ (module.advances[(size_t) lane], 1) << lane;
    // A step counts once, not once for each of the lanes it moves.
    EXPECT_EQ (module.stepsTaken, (juce::uint64) 1);
}

TEST_F (ClockFixture, SyncedQuarterBarIsTheSameStep)
{
    // One beat at 120 bpm lasts half a second, which is 24000 samples at 48 kHz.
    module.startModule();
    EXPECT_EQ (module.getStepLengthSamples(), 24000.0) << "division 9 at 120 bpm and 48 kHz";
}

TEST_F (ClockFixture, ManyStepsInOneBlock)
{
    useSeconds (500.0 / 48000.0);
    EXPECT_EQ (offsetsOf (module, 2048), (std::vector<int> { 0, 500, 1000, 1500, 2000 }));

    EXPECT_TRUE (module.advanceTimedSteps (2048, false));
    // Five offsets but only four advances: the one at 0 is the start of the block, not the end of
    // a step.
    EXPECT_EQ (module.advances[3], 4);
}

TEST_F (ClockFixture, StoppedModuleHasNoStepsUntilForced)
{
    useSeconds (0.01);
    module.stopModule();
    EXPECT_EQ (module.runState.load(), (int) MidiModule::stopRequested);

    // 4800 samples would hold ten steps of 480, yet a stopped module takes none of them.
    EXPECT_FALSE (module.advanceTimedSteps (4800, false));
    EXPECT_TRUE (offsetsOf (module, 4800).empty());
    EXPECT_EQ (module.advances[0], 0);

    // Forcing moves the clock even while stopped, and a block that ends exactly on the step length
    // counts as a step.
    EXPECT_TRUE (module.advanceTimedSteps (480, true)) << "forced: 480 samples land exactly on the step";
    EXPECT_EQ (module.advances[0], 1);
}

TEST_F (ClockFixture, OnlyTimedProgressionsHaveAClock)
{
    for (auto type : { PerLooper, NoteTriggered })
    {
        auto p = module.progression;
        p.progressionType = type;
        module.setProgression (p, true);
        module.startModule();
        // Long enough for four steps of the default length, if these types had a clock.
        EXPECT_FALSE (module.advanceTimedSteps (100000, false));
        EXPECT_TRUE (offsetsOf (module, 100000).empty());
    }
}

TEST_F (ClockFixture, StepLimitIsTestedOnEntryOnly)
{
    useSeconds (100.0 / 48000.0);
    // Three of four steps are taken and the clock is halfway through a step of 100. A block of 200
    // brings it to 250, past two step ends, so the count reaches 5 and goes over the limit. Only
    // the next call is refused.
    module.maxSteps = 4;
    module.stepsTaken = 3;
    module.stepClock = 50.0;

    EXPECT_TRUE (module.advanceTimedSteps (200, false)) << "crosses 100 and 200";
    EXPECT_EQ (module.stepsTaken, (juce::uint64) 5);
    EXPECT_FALSE (module.advanceTimedSteps (200, false));
    EXPECT_EQ (module.stepsTaken, (juce::uint64) 5);
}

TEST_F (ClockFixture, LeadInEndsOnABoundary)
{
    useSeconds (0.5);
    // A negative clock is a lead-in that reaches 0 after 100 samples. That point is reported as an
    // offset but moves no lane, as no step has ended yet.
    module.stepClock = -100.0;
    module.onStepBoundary = false;

    EXPECT_EQ (offsetsOf (module, 512), (std::vector<int> { 100 }));
    EXPECT_TRUE (module.advanceTimedSteps (512, false));
    EXPECT_EQ (module.advances[0], 0);
}

TEST_F (ClockFixture, DegenerateStepLengthsAreAtLeastOneSample)
{
    // Seconds of 0 or NaN from a stream, a denormal, a zero rate, a zero or undefined tempo.
    struct Case
    {
        const char* name;
        bool synced;
        double seconds;
        double rate;
        double bpm;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // Unsynced cases depend on the seconds and the rate, synced ones on the rate and the tempo, so
    // each bad value reaches the calculation of the length.
    const Case cases[] = {
        { "zero seconds", false, 0.0, 48000.0, 120.0 },
        { "denormal seconds", false, std::numeric_limits<double>::denorm_min(), 48000.0, 120.0 },
        { "NaN seconds", false, nan, 48000.0, 120.0 },
        { "zero rate", false, 0.5, 0.0, 120.0 },
        { "NaN rate", true, 0.5, nan, 120.0 },
        { "zero tempo", true, 0.5, 48000.0, 0.0 },
        { "negative tempo", true, 0.5, 48000.0, -120.0 },
        { "infinite tempo", true, 0.5, 48000.0, std::numeric_limits<double>::infinity() },
    };

    for (const auto& c : cases)
    {
        SequencerContext ctx;
        ctx.sampleRate = c.rate;
        ctx.tempoBpm = c.bpm;
        TestMidiModule m (&ctx);

        auto p = m.progression;
        p.synced = c.synced;
        p.stepSeconds = c.seconds;
        m.setProgression (p, true);
        m.startModule();

        const auto length = m.getStepLengthSamples();
        // A NaN length fails this check as well, because any comparison with NaN is false.
        EXPECT_GE (length, 1.0) << c.name;
        EXPECT_TRUE (std::isfinite (length)) << c.name;

        for (int block = 0; block < 8; ++block)
        {
            const auto& offsets = m.getStepOffsets (512);
            // With steps of at least one sample, a block of 512 can hold no more than 512 of them.
            // This bound keeps a tiny length from producing an endless list.
            EXPECT_LE (offsets.size(), (size_t) 512) << c.name;

            for (auto o : offsets)
            {
                EXPECT_GE (o, 0) << c.name;
                EXPECT_LT (o, 512) << c.name;
            }

            m.advanceTimedSteps (512, false);
        }

        EXPECT_LE (m.stepsTaken, (juce::uint64) 8 * 512) << c.name;
    }
}

TEST_F (ClockFixture, OffsetsStayBelowTheBlockForFractionalLengths)
{
    // The fixed seed makes a failing trial repeatable.
    juce::Random random (99);

    for (int trial = 0; trial < 3000; ++trial)
    {
        // Every third trial uses very short steps, from 1 to 5 samples, where rounding is most
        // likely to put two steps on one sample.
        const auto length = 1.0 + random.nextDouble() * (trial % 3 == 0 ? 4.0 : 700.0);
        const auto n = 1 + random.nextInt (1024);

        SequencerContext ctx;
        // At a rate of 1 the step length in samples equals stepSeconds, so fractional lengths can
        // be set directly.
        ctx.sampleRate = 1.0;
        TestMidiModule m (&ctx);
        auto p = m.progression;
        p.synced = false;
        p.stepSeconds = length;
        m.setProgression (p, true);
        m.startModule();
        // Written after the setup calls, so that they cannot overwrite it. The clock may lie far
        // beyond one step length, and the offsets must still hold.
        m.stepClock = random.nextDouble() * 5000.0;
        m.onStepBoundary = random.nextBool();

        const auto& offsets = m.getStepOffsets (n);

        for (size_t i = 0; i < offsets.size(); ++i)
        {
            ASSERT_GE (offsets[i], 0);
            ASSERT_LT (offsets[i], n) << "length " << length << " clock " << m.stepClock;

            if (i > 0)
            {
                ASSERT_LT (offsets[i - 1], offsets[i]) << "ascending without repeats";
            }
        }
    }

    // The case that gave an offset equal to the block length: clock 0.2, length 1.3, 3 samples.
    SequencerContext ctx;
    ctx.sampleRate = 1.0;
    TestMidiModule m (&ctx);
    auto p = m.progression;
    p.synced = false;
    p.stepSeconds = 1.3;
    m.setProgression (p, true);
    m.startModule();
    m.stepClock = 0.2;
    m.onStepBoundary = false;
    // Step ends lie at 1.3 - 0.2 = 1.1 and 2.6 - 0.2 = 2.4. Rounding up gives 2 for the first one.
    EXPECT_EQ (m.getStepOffsets (3), (std::vector<int> { 0, 2 })) << "the step at 2.4 rounds up to 3: the next block's";
}

//==============================================================================
TEST_F (ClockFixture, NoteOnAdvancesMatchingLanesAfterTheFirst)
{
    auto p = module.progression;
    p.progressionType = NoteTriggered;
    // A note on channel 2 matches lanes 1 and 3 by number and lanes 0 and 4 because 0 accepts any
    // channel.
    p.laneChannel = { 0, 2, 3, 2, 0, 16, 1 };
    module.setProgression (p, true);

    const auto on = juce::MidiMessage::noteOn (2, 60, (juce::uint8) 100);
    const MidiModule::LaneFlags expected { true, true, false, true, true, false, false };

    EXPECT_EQ (module.handleNoteOn (on), expected) << "after a reset the first note marks lanes";
    EXPECT_EQ (module.advances, (std::array<int, 7> {})) << "... without moving them";
    EXPECT_FALSE (module.restartPending);

    EXPECT_EQ (module.handleNoteOn (on), expected);
    EXPECT_EQ (module.advances, (std::array<int, 7> { 1, 1, 0, 1, 1, 0, 0 }));

    // The reset sets the flag again, so the next note would once more only mark its lanes, and the
    // positions return to 0.
    module.resetStepClock (false);
    EXPECT_TRUE (module.restartPending);
    EXPECT_EQ (module.position, (std::array<int, 7> {}));
}

TEST_F (ClockFixture, NoteOnHandlingIgnoresEverythingElse)
{
    auto p = module.progression;
    p.progressionType = NoteTriggered;
    module.setProgression (p, true);
    // Cleared so that a message wrongly taken as a note-on would move the lanes at once and show
    // up in the advances.
    module.restartPending = false;

    const MidiModule::LaneFlags none {};
    const juce::MidiMessage others[] = {
        juce::MidiMessage (0x90, 60, 0), // velocity 0
        juce::MidiMessage::noteOff (1, 60),
        juce::MidiMessage::controllerEvent (1, 7, 100),
        juce::MidiMessage (0xF8),
        juce::MidiMessage (0xA0, 60, 100),
    };

    for (const auto& m : others)
        EXPECT_EQ (module.handleNoteOn (m), none) << m.getDescription();

    EXPECT_EQ (module.advances, (std::array<int, 7> {}));

    // Under another progression a note-on does nothing either.
    p.progressionType = Timed;
    module.setProgression (p, true);
    EXPECT_EQ (module.handleNoteOn (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100)), none);
}

TEST_F (ClockFixture, QuantisedLanePitchAndScaleDegreeTransposition)
{
    context.quantizedPitches = { 0, 2, 4, 5, 7, 9, 11 };
    // 6 lies midway between 5 and 7 and gives 5. -1 is the 11 of the octave below. 13 is 1 above
    // the octave, midway between 0 and 2, so it gives 12.
    module.laneBase = { 0.9, 6.0, -1.0, 13.0, 0.0, 0.0, 0.0 };

    EXPECT_EQ (module.getQuantizedLanePitch (0), 0);
    EXPECT_EQ (module.getQuantizedLanePitch (1), 5) << "a tie keeps the lower entry";
    EXPECT_EQ (module.getQuantizedLanePitch (2), -1);
    EXPECT_EQ (module.getQuantizedLanePitch (3), 12);

    // Modify mode reads lane 0 as scale degrees: degree 2 is 3.5 semitones, snapped.
    module.setSequencerMode (MidiModule::modifyMode, false, true);
    module.laneBase[0] = 2.0;
    // 3.5 is nearest to 4 in the scale, so 60 becomes 64.
    EXPECT_EQ (module.transposeNote (60), 64);
    module.laneBase[0] = -1.0; // one octave down, degree 6: 10.5 - 12
    // 10.5 snaps to 11, and 11 - 12 = -1 gives 59.
    EXPECT_EQ (module.transposeNote (60), 59);
    module.laneBase[0] = 7.0;
    // Seven degrees make a full octave.
    EXPECT_EQ (module.transposeNote (60), 72);

    module.setTransposeType (MidiModule::semitones, false, true);
    module.laneBase[0] = 2.0;
    // In semitones the value is added directly, so 2 gives 62 and not 64.
    EXPECT_EQ (module.transposeNote (60), 62);

    module.transposeFromNote = true;
    module.fixedNote = 48;
    // Lane 5 itself holds 0; the 50 is the fixed note 48 moved by the 2 semitones of lane 0.
    EXPECT_EQ (module.getQuantizedLanePitch (5), 50);
}
