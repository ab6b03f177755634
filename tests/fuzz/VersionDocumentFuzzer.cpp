#include "services/UpdateChecker.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

// The bytes are a version endpoint's answer, decoded as the fetch decodes a body.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto text = UpdateChecker::textFromBody (data, juce::jmin (size, (size_t) (1 << 20)));
    const auto info = UpdateChecker::parseVersionDocument (text, "1.1.3");

    if (info.has_value())
        (void) UpdateChecker::downloadFileName (info->windowsUrl);

    return 0;
}
