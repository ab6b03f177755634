#include "fuzz/FuzzProcessor.h"
#include "fuzz/FuzzScratchFolder.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

/** One processor for all inputs: building one per input would dominate the run. */
struct Host
{
    Host()
    {
        base = makeFuzzScratchFolder ("QuillmoraStateBlobFuzzer");

        processor = makeFuzzProcessor (base);
        processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        buffer.setSize (2, blockSize);
    }

    void processSine()
    {
        for (int i = 0; i < blockSize; ++i)
        {
            const auto value = 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 440.0 * (double) clock++ / sampleRate);

            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.setSample (ch, i, value);
        }

        processor->processBlock (buffer, midi);

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    std::abort();
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File base;
    std::unique_ptr<QuillMoraAudioProcessor> processor;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::int64 clock = 0;
};

// Never destroyed: the fuzzer ends the process with exit(), and tearing the framework down
// from a static destructor at that point would only add noise.
Host& host()
{
    static auto* instance = new Host();
    return *instance;
}
}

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
