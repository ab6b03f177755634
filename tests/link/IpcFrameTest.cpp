/*
 * Checks the two layers that turn a byte stream into link frames. LinkMessageReader cuts the
 * stream into messages by their magic and size, and IpcFrame reads five integers and a payload
 * from one message body. The tests build their input by hand from integers, so the expected bytes
 * don't depend on the code under test. The reader keeps state between feeds, which is why each
 * scenario starts with a new one and checks whether a message is still partial.
 */
#include <gtest/gtest.h>

#include "link/IpcFrame.h"
#include "link/LinkMessageReader.h"
#include "support/AllocationCounter.h"

namespace
{
juce::MemoryBlock ints (std::initializer_list<int> values)
{
    juce::MemoryOutputStream out;
    for (auto v : values)
        out.writeInt (v);
    return out.getMemoryBlock();
}

// The size field counts the body alone, not the 8 header bytes: two integers give a size of 8 and
// 16 bytes in all. Another magic makes a message the reader must skip.
juce::MemoryBlock framed (const juce::MemoryBlock& body, juce::uint32 magic = LinkMessageReader::messageMagic)
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) magic);
    out.writeInt ((int) body.getSize());
    out << body;
    return out.getMemoryBlock();
}
} // namespace

TEST (IpcFrame, WritesFiveLittleEndianFieldsAndThePayload)
{
    IpcFrame frame;
    frame.type = IpcFrameType::queryReply;
    frame.senderId = 0x123456;
    frame.role = roleInstance;
    frame.requestTag = -7;
    frame.payload = juce::MemoryBlock ("abc", 3);

    const auto bytes = frame.write();
    // Literal numbers pin the wire values: renumbering queryReply (5) or roleInstance (2) fails
    // here, even though write and read would still agree with each other.
    auto expected = ints ({ 5, 0x123456, 2, -7, 3 });
    expected.append ("abc", 3);
    EXPECT_EQ (bytes, expected);

    const auto back = IpcFrame::read (bytes.getData(), bytes.getSize());
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->write(), bytes);
}

TEST (IpcFrame, ReadsShortFieldsAsZeroAndRefusesBadTypesAndRoles)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        bool accepted;
        int type, senderId, role, tag;
        size_t payloadSize;
    };

    // Takes the head by value and leaves its declared size alone, so the declared and actual
    // payload lengths can differ.
    auto withPayload = [] (juce::MemoryBlock head, int n) {
        for (int i = 0; i < n; ++i)
            head.append ("x", 1);
        return head;
    };

    // The payload kept is the smaller of declared and present: 100 declared with 10 there gives
    // 10, 4 declared gives 4, and a negative size gives 0. The numbers in refused rows are never
    // compared.
    const Case cases[] = {
        { "empty", {}, true, 0, 0, 0, 0, 0 },
        { "three bytes read as hello", juce::MemoryBlock ("\x03\x00\x00", 3), true, 0, 0, 0, 0, 0 },
        { "type only", ints ({ 4 }), true, 4, 0, 0, 0, 0 },
        { "type 7", ints ({ 7, 0, 0, 0, 0 }), false, 0, 0, 0, 0, 0 },
        { "type -1", ints ({ -1, 0, 0, 0, 0 }), false, 0, 0, 0, 0, 0 },
        { "role 4", ints ({ 0, 0, 4, 0, 0 }), false, 0, 0, 0, 0, 0 },
        { "role -1", ints ({ 0, 0, -1, 0, 0 }), false, 0, 0, 0, 0, 0 },
        { "payload shorter than declared", withPayload (ints ({ 6, 1, 3, 2, 100 }), 10), true, 6, 1, 3, 2, 10 },
        { "payload longer than declared", withPayload (ints ({ 6, 1, 3, 2, 4 }), 10), true, 6, 1, 3, 2, 4 },
        { "negative payload size", withPayload (ints ({ 6, 1, 3, 2, -5 }), 10), true, 6, 1, 3, 2, 0 },
        { "huge payload size", withPayload (ints ({ 6, 1, 3, 2, 0x7fffffff }), 3), true, 6, 1, 3, 2, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A copy of exactly the frame's length, so a read beyond the end isn't hidden by spare
        // room.
        std::vector<char> exact (static_cast<const char*> (c.bytes.getData()), static_cast<const char*> (c.bytes.getData()) + c.bytes.getSize());
        const auto frame = IpcFrame::read (exact.data(), exact.size());
        ASSERT_EQ (frame.has_value(), c.accepted);

        if (! frame)
            continue;

        EXPECT_EQ ((int) frame->type, c.type);
        EXPECT_EQ (frame->senderId, c.senderId);
        EXPECT_EQ (frame->role, c.role);
        EXPECT_EQ (frame->requestTag, c.tag);
        EXPECT_EQ (frame->payload.getSize(), c.payloadSize);
    }
}

TEST (LinkMessageReader, CutsAStreamIntoMessagesWhateverTheChunks)
{
    juce::MemoryBlock stream;
    // Both temporaries live until the append returns, so the pointer stays valid. Three messages
    // of 16 bytes make a 48-byte stream.
    for (int i = 1; i <= 3; ++i)
        stream.append (framed (ints ({ i, i * 10 })).getData(), framed (ints ({ i, i * 10 })).getSize());

    // One byte splits every field, 5 drifts across the message borders and ends with a chunk of 3,
    // 8 matches the header length, and the last size delivers everything at once.
    for (size_t chunk : { (size_t) 1, (size_t) 5, (size_t) 8, stream.getSize() })
    {
        LinkMessageReader reader (1024);
        std::vector<juce::MemoryBlock> received;

        for (size_t offset = 0; offset < stream.getSize(); offset += chunk)
            reader.feed (static_cast<const char*> (stream.getData()) + offset, juce::jmin (chunk, stream.getSize() - offset),
                         [&] (const juce::MemoryBlock& m) { received.push_back (m); });

        ASSERT_EQ (received.size(), 3u);
        EXPECT_EQ (received[2], ints ({ 3, 30 }));
        EXPECT_FALSE (reader.isPartial());
    }
}

TEST (LinkMessageReader, SkipsBadHeadersAndFindsTheNextGoodMessage)
{
    struct Case
    {
        const char* name;
        juce::MemoryBlock junk;
    };

    // Declares almost 2 GB but brings 3 bytes; waiting for the rest would swallow the good message
    // behind it.
    juce::MemoryOutputStream huge;
    huge.writeInt ((int) LinkMessageReader::messageMagic);
    huge.writeInt (0x7fffffff);
    huge.write ("abc", 3);

    const Case cases[] = {
        { "bad magic", framed (ints ({ 1, 2 }), 0x12345678) },
        { "size above the limit", framed (juce::MemoryBlock (2000, true)) },
        { "header claiming 2 GB", huge.getMemoryBlock() },
        { "stray bytes", juce::MemoryBlock ("\x2c\x9e\xb4", 3) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LinkMessageReader reader (1024);
        std::vector<juce::MemoryBlock> received;
        auto stream = c.junk;
        const auto good = framed (ints ({ 42 }));
        stream.append (good.getData(), good.getSize());

        AllocationCounter allocations;
        reader.feed (stream.getData(), stream.getSize(), [&] (const juce::MemoryBlock& m) { received.push_back (m); });
        allocations.stop();

        // The longest stream here is 2020 bytes, so buffering what arrived fits under the bound,
        // while reserving a declared 2 GB does not.
        EXPECT_LT (allocations.largestAllocation(), (size_t) 4096);
        ASSERT_FALSE (received.empty());
        EXPECT_EQ (received.back(), ints ({ 42 }));
    }
}

TEST (LinkMessageReader, StorageGrowsOnlyWithTheBytesThatArrive)
{
    // The declared 60 MB is below this 64 MB limit, so the header is accepted and only the way
    // storage grows can keep the allocation small.
    LinkMessageReader reader (64 << 20);
    juce::MemoryOutputStream header;
    header.writeInt ((int) LinkMessageReader::messageMagic);
    header.writeInt (60 << 20);
    header.write ("0123456789", 10);

    AllocationCounter allocations;
    reader.feed (header.getData(), header.getDataSize(), {});
    allocations.stop();

    EXPECT_TRUE (reader.isPartial());
    EXPECT_LT (allocations.largestAllocation(), (size_t) 4096);
}

TEST (LinkMessageReader, AnAbandonedMessageGivesBackTheMessagesWrittenIntoIt)
{
    // A client died 10 bytes into a 40-byte message; the next client's message landed in its room.
    juce::MemoryOutputStream stream;
    stream.writeInt ((int) LinkMessageReader::messageMagic);
    stream.writeInt (40);
    stream.write ("0123456789", 10);
    // This message takes 28 bytes, so the cut one holds 10 + 28 = 38 of its 40 and stays partial:
    // nothing is delivered until it is abandoned.
    const auto next = framed (ints ({ 4, 0, 3, 77, 0 }));
    stream << next;

    LinkMessageReader reader (1024);
    std::vector<juce::MemoryBlock> received;
    const auto collect = [&] (const juce::MemoryBlock& m) { received.push_back (m); };

    reader.feed (stream.getData(), stream.getDataSize(), collect);
    EXPECT_TRUE (received.empty());
    EXPECT_TRUE (reader.isPartial());

    // Giving up the cut message must search the bytes already taken as its body, since the next
    // client won't send them again.
    reader.abandonPartial (collect);
    ASSERT_EQ (received.size(), 1u);
    EXPECT_EQ (received[0], ints ({ 4, 0, 3, 77, 0 }));
    EXPECT_FALSE (reader.isPartial());
}
