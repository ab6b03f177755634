#pragma once

#include <juce_core/juce_core.h>

#include "link/LinkMessageReader.h"

#include <atomic>
#include <thread>

/**
    The server end of a named pipe in the framework's layout and message format: two FIFOs,
    "<folder>/<name>_in" (the client writes, this end reads) and "<folder>/<name>_out", and on them
    messages of a header (0xf2b49e2c and the byte count, little-endian 32-bit) and the bytes.

    Unlike the framework's pipe it is made for a peer that cannot be trusted:
    - the FIFOs are created owner-only, and a name that already exists is never adopted;
    - a header's byte count is checked against a limit, and storage grows only with the bytes that
      really arrive; a bad header is skipped byte by byte until the next good one;
    - a message cut short by a client that went away is dropped (at the writer's end of file, or when
      its rest does not arrive in time), so the next client starts clean;
    - writes are serialised and wait a bounded time, so a peer that stops reading cannot hold any
      thread, and close() always finishes.

    Received messages are handed to the callback on the pipe's own reader thread.
*/
class LinkPipe
{
public:
    static constexpr juce::uint32 messageMagic = LinkMessageReader::messageMagic;

    struct Limits
    {
        /** Largest message accepted; a header claiming more is skipped. */
        int maximumMessageBytes = 4 << 20;
        /** How long a write may wait for the peer to read. */
        int writeTimeoutMs = 1000;
        /** How long the rest of a started message may take to arrive before it is dropped. */
        int partialMessageTimeoutMs = 2000;
    };

    enum class CreateResult
    {
        created,
        nameTaken,
        failed
    };

    using MessageCallback = std::function<void (const juce::MemoryBlock&)>;

    LinkPipe (MessageCallback callback, Limits limits);
    ~LinkPipe();

    /** The folder relative names go to (the framework's choice on Linux). */
    static juce::File getPipeFolder();

    /** Creates both FIFOs and starts reading; closes any pipe open before. */
    CreateResult create (const juce::String& name);

    /** Stops the reader, closes and removes the FIFOs. Never called from the reader thread. */
    void close();

    bool isOpen() const noexcept { return open.load(); }

    /** Sends one message; false when no client reads or the peer did not take it in time. */
    bool sendMessage (const juce::MemoryBlock& message);

private:
    void readLoop();
    bool reopenReader();
    bool writeAll (int fd, const juce::uint8* bytes, size_t numBytes);

    const MessageCallback callback;
    const Limits limits;

    juce::String inPath, outPath;
    int readFd = -1;
    std::thread reader;
    std::atomic<bool> open { false }, stopReading { false };

    // Reader thread only.
    LinkMessageReader messageReader;
    juce::uint32 lastByteMs = 0;

    // Held by create() and close(), which a pool thread and the owner's thread may call at once;
    // taken before writeLock.
    juce::CriticalSection lifecycleLock;

    // Held by every write and by close(): sends from different threads never interleave. Innermost
    // of the pipe's locks; a write holds it for at most the write time-out.
    juce::CriticalSection writeLock;
    int writeFd = -1;

    JUCE_DECLARE_NON_COPYABLE (LinkPipe)
};
