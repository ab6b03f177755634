#include "storage/UntrustedXml.h"
#include "storage/UserConfigStore.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// The bytes are a preset file's content. The reader never fails to return, takes nothing over its
// limit, and what it takes is a well-formed preset.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static const UserConfigStore store (juce::File::getSpecialLocation (juce::File::tempDirectory));
    const auto text = store.readPresetText (data, size);

    if (! text.has_value())
        return 0;

    if (size > UserConfigStore::maximumPresetBytes)
        std::abort();

    const auto xml = UntrustedXml::parse (*text);

    if (xml == nullptr || ! xml->hasTagName ("VOSQuillmora"))
        std::abort();

    return 0;
}
