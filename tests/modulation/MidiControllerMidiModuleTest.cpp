/*
 * Checks a module whose seven lanes take their pitch from incoming note-ons, as the note number
 * minus a base note. A lane takes a note if its channel is 0 or equals the channel of the note.
 * One blob layout serves two restore calls: restoreModuleData takes only the base note, and
 * restoreRuntimeState only the lane offsets. The tests follow a captured pitch through resets,
 * cloning and note generation.
 */
#include "ModuleTestSupport.h"
#include "TestMidiModule.h"

#include "modulation/MidiControllerMidiModule.h"

#include <gtest/gtest.h>

namespace
{
// Seven four-byte offsets come first, so the base note sits at byte 28. The block starts
// zero-filled.
juce::MemoryBlock controllerBlock (std::array<int, 7> offsets, int baseNote)
{
    BlobWriter writer (juce::MemoryBlock (MidiControllerData::blobBytes, true));

    for (size_t i = 0; i < offsets.size(); ++i)
        writer.putInt (4 * i, offsets[i]);

    writer.putInt (28, baseNote);
    return writer.block;
}

struct MidiControllerFixture : public ::testing::Test
{
    // Changes a copy of the current progression, so its type and other fields stay as they are.
    void setChannels (std::array<int, 7> channels)
    {
        auto p = module.progression;
        p.laneChannel = channels;
        module.setProgression (p, true);
    }

    // Declared before the module, because members are built in this order and the module is given
    // the address of the context.
    SequencerContext context;
    MidiControllerMidiModule module { &context, {} };
};
} // namespace

TEST_F (MidiControllerFixture, DefaultsAreNoteTriggeredOnEveryChannel)
{
    EXPECT_EQ (module.progression.progressionType, (int) NoteTriggered);
    // Channel 0 in a lane lets notes from any channel through.
    EXPECT_EQ (module.progression.laneChannel, (std::array<int, 7> {}));
    EXPECT_EQ (module.getData().baseNote, 36);
    EXPECT_EQ (module.getSupportedSequencerModes(), juce::Array<int> { 1 });
    EXPECT_TRUE (module.getParameterList (true).empty());

    for (int type = 0; type <= 3; ++type)
        EXPECT_EQ (module.isProgressionTypeAllowed (type), type == NoteTriggered) << type;
}

TEST_F (MidiControllerFixture, NoteOnsSetTheLanesTheirChannelLetsThrough)
{
    // With the default base of 36, note 43 gives 7 and note 24 gives -12. Lane 3 keeps its -1 when
    // it listens to channel 5 and the note comes on 2. Velocity 1 is enough for a note-on, while
    // velocity 0 counts as a note-off.
    const struct
    {
        int lane3Channel;
        juce::MidiMessage message;
        std::vector<double> pitches;
    } cases[] = {
        { 2, juce::MidiMessage::noteOn (2, 43, (juce::uint8) 100), { 7, 7, 7, 7, 7, 7, 7 } },
        { 5, juce::MidiMessage::noteOn (2, 43, (juce::uint8) 100), { 7, 7, 7, -1, 7, 7, 7 } },
        { 5, juce::MidiMessage::noteOn (5, 24, (juce::uint8) 1), { -12, -12, -12, -12, -12, -12, -12 } },
        { 0, juce::MidiMessage::noteOn (1, 43, (juce::uint8) 0), { -1, -1, -1, -1, -1, -1, -1 } },
        { 0, juce::MidiMessage::noteOff (1, 50), { -1, -1, -1, -1, -1, -1, -1 } },
        { 0, juce::MidiMessage::controllerEvent (1, 7, 90), { -1, -1, -1, -1, -1, -1, -1 } },
    };

    for (const auto& c : cases)
    {
        MidiControllerMidiModule m (&context, {});
        // Starting at -1 makes an untouched lane visible. The base note of 0 in this blob is not
        // taken, or 43 would give 43 instead of 7.
        m.restoreRuntimeState (controllerBlock ({ -1, -1, -1, -1, -1, -1, -1 }, 0));
        auto p = m.progression;
        p.laneChannel = { 0, 0, 0, c.lane3Channel, 0, 0, 0 };
        m.setProgression (p, true);
        m.handleNoteOn (c.message);
        EXPECT_EQ (lanePitches (m), c.pitches) << c.message.getDescription();
    }
}

TEST_F (MidiControllerFixture, ReportsTheLanesTheBaseReports)
{
    setChannels ({ 1, 2, 0, 2, 3, 0, 16 });
    module.startModule();

    // A plain module with the same progression serves as the reference. Both get the same messages
    // in the same order, which matters because the first note after a reset is treated differently
    // from later ones.
    TestMidiModule reference (&context, {}, NoteTriggered);
    reference.setProgression (module.progression, true);
    reference.startModule();

    for (const auto& message : { juce::MidiMessage::noteOn (2, 60, (juce::uint8) 90), juce::MidiMessage::noteOn (16, 61, (juce::uint8) 90),
                                 juce::MidiMessage::noteOn (3, 62, (juce::uint8) 0) })
        EXPECT_EQ (module.handleNoteOn (message), reference.handleNoteOn (message)) << message.getDescription();
}

TEST_F (MidiControllerFixture, BaseNoteComesFromTheSettingsAndOffsetsFromTheRuntimeState)
{
    module.restoreModuleData (controllerBlock ({ 1, 2, 3, 4, 5, 6, 7 }, 48));
    EXPECT_EQ (module.getData().baseNote, 48);
    EXPECT_EQ (lanePitches (module), std::vector<double> (7, 0.0)) << "the settings restore takes no offsets";

    const auto hostile = controllerBlock ({ 1, 2, 3, 4, 5, 6, 7 }, 200);
    module.restoreModuleData (hostile);
    EXPECT_EQ (module.getData().baseNote, 48) << "a base note outside 0-127 is refused";

    // The base note of 200 does not stop the offsets from being restored, since this call does not
    // read it.
    module.restoreRuntimeState (hostile);
    EXPECT_EQ (lanePitches (module), (std::vector<double> { 1, 2, 3, 4, 5, 6, 7 }));

    // These are the nearest values on either side of the valid range.
    for (int bad : { -1, 128 })
    {
        module.restoreModuleData (controllerBlock ({}, bad));
        EXPECT_EQ (module.getData().baseNote, 48) << bad;
    }

    module.restoreRuntimeState (controllerBlock ({ 100000, -100000, 0, 0, 0, 0, 0 }, 0));
    EXPECT_EQ (module.getLanePitch (0), 127.0);
    EXPECT_EQ (module.getLanePitch (1), -127.0);

    // Still uses base 48, which shows that the base note of 0 in the last runtime blob was
    // ignored.
    module.handleNoteOn (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 90));
    EXPECT_EQ (module.getLanePitch (0), 12.0) << "60 - 48";
}

TEST_F (MidiControllerFixture, OffsetsSurviveResetsAndClonesStartFromDefaults)
{
    // 40 - 36 gives 4 in each lane, and neither the stop, the reset nor the steps may change it.
    module.handleNoteOn (juce::MidiMessage::noteOn (1, 40, (juce::uint8) 90));
    module.stopAndResetModule();
    module.resetLanePositions();
    stepAllLanes (module);
    EXPECT_EQ (lanePitches (module), std::vector<double> (7, 4.0));

    auto copy = module.clone();
    // A clone does not carry the captured pitches over; its lanes start at 0.
    EXPECT_EQ (lanePitches (*copy), std::vector<double> (7, 0.0));
    EXPECT_EQ (copy->serializeModuleData(), MidiControllerMidiModule (&context, {}).serializeModuleData());
}

TEST_F (MidiControllerFixture, GeneratedNotesFollowTheCapturedNote)
{
    context.octave = 0;
    module.startModule();

    juce::MidiBuffer buffer;
    buffer.addEvent (juce::MidiMessage::noteOn (1, 43, (juce::uint8) 100), 10);
    module.processMidi (buffer, 512, 0, 0, false);

    std::vector<int> generated;
    // The incoming 43 may still be in the buffer, so it is left out and only generated notes are
    // collected.
    for (const auto metadata : buffer)
        if (metadata.getMessage().isNoteOn() && metadata.getMessage().getChannel() == 1 && metadata.getMessage().getNoteNumber() != 43)
            generated.push_back (metadata.getMessage().getNoteNumber());

    // Lane pitch 7 with root 0 at octave 0 is note 24 + 7.
    ASSERT_FALSE (generated.empty());
    // Only the last note is compared, so one generated before the lanes took 43 does not matter.
    EXPECT_EQ (generated.back(), 31);
}
