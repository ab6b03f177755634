/*
 * Serialises frames and parses them back: read takes the fields from the offsets write gave them
 * and rejects a bad type or role before copying any payload.
 */
#include "link/IpcFrame.h"

namespace
{
int readIntAt (const juce::uint8* data, size_t numBytes, size_t offset) noexcept
{
    if (offset + 4 > numBytes)
        return 0;

    return (int) juce::ByteOrder::littleEndianInt (data + offset);
}
} // namespace

juce::MemoryBlock IpcFrame::write() const
{
    juce::MemoryOutputStream out;
    out.writeInt ((int) type);
    out.writeInt (senderId);
    out.writeInt (role);
    out.writeInt (requestTag);
    out.writeInt ((int) payload.getSize());
    out.write (payload.getData(), payload.getSize());
    return out.getMemoryBlock();
}

std::optional<IpcFrame> IpcFrame::read (const void* data, size_t numBytes)
{
    const auto* bytes = static_cast<const juce::uint8*> (data);

    // A size of 0 makes readIntAt return before it touches the null pointer.
    if (bytes == nullptr)
        numBytes = 0;

    const auto type = readIntAt (bytes, numBytes, 0);
    const auto role = readIntAt (bytes, numBytes, 8);

    if (type < (int) IpcFrameType::hello || type > (int) IpcFrameType::messageFrame || role < roleNone || role > roleClient)
        return std::nullopt;

    IpcFrame frame;
    frame.type = (IpcFrameType) type;
    frame.senderId = readIntAt (bytes, numBytes, 4);
    frame.role = role;
    frame.requestTag = readIntAt (bytes, numBytes, 12);

    const auto declared = readIntAt (bytes, numBytes, 16);

    // A negative declared size would turn huge as size_t, and the subtraction below would wrap for
    // input shorter than the header.
    if (declared > 0 && numBytes > (size_t) headerBytes)
    {
        const auto available = numBytes - (size_t) headerBytes;
        // 24 bytes declaring 100 give a 4-byte payload.
        frame.payload.append (bytes + headerBytes, juce::jmin (available, (size_t) declared));
    }

    return frame;
}
