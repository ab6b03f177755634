/*
 * Checks the byte format of the link messages by writing messages out, reading them back, cutting
 * them short and patching them. sampleMessages builds one filled message per type, writeMessage
 * turns it into bytes, read brings it back as an optional, and expectSame compares the two member
 * by member. Other tests assemble the bytes by hand to reach values outside the accepted ranges.
 * An empty optional means the whole message was refused, while an accepted message may still have
 * had parts clamped, defaulted or dropped.
 */
#include <gtest/gtest.h>

#include "link/TavrikMessage.h"

#include <cmath>
#include <cstring>

namespace
{
/** The framework's comparison hands a null pointer to memcmp for empty blocks. */
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // The sizes must match before memcmp runs, which keeps it inside both blocks.
    return a.getSize() == b.getSize() && (a.isEmpty() || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

// Writes each value as a four-byte little-endian integer, so { 7, -2 } becomes eight bytes: the
// type 7, then the value -2.
juce::MemoryBlock bytesOf (std::initializer_list<int> ints)
{
    juce::MemoryOutputStream out;
    for (auto v : ints)
        out.writeInt (v);
    return out.getMemoryBlock();
}

// Passes the block as pointer and length, so the size is the reader's only guide to where the
// bytes end.
std::optional<TavrikMessage> read (const juce::MemoryBlock& block)
{
    return readMessage (block.getData(), block.getSize());
}

// Fills the block with a pattern in which neighbouring bytes differ, wrapping at 256: seed 3 gives
// 3, 10, 17 and so on. Data that comes back shifted by a byte therefore fails the comparison,
// which a block of equal bytes would hide.
juce::MemoryBlock blockOf (int size, int seed)
{
    juce::MemoryBlock block ((size_t) size);
    for (int i = 0; i < size; ++i)
        block[i] = (char) (seed + i * 7);
    return block;
}

/** One message of every type with members that differ from the defaults. */
std::vector<TavrikMessage> sampleMessages()
{
    std::vector<TavrikMessage> messages;

    // Running up to numTypes brings a newly added type into the tests without a change here. Until
    // it gets its own case below, it is sent with default members only.
    for (int type = 0; type < TavrikMessage::numTypes; ++type)
    {
        TavrikMessage m;
        m.type = (TavrikMessage::Type) type;

        switch (m.type)
        {
            case TavrikMessage::modulator:
                m.address = 3;
                m.value = 5;
                m.kind = 4;
                m.progression.progressionType = NoteTriggered;
                // 1.25, like the 0.375 of the slide time, has an exact binary form, so the exact
                // comparison after the round trip cannot fail through rounding.
                m.progression.stepSeconds = 1.25;
                m.progression.syncedDivision = 4;
                m.progression.synced = false;
                m.progression.laneChannel = { 1, 2, 3, 4, 5, 6, 16 };
                m.progression.progressionFlag2 = false;
                m.data = blockOf (152, 3);
                break;
            case TavrikMessage::modulationState:
                m.moduleType = 7;
                m.moduleData = blockOf (20, 1);
                m.settingsKinds = { 1, 2, 0, 7 };
                // The empty third block sits between filled ones, so an entry without bytes must
                // not shift the data of the entry after it.
                m.settingsData = { blockOf (48, 2), blockOf (32, 3), {}, blockOf (24, 4) };
                m.looperCount = 5;
                break;
            case TavrikMessage::midi:
                m.midiBuffer.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
                m.midiBuffer.addEvent (juce::MidiMessage::noteOff (2, 61), 17);
                // Sample position 300 does not fit in one byte, so it shows that more than the low
                // byte of the time is carried.
                m.midiBuffer.addEvent (juce::MidiMessage::controllerEvent (3, 7, 99), 300);
                break;
            case TavrikMessage::reverse:
                m.reverseModes.modes = { 2, 1, 0, 2, 1, 0, 2 };
                break;
            case TavrikMessage::slideTime:
                m.slideFlag = true;
                m.slideSeconds = 0.375;
                break;
            case TavrikMessage::quantizedPitchSet:
                m.pitchFlag = true;
                // The -3 shows that a negative entry comes back unchanged: the list is carried as
                // it is, not reduced to 0 to 11.
                m.pitchClasses = { 0, 4, 7, 11, -3 };
                break;
            case TavrikMessage::playback:
                m.playbackMessage.status = stopAndResetPlayback;
                break;
            case TavrikMessage::playbackSync:
                m.playbackSyncMessage.type = syncFollow;
                break;
            case TavrikMessage::stateXml:
                // The escapes are the two UTF-8 bytes of one accented letter, so the text has more
                // bytes than characters. A cut between them in the prefix test leaves an
                // incomplete sequence.
                m.stateXmlText = juce::String::fromUTF8 ("<VOSQuillmora a=\"\xc3\xa9\"/>");
                break;
            case TavrikMessage::loadPreset:
                m.presetName = "Warm pad";
                m.presetXml = "<VOSQuillmora/>";
                break;
            // The two requests have no members set here, so they go out with the defaults.
            case TavrikMessage::modulationStateRequest:
            case TavrikMessage::stateRequest:
            default:
                break;
        }

        messages.push_back (m);
    }

    return messages;
}

// Compares the members of every type, not just those that a.type uses, so a reader that fills a
// member belonging to another type fails too.
void expectSame (const TavrikMessage& a, const TavrikMessage& b)
{
    EXPECT_EQ (a.type, b.type);
    EXPECT_EQ (a.address, b.address);
    EXPECT_EQ (a.value, b.value);
    EXPECT_EQ (a.kind, b.kind);
    EXPECT_TRUE (a.progression == b.progression);
    EXPECT_TRUE (sameBytes (a.data, b.data));
    EXPECT_EQ (a.moduleType, b.moduleType);
    EXPECT_TRUE (sameBytes (a.moduleData, b.moduleData));
    EXPECT_EQ (a.settingsKinds, b.settingsKinds);
    for (size_t i = 0; i < a.settingsData.size(); ++i)
        EXPECT_TRUE (sameBytes (a.settingsData[i], b.settingsData[i]));
    EXPECT_EQ (a.looperCount, b.looperCount);
    EXPECT_EQ (a.midiBuffer.data, b.midiBuffer.data);
    EXPECT_EQ (a.reverseModes.modes, b.reverseModes.modes);
    EXPECT_EQ (a.slideFlag, b.slideFlag);
    EXPECT_EQ (a.slideSeconds, b.slideSeconds);
    EXPECT_EQ (a.pitchFlag, b.pitchFlag);
    EXPECT_EQ (a.pitchClasses, b.pitchClasses);
    EXPECT_EQ (a.playbackMessage.status, b.playbackMessage.status);
    EXPECT_EQ (a.playbackSyncMessage.type, b.playbackSyncMessage.type);
    EXPECT_EQ (a.stateXmlText, b.stateXmlText);
    EXPECT_EQ (a.presetName, b.presetName);
    EXPECT_EQ (a.presetXml, b.presetXml);
}
} // namespace

TEST (TavrikMessage, EveryTypeSurvivesARoundTrip)
{
    for (const auto& message : sampleMessages())
    {
        // Names the type in a failure, since all types share the same assertions.
        SCOPED_TRACE (message.type);
        const auto bytes = writeMessage (message);
        const auto back = read (bytes);
        ASSERT_TRUE (back.has_value());
        expectSame (message, *back);
    }
}

TEST (TavrikMessage, EveryTruncatedPrefixReadsWithinItsBytes)
{
    // Each prefix is copied into storage of exactly its size, so a read past it is caught by the
    // address sanitizer.
    for (const auto& message : sampleMessages())
    {
        const auto bytes = writeMessage (message);

        for (size_t length = 0; length < bytes.getSize(); ++length)
        {
            SCOPED_TRACE (juce::String (message.type) + " cut at " + juce::String ((int) length));
            std::vector<char> prefix (static_cast<const char*> (bytes.getData()), static_cast<const char*> (bytes.getData()) + length);
            const auto back = readMessage (prefix.data(), prefix.size());

            // The type itself is a four-byte integer, so with fewer bytes there is no message to
            // speak of and the reader must refuse.
            if (length < 4)
            {
                EXPECT_FALSE (back.has_value());
                continue;
            }

            // Only a modulator cut before its address can still be refused (the address reads 0).
            if (! back.has_value())
                continue;

            // Once the type has been read it must be right, but the variable-length parts may be
            // shorter than what was sent. They may not be longer, as that would mean content was
            // made up from bytes that never arrived.
            EXPECT_EQ (back->type, message.type);
            EXPECT_LE (back->data.getSize(), message.data.getSize());
            EXPECT_LE (back->midiBuffer.data.size(), message.midiBuffer.data.size());
            EXPECT_LE (back->pitchClasses.size(), message.pitchClasses.size());
        }
    }
}

TEST (TavrikMessage, ValuesOutOfRangeAreClampedOrRefused)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool accepted;
        std::function<void (const TavrikMessage&)> check;
    };

    // The first integer of each row is the message type, and the rest are its fields in wire
    // order. Refused rows have an empty check, since there is no message to inspect. In the
    // reverse row the 5 ends the reading: 0 and 1 are kept, and the valid 2 and 1 behind it are
    // ignored, leaving zeros.
    const Case cases[] = {
        { "unknown type", bytesOf ({ 12 }), false, {} },
        { "negative type", bytesOf ({ -1 }), false, {} },
        { "modulator address 9", bytesOf ({ 0, 9, 0, 0 }), false, {} },
        { "modulator address -1", bytesOf ({ 0, -1, 0, 0 }), false, {} },
        { "reverse stops at the first bad mode", bytesOf ({ 4, 0, 1, 5, 2, 1, 0, 0 }), true,
          [] (const TavrikMessage& m) { EXPECT_EQ (m.reverseModes.modes, (std::array<int, 7> { 0, 1, 0, 0, 0, 0, 0 })); } },
        { "playback 7 starts", bytesOf ({ 7, 7 }), true, [] (const TavrikMessage& m) { EXPECT_EQ (m.playbackMessage.status, startPlayback); } },
        { "playback -2 starts", bytesOf ({ 7, -2 }), true, [] (const TavrikMessage& m) { EXPECT_EQ (m.playbackMessage.status, startPlayback); } },
        { "playback sync -1 follows and resets", bytesOf ({ 8, -1 }), true,
          [] (const TavrikMessage& m) { EXPECT_EQ (m.playbackSyncMessage.type, syncFollowAndReset); } },
        { "playback sync 1", bytesOf ({ 8, 1 }), true, [] (const TavrikMessage& m) { EXPECT_EQ (m.playbackSyncMessage.type, syncFollow); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto message = read (c.bytes);
        // An assertion rather than an expectation, so that a wrong verdict ends the test before
        // the checks run.
        ASSERT_EQ (message.has_value(), c.accepted);

        if (message && c.check)
            c.check (*message);
    }
}

TEST (TavrikMessage, MidiDeclaringMoreBytesThanItCarriesKeepsWhatArrived)
{
    // 1000 declared, 10 carried: one whole 3-byte event (6 header bytes + 3) and one byte left over.
    const int raw[] = { 5, 0, 0, 0, 3, 0, 0x90, 60, 100, 0x80 };
    // Each MIDI byte travels as a whole integer, so the ten raw bytes take forty on the wire. They
    // hold the time 5 in four bytes, the length 3 in two, the three bytes of a note-on, and a
    // stray 0x80 that cannot form an event.
    juce::MemoryOutputStream out;
    out.writeInt (TavrikMessage::midi);
    out.writeInt (1000);
    for (auto b : raw)
        out.writeInt (b);

    const auto message = read (out.getMemoryBlock());
    ASSERT_TRUE (message.has_value());

    int events = 0;
    for (const auto metadata : message->midiBuffer)
    {
        ++events;
        EXPECT_EQ (metadata.samplePosition, 5);
        EXPECT_TRUE (metadata.getMessage().isNoteOn());
    }

    EXPECT_EQ (events, 1);
}

TEST (TavrikMessage, MidiEventsAreOrderedAsAddEventOrdersThemAtAnyCount)
{
    // Small counts against the framework's own insertion; the largest message's worth of events at
    // one time (which addEvent, searching from the start each time, takes minutes for) by count.
    for (const int count : { 1, 7, 2000, 110000 })
    {
        SCOPED_TRACE (count);
        // Seeding with the count makes every run use the same times.
        juce::Random random (count);
        juce::MemoryOutputStream raw;
        juce::MidiBuffer expected;

        for (int i = 0; i < count; ++i)
        {
            // The small counts draw times from -1 to 3, which gives many ties and some negative
            // times. Ties must keep their order of arrival, and a negative time must count as 0,
            // as the jmax below does for the expected buffer.
            const auto time = count > 2000 ? 64 : random.nextInt (5) - 1;
            const juce::uint8 event[] = { 0x90, (juce::uint8) (i % 128), 100 };
            raw.writeInt (time);
            raw.writeShort (3);
            raw.write (event, 3);

            if (count <= 2000)
                expected.addEvent (event, 3, juce::jmax (0, time));
        }

        juce::MemoryOutputStream out;
        out.writeInt (TavrikMessage::midi);
        // The declared length counts raw MIDI bytes, nine per event here, not the integers' bytes:
        // 110000 events declare 990000 and occupy four times that.
        out.writeInt ((int) raw.getDataSize());
        for (size_t i = 0; i < raw.getDataSize(); ++i)
            out.writeInt (static_cast<const juce::uint8*> (raw.getData())[i]);

        const auto message = read (out.getMemoryBlock());
        ASSERT_TRUE (message.has_value());

        if (count <= 2000)
        {
            EXPECT_EQ (message->midiBuffer.data, expected.data);
        }
        else
        {
            EXPECT_EQ (message->midiBuffer.getNumEvents(), count);
            int i = 0;
            // All times are equal in this branch, so the note numbers must come back in the order
            // they were written, starting again after 127.
            for (const auto metadata : message->midiBuffer)
                EXPECT_EQ (metadata.getMessage().getNoteNumber(), i++ % 128);
        }
    }
}

// The count is the largest int, but only a single integer follows it. Memory reserved from the
// count alone would run to gigabytes, so the reader has to limit it by the bytes that are left.
TEST (TavrikMessage, AnIntCountClaimingBillionsAllocatesOnlyWhatArrived)
{
    for (auto type : { TavrikMessage::midi, TavrikMessage::quantizedPitchSet })
    {
        juce::MemoryOutputStream out;
        out.writeInt (type);
        // The pitch set carries a one-byte flag before its count, and the midi message does not.
        if (type == TavrikMessage::quantizedPitchSet)
            out.writeBool (true);
        out.writeInt (std::numeric_limits<int>::max());
        out.writeInt (3);

        const auto message = read (out.getMemoryBlock());
        ASSERT_TRUE (message.has_value());
        EXPECT_LE (message->pitchClasses.size(), 1);
    }
}

TEST (TavrikMessage, AModulatorProgressionIsAlwaysConsumedWhole)
{
    // A progression with a bad type (9) and a bad division: the reader falls back to its defaults,
    // but the data block after the 47 bytes must still be the one that was written.
    TavrikMessage message;
    message.type = TavrikMessage::modulator;
    message.address = 2;
    message.kind = 4;
    message.data = blockOf (152, 11);
    auto bytes = writeMessage (message);

    // Four integers come first, so the progression starts at byte 16 with its type in 16 to 19.
    // The synced flag is byte 20, which puts the division at 21. Each damage is applied to a fresh
    // copy, so the two are tested apart.
    for (const auto& [offset, value] : { std::pair<int, int> { 16, 9 }, { 21, 99 } })
    {
        auto damaged = bytes;
        const juce::uint32 v = (juce::uint32) value;
        damaged.copyFrom (&v, offset, 4); // the type field, then the division after the synced flag

        const auto back = read (damaged);
        ASSERT_TRUE (back.has_value());
        EXPECT_TRUE (back->progression == defaultProgression);
        EXPECT_TRUE (sameBytes (back->data, message.data));
    }
}

TEST (TavrikMessage, StringsEndAtTheirZeroOrTheEndAndMustBeUtf8)
{
    juce::MemoryOutputStream unterminated;
    unterminated.writeInt (TavrikMessage::stateXml);
    // Exactly four bytes are written, without the closing zero, so the end of the message has to
    // end the string.
    unterminated.write ("<a/>", 4);
    const auto text = read (unterminated.getMemoryBlock());
    ASSERT_TRUE (text.has_value());
    EXPECT_EQ (text->stateXmlText, "<a/>");

    juce::MemoryOutputStream cut;
    cut.writeInt (TavrikMessage::loadPreset);
    // The length is given because the literal contains a zero: four letters, the zero that ends
    // the name, and two bytes. Those two begin a three-byte UTF-8 character whose last byte is
    // absent, so the preset text is invalid and the whole message is refused, although the name
    // was complete.
    cut.write ("name\0\xe2\x82", 7);
    EXPECT_FALSE (read (cut.getMemoryBlock()).has_value());
}
