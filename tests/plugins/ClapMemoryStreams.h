#pragma once

#include "plugins/clap/ClapAbi.h"

#include <vector>

/** In-memory streams for the state extension, as a host hands them over. `chunk` limits the bytes
    that one call moves, as real streams may. */
struct ClapMemoryWriter
{
    explicit ClapMemoryWriter (std::uint64_t chunk);

    std::vector<char> bytes;
    std::uint64_t chunk;
    ClapAbi::OutputStream stream;
};

struct ClapMemoryReader
{
    ClapMemoryReader (const std::vector<char>& bytes, std::uint64_t chunk);

    const std::vector<char>& bytes;
    std::size_t position = 0;
    std::uint64_t chunk;
    /** Reports a read error where the bytes end, instead of their end. */
    bool failAtEnd = false;
    ClapAbi::InputStream stream;
};
