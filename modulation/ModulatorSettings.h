#pragma once

#include <juce_core/juce_core.h>

#include <array>

/** Target of a remote modulator message: the module chain or one of four settings blocks. */
enum ModulatorAddress : int
{
    moduleChainAddress = 0,
    firstSettingsAddress = 1,
    lastSettingsAddress = 4
};

/**
    One remotely set modulator record. The companion gives the seven payload kinds their meaning;
    this program only stores them and hands them back byte for byte. Each kind has its own area,
    so setting one kind leaves the other six as they were.
*/
class ModulatorSettings
{
public:
    static constexpr int numKinds = 7;
    static constexpr int largestPayload = 152;

    /** Fills every area with its default bytes; kinds 5 and 7 draw from the shared generator. */
    ModulatorSettings();

    /** 48, 32, 40, 152, 152, 36 or 24 bytes for kinds 1-7; 0 for any other kind. These are also
        the only sizes a payload is accepted with.
    */
    static int payloadSize (int kind) noexcept;

    /** 0 when nothing was set, else the kind of the current payload. */
    int getKind() const noexcept { return kind; }

    /** A copy of the current kind's payload; empty while no kind is set. */
    juce::MemoryBlock getPayloadBlock() const;

    /** A copy of one kind's area whether or not it is current; empty for a kind outside 1-7. */
    juce::MemoryBlock getPayloadBlock (int payloadKind) const;

    /** Copies the bytes into the kind's area and makes it current, but only when the kind is
        1-7 and the size is exactly that kind's payload size. Returns false (changing nothing)
        otherwise.
    */
    bool setPayload (int payloadKind, const void* data, size_t numBytes);

private:
    int kind = 0;
    std::array<std::array<juce::uint8, largestPayload>, numKinds> payloads {};
};
