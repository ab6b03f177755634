/*
 * Checks a module that adds harmonies to each incoming note, snapped to the scale in the context,
 * and ends them together with that note. Settings go in as a blob or through setParameter, events
 * go through runModule, and the notes that come out are compared as multisets. The tests also
 * cover harmonies that fall on the same note, bad settings, and more held notes than the module
 * can remember.
 */
#include "ModuleRunner.h"

#include "modulation/ChordMidiModule.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// A multiset ignores order but keeps duplicates, so a note sent twice fails the comparison.
std::multiset<int> notesOf (const std::vector<TimedEvent>& events)
{
    std::multiset<int> notes;

    for (const auto& e : events)
        notes.insert (e.message.getNoteNumber());

    return notes;
}

// Writes a four-byte interval and a one-byte flag for each harmony. Passing fewer than five pairs
// gives a cut blob, which some tests do on purpose.
juce::MemoryBlock chordBlob (const std::vector<std::pair<int, bool>>& harmonies)
{
    juce::MemoryOutputStream out;

    for (const auto& [interval, enabled] : harmonies)
    {
        out.writeInt (interval);
        out.writeBool (enabled);
    }

    return out.getMemoryBlock();
}
} // namespace

TEST (ChordMidiModule, AddsScaleHarmoniesAndKeepsTheIncomingEvents)
{
    struct Case
    {
        const char* name;
        juce::Array<int> scale;
        std::multiset<int> expected;
    };

    const Case cases[] = {
        { "C major", { 0, 2, 4, 5, 7, 9, 11 }, { 60, 64, 67 } },
        // 63.5 lies as near 63 as 64: the first entry found wins.
        { "chromatic", { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, { 60, 63, 67 } },
    };

    for (const auto& c : cases)
    {
        SequencerContext context;
        context.quantizedPitches = c.scale;
        ChordMidiModule module (&context);

        // clang-format off
        const auto output = runModule (module, { { 10, noteOnMessage (2, 60) }, { 20, juce::MidiMessage::controllerEvent (2, 1, 5) },
                                                 { 300, noteOffMessage (2, 60) } },
                                       512);
        // clang-format on

        const auto ons = noteOnsOf (output);
        // The expected notes include the incoming 60 itself; the other two are the harmonies that
        // are on by default.
        EXPECT_EQ (notesOf (ons), c.expected) << c.name;
        EXPECT_EQ (notesOf (noteOffsOf (output)), c.expected) << c.name;

        for (const auto& e : output)
            EXPECT_EQ (e.message.getChannel(), 2) << c.name;

        // The controller must pass exactly once, not once for each harmony.
        const auto controllers = std::count_if (output.begin(), output.end(), [] (const TimedEvent& e) { return e.message.isController(); });
        EXPECT_EQ (controllers, 1) << c.name;
    }
}

TEST (ChordMidiModule, HarmoniesOnOneNoteSoundItOnce)
{
    SequencerContext context;
    context.quantizedPitches = { 0, 7 };
    ChordMidiModule module (&context);
    // With only 0 and 7 in the scale, intervals 4 and 3 both snap to 67, which must then sound and
    // end once.
    module.restoreModuleData (chordBlob ({ { 4, true }, { 3, true }, { 0, false }, { 0, false }, { 0, false } }));

    // clang-format off
    const auto output = runModule (module, { { 0, noteOnMessage (1, 60) }, { 100, juce::MidiMessage::aftertouchChange (1, 60, 33) },
                                             { 200, noteOffMessage (1, 60) } },
                                   512);
    // clang-format on

    EXPECT_EQ (notesOf (noteOnsOf (output)), (std::multiset<int> { 60, 67 }));
    EXPECT_EQ (notesOf (noteOffsOf (output)), (std::multiset<int> { 60, 67 }));

    // Counts only pressure on 67, the added note, so the incoming message for 60 does not hide a
    // missing or doubled copy.
    int pressure = 0;
    for (const auto& e : output)
        if (e.message.isAftertouch() && e.message.getNoteNumber() == 67)
            pressure += e.message.getAfterTouchValue() == 33 ? 1 : 0;

    EXPECT_EQ (pressure, 1);
}

TEST (ChordMidiModule, ParametersSetIntervalsAndSwitchHarmoniesOff)
{
    ChordMidiModule module (nullptr);

    struct Case
    {
        float x;
        int interval;
        bool enabled;
    };

    // The values fit 28 * x - 14, so 0.5 gives interval 0, which means off. Inputs of 2 and -1 are
    // held to the ends of the range.
    const Case cases[] = { { 0.5f, 0, false }, { 1.0f, 14, true }, { 0.0f, -14, true }, { 2.0f, 14, true }, { -1.0f, -14, true } };

    for (const auto& c : cases)
    {
        // All cases share one module, so the second one also shows that a harmony switched off by
        // 0.5 comes back on.
        module.setParameter (0, c.x, 0);
        EXPECT_EQ (module.getData()[0].interval, c.interval) << c.x;
        EXPECT_EQ (module.getData()[0].enabled, c.enabled) << c.x;
    }

    EXPECT_EQ (module.getParameterList (false).size(), 5u);
    EXPECT_EQ (module.getSupportedSequencerModes(), juce::Array<int> { 3 });
}

TEST (ChordMidiModule, BlobsRoundTripAndHostileBlobsStayInRange)
{
    ChordMidiModule module (nullptr);
    // The second harmony is off but has interval 3; the round trip must keep that interval too.
    const auto original = chordBlob ({ { -14, true }, { 3, false }, { 7, true }, { 14, true }, { -2, true } });
    ASSERT_EQ ((int) original.getSize(), ChordMidiModule::dataBytes);
    module.restoreModuleData (original);
    EXPECT_EQ (module.serializeModuleData(), original);

    // A short block reads the missing fields as 0 and false; huge intervals are kept to the range.
    module.restoreModuleData (chordBlob ({ { 1000000, true }, { -1000000, true } }));
    EXPECT_EQ (module.getData()[0].interval, 14);
    EXPECT_EQ (module.getData()[1].interval, -14);
    EXPECT_FALSE (module.getData()[2].enabled);

    // Two bytes do not fill even the first interval, so harmony 0, enabled just before, now reads
    // as off.
    module.restoreModuleData (blockOf ({ 3, 0 }));
    EXPECT_FALSE (module.getData()[0].enabled);

    // Extreme intervals on extreme notes still send notes.
    module.restoreModuleData (chordBlob ({ { 14, true }, { -14, true } }));
    // Going up from 127 and down from 0 would leave the MIDI range, so the results have to be
    // brought back into it.
    const auto output = runModule (module, { { 0, noteOnMessage (1, 127) }, { 1, noteOnMessage (1, 0) } }, 512);
    for (const auto& e : output)
        EXPECT_TRUE (e.message.getNoteNumber() >= 0 && e.message.getNoteNumber() <= 127);
}

// With every slot in use a further note passes without harmonies: harmonies no slot remembers
// could never be ended.
TEST (ChordMidiModule, FullSlotsLetTheNotePassWithoutHarmonies)
{
    ChordMidiModule module (nullptr);
    std::vector<TimedEvent> input;

    // Notes 30 to 55 are all held, one more than the 25 slots.
    for (int i = 0; i < 26; ++i)
        input.push_back ({ i, noteOnMessage (1, 30 + i) });

    input.push_back ({ 100, noteOffMessage (1, 30 + 25) });
    const auto output = runModule (module, input, 512);

    // 25 notes with two harmonies each make 75 note-ons, and the 26th note adds one on its own:
    // 76.
    EXPECT_EQ (noteOnsOf (output).size(), 25u * 3u + 1u);
    EXPECT_EQ (noteOffsOf (output).size(), 1u); // only the incoming one
}
