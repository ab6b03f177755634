#pragma once

#include "link/IpcFrame.h"
#include "link/TavrikMessage.h"

#include <juce_core/juce_core.h>

#include <optional>

/**
    Our own stand-in for the companion app: finds an instance's pipe through the registry file and
    speaks to it over the raw FIFOs, frame by frame, as the companion does. It decodes what it
    receives with its own little-endian reads, not with the code under test.
*/
class LinkTestPeer
{
public:
    struct Frame
    {
        int type = -1, senderId = 0, role = 0, requestTag = 0;
        juce::MemoryBlock payload;
    };

    LinkTestPeer() = default;
    ~LinkTestPeer();

    /** The pipe name of the registry line for `id` in the shared folder under `applicationData`;
        waits for it up to timeoutMs. Empty when none appears. */
    static juce::String findPipeName (const juce::File& applicationData, int id, int timeoutMs = 10000);

    /** The registry lines of the shared folder. */
    static juce::StringArray readRegistry (const juce::File& applicationData);
    static juce::File linkFolder (const juce::File& applicationData);

    bool connect (const juce::String& pipeName);
    /** Closes both ends at once, as a client that is killed does. */
    void kill();

    bool sendRaw (const void* data, size_t numBytes);
    /** One pipe message: the framework's header, then the bytes. */
    bool sendMessage (const juce::MemoryBlock& body);
    bool sendFrame (IpcFrameType type, int requestTag = 0, const juce::MemoryBlock& payload = {}, int role = roleClient);
    bool sendTavrik (const TavrikMessage& message);

    /** The next frame, or nothing within the time. Pings are skipped unless asked for. */
    std::optional<Frame> receive (int timeoutMs, bool skipPings = true);
    /** The next frame of that type within the time, skipping others. */
    std::optional<Frame> receiveType (IpcFrameType type, int timeoutMs);
    /** Counts the frames of that type that arrive within the time. */
    int countFrames (IpcFrameType type, int milliseconds);

    int writeFd = -1;
    int readFd = -1;

private:
    bool readExactly (void* destination, size_t numBytes, juce::uint32 deadline);
};
