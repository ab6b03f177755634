// The shared registry and lock files are written by other programs: their bytes are split into
// lines and each line's first token taken; joined again, the lines must split the same way.
//
// Run with a corpus folder:
//   LinkRegistryFuzzer -max_len=4096 corpus/

#include "fuzz/FuzzCheck.h"
#include "link/LinkRegistry.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const auto lines = LinkRegistry::splitLines (data, size);
    std::string joined;

    for (const auto& line : lines)
    {
        check (line.find_first_of ("\r\n") == std::string::npos);
        check (LinkRegistry::firstToken (line).size() <= line.size());
        joined += line + "\r\n";
    }

    check (LinkRegistry::splitLines (joined.data(), joined.size()) == lines);
    return 0;
}
