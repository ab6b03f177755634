/*
 * Checks a module that keeps notes within a range by folding, dropping or clamping them, or lets
 * them pass, depending on the mode. Settings are loaded as a blob, then a note-on, its pressure
 * and its note-off are run through, and all three must end up on the same note or vanish together.
 * The remaining tests cover parameters, stray events and bad blobs.
 */
#include "ModuleRunner.h"

#include "modulation/LimiterMidiModule.h"

#include <gtest/gtest.h>

namespace
{
// The values are written unchecked, so a test can also build settings outside the allowed ranges.
juce::MemoryBlock limiterBlob (int mode, int bottom, int top)
{
    juce::MemoryOutputStream out;
    out.writeInt (mode);
    out.writeInt (bottom);
    out.writeInt (top);
    return out.getMemoryBlock();
}
} // namespace

TEST (LimiterMidiModule, NotesOutsideTheRangeGoWhereTheModeSays)
{
    struct Case
    {
        int mode, bottom, top, note, expected; // -1: dropped
    };

    // Mode 1 folds by octaves, 2 drops, 3 clamps and 4 passes. A range narrower than an octave can
    // be jumped over: with 48 to 52, 70 goes to 58 and then 46, so the result is the top, 52; 30
    // goes to 42 and then 54, so it is the bottom, 48.
    const Case cases[] = {
        { 1, 24, 60, 72, 60 },
        { 1, 24, 60, 20, 32 },
        { 1, 48, 52, 60, 48 },
        { 1, 48, 52, 70, 52 },
        { 1, 48, 52, 30, 48 },
        { 2, 24, 60, 72, -1 },
        { 3, 24, 60, 72, 60 },
        { 3, 24, 60, 3, 24 },
        { 4, 24, 60, 100, 100 },
        { 1, 24, 60, 40, 40 },
        { 2, 24, 60, 40, 40 },
    };

    for (const auto& c : cases)
    {
        LimiterMidiModule module (nullptr);
        module.restoreModuleData (limiterBlob (c.mode, c.bottom, c.top));

        // clang-format off
        const auto output = runModule (module, { { 5, noteOnMessage (3, c.note) }, { 50, juce::MidiMessage::aftertouchChange (3, c.note, 20) },
                                                 { 100, noteOffMessage (3, c.note) } },
                                       512);
        // clang-format on
        const auto ons = noteOnsOf (output);
        const auto offs = noteOffsOf (output);

        if (c.expected < 0)
        {
            // The note-off of a dropped note must vanish too, although a note-off without any
            // earlier note-on passes in the next test.
            EXPECT_TRUE (output.empty()) << c.mode << " " << c.note;
            continue;
        }

        ASSERT_EQ (ons.size(), 1u) << c.mode << " " << c.note;
        ASSERT_EQ (offs.size(), 1u) << c.mode << " " << c.note;
        EXPECT_EQ (ons[0].message.getNoteNumber(), c.expected) << c.mode << " " << c.note;
        EXPECT_EQ (offs[0].message.getNoteNumber(), c.expected) << c.mode << " " << c.note;
        EXPECT_EQ (ons[0].message.getChannel(), 3);
        // The event in the middle is the pressure, which has to follow the note to its new number.
        ASSERT_EQ (output.size(), 3u);
        EXPECT_EQ (output[1].message.getNoteNumber(), c.expected);
    }
}

TEST (LimiterMidiModule, OtherEventsAreRemovedAndUnmatchedNoteOffsPass)
{
    LimiterMidiModule module (nullptr);
    const auto output = runModule (module, { { 5, juce::MidiMessage::controllerEvent (1, 7, 100) }, { 6, noteOffMessage (1, 90) } }, 512);
    ASSERT_EQ (output.size(), 1u);
    EXPECT_TRUE (output[0].message.isNoteOff());
    EXPECT_EQ (output[0].message.getNoteNumber(), 90);
}

TEST (LimiterMidiModule, ParametersAreNoteNumbers)
{
    LimiterMidiModule module (nullptr);
    // The fraction is cut off, not rounded: 36.7 gives 36.
    module.setParameter (0, 36.7f, 0);
    module.setParameter (1, 48.2f, 0);
    EXPECT_EQ (module.getData().rangeBottom, 36);
    EXPECT_EQ (module.getData().rangeTop, 48);
    // Converting NaN to an int is undefined in C++, so it needs its own handling; the result is 0.
    module.setParameter (1, std::numeric_limits<float>::quiet_NaN(), 0);
    EXPECT_EQ (module.getData().rangeTop, 0);
    ASSERT_EQ (module.getParameterList (false).size(), 2u);
    EXPECT_EQ (module.getParameterList (false)[1].second, "Range top");
}

TEST (LimiterMidiModule, BlobsRoundTripAndHostileBlobsStayInRange)
{
    LimiterMidiModule module (nullptr);
    const auto original = limiterBlob (3, 10, 100);
    module.restoreModuleData (original);
    EXPECT_EQ (module.serializeModuleData(), original);

    // Mode 0 is refused and the 3 from the blob before it stays.
    module.restoreModuleData (limiterBlob (0, 5, 6));
    EXPECT_EQ (module.getData().limitMode, 3);
    // Three bytes are too few for the mode, which stays 3, while the missing range fields read as
    // 0.
    module.restoreModuleData (blockOf ({ 2, 0, 0 }));
    EXPECT_EQ (module.getData().limitMode, 3);
    EXPECT_EQ (module.getData().rangeTop, 0);

    // Extreme ranges are kept far from overflow, and folding still gives a note.
    module.restoreModuleData (limiterBlob (1, std::numeric_limits<int>::min(), std::numeric_limits<int>::min()));
    // Only the arrival of one note-on is checked here, not its number.
    const auto output = runModule (module, { { 0, noteOnMessage (1, 64) } }, 512);
    ASSERT_EQ (output.size(), 1u);
    EXPECT_TRUE (output[0].message.isNoteOn());
}
