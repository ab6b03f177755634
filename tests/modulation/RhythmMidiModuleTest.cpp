/*
 * Tests a module that steps through a pattern of up to 32 on/off steps, filled by spreading hits
 * evenly, set by hand or changed at random as cycles pass. The first tests work on the pattern
 * data alone, calling setters and advanceLane; the blob tests patch serialized bytes at fixed
 * offsets and restore them. The later ones call startModule, feed timed MIDI through runModule and
 * compare the times of the notes that come out, in Generate mode, where steps create notes, and in
 * Modify mode, where steps gate or delay incoming ones. The fixture's unsynced 0.1 s steps make
 * those times exact sample counts.
 */
#include "ModuleRunner.h"

#include "modulation/RhythmMidiModule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace
{
constexpr int stepSamples = 4800; // 0.1 s at 48 kHz

// Looks only at steps inside the pattern length, so flags stored beyond it don't show up in the
// result.
std::set<int> stepsOn (const RhythmMidiModule& module)
{
    std::set<int> result;
    const auto& data = module.getData();

    for (int i = 0; i < data.patternLength; ++i)
        if (data.steps[(size_t) i].on)
            result.insert (i);

    return result;
}

// Writes the int in little-endian order whatever the machine. The copy goes through memcpy because
// some offsets, such as 797, are not aligned for an int.
void putInt (juce::MemoryBlock& block, size_t offset, int value)
{
    const auto little = juce::ByteOrder::swapIfBigEndian ((juce::uint32) value);
    std::memcpy (static_cast<char*> (block.getData()) + offset, &little, 4);
}

void putDouble (juce::MemoryBlock& block, size_t offset, double value)
{
    std::memcpy (static_cast<char*> (block.getData()) + offset, &value, 8);
}

struct RhythmFixture : public ::testing::Test
{
    RhythmFixture()
    {
        // Edits a copy and hands it back through setProgression rather than writing to the
        // module's own progression. With synced off, the step time comes from stepSeconds and not
        // from a tempo.
        auto progression = module.progression;
        progression.synced = false;
        progression.stepSeconds = 0.1;
        module.setProgression (progression, true);
    }

    void switchAllStepsOn()
    {
        for (int i = 0; i < module.getNumSteps(); ++i)
            module.setRhythmStep (i, true);
    }

    // The module is given this context's address, so the context has to be declared first and
    // destroyed last.
    SequencerContext context;
    RhythmMidiModule module { &context };
};
} // namespace

TEST_F (RhythmFixture, DefaultPatternIsThreeHitsInEight)
{
    EXPECT_EQ (module.getNumSteps(), 8);
    EXPECT_TRUE (module.getData().euclideanEnabled);
    // Hit k falls on 8k / 3 rounded up: 0, 2.67 and 5.33 give steps 0, 3 and 6.
    EXPECT_EQ (stepsOn (module), (std::set<int> { 0, 3, 6 }));
    EXPECT_EQ (module.progression.progressionType, Timed);
    EXPECT_EQ (module.getSupportedSequencerModes(), (juce::Array<int> { 1, 2 }));
    EXPECT_FALSE (module.isProgressionTypeAllowed (Static));
}

TEST_F (RhythmFixture, LengthParameterRedoesTheFill)
{
    // The length runs from 1 to 32 as trunc (31x + 1), so 0.5 gives trunc (16.5) = 16. The three
    // hits are spread anew over it: 0, 5.33 and 10.67 round up to 0, 6 and 11.
    module.setParameter (35, 0.5f, 0);
    EXPECT_EQ (module.getNumSteps(), 16);
    EXPECT_EQ (module.getData().euclideanHits, 3);
    EXPECT_EQ (stepsOn (module), (std::set<int> { 0, 6, 11 }));
}

TEST_F (RhythmFixture, StepSetByHandEndsTheFill)
{
    // Step i is parameter 3 + i, so this is step 4. Setting it turns the fill off but leaves the
    // hits the fill had placed.
    module.setParameter (7, 1.0f, 0);
    EXPECT_FALSE (module.getData().euclideanEnabled);
    EXPECT_EQ (stepsOn (module), (std::set<int> { 0, 3, 4, 6 }));

    // The hit count is still stored as 8, but with the fill off it no longer rewrites the steps,
    // so the pattern made by hand survives.
    module.setParameter (36, 1.0f, 0);
    EXPECT_EQ (module.getData().euclideanHits, 8);
    EXPECT_EQ (stepsOn (module), (std::set<int> { 0, 3, 4, 6 }));

    module.setParameter (3, 0.2f, 0);
    EXPECT_EQ (stepsOn (module), (std::set<int> { 3, 4, 6 }));
}

TEST_F (RhythmFixture, StepsBeyondThePatternAreNotSet)
{
    module.setParameter (35, 3.0f / 31.0f, 0);
    ASSERT_EQ (module.getNumSteps(), 4);
    // Parameter 10 is step 7, past the end of a four-step pattern. Comparing whole blobs shows
    // that the refused call changes no other serialized state either.
    const auto before = module.serializeModuleData();
    module.setParameter (10, 1.0f, 0);
    EXPECT_EQ (module.serializeModuleData(), before);
}

TEST_F (RhythmFixture, ParametersOfTheFillAndTheChanges)
{
    struct Case
    {
        int id;
        float x;
        int hits, rotation, changes, every;
    };

    // Pattern of 8 steps: hits = trunc (7x + 1), rotation = trunc (7x), changes = trunc (8x + 0.5), every = trunc (7x + 0.5) + 1.
    const Case cases[] = {
        { 36, 0.5f, 4, 0, 1, 1 },
        { 37, 0.5f, 4, 3, 1, 1 },
        { 38, 0.5f, 4, 3, 4, 1 },
        { 39, 1.0f, 4, 3, 4, 8 },
        { 39, 0.0f, 4, 3, 4, 1 },
        { 36, 5.0f, 8, 3, 4, 1 },
        { 37, -1.0f, 8, 0, 4, 1 },
    };

    // The rows build on each other: values set by one row are expected again in the next, so their
    // order matters. The last two rows go outside 0 to 1 and are clamped: 5.0 acts as 1 and gives
    // 8 hits, -1.0 acts as 0 and gives rotation 0.
    for (const auto& c : cases)
    {
        module.setParameter (c.id, c.x, 0);
        const auto& d = module.getData();
        EXPECT_EQ (d.euclideanHits, c.hits) << c.id << " " << c.x;
        EXPECT_EQ (d.euclideanRotation, c.rotation) << c.id << " " << c.x;
        EXPECT_EQ (d.changesPerMorph, c.changes) << c.id << " " << c.x;
        EXPECT_EQ (d.morphEvery, c.every) << c.id << " " << c.x;
    }

    // Four hits rotated by three over eight steps.
    module.setParameter (36, 0.45f, 0);
    module.setParameter (37, 0.45f, 0);
    // Unrotated, four hits in eight fall on 0, 2, 4 and 6. Adding 3 gives 3, 5, 7 and 9, and the
    // last wraps round to 1.
    EXPECT_EQ (stepsOn (module), (std::set<int> { 3, 5, 7, 1 }));

    const auto list = module.getParameterList (true);
    // The first entry depends on the mode, so code that finds a parameter by its place in the list
    // would break when the mode changes.
    EXPECT_EQ (list.front().second, "Note length");
    EXPECT_EQ (list.back().second, "Step 32 note on");
    module.setSequencerMode (MidiModule::modifyMode, false, true);
    EXPECT_EQ (module.getParameterList (true).front().second, "Sequence speed");
}

TEST_F (RhythmFixture, RandomChangesFlipOneUnlockedStepEverySecondCycle)
{
    // One flip per change, and a change every second cycle, so cycles 2, 4 and 6 flip a step and
    // the odd ones don't.
    module.setChanges (true, 1, 2);

    for (int cycle = 1; cycle <= 6; ++cycle)
    {
        // Must be a copy: getData returns the live data, and a reference would follow the flips
        // and never show a difference.
        const auto before = module.getData().steps;

        for (int i = 0; i < 8; ++i)
            module.advanceLane (0);

        int flipped = 0;
        for (size_t i = 0; i < before.size(); ++i)
            flipped += before[i].on != module.getData().steps[i].on ? 1 : 0;

        EXPECT_EQ (flipped, cycle % 2 == 0 ? 1 : 0) << cycle;
    }

    // Random flips end the fill as a step set by hand does.
    EXPECT_FALSE (module.getData().euclideanEnabled);

    // With every step locked nothing flips.
    for (int i = 0; i < 8; ++i)
        module.setStepLocked (i, true);

    const auto before = module.getData().steps;
    // Six more cycles contain three in which a change is due, so the locks are really put to the
    // test.
    for (int i = 0; i < 8 * 6; ++i)
        module.advanceLane (0);

    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ (before[i].on, module.getData().steps[i].on);
}

TEST_F (RhythmFixture, ManyChangesFlipEachCandidateOnce)
{
    // Asks for 32 flips with only seven steps to choose from. Were a step picked twice, its second
    // flip would undo the first and the check below would fail.
    module.setChanges (true, 32, 1);
    module.setStepLocked (0, true);
    const auto before = module.getData().steps;

    for (int i = 0; i < 8; ++i)
        module.advanceLane (0);

    // Seven unlocked steps, each flipped exactly once.
    for (size_t i = 0; i < 8; ++i)
        EXPECT_EQ (module.getData().steps[i].on, i == 0 ? before[i].on : ! before[i].on) << i;
}

TEST_F (RhythmFixture, BareRecordRestoresThePositionButTheFullBlobDoesNot)
{
    auto blob = module.serializeModuleData();
    ASSERT_EQ ((int) blob.getSize(), RhythmMidiModule::dataBytes);
    // The int at 768 is the step position; the one at 772, patched in later tests, is the pattern
    // length.
    putInt (blob, 768, 5);

    module.restoreRuntimeState (blob);
    EXPECT_EQ (module.getData().stepPosition, 0);

    // The same bytes cut to the leading binary part do restore the position, so it is the size of
    // the block that tells the two cases apart.
    juce::MemoryBlock bare (blob.getData(), (size_t) RhythmMidiModule::binaryBytes);
    module.restoreRuntimeState (bare);
    EXPECT_EQ (module.getData().stepPosition, 5);

    // A position outside the pattern is not taken.
    putInt (bare, 768, 40);
    module.restoreRuntimeState (bare);
    EXPECT_EQ (module.getData().stepPosition, 0);
}

TEST_F (RhythmFixture, BlobsRoundTripAndHostileBlobsStayInRange)
{
    // Gives nearly every field a value other than its default, so that a field lost on the way
    // would show: 0.3 gives trunc (10.3) = 10 steps, and parameter 8 is step 5.
    module.setParameter (35, 0.3f, 0);
    module.setParameter (8, 1.0f, 0);
    module.setChanges (true, 3, 4);
    module.setStepLocked (2, true);
    module.setFollowInputNote (true);
    module.setRhythmMode (3);
    const auto original = module.serializeModuleData();

    // Restoring and serializing work without a context, hence the null pointer.
    RhythmMidiModule copy (nullptr);
    copy.restoreModuleData (original);
    EXPECT_EQ (copy.serializeModuleData(), original);

    struct Case
    {
        // Shown through SCOPED_TRACE when a check of this row fails.
        const char* name;
        size_t size;
        std::function<void (juce::MemoryBlock&)> damage;
        std::function<void (const RhythmData&)> check;
    };

    const auto nan = std::numeric_limits<double>::quiet_NaN();
    // A stream part follows the 792 binary bytes: mode at 792, changes flag at 796, the two change
    // counts at 797 and 801, then the locks from 805 and the follow flag at the end. A cut at 810
    // therefore keeps lock 2 but loses the follow flag. Fields that are missing or refused keep
    // the defaults of the new module, while lengths and counts out of range are clamped.
    const Case cases[] = {
        { "length zero", 838, [] (auto& b) { putInt (b, 772, 0); }, [] (const RhythmData& d) { EXPECT_EQ (d.patternLength, 1); } },
        { "length huge", 838, [] (auto& b) { putInt (b, 772, 1 << 30); }, [] (const RhythmData& d) { EXPECT_EQ (d.patternLength, 32); } },
        { "factors not numbers", 838, [nan] (auto& b) { putDouble (b, 8, nan); putDouble (b, 16, nan); },
          [] (const RhythmData& d) { EXPECT_EQ (d.steps[0].lengthFactor, 1.0); EXPECT_EQ (d.steps[0].velocityFactor, 1.0); } },
        { "bad mode stops the stream part", 838, [] (auto& b) { putInt (b, 792, 9); b[796] = 0; },
          [] (const RhythmData& d) { EXPECT_EQ (d.rhythmMode, 1); EXPECT_FALSE (d.changesEnabled); } },
        { "changes beyond range", 838, [] (auto& b) { putInt (b, 797, 1000); putInt (b, 801, -4); },
          [] (const RhythmData& d) { EXPECT_EQ (d.changesPerMorph, 32); EXPECT_EQ (d.morphEvery, 1); } },
        { "binary part only", 792, [] (auto& b) { putInt (b, 772, 12); },
          [] (const RhythmData& d) { EXPECT_EQ (d.patternLength, 12); EXPECT_EQ (d.rhythmMode, 1); } },
        { "cut inside the locks", 810, [] (auto&) {},
          [] (const RhythmData& d) { EXPECT_EQ (d.rhythmMode, 3); EXPECT_TRUE (d.changesEnabled); EXPECT_TRUE (d.stepLocked[2]); EXPECT_FALSE (d.followInputNote); } },
        { "too short", 791, [] (auto& b) { putInt (b, 772, 3); }, [] (const RhythmData& d) { EXPECT_EQ (d.patternLength, 8); } },
        { "empty", 0, [] (auto&) {}, [] (const RhythmData& d) { EXPECT_EQ (d.patternLength, 8); } },
    };

    for (const auto& c : cases)
    {
        auto blob = original;
        // The cut comes before the damage, so a row may only patch offsets that lie inside its own
        // size.
        blob.setSize (c.size);
        c.damage (blob);

        RhythmMidiModule target (nullptr);
        target.restoreModuleData (blob);
        SCOPED_TRACE (c.name);
        c.check (target.getData());
        // Holds for each row, including those that shorten the pattern: the position must stay a
        // valid step index.
        EXPECT_LE (target.getData().stepPosition, target.getData().patternLength - 1);
    }
}

TEST_F (RhythmFixture, GenerateModePlaysTheStepsThatAreOn)
{
    module.startModule();
    // Eight steps are exactly one pass through the default pattern, so steps 0, 3 and 6 sound once
    // each, the later two at samples 14400 and 28800.
    const auto ons = noteOnsOf (runModule (module, {}, 8 * stepSamples));

    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[0].time, 0);
    EXPECT_EQ (ons[1].time, 3 * stepSamples);
    EXPECT_EQ (ons[2].time, 6 * stepSamples);
}

TEST_F (RhythmFixture, GenerateModeCanFollowTheIncomingNote)
{
    module.setFollowInputNote (true);
    module.startModule();
    const auto ons = noteOnsOf (runModule (module, { { 100, noteOnMessage (1, 67) } }, 8 * stepSamples));

    std::vector<juce::int64> followed;
    // Leaves out the incoming note itself, which passes through at sample 100. Step 0 has already
    // played by then, so the first step that can follow note 67 is step 3.
    for (const auto& e : ons)
        if (e.message.getNoteNumber() == 67 && e.time != 100)
            followed.push_back (e.time);

    EXPECT_EQ (followed, (std::vector<juce::int64> { 3 * stepSamples, 6 * stepSamples }));
}

TEST_F (RhythmFixture, GateModePassesNotesOnStepsThatAreOn)
{
    // In Modify mode the default pattern acts as a gate: note 50 arrives during step 1, which is
    // off, and note 52 during step 3, which is on.
    module.setSequencerMode (MidiModule::modifyMode, false, true);
    module.startModule();

    // clang-format off
    const auto output = runModule (module, { { stepSamples + 100, noteOnMessage (1, 50) }, { stepSamples + 200, noteOffMessage (1, 50) },
                                             { 3 * stepSamples + 100, noteOnMessage (1, 52) }, { 3 * stepSamples + 300, noteOffMessage (1, 52) },
                                             { 3 * stepSamples + 400, juce::MidiMessage::controllerEvent (1, 1, 1) } },
                                   5 * stepSamples);
    // clang-format on

    const auto ons = noteOnsOf (output);
    const auto offs = noteOffsOf (output);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 52);
    EXPECT_EQ (ons[0].time, 3 * stepSamples + 100);
    // The note-off of the blocked note 50 is dropped together with its note-on, so no stray
    // note-off reaches the output.
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].time, 3 * stepSamples + 300);
    EXPECT_EQ (std::count_if (output.begin(), output.end(), [] (const TimedEvent& e) { return e.message.isController(); }), 1);
}

TEST_F (RhythmFixture, HoldModesPlayWaitingNotesOnTheNextStep)
{
    struct Case
    {
        int mode;
        std::map<int, int> expected; // note number -> how many note-ons (and note-offs) of it
    };

    // All three notes arrive during step 0, after its start, and have to wait for step 1. Mode 2
    // then sends just 64, the last to arrive; mode 3 sends all three.
    for (const auto& c : { Case { 2, { { 64, 1 } } }, Case { 3, { { 60, 1 }, { 62, 1 }, { 64, 1 } } } })
    {
        // Each mode gets its own module and context, so no waiting or held note carries over from
        // the case before.
        SequencerContext ctx;
        RhythmMidiModule rhythm (&ctx);
        auto progression = rhythm.progression;
        progression.synced = false;
        progression.stepSeconds = 0.1;
        rhythm.setProgression (progression, true);
        rhythm.setSequencerMode (MidiModule::modifyMode, false, true);
        rhythm.setRhythmMode (c.mode);

        for (int i = 0; i < 8; ++i)
            rhythm.setRhythmStep (i, true);

        rhythm.startModule();
        const auto output = runModule (rhythm, { { 1000, noteOnMessage (1, 60) }, { 2000, noteOnMessage (1, 62) }, { 3000, noteOnMessage (1, 64) } },
                                       3 * stepSamples);

        SCOPED_TRACE (c.mode);
        const auto ons = noteOnsOf (output);
        const auto offs = noteOffsOf (output);

        for (const auto& e : ons)
            EXPECT_EQ (e.time, stepSamples);

        // Each waiting note is sent once (a second note-on of it would outlast its one note-off).
        EXPECT_EQ (noteCountsAt (ons, stepSamples), c.expected);
        // The counts above look at a single moment; comparing the total as well rules out notes at
        // other times.
        EXPECT_EQ (ons.size(), c.expected.size());

        // Cut 16 samples before the following step.
        EXPECT_EQ (noteCountsAt (offs, 2 * stepSamples - 16), c.expected);
        EXPECT_EQ (offs.size(), c.expected.size());
        EXPECT_TRUE (rhythm.heldNotes.empty());

        const auto pairing = pairNotes (output);
        EXPECT_TRUE (pairing.isClean()) << pairing.firstProblem;
    }
}

TEST_F (RhythmFixture, StopEndsHeldNotes)
{
    module.startModule();
    // Step 0 is on, so a note starts at sample 0, and 512 samples are far too few for it to end by
    // itself.
    auto output = runModule (module, {}, 512);
    const auto ons = noteOnsOf (output);
    ASSERT_EQ (ons.size(), 1u);

    module.stopModule();
    // The note-off comes out when the module next runs, at sample 512. Until then the held note
    // has not been ended in the output, so a caller has to keep processing after stopModule.
    output = runModule (module, {}, 1024, 512, 512);
    const auto offs = noteOffsOf (output);
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].time, 512);
    EXPECT_EQ (offs[0].message.getNoteNumber(), ons[0].message.getNoteNumber());
    EXPECT_TRUE (module.heldNotes.empty());
    EXPECT_EQ (module.runState.load(), MidiModule::stopped);
}

TEST_F (RhythmFixture, NoteTriggeredGenerateModePlaysOnTheStepsThatAreOn)
{
    // Steps now advance with incoming notes instead of time, so the 0.1 s step length plays no
    // part.
    auto progression = module.progression;
    progression.progressionType = NoteTriggered;
    module.setProgression (progression, true);
    module.startModule();

    // The first note after a reset marks step 1 without moving; each later one moves a step.
    std::vector<TimedEvent> input;
    for (int i = 0; i < 7; ++i)
        input.push_back ({ 1000 + i * 1000, noteOnMessage (1, 80) });

    const auto ons = noteOnsOf (runModule (module, input, 8000));

    // Note k arrives at sample 1000k and lands on step index k - 1, so notes 1, 4 and 7 hit the
    // steps 0, 3 and 6 that are on. The filter works because the generated notes have a pitch
    // other than 80.
    std::vector<juce::int64> generated;
    for (const auto& e : ons)
        if (e.message.getNoteNumber() != 80)
            generated.push_back (e.time);

    EXPECT_EQ (generated, (std::vector<juce::int64> { 1000, 4000, 7000 }));

    // The incoming notes stay: Generate mode keeps the originals by default.
    EXPECT_EQ (ons.size() - generated.size(), 7u);
}
