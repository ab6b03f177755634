#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzProcessorHost.h"
#include "fuzz/LinkedStateRoundTrip.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
/** The shared host, and the state it starts from, put back before each input. */
struct Host
{
    Host() { fuzz.processor->getStateInformation (firstState); }

    FuzzProcessorHost fuzz { "QuillmoraLinkedStateFuzzer" };
    juce::MemoryBlock firstState;
};

Host& host()
{
    static auto* instance = new Host();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // With QUILLMORA_WRITE_LINKED_STATE_SEED set, writes a fresh processor's shared state there (the
    // companion's and a preset's form; the seed of this target) and ends.
    if (const auto* seedPath = std::getenv ("QUILLMORA_WRITE_LINKED_STATE_SEED"))
    {
        const auto text = host().fuzz.processor->copyStateTree()->toString();
        std::exit (juce::File (juce::String (seedPath)).replaceWithText (text) ? 0 : 1);
    }

    host();
    return 0;
}

// The bytes are a state the companion sends ("load preset") or a preset holds.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = host();
    auto& processor = *h.fuzz.processor;
    processor.setStateInformation (h.firstState.getData(), (int) h.firstState.getSize());

    if (const auto* failed = LinkedStateRoundTrip::check (processor, data, size, h.fuzz.buffer))
    {
        std::fprintf (stderr, "LinkedStateFuzzer: %s\n", failed);
        check (false);
    }

    return 0;
}
