/*
 * Feeds MIDI blocks to a TestMidiModule and checks the note-ons and note-offs that come back in
 * its generate, modify and adding modes. The helpers let processMidi rewrite a juce::MidiBuffer in
 * place and read it back as events with absolute sample times. Blocks have to run in time order,
 * because held notes, lane positions and branches carry over from one block to the next. The
 * recurring question is whether a note that went out is ended once, at the right time, pitch and
 * channel.
 */
#include "TestMidiModule.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
struct Event
{
    juce::int64 time;
    juce::MidiMessage message;
};

using Input = std::vector<std::pair<int, juce::MidiMessage>>;

// The buffer is input and output at once, and all of it is read back, not just the segment.
// timeBase is the time of the buffer's sample 0 rather than of the segment's start: with a
// timeBase of 0 and a segment from 100, an event at position 150 is reported at 150.
std::vector<Event> runSegment (MidiModule& module, juce::MidiBuffer& buffer, juce::int64 timeBase, int startSample, int numSamples, bool endHeld = false)
{
    module.processMidi (buffer, numSamples, timeBase, startSample, endHeld);

    std::vector<Event> events;
    for (const auto metadata : buffer)
        events.push_back ({ timeBase + metadata.samplePosition, metadata.getMessage() });
    return events;
}

std::vector<Event> runBlock (MidiModule& module, juce::int64 timeBase, int numSamples, const Input& input = {})
{
    juce::MidiBuffer buffer;
    for (const auto& [position, message] : input)
        buffer.addEvent (message, position);

    return runSegment (module, buffer, timeBase, 0, numSamples);
}

/** Runs blocks of 512 from time 0 up to the end time; every block's output, with absolute times. */
std::vector<Event> runUntil (MidiModule& module, juce::int64 end, juce::int64& time)
{
    std::vector<Event> all;

    while (time < end)
    {
        for (auto& e : runBlock (module, time, 512))
            all.push_back (e);

        // The caller's time moves too, so a later call carries on without a gap: from 512 to an
        // end of 24576 it runs 47 blocks and leaves time at 24576.
        time += 512;
    }

    return all;
}

// JUCE's isNoteOn is false for a note-on of velocity 0 while isNoteOff is true for it, so such an
// event would be found by noteOffs and not here.
std::vector<Event> noteOns (const std::vector<Event>& events)
{
    std::vector<Event> result;
    for (const auto& e : events)
        if (e.message.isNoteOn())
            result.push_back (e);
    return result;
}

std::vector<Event> noteOffs (const std::vector<Event>& events)
{
    std::vector<Event> result;
    for (const auto& e : events)
        if (e.message.isNoteOff())
            result.push_back (e);
    return result;
}

juce::MidiMessage on (int channel, int note, int velocity = 90)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

juce::MidiMessage off (int channel, int note)
{
    return juce::MidiMessage::noteOff (channel, note);
}

struct NotesFixture : public ::testing::Test
{
    NotesFixture()
    {
        context.sampleRate = 48000.0;
        context.tempoBpm = 120.0;
        module.laneBase[0] = 60.0;
    }

    // Starts from the module's present progression, so the fields not set here keep their values.
    // Synced is off so that stepSeconds gives the step length: 0.5 seconds at 48000 Hz are 24000
    // samples.
    void useProgression (int type, double seconds = 0.5)
    {
        auto p = module.progression;
        p.progressionType = type;
        p.synced = false;
        p.stepSeconds = seconds;
        module.setProgression (p, true);
    }

    /** Adding mode, a branch a minor third up started by note 60 on channel 4 at 100; the first block's events. */
    std::vector<Event> startBranchOnNote60()
    {
        useProgression (Timed);
        // In adding mode the lane value shifts the incoming note instead of naming a note as in
        // the generate tests: 60 + 3 gives the 63 that the callers expect.
        module.laneBase[0] = 3.0;
        module.numSteps = 4;
        module.setSequencerMode (MidiModule::addingMode, false, true);
        module.startModule();
        return runBlock (module, 0, 512, { { 100, on (4, 60) } });
    }

    // The module is handed the context's address, so the context is declared first: it is then
    // constructed before the module and destroyed after it.
    SequencerContext context;
    TestMidiModule module { &context };
};
} // namespace

// A stop ends the module's notes at the segment's start, once; the segment is then handled as a
// stopped module handles any: kept originals stay (and are known, so that their note-offs end
// them), while a module that replaces its segments leaves no note-on there without its note-off.
TEST_F (NotesFixture, StoppedModuleEndsItsNotesThenHandlesTheSegmentAsStopped)
{
    for (const bool keepOriginals : { true, false })
    {
        SCOPED_TRACE (keepOriginals ? "original notes kept" : "original notes replaced");
        TestMidiModule module { &context };
        auto settings = module.generateSettings;
        settings.keepOriginalNotes = keepOriginals;
        module.setGenerateSettings (settings);

        for (int note : { 60, 64 })
        {
            ActiveNote held;
            // Planted as if it had been sent earlier. The third value of emitted is the channel,
            // which the note-off has to carry.
            held.emitted = { note, 0, 3, 100 };
            module.heldNotes.push_back (held);
        }

        module.runState = MidiModule::stopRequested;

        juce::MidiBuffer buffer;
        buffer.addEvent (juce::MidiMessage::controllerEvent (1, 7, 100), 150);
        // The segment covers samples 100 to 299, so both events lie inside it and after the stop's
        // note-offs, which are due at 100.
        buffer.addEvent (on (2, 70), 200);
        const auto events = runSegment (module, buffer, 0, 100, 200);

        const auto offs = noteOffs (events);
        ASSERT_EQ (offs.size(), (size_t) 2);
        for (const auto& e : offs)
        {
            EXPECT_EQ (e.time, 100);
            EXPECT_EQ (e.message.getChannel(), 3);
        }

        EXPECT_EQ (module.runState.load(), (int) MidiModule::stopped);
        EXPECT_TRUE (module.heldNotes.empty());
        // Each note ended takes one off the count. The planted notes never raised it, so it goes
        // from 0 to -2.
        EXPECT_EQ (module.soundingNoteCount, -2);

        // The incoming note's key goes up in the next block.
        const auto later = runBlock (module, 512, 512, { { 10, off (2, 70) } });

        if (keepOriginals)
        {
            EXPECT_EQ (events.size(), (size_t) 4) << "the control change and the note-on stay";
            ASSERT_EQ (noteOffs (later).size(), (size_t) 1) << "the note-off of the kept note-on passes";
            EXPECT_EQ (noteOffs (later)[0].message.getNoteNumber(), 70);
        }
        else
        {
            EXPECT_EQ (events.size(), (size_t) 2) << "the segment's events are replaced";
            EXPECT_TRUE (noteOns (events).empty());
            EXPECT_TRUE (noteOffs (later).empty());
        }

        EXPECT_TRUE (module.passThroughNotes.empty());
        EXPECT_TRUE (noteOffs (runBlock (module, 1024, 512)).empty()) << "the stop's note-offs go out once";
    }
}

TEST_F (NotesFixture, GenerateSendsANoteOnEveryStep)
{
    useProgression (Timed);
    module.startModule();
    juce::int64 time = 0;

    auto events = runBlock (module, 0, 512, { { 30, on (5, 40) }, { 40, juce::MidiMessage::controllerEvent (5, 1, 2) } });
    time = 512;

    auto ons = noteOns (events);
    ASSERT_EQ (ons.size(), (size_t) 2) << "the first step's note and the incoming note, which stays";
    EXPECT_EQ (ons[0].time, 0);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 60);
    // The default velocity setting of 0.8 gives 0.8 x 127 = 101.6, cut to 101.
    EXPECT_EQ (ons[0].message.getVelocity(), 101);
    EXPECT_EQ (ons[0].message.getChannel(), 1);
    EXPECT_EQ (ons[1].message.getChannel(), 5);
    EXPECT_EQ (events.size(), (size_t) 3);

    // Covers samples 512 to 24575. The second step falls at 24000 and the third not before 48000,
    // so one new note-on is due.
    events = runUntil (module, 24576, time);
    ons = noteOns (events);
    ASSERT_EQ (ons.size(), (size_t) 1);
    EXPECT_EQ (ons[0].time, 24000);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 61) << "the lane advanced one step";
    EXPECT_EQ (ons[0].message.getVelocity(), 101);

    const auto offs = noteOffs (events);
    ASSERT_EQ (offs.size(), (size_t) 1);
    EXPECT_EQ (offs[0].message.getNoteNumber(), 60);
    EXPECT_EQ (offs[0].time, 24000 - 16) << "a gate of the whole step ends 16 samples before the next";
}

// Gate lengths are fractions of the 24000-sample step: 0.5 gives 12000 and 0.01 gives 240. A
// length of 2.0 would reach 48000 but is cut to 16 samples before the next step, 23984.
TEST_F (NotesFixture, GateLengthsEndNotesOnTime)
{
    const struct
    {
        double relative;
        juce::int64 end;
    } cases[] = { { 0.5, 12000 }, { 2.0, 23984 }, { 0.01, 240 } };

    for (const auto& c : cases)
    {
        TestMidiModule m (&context);
        m.laneBase[0] = 60.0;
        auto p = m.progression;
        p.synced = false;
        p.stepSeconds = 0.5;
        m.setProgression (p, true);
        GenerateSettings settings;
        settings.gateRelativeLength = c.relative;
        m.setGenerateSettings (settings);
        m.startModule();

        juce::int64 time = 0;
        // The run takes in the second step's note-on at 24000 but not its end, which comes at
        // 24240 at the earliest, so one note-off is due.
        const auto offs = noteOffs (runUntil (m, 24064, time));
        ASSERT_EQ (offs.size(), (size_t) 1) << c.relative;
        EXPECT_EQ (offs[0].time, c.end) << c.relative;
    }
}

TEST_F (NotesFixture, EveryNoteSentIsEnded)
{
    // Short steps and odd block lengths, then a stop: note-ons and note-offs pair up.
    useProgression (Timed, 0.0071);
    module.startModule();

    juce::int64 time = 0;
    std::map<int, int> sounding;
    // A step of 0.0071 seconds lasts 340.8 samples. A block of 4096 holds about twelve steps and a
    // block of 1 mostly none, so notes often start in one block and end in another.
    const int lengths[] = { 512, 77, 1, 300, 4096, 13 };

    for (int block = 0; block < 60; ++block)
    {
        // Block 50 has the length lengths[50 % 6] = lengths[2] = 1, so the stop meets a one-sample
        // block and its note-offs still have to land inside that block's bounds.
        const auto n = lengths[block % 6];

        if (block == 50)
            module.stopModule();

        for (const auto& e : runBlock (module, time, n))
        {
            if (e.message.isNoteOn())
                ++sounding[e.message.getNoteNumber()];
            else if (e.message.isNoteOff())
                --sounding[e.message.getNoteNumber()];

            EXPECT_GE (e.time, time);
            EXPECT_LT (e.time, time + std::max (1, n));
        }

        time += n;
    }

    for (const auto& [note, count] : sounding)
        EXPECT_EQ (count, 0) << note;

    EXPECT_TRUE (module.heldNotes.empty());
}

TEST_F (NotesFixture, ModifyTransposesIncomingNotesAndTheirEnds)
{
    module.setSequencerMode (MidiModule::modifyMode, false, true);
    module.setTransposeType (MidiModule::semitones, false, true);
    useProgression (PerLooper);
    module.laneBase[0] = 7.0;
    module.startModule();

    // The note-off at 300 names the incoming note 60, yet 67 is sounding. The module has to find
    // the held note by its incoming pitch and end the pitch it sent, otherwise 67 would hang. Note
    // 50 matches no held note.
    const auto events = runBlock (module, 1000, 512, {
                                                         { 5, juce::MidiMessage::controllerEvent (1, 7, 100) },
                                                         { 10, on (1, 60) },
                                                         { 20, off (1, 50) },
                                                         { 30, on (2, 62) },
                                                         { 300, off (1, 60) },
                                                     });

    ASSERT_EQ (events.size(), (size_t) 3) << "the control change and the note on another channel are gone";
    EXPECT_TRUE (events[0].message.isNoteOn());
    EXPECT_EQ (events[0].message.getNoteNumber(), 67);
    EXPECT_EQ (events[0].message.getVelocity(), 90);
    EXPECT_EQ (events[0].time, 1010);
    EXPECT_TRUE (events[1].message.isNoteOff()) << "an unmatched note-off goes out unchanged";
    EXPECT_EQ (events[1].message.getNoteNumber(), 50);
    EXPECT_TRUE (events[2].message.isNoteOff());
    EXPECT_EQ (events[2].message.getNoteNumber(), 67);
    EXPECT_EQ (events[2].time, 1300);
    EXPECT_TRUE (module.heldNotes.empty());
}

TEST_F (NotesFixture, EventOnTheSegmentEndIsHandledOnce)
{
    module.setSequencerMode (MidiModule::modifyMode, false, true);
    module.setTransposeType (MidiModule::semitones, false, true);
    useProgression (PerLooper);
    module.laneBase[0] = 2.0;
    module.startModule();

    juce::MidiBuffer buffer;
    // Sample 256 is one past the first segment, 0 to 255, and the first sample of the second. The
    // first call has to leave the event in the buffer; handling it twice would show as two held
    // notes.
    buffer.addEvent (on (1, 60), 256);
    module.processMidi (buffer, 256, 0, 0, false);
    module.processMidi (buffer, 256, 0, 256, false);

    EXPECT_EQ (module.heldNotes.size(), (size_t) 1);

    int ons = 0;
    for (const auto metadata : buffer)
        ons += metadata.getMessage().isNoteOn() ? 1 : 0;
    EXPECT_EQ (ons, 1);
}

TEST_F (NotesFixture, AddingWithoutChanceLetsTheNotePass)
{
    useProgression (Timed);
    module.setSequencerMode (MidiModule::addingMode, false, true);
    ASSERT_EQ (module.addingBranches.size(), (size_t) MidiModule::maxAddingBranches);
    // A value below 0 leaves no chance of a branch. The incoming note-on then passes with its
    // note-off, whereas the control change is dropped: two of the three events come out.
    module.addingSettings.addProbability = -1.0;
    module.startModule();

    const auto events = runBlock (module, 0, 512, { { 100, on (2, 60) }, { 200, juce::MidiMessage::controllerEvent (2, 1, 1) }, { 300, off (2, 60) } });

    ASSERT_EQ (events.size(), (size_t) 2);
    EXPECT_TRUE (events[0].message.isNoteOn());
    EXPECT_EQ (events[0].time, 100);
    EXPECT_TRUE (events[1].message.isNoteOff());
    for (const auto& branch : module.addingBranches)
        EXPECT_FALSE (branch.active);
}

TEST_F (NotesFixture, AddingStartsABranchThatPlaysFromTheIncomingNote)
{
    useProgression (Timed);
    // With a shift of 0 the branch's first note equals the incoming one. Letting both out would
    // start the same note twice on one channel, so one of them has to give way.
    module.laneBase[0] = 0.0;
    module.numSteps = 4;
    module.setSequencerMode (MidiModule::addingMode, false, true);
    module.addingSettings.addGated = true;
    module.startModule();

    const auto events = runBlock (module, 0, 512, { { 100, on (2, 60, 77) }, { 300, off (2, 60) } });

    ASSERT_EQ (events.size(), (size_t) 2) << "the incoming note is held back: the branch's first note repeats it";
    EXPECT_TRUE (events[0].message.isNoteOn());
    EXPECT_EQ (events[0].time, 100);
    EXPECT_EQ (events[0].message.getChannel(), 2);
    EXPECT_EQ (events[0].message.getNoteNumber(), 60);
    EXPECT_EQ (events[0].message.getVelocity(), 77);
    EXPECT_TRUE (events[1].message.isNoteOff()) << "the gated branch ends with the incoming note";
    EXPECT_EQ (events[1].time, 300);
    EXPECT_EQ (events[1].message.getNoteNumber(), 60);
    EXPECT_FALSE (module.addingBranches[(size_t) module.lastBranchIndex].active);
}

TEST_F (NotesFixture, StoppingEndsTheNotesOfBranches)
{
    ASSERT_EQ (noteOns (startBranchOnNote60()).size(), (size_t) 2) << "the incoming note and the branch's transposed one";

    module.stopModule();
    const auto offs = noteOffs (runBlock (module, 512, 512));
    // Just 63 is ended. The incoming 60 went through, and its own note-off is still to come from
    // whoever plays it, so a stop leaves it alone.
    ASSERT_EQ (offs.size(), (size_t) 1);
    EXPECT_EQ (offs[0].message.getNoteNumber(), 63);
    EXPECT_EQ (offs[0].message.getChannel(), 4);
}

TEST_F (NotesFixture, LeavingAddingModeEndsTheNotesOfBranches)
{
    ASSERT_EQ (noteOns (startBranchOnNote60()).size(), (size_t) 2) << "the incoming note and the branch's transposed one";

    // The branches go with the mode; the note their copy sounds, and the incoming one that went
    // through, end at the start of the next block.
    module.setSequencerMode (MidiModule::modifyMode, false, true);
    EXPECT_TRUE (module.addingBranches.empty());

    const auto offs = noteOffs (runBlock (module, 512, 512));
    // Unlike a stop, a change of mode also ends the incoming note that went through, hence two
    // note-offs instead of one.
    ASSERT_EQ (offs.size(), (size_t) 2);

    std::map<int, int> ended;

    for (const auto& e : offs)
    {
        EXPECT_EQ (e.time, 512);
        EXPECT_EQ (e.message.getChannel(), 4);
        ++ended[e.message.getNoteNumber()];
    }

    EXPECT_EQ (ended, (std::map<int, int> { { 60, 1 }, { 63, 1 } }));
}

TEST_F (NotesFixture, NoOutputChannelMeansNoNotesOfItsOwn)
{
    // With the output channel at 0 the module's step note is not sent, while the incoming note
    // still passes and is remembered in passThroughNotes until its note-off.
    context.outputChannels[0] = 0.0f;
    useProgression (Timed);
    module.startModule();

    const auto events = runBlock (module, 0, 512, { { 10, on (1, 50) } });
    ASSERT_EQ (events.size(), (size_t) 1);
    EXPECT_EQ (events[0].message.getNoteNumber(), 50);
    EXPECT_TRUE (module.heldNotes.empty());
    EXPECT_EQ (module.passThroughNotes.size(), (size_t) 1);
}

TEST_F (NotesFixture, NoteTriggeredGenerateFollowsIncomingNotes)
{
    useProgression (NoteTriggered);
    // useProgression set nothing but the progression, so setProgression itself has moved the gate
    // rule from its default of 1 to 4, where a step note lasts as long as the incoming note.
    ASSERT_EQ (module.generateSettings.gateLengthType, 4) << "the gate rule under NoteTriggered";
    module.startModule();
    module.restartPending = false;

    const auto events = runBlock (module, 0, 512, { { 50, on (1, 40) }, { 150, off (1, 40) } });
    const auto ons = noteOns (events);
    const auto offs = noteOffs (events);

    ASSERT_EQ (ons.size(), (size_t) 2);
    // Both note-ons lie at sample 50. A juce::MidiBuffer keeps events of the same time in the
    // order they were added, so the index shows which came first.
    EXPECT_EQ (ons[0].message.getNoteNumber(), 40) << "the incoming note stays, ahead of what the module adds";
    EXPECT_EQ (ons[1].message.getNoteNumber(), 61) << "the lane moved once before the step note";
    EXPECT_EQ (ons[1].time, 50);
    ASSERT_EQ (offs.size(), (size_t) 2) << "the step note ends with the incoming note, which passes too";
    EXPECT_EQ (offs[0].time, 150);
}
