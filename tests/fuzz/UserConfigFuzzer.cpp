#include "fuzz/FuzzScratchFolder.h"
#include "storage/UntrustedXml.h"
#include "storage/UserConfigStore.h"

#include <cmath>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
juce::File scratchBase()
{
    static const auto base = makeFuzzScratchFolder ("QuillmoraUserConfigFuzzer");
    return base;
}
}

// The bytes become the settings file. Reading it never fails to return, and a file that does not
// parse is left exactly as it was.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const UserConfigStore store (scratchBase());
    const auto file = store.getConfigFile();

    if (! file.replaceWithData (data, size))
        std::abort();

    const bool parses = UntrustedXml::parse (data, size) != nullptr;

    (void) store.getTooltipsEnabled();
    const auto scale = store.getWindowScale();
    (void) scale;

    if (! parses && size > 0)
    {
        juce::MemoryBlock after;

        if (! file.loadFileAsData (after) || after != juce::MemoryBlock (data, size))
            std::abort();
    }

    return 0;
}
