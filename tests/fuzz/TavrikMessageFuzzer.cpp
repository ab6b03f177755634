// Payloads of the link's message frames: every byte string is read as a link message; what is
// accepted is written again and must read back to the same bytes.
//
// Run with a corpus folder:
//   TavrikMessageFuzzer -max_len=4096 corpus/

#include "fuzz/FuzzCheck.h"
#include "link/TavrikMessage.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto message = readMessage (data, size);

    if (! message)
        return 0;

    check (message->type >= 0 && message->type < TavrikMessage::numTypes);
    check (message->data.getSize() <= size && message->pitchClasses.size() <= (int) size);

    for (const auto metadata : message->midiBuffer)
        check (metadata.numBytes > 0 && metadata.samplePosition >= 0);

    // A message read once has only values in range, so it reads back the same.
    const auto bytes = writeMessage (*message);
    const auto again = readMessage (bytes.getData(), bytes.getSize());
    check (again.has_value());
    const auto bytesAgain = writeMessage (*again);
    check (bytes.getSize() == bytesAgain.getSize() && std::memcmp (bytes.getData(), bytesAgain.getData(), bytes.getSize()) == 0);
    return 0;
}
