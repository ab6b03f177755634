/*
 * Turns link messages into bytes and back. Writing puts out the type and then that type's members
 * in a fixed order; reading walks the same order with a cursor that stops at the end of the data,
 * so a payload cut short gives zeros and empty blocks. Nothing in the bytes names a field, so a
 * change to the order or width of one must be made in both switches. Bytes left over after the
 * last field are ignored.
 */
#include "link/TavrikMessage.h"

#include "storage/UntrustedXml.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
constexpr int maximumAddress = 4;

/** Reads fields from received bytes; a field past the end reads as 0 or empty. */
class PayloadReader
{
public:
    // A null pointer counts as no bytes, whatever size comes with it, so the number reads take
    // their short-input path.
    PayloadReader (const juce::uint8* d, size_t n) : data (d), size (d != nullptr ? n : 0) {}

    // Every read keeps position at or below size; otherwise this unsigned subtraction would wrap
    // to a huge number and the bounds tests built on it would pass.
    size_t remaining() const noexcept { return size - position; }
    const juce::uint8* current() const noexcept { return data + position; }
    void skip (size_t n) noexcept { position += juce::jmin (n, remaining()); }

    int readInt() noexcept
    {
        if (remaining() < 4)
        {
            // Uses up the leftover bytes, so the fields after a cut one also read as 0 or empty
            // instead of starting in the middle of it.
            position = size;
            return 0;
        }

        const auto v = (int) juce::ByteOrder::littleEndianInt (current());
        position += 4;
        return v;
    }

    bool readBool() noexcept
    {
        if (remaining() < 1)
            return false;

        return data[position++] != 0;
    }

    double readDouble() noexcept
    {
        if (remaining() < 8)
        {
            position = size;
            return 0.0;
        }

        const auto bits = juce::ByteOrder::littleEndianInt64 (current());
        position += 8;
        double v = 0.0;
        // Copies the bit pattern; a plain conversion from the integer would give its numeric value
        // instead of the double that was sent.
        std::memcpy (&v, &bits, sizeof (v));
        return v;
    }

    /** A length and at most that many of the bytes that follow. */
    juce::MemoryBlock readBlock()
    {
        const auto length = readInt();

        // Tested before the cast to size_t, where -1 would turn into a huge length and the block
        // would swallow everything that is left.
        if (length <= 0)
            return {};

        // A declared length of 10 with 3 bytes left gives a block of 3, and the fields behind it
        // then read as 0 or empty.
        const auto n = juce::jmin ((size_t) length, remaining());
        juce::MemoryBlock block (current(), n);
        position += n;
        return block;
    }

    /** Up to the zero byte or the end; false for bytes that are not valid UTF-8. */
    bool readString (juce::String& result)
    {
        const auto* start = current();
        const auto* zero = static_cast<const juce::uint8*> (std::memchr (start, 0, remaining()));
        const auto length = zero != nullptr ? (size_t) (zero - start) : remaining();

        // On failure neither the result nor the position has changed; readMessage then refuses the
        // whole message.
        if (! UntrustedXml::isValidUtf8 (start, length))
            return false;

        result = juce::String::fromUTF8 (reinterpret_cast<const char*> (start), (int) length);
        // Steps over the zero byte as well: for "ab", a zero and more text, length is 2 and the
        // position moves by 3. Without a zero byte the limit keeps it at the end.
        position += juce::jmin (length + 1, remaining());
        return true;
    }

    /** A count, then at most that many ints (no more than the remaining bytes hold). */
    int readCount() noexcept
    {
        // Callers size their storage from this count, so it is bound to the data and not to the
        // sender's number: 1000 declared with 10 bytes left gives 2.
        const auto declared = readInt();

        if (declared <= 0)
            return 0;

        return (int) juce::jmin ((size_t) declared, remaining() / 4);
    }

private:
    const juce::uint8* data;
    size_t size;
    size_t position = 0;
};

void writeBlock (juce::MemoryOutputStream& out, const juce::MemoryBlock& block)
{
    // The length goes out even for an empty block, since readBlock expects one before it can find
    // the next field.
    out.writeInt ((int) block.getSize());
    out.write (block.getData(), block.getSize());
}

void writeString (juce::MemoryOutputStream& out, const juce::String& text)
{
    // The byte count leaves out the terminator, so the zero byte that readString looks for is
    // written separately.
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
}

/** The buffer's events from its raw bytes; an event that runs past the end is dropped with
    everything after it, so no reader of the buffer can pass its end.

    The framework's addEvent searches the buffer from its start for the place of each event, which
    for a message's worth of events at one time grows with their square. So the events are put in
    time order first (equal times keep their order, as addEvent keeps it) and each is shaped by
    addEvent alone in a one-event buffer whose bytes are then appended.
*/
void fillMidiBuffer (juce::MidiBuffer& buffer, const juce::MemoryBlock& raw)
{
    // Points into the raw bytes, so sorting moves these small records and not the event data; raw
    // must outlive them.
    struct Event
    {
        int samplePosition;
        size_t offset, length;
    };

    const auto* bytes = static_cast<const juce::uint8*> (raw.getData());
    const auto size = raw.getSize();
    size_t position = 0;
    std::vector<Event> events;

    // Each event is a 4-byte sample position, a 2-byte length and then its bytes, so a 3-byte note
    // takes 9. A tail of fewer than 6 bytes cannot hold a header and ends the scan.
    while (position + 6 <= size)
    {
        const auto samplePosition = (int) juce::ByteOrder::littleEndianInt (bytes + position);
        const auto length = (size_t) juce::ByteOrder::littleEndianShort (bytes + position + 4);
        position += 6;

        // The loop condition keeps position within size, so the subtraction cannot wrap.
        if (length > size - position)
            break;

        // An empty event is left out but the scan goes on behind it; a negative time becomes 0
        // before the sort sees it.
        if (length > 0)
            events.push_back ({ juce::jmax (0, samplePosition), position, length });

        position += length;
    }

    std::stable_sort (events.begin(), events.end(), [] (const Event& a, const Event& b) { return a.samplePosition < b.samplePosition; });

    // Appending keeps the order only behind what the buffer already holds.
    if (! buffer.isEmpty() && ! events.empty() && buffer.getLastEventTime() > events.front().samplePosition)
    {
        // Bytes appended here would land behind later events, so addEvent has to find each place.
        // readMessage passes the empty buffer of a new message and therefore takes the appending
        // path below.
        for (const auto& event : events)
            buffer.addEvent (bytes + event.offset, (int) event.length, event.samplePosition);

        return;
    }

    juce::MidiBuffer one;

    for (const auto& event : events)
    {
        one.clear();
        // Goes through addEvent and not a straight copy because it works out the event's real
        // length from its first bytes: it may shorten the event, or add nothing, and then nothing
        // is appended.
        one.addEvent (bytes + event.offset, (int) event.length, event.samplePosition);
        buffer.data.addArray (one.data);
    }
}

void readModulatorPayload (PayloadReader& in, TavrikMessage& message)
{
    message.address = in.readInt();
    message.value = in.readInt();
    message.kind = in.readInt();

    // Always the whole stream form, whatever the progression reader makes of it, so that a bad
    // type or division cannot shift the block that follows.
    const auto streamBytes = juce::jmin ((size_t) ModulatorProgression::streamBytes, in.remaining());
    // The false makes the stream read the received bytes in place, without a copy, so it must not
    // outlive them.
    juce::MemoryInputStream stream (in.current(), streamBytes, false);
    message.progression = readProgression (stream);
    in.skip ((size_t) ModulatorProgression::streamBytes);

    message.data = in.readBlock();
}

void readModulationStatePayload (PayloadReader& in, TavrikMessage& message)
{
    message.moduleType = in.readInt();
    message.moduleData = in.readBlock();

    // Kind and block alternate, as writeMessage puts them out; reading all kinds first would take
    // block lengths for kinds.
    for (size_t i = 0; i < (size_t) TavrikMessage::numSettingsBlocks; ++i)
    {
        message.settingsKinds[i] = in.readInt();
        message.settingsData[i] = in.readBlock();
    }

    message.looperCount = in.readInt();
}
} // namespace

juce::MemoryBlock writeMessage (const TavrikMessage& message)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) message.type);

    switch (message.type)
    {
        case TavrikMessage::modulator:
            out.writeInt (message.address);
            out.writeInt (message.value);
            out.writeInt (message.kind);
            writeProgression (message.progression, out);
            writeBlock (out, message.data);
            break;

        case TavrikMessage::modulationState:
            out.writeInt (message.moduleType);
            writeBlock (out, message.moduleData);

            for (size_t i = 0; i < (size_t) TavrikMessage::numSettingsBlocks; ++i)
            {
                out.writeInt (message.settingsKinds[i]);
                writeBlock (out, message.settingsData[i]);
            }

            out.writeInt (message.looperCount);
            break;

        case TavrikMessage::midi:
        {
            // Each raw byte travels as a full int, so one 9-byte event goes out as the count 9 and
            // 36 more bytes.
            const auto& raw = message.midiBuffer.data;
            out.writeInt (raw.size());

            for (auto byte : raw)
                out.writeInt ((int) byte);

            break;
        }

        case TavrikMessage::reverse:
            for (auto mode : message.reverseModes.modes)
                out.writeInt (mode);
            break;

        case TavrikMessage::slideTime:
            out.writeBool (message.slideFlag);
            out.writeDouble (message.slideSeconds);
            break;

        case TavrikMessage::quantizedPitchSet:
            out.writeBool (message.pitchFlag);
            out.writeInt (message.pitchClasses.size());

            for (auto pitch : message.pitchClasses)
                out.writeInt (pitch);

            break;

        case TavrikMessage::playback:
            out.writeInt ((int) message.playbackMessage.status);
            break;

        case TavrikMessage::playbackSync:
            out.writeInt ((int) message.playbackSyncMessage.type);
            break;

        case TavrikMessage::stateXml:
            writeString (out, message.stateXmlText);
            break;

        case TavrikMessage::loadPreset:
            writeString (out, message.presetName);
            writeString (out, message.presetXml);
            break;

        // For these requests the type alone is the message.
        case TavrikMessage::modulationStateRequest:
        case TavrikMessage::stateRequest:
        default:
            break;
    }

    return out.getMemoryBlock();
}

std::optional<TavrikMessage> readMessage (const void* data, size_t numBytes)
{
    PayloadReader in (static_cast<const juce::uint8*> (data), numBytes);

    // Must come before readInt, which gives 0 for short input, and 0 is a valid type: an empty
    // payload would pass as a modulator message.
    if (in.remaining() < 4)
        return std::nullopt;

    const auto type = in.readInt();

    if (type < 0 || type >= TavrikMessage::numTypes)
        return std::nullopt;

    TavrikMessage message;
    message.type = (TavrikMessage::Type) type;

    switch (message.type)
    {
        case TavrikMessage::modulator:
            readModulatorPayload (in, message);

            // A payload too short for the address reads it as 0, which is accepted; only an
            // address that was really sent can be refused here.
            if (message.address < 0 || message.address > maximumAddress)
                return std::nullopt;

            break;

        case TavrikMessage::modulationState:
            readModulationStatePayload (in, message);
            break;

        case TavrikMessage::midi:
        {
            const auto count = in.readCount();
            // The count is already cut to the ints that are present, so a million declared with 8
            // bytes left allocates 2 bytes.
            juce::MemoryBlock raw ((size_t) count);

            // Only the low byte of each int is kept: 0x190 becomes 0x90.
            for (int i = 0; i < count; ++i)
                raw[i] = (char) (juce::uint8) (in.readInt() & 0xff);

            fillMidiBuffer (message.midiBuffer, raw);
            break;
        }

        case TavrikMessage::reverse:
        {
            // The flag stays false once a mode falls outside 0 to 2, so that mode and all behind
            // it become 0: 1, 5, 2 gives 1, 0, 0.
            bool valid = true;

            for (auto& mode : message.reverseModes.modes)
            {
                const auto v = in.readInt();
                valid = valid && v >= 0 && v <= 2;
                mode = valid ? v : 0;
            }

            break;
        }

        case TavrikMessage::slideTime:
            message.slideFlag = in.readBool();
            message.slideSeconds = in.readDouble();
            break;

        case TavrikMessage::quantizedPitchSet:
        {
            message.pitchFlag = in.readBool();
            const auto count = in.readCount();
            message.pitchClasses.ensureStorageAllocated (count);

            for (int i = 0; i < count; ++i)
                message.pitchClasses.add (in.readInt());

            break;
        }

        case TavrikMessage::playback:
        {
            const auto v = in.readInt();
            // The range is tested before the cast, so the enum holds only its named values. A
            // missing int reads as 0, which is startPlayback too.
            message.playbackMessage.status = (v >= 0 && v <= 2) ? (PlaybackStatus) v : startPlayback;
            break;
        }

        case TavrikMessage::playbackSync:
        {
            const auto v = in.readInt();
            // Here the two cases differ: an out-of-range value becomes syncFollowAndReset, while a
            // missing one reads as 0, which is syncOff.
            message.playbackSyncMessage.type = (v >= 0 && v <= 2) ? (PlaybackSyncType) v : syncFollowAndReset;
            break;
        }

        case TavrikMessage::stateXml:
            if (! in.readString (message.stateXmlText))
                return std::nullopt;
            break;

        case TavrikMessage::loadPreset:
            // The name must be read first, since the XML begins right behind its zero byte; the ||
            // keeps that order and stops at the first bad string.
            if (! in.readString (message.presetName) || ! in.readString (message.presetXml))
                return std::nullopt;
            break;

        case TavrikMessage::modulationStateRequest:
        case TavrikMessage::stateRequest:
        default:
            break;
    }

    return message;
}
