#include "storage/UntrustedXml.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// Whatever the bytes, the reader returns; a tree it accepts must survive writing and reading back.
// The written form may be larger than the input (indentation, escapes): it is read back with every
// check but the input's size cap.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto xml = UntrustedXml::parse (data, size);

    if (xml != nullptr)
    {
        const auto text = xml->toString();

        if (UntrustedXml::parseWritten (text) == nullptr)
            std::abort();
    }

    return 0;
}
