#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/**
    Cuts a byte stream from the pipe into messages of the framework's format: a little-endian
    header of 0xf2b49e2c and the byte count, then the bytes.

    A header with another magic number or a count above the limit is not taken: the search for
    the next header goes on from the byte after its start. Storage grows only with the bytes that
    arrive, never with what a header claims.
*/
class LinkMessageReader
{
public:
    static constexpr juce::uint32 messageMagic = 0xf2b49e2c;

    using MessageCallback = std::function<void (const juce::MemoryBlock&)>;

    explicit LinkMessageReader (size_t maximumMessageBytes);

    /** Takes the next bytes of the stream; each message completed by them goes to the callback. */
    void feed (const void* data, size_t numBytes, const MessageCallback& callback);

    /** Forgets a header or message that was started: the next byte starts afresh. */
    void reset() noexcept;

    /** Gives up a message whose rest did not come (its writer went away), and searches what was
        taken for it, from its second byte on, for the next header: a client that connected meanwhile
        may have written its first messages into the room the old one left. */
    void abandonPartial (const MessageCallback& callback);

    bool isPartial() const noexcept { return headerFill > 0 || inMessage; }

    /** Frees the storage of the largest message so far. */
    void releaseStorage();

private:
    const size_t maximumMessageBytes;
    juce::uint8 header[8] {};
    size_t headerFill = 0;
    juce::uint8 messageHeader[8] {};
    bool inMessage = false;
    size_t messageLength = 0;
    size_t messageFill = 0;
    juce::MemoryBlock message;
};
