#include "fuzz/FuzzProcessorHost.h"

#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
FuzzProcessorHost& host()
{
    static auto* instance = new FuzzProcessorHost ("QuillmoraStateBlobFuzzer");
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // With QUILLMORA_WRITE_STATE_SEED set, writes a freshly made processor's state there (the
    // seed input of this target) and ends.
    if (const auto* seedPath = std::getenv ("QUILLMORA_WRITE_STATE_SEED"))
    {
        juce::MemoryBlock state;
        host().processor->getStateInformation (state);
        const bool written = juce::File (juce::String (seedPath)).replaceWithData (state.getData(), state.getSize());
        std::exit (written ? 0 : 1);
    }

    host();
    return 0;
}

// The bytes are a state a host hands back. Whatever they hold, the next blocks stay finite.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = host();
    h.processor->setStateInformation (data, (int) juce::jmin (size, (size_t) std::numeric_limits<int>::max()));
    h.processSine();
    h.processSine();
    return 0;
}
