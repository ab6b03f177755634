#pragma once

#include <juce_core/juce_core.h>

#include <optional>

/** What a frame is, as its first field says. */
enum class IpcFrameType : int
{
    hello = 0,
    helloAck = 1,
    goodbye = 2,
    ping = 3,
    query = 4,
    queryReply = 5,
    messageFrame = 6
};

/** Who sent a frame. This program always speaks as an instance; the companion as a client. */
enum IpcRole : int
{
    roleNone = 0,
    roleSecondaryInstance = 1,
    roleInstance = 2,
    roleClient = 3
};

/**
    One unit of the link: five little-endian 32-bit fields (type, sender id, role, request tag,
    payload size) and the payload bytes. Each frame travels as one message of the pipe.
*/
struct IpcFrame
{
    static constexpr int headerBytes = 20;

    IpcFrameType type = IpcFrameType::hello;
    int senderId = 0;
    int role = roleNone;
    int requestTag = 0;
    juce::MemoryBlock payload;

    juce::MemoryBlock write() const;

    /** A frame from received bytes. Fields the bytes cannot hold read as 0; the payload holds at
        most the declared size and never more than arrived. Nothing when the type or role is out of
        range. Allocates no more than the bytes given. */
    static std::optional<IpcFrame> read (const void* data, size_t numBytes);
};
