// Bytes from the link's pipe: the stream is cut into messages (fed in chunks whose sizes the input
// also picks), each message is read as a frame, and a message frame's payload as a link message.
//
// Input: one byte of chunk size, then the stream.
//
// Run with a corpus folder:
//   IpcFrameFuzzer -max_len=8192 corpus/

#include "fuzz/FuzzCheck.h"
#include "link/IpcFrame.h"
#include "link/LinkMessageReader.h"
#include "link/TavrikMessage.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const auto chunk = (std::size_t) data[0] + 1;
    ++data;
    --size;

    LinkMessageReader reader (4096);

    const auto onMessage = [] (const juce::MemoryBlock& message) {
        check (message.getSize() <= 4096);

        if (auto frame = IpcFrame::read (message.getData(), message.getSize()))
        {
            check (frame->payload.getSize() + IpcFrame::headerBytes <= message.getSize() || frame->payload.isEmpty());

            if (frame->type == IpcFrameType::messageFrame)
                readMessage (frame->payload.getData(), frame->payload.getSize());
        }
    };

    for (std::size_t offset = 0; offset < size; offset += chunk)
        reader.feed (data + offset, std::min (chunk, size - offset), onMessage);

    return 0;
}
