/*
 * The far end of the link, written on raw file descriptors so that tests control each byte and
 * each wait. A test finds the pipe's name in the registry, connects, and then sends and receives.
 * Sending wraps a payload in a frame and the frame in a marked, length-prefixed message; receive
 * unwraps them in the opposite order. Both descriptors are non-blocking and the waiting is done in
 * loops with deadlines, so a silent instance makes a call fail instead of hanging the test.
 */
#include "LinkTestPeer.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// Reads four bytes, lowest first, so 2c 9e b4 f2 gives 0xf2b49e2c. A field that reaches past the
// end reads as 0, which lets receive take short frames apart without checking each field.
int readInt (const juce::uint8* bytes, size_t size, size_t offset)
{
    if (offset + 4 > size)
        return 0;

    return (int) ((juce::uint32) bytes[offset] | ((juce::uint32) bytes[offset + 1] << 8)
                  | ((juce::uint32) bytes[offset + 2] << 16) | ((juce::uint32) bytes[offset + 3] << 24));
}
} // namespace

LinkTestPeer::~LinkTestPeer()
{
    kill();
}

juce::File LinkTestPeer::linkFolder (const juce::File& applicationData)
{
    return applicationData.getChildFile ("VelkoOrsanSound").getChildFile ("Corrivan");
}

juce::StringArray LinkTestPeer::readRegistry (const juce::File& applicationData)
{
    juce::StringArray lines;
    lines.addLines (linkFolder (applicationData).getChildFile (".connections.registry").loadFileAsString());
    lines.removeEmptyStrings();
    return lines;
}

juce::String LinkTestPeer::findPipeName (const juce::File& applicationData, int id, int timeoutMs)
{
    // The "_2_" behind the id closes it off, so a search for 12 does not match the line of 123.
    const auto prefix = "velkoorsansound_quillmora_" + juce::String (id) + "_2_";
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    // The registry is read at least once, even with a timeout of 0.
    do
    {
        for (const auto& line : readRegistry (applicationData))
            if (line.startsWith (prefix))
                return line.upToFirstOccurrenceOf (" ", false, false);

        juce::Thread::sleep (5);
    } while (juce::Time::getMillisecondCounter() < deadline);

    return {};
}

bool LinkTestPeer::connect (const juce::String& pipeName)
{
    // Closes what an earlier connection left open, so one peer can connect again without leaking
    // descriptors.
    kill();
    const auto base = "/tmp/" + pipeName;

    // As the framework's client: the instance's "_out" is read (opened for both directions, so the
    // open never waits), its "_in" written.
    readFd = ::open ((base + "_out").toRawUTF8(), O_RDWR | O_NONBLOCK);
    // Opening a FIFO for writing without blocking fails at once when nobody has it open for
    // reading, so connect reports failure instead of waiting for an instance.
    writeFd = ::open ((base + "_in").toRawUTF8(), O_WRONLY | O_NONBLOCK);

    if (readFd < 0 || writeFd < 0)
    {
        kill();
        return false;
    }

    return true;
}

void LinkTestPeer::kill()
{
    if (writeFd >= 0)
        ::close (writeFd);

    if (readFd >= 0)
        ::close (readFd);

    // The -1 marks both as closed. A second kill, such as the destructor's after an explicit one,
    // then closes nothing, and the send and receive loops do not start.
    writeFd = readFd = -1;
}

bool LinkTestPeer::sendRaw (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const char*> (data);
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    while (numBytes > 0 && writeFd >= 0)
    {
        // A full pipe takes part of the bytes or fails with EAGAIN. The loop carries on from where
        // it stopped, with five seconds for the whole message.
        const auto n = ::write (writeFd, bytes, numBytes);

        if (n > 0)
        {
            bytes += n;
            numBytes -= (size_t) n;
        }
        else if (errno != EAGAIN || juce::Time::getMillisecondCounter() > deadline)
        {
            return false;
        }
        else
        {
            juce::Thread::sleep (1);
        }
    }

    // Without a connection the loop never runs, so any data counts as unsent and the result is
    // false.
    return numBytes == 0;
}

bool LinkTestPeer::sendMessage (const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    // Eight bytes stand before the body: a fixed marker, which receive compares as well, and the
    // body's length, both lowest byte first.
    out.writeInt ((int) 0xf2b49e2c);
    out.writeInt ((int) body.getSize());
    out << body;
    return sendRaw (out.getData(), out.getDataSize());
}

bool LinkTestPeer::sendFrame (IpcFrameType type, int requestTag, const juce::MemoryBlock& payload, int role)
{
    // Five ints make a 20-byte frame header: type, sender id (0 for this peer), role, tag and
    // payload size. receive reads them at offsets 0, 4, 8, 12 and 16, so the two must change
    // together.
    juce::MemoryOutputStream out;
    out.writeInt ((int) type);
    out.writeInt (0);
    out.writeInt (role);
    out.writeInt (requestTag);
    out.writeInt ((int) payload.getSize());
    out << payload;
    return sendMessage (out.getMemoryBlock());
}

bool LinkTestPeer::sendTavrik (const TavrikMessage& message)
{
    return sendFrame (IpcFrameType::messageFrame, 0, writeMessage (message));
}

bool LinkTestPeer::readExactly (void* destination, size_t numBytes, juce::uint32 deadline)
{
    auto* bytes = static_cast<char*> (destination);

    while (numBytes > 0)
    {
        // The read comes before the look at the clock, so bytes that have already arrived are
        // taken even when the deadline has passed. Because this end is also open for writing, the
        // instance closing its side does not show as an end of file and the wait runs to the
        // deadline.
        const auto n = ::read (readFd, bytes, numBytes);

        if (n > 0)
        {
            bytes += n;
            numBytes -= (size_t) n;
            continue;
        }

        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return false;

        // Waits at most 20 ms at a time, and no longer than the time left, before trying again.
        pollfd pfd { readFd, POLLIN, 0 };
        ::poll (&pfd, 1, (int) juce::jmin ((juce::uint32) 20, deadline - now));
    }

    return true;
}

std::optional<LinkTestPeer::Frame> LinkTestPeer::receive (int timeoutMs, bool skipPings)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (readFd >= 0)
    {
        juce::uint8 header[8];

        if (! readExactly (header, sizeof (header), deadline))
            return std::nullopt;

        // A wrong marker means the position in the stream is lost. There is no search for the next
        // one; the call fails.
        if ((juce::uint32) readInt (header, 8, 0) != 0xf2b49e2cu)
            return std::nullopt;

        const auto length = (size_t) readInt (header, 8, 4);
        juce::MemoryBlock body (length);

        // Once a header is in, the rest follows at once.
        if (length > 0 && ! readExactly (body.getData(), length, juce::Time::getMillisecondCounter() + 5000))
            return std::nullopt;

        const auto* bytes = static_cast<const juce::uint8*> (body.getData());
        Frame frame;
        frame.type = readInt (bytes, length, 0);
        frame.senderId = readInt (bytes, length, 4);
        frame.role = readInt (bytes, length, 8);
        frame.requestTag = readInt (bytes, length, 12);
        const auto payloadSize = readInt (bytes, length, 16);

        // The stated size is capped by what the body holds: a 24-byte body that claims 100 bytes
        // of payload yields 4.
        if (payloadSize > 0 && length >= 20)
            frame.payload.append (bytes + 20, juce::jmin ((size_t) payloadSize, length - 20));

        // Skipped pings do not extend the deadline, so a stream of them cannot keep the call
        // waiting.
        if (skipPings && frame.type == (int) IpcFrameType::ping)
            continue;

        return frame;
    }

    return std::nullopt;
}

// One deadline covers the whole search, and frames of other types read on the way are dropped.
// Pings are passed over inside receive unless they are what is sought.
std::optional<LinkTestPeer::Frame> LinkTestPeer::receiveType (IpcFrameType type, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return std::nullopt;

        auto frame = receive ((int) (deadline - now), type != IpcFrameType::ping);

        if (! frame)
            return std::nullopt;

        if (frame->type == (int) type)
            return frame;
    }
}

// Listens for the whole time given and not just until the first match, so it can also show that a
// frame did not come. Pings are let through to be counted; frames of other types are read and
// dropped.
int LinkTestPeer::countFrames (IpcFrameType type, int milliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    int count = 0;

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (now >= deadline)
            return count;

        auto frame = receive ((int) (deadline - now), false);

        if (! frame)
            return count;

        if (frame->type == (int) type)
            ++count;
    }
}
