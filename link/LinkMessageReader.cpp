/*
 * Rebuilds messages from a stream that may be cut at any byte. feed first gathers eight header
 * bytes, then copies the body until messageLength is reached and calls back. The state lasts
 * between calls, so one chunk may hold half a message or several; nothing is locked, so calls must
 * not overlap.
 */
#include "link/LinkMessageReader.h"

#include <cstring>

LinkMessageReader::LinkMessageReader (size_t maximumBytes) : maximumMessageBytes (maximumBytes)
{
}

void LinkMessageReader::reset() noexcept
{
    headerFill = 0;
    inMessage = false;
    messageLength = 0;
    messageFill = 0;
}

void LinkMessageReader::releaseStorage()
{
    reset();
    message.reset();
}

void LinkMessageReader::abandonPartial (const MessageCallback& callback)
{
    // A separate copy is needed because feed overwrites header and message while it searches these
    // bytes.
    juce::MemoryBlock taken;

    if (inMessage)
    {
        taken.append (messageHeader + 1, sizeof (messageHeader) - 1);
        taken.append (message.getData(), messageFill);
    }
    else if (headerFill > 1)
    {
        taken.append (header + 1, headerFill - 1);
    }

    reset();
    feed (taken.getData(), taken.getSize(), callback);
}

void LinkMessageReader::feed (const void* data, size_t numBytes, const MessageCallback& callback)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    if (bytes == nullptr)
        return;

    while (numBytes > 0)
    {
        if (! inMessage)
        {
            header[headerFill++] = *bytes++;
            --numBytes;

            if (headerFill < sizeof (header))
                continue;

            const auto magic = juce::ByteOrder::littleEndianInt (header);
            const auto length = (size_t) juce::ByteOrder::littleEndianInt (header + 4);

            if (magic != messageMagic || length > maximumMessageBytes)
            {
                // Slides the window by one byte: with one stray byte before a good header, the
                // seven kept bytes and the next one form that header.
                std::memmove (header, header + 1, sizeof (header) - 1);
                headerFill = sizeof (header) - 1;
                continue;
            }

            headerFill = 0;
            std::memcpy (messageHeader, header, sizeof (header));

            // An empty message carries nothing to deliver (the framework skips it too).
            if (length == 0)
                continue;

            inMessage = true;
            messageLength = length;
            messageFill = 0;
            continue;
        }

        const auto n = juce::jmin (numBytes, messageLength - messageFill);

        // Doubles up to the claimed length: a 300000-byte body arriving in 65536-byte pieces grows
        // an empty block to 65536, 131072, 262144 and 300000.
        if (message.getSize() < messageFill + n)
            message.setSize (juce::jmin (messageLength, juce::jmax (messageFill + n, message.getSize() * 2)));

        message.copyFrom (bytes, (int) messageFill, n);
        messageFill += n;
        bytes += n;
        numBytes -= n;

        if (messageFill == messageLength)
        {
            const juce::MemoryBlock complete (message.getData(), messageLength);
            reset();

            if (callback)
                callback (complete);
        }
    }
}
