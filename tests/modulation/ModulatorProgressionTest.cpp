/*
 * Pins down the byte format of a ModulatorProgression and what its reader makes of bad input.
 * streamOf runs the real writer and readFrom the real reader, noting how many bytes were taken;
 * rawStream writes the same fields without the writer, so that out-of-range values can reach the
 * reader. The rules differ by field: a bad type or division gives up the whole record for the
 * default, bad seconds are clamped or zeroed, and a bad channel becomes 0 without touching its
 * neighbours.
 */
#include "modulation/ModulatorProgression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
juce::MemoryBlock streamOf (const ModulatorProgression& progression)
{
    juce::MemoryOutputStream out;
    writeProgression (progression, out);
    return out.getMemoryBlock();
}

/** A stream with the fields given, written by hand so the reader sees values no writer makes. */
juce::MemoryBlock rawStream (int type, bool synced, int division, double seconds, std::array<int, 7> channels, bool flag1 = true, bool flag2 = true)
{
    // Order and widths must match writeProgression: 4 bytes of type, 1 of synced, 4 of division, 8
    // of seconds, 7 * 4 of channels and 2 of flags, 47 in all. Channels given as {} are written as
    // seven zeros.
    juce::MemoryOutputStream out;
    out.writeInt (type);
    out.writeByte (synced ? 1 : 0);
    out.writeInt (division);
    out.writeDouble (seconds);
    for (auto c : channels)
        out.writeInt (c);
    out.writeByte (flag1 ? 1 : 0);
    out.writeByte (flag2 ? 1 : 0);
    return out.getMemoryBlock();
}

struct ReadResult
{
    ModulatorProgression progression;
    juce::int64 consumed;
};

ReadResult readFrom (const juce::MemoryBlock& block)
{
    // With false the stream reads the block's own memory instead of a copy, so the block must live
    // until the reading is done.
    juce::MemoryInputStream in (block, false);
    const auto progression = readProgression (in);
    return { progression, in.getPosition() };
}
} // namespace

TEST (ModulatorProgression, DefaultIsTimedQuarterBarSynced)
{
    const ModulatorProgression p;
    EXPECT_EQ (p.progressionType, Timed);
    EXPECT_EQ (p.stepSeconds, 0.5);
    EXPECT_EQ (p.syncedDivision, 9);
    EXPECT_TRUE (p.synced);
    EXPECT_TRUE (p.progressionFlag1);
    EXPECT_TRUE (p.progressionFlag2);
    for (auto c : p.laneChannel)
        EXPECT_EQ (c, 0);
    EXPECT_EQ (p, defaultProgression);
}

TEST (ModulatorProgression, StreamIsFortySevenLittleEndianBytesAtFixedOffsets)
{
    ModulatorProgression p;
    p.progressionType = NoteTriggered;
    p.synced = false;
    p.syncedDivision = 4;
    p.stepSeconds = 1.25;
    p.laneChannel = { 1, 2, 3, 4, 5, 6, 16 };
    p.progressionFlag1 = false;
    p.progressionFlag2 = true;

    const auto block = streamOf (p);
    // An ASSERT, because the checks below index up to byte 46 and would run past the end of a
    // shorter block.
    ASSERT_EQ (block.getSize(), (size_t) ModulatorProgression::streamBytes);

    const auto* bytes = static_cast<const juce::uint8*> (block.getData());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 0), (juce::uint32) 3);
    EXPECT_EQ (bytes[4], 0);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 5), (juce::uint32) 4);

    // The double starts at byte 9, where a double is not aligned, so its bits are put together as
    // an integer and then copied over.
    const auto secondsBits = juce::ByteOrder::littleEndianInt64 (bytes + 9);
    double seconds;
    std::memcpy (&seconds, &secondsBits, sizeof (seconds));
    EXPECT_EQ (seconds, 1.25);

    // Lane 6 starts at 17 + 4 * 6 = 41 and ends just before byte 45, where the first flag follows.
    for (int lane = 0; lane < 7; ++lane)
        EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 17 + 4 * lane), (juce::uint32) p.laneChannel[(size_t) lane]) << lane;

    EXPECT_EQ (bytes[45], 0);
    EXPECT_EQ (bytes[46], 1);
}

TEST (ModulatorProgression, InRangeRecordsRoundTripExactly)
{
    // The rows reach both ends of the ranges: divisions 0 and 22, seconds 0 and 60, channels 0 and
    // 16. Seconds such as 1e-9 must come back as the very same double, so neither side may round
    // them.
    const struct
    {
        int type;
        bool synced;
        int division;
        double seconds;
        std::array<int, 7> channels;
        bool flag1, flag2;
    } cases[] = {
        { Static, true, 0, 0.0, { 0, 0, 0, 0, 0, 0, 0 }, true, true },
        { PerLooper, false, 22, 60.0, { 16, 15, 14, 13, 12, 11, 10 }, false, false },
        { Timed, true, 9, 0.5, { 1, 0, 1, 0, 1, 0, 1 }, true, false },
        { NoteTriggered, false, 13, 0.123456789, { 0, 2, 4, 6, 8, 10, 12 }, false, true },
        { Timed, false, 5, 1e-9, { 3, 3, 3, 3, 3, 3, 3 }, true, true },
    };

    for (const auto& c : cases)
    {
        ModulatorProgression p;
        p.progressionType = c.type;
        p.synced = c.synced;
        p.syncedDivision = c.division;
        p.stepSeconds = c.seconds;
        p.laneChannel = c.channels;
        p.progressionFlag1 = c.flag1;
        p.progressionFlag2 = c.flag2;

        const auto result = readFrom (streamOf (p));
        EXPECT_EQ (result.progression, p) << "type " << c.type << " division " << c.division;
        EXPECT_EQ (result.consumed, ModulatorProgression::streamBytes);
    }
}

TEST (ModulatorProgression, OutOfRangeTypeOrDivisionGivesDefaultAndStopsReading)
{
    // consumed tells where the reader gave up: after 4 bytes for a bad type, after 4 + 1 + 4 = 9
    // for a bad division. The rest of the record stays unread, so the stream does not stand at its
    // end afterwards.
    const struct
    {
        int type;
        int division;
        juce::int64 consumed;
    } cases[] = {
        { 4, 9, 4 },
        { -1, 9, 4 },
        { std::numeric_limits<int>::min(), 9, 4 },
        { Timed, 23, 9 },
        { Static, -1, 9 },
        { NoteTriggered, std::numeric_limits<int>::max(), 9 },
    };

    for (const auto& c : cases)
    {
        // Synced, seconds, channels and flags all differ from their defaults here, so even one
        // field kept from the stream would make the comparison fail.
        const auto result = readFrom (rawStream (c.type, false, c.division, 3.0, { 1, 2, 3, 4, 5, 6, 7 }, false, false));
        EXPECT_EQ (result.progression, defaultProgression) << c.type << " / " << c.division;
        EXPECT_EQ (result.consumed, c.consumed) << c.type << " / " << c.division;
    }
}

TEST (ModulatorProgression, SecondsAreClampedAndUndefinedSecondsReadAsZero)
{
    // Infinities clamp like any large number, but NaN has no order and needs its own rule: it
    // reads as 0. The denorm_min row shows that the smallest positive value is kept. EXPECT_EQ
    // takes -0.0 and 0.0 as equal, so the sign of zero is not checked.
    const struct
    {
        double written;
        double read;
    } cases[] = {
        { -3.0, 0.0 },
        { -0.0, 0.0 },
        { 75.0, 60.0 },
        { 60.0, 60.0 },
        { 12.5, 12.5 },
        { std::numeric_limits<double>::quiet_NaN(), 0.0 },
        { std::numeric_limits<double>::infinity(), 60.0 },
        { -std::numeric_limits<double>::infinity(), 0.0 },
        { std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::denorm_min() },
    };

    for (const auto& c : cases)
    {
        const auto result = readFrom (rawStream (Timed, false, 9, c.written, {}));
        EXPECT_EQ (result.progression.stepSeconds, c.read) << c.written;
        EXPECT_FALSE (std::isnan (result.progression.stepSeconds));
    }
}

TEST (ModulatorProgression, ChannelsOutsideZeroToSixteenReadAsZero)
{
    // 17 and -1 are the nearest values outside the range. The valid 16 and 1 stand between bad
    // ones and must survive.
    const auto result = readFrom (rawStream (NoteTriggered, true, 9, 0.5, { 17, -1, 16, 0, 1, 1000, std::numeric_limits<int>::min() }));
    const std::array<int, 7> expected { 0, 0, 16, 0, 1, 0, 0 };
    EXPECT_EQ (result.progression.laneChannel, expected);
}

TEST (ModulatorProgression, AnyNonZeroByteIsTrue)
{
    auto block = rawStream (Timed, true, 9, 0.5, {});
    // rawStream writes only 0 or 1, so other byte values are patched in at the offsets of synced
    // and the two flags.
    static_cast<juce::uint8*> (block.getData())[4] = 0x7E;
    static_cast<juce::uint8*> (block.getData())[45] = 0xFF;
    static_cast<juce::uint8*> (block.getData())[46] = 0x00;

    const auto result = readFrom (block);
    EXPECT_TRUE (result.progression.synced);
    EXPECT_TRUE (result.progression.progressionFlag1);
    EXPECT_FALSE (result.progression.progressionFlag2);
}

TEST (ModulatorProgression, TruncatedStreamsNeverReadPastTheEnd)
{
    ModulatorProgression p;
    p.progressionType = PerLooper;
    p.synced = false;
    p.syncedDivision = 3;
    p.stepSeconds = 2.0;
    p.laneChannel = { 5, 5, 5, 5, 5, 5, 5 };
    const auto full = streamOf (p);

    for (size_t length = 0; length < full.getSize(); ++length)
    {
        // A heap copy of exactly this length, so that the sanitizer sees any read beyond it.
        juce::HeapBlock<char> bytes (std::max<size_t> (length, 1));
        std::memcpy (bytes.get(), full.getData(), length);
        // An internal copy would hide a read beyond the heap block, hence false.
        juce::MemoryInputStream in (bytes.get(), length, false);

        // JUCE returns 0 for a number with too few bytes left, so a cut record goes through the
        // ordinary range rules. With 6 bytes, type and synced are real and the division reads as
        // 0, which is in range.
        const auto read = readProgression (in);
        EXPECT_LE (in.getPosition(), (juce::int64) length);
        EXPECT_GE (read.progressionType, Static);
        EXPECT_LE (read.progressionType, NoteTriggered);
        EXPECT_GE (read.stepSeconds, 0.0);
        EXPECT_LE (read.stepSeconds, 60.0);

        if (length < 4)
        {
            EXPECT_EQ (read.progressionType, Static) << "a short stream reads as type 0";
        }
    }

    // Only the flags missing: they read as false, everything else is there.
    juce::MemoryInputStream in (full.getData(), full.getSize() - 2, false);
    // The flags of p were left at their default of true, so false can come only from the missing
    // bytes. The 45 bytes left still hold all seven channels.
    const auto read = readProgression (in);
    EXPECT_EQ (read.laneChannel, p.laneChannel);
    EXPECT_FALSE (read.progressionFlag1);
    EXPECT_FALSE (read.progressionFlag2);
}
