/*
 * Each constructor stores the object's own address in the stream's context, where the captureless
 * callbacks find it again, so a stream has to be used with the object that built it, not with a
 * copy.
 */
#include "ClapMemoryStreams.h"

#include <algorithm>
#include <cstring>

ClapMemoryWriter::ClapMemoryWriter (std::uint64_t c) : chunk (c)
{
    stream.context = this;
    stream.write = [] (const ClapAbi::OutputStream* s, const void* buffer, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<ClapMemoryWriter*> (s->context);
        // With a chunk of 1000, a write of 2500 bytes stores and reports 1000; the caller offers
        // the rest again.
        const auto count = std::min (size, self.chunk);
        const auto* bytes = static_cast<const char*> (buffer);
        self.bytes.insert (self.bytes.end(), bytes, bytes + count);
        return (std::int64_t) count;
    };
}

ClapMemoryReader::ClapMemoryReader (const std::vector<char>& b, std::uint64_t c) : bytes (b), chunk (c)
{
    stream.context = this;
    stream.read = [] (const ClapAbi::InputStream* s, void* buffer, std::uint64_t size) -> std::int64_t {
        auto& self = *static_cast<ClapMemoryReader*> (s->context);
        const auto left = (std::uint64_t) (self.bytes.size() - self.position);
        if (left == 0)
            return self.failAtEnd ? -1 : 0;

        const auto count = std::min ({ size, self.chunk, left });
        std::memcpy (buffer, self.bytes.data() + self.position, (std::size_t) count);
        self.position += (std::size_t) count;
        return (std::int64_t) count;
    };
}
