#include "fuzz/FuzzCheck.h"
#include "fuzz/FuzzProcessor.h"
#include "fuzz/FuzzScratchFolder.h"
#include "processor/QuillMoraAudioProcessor.h"
#include "support/HostTransportScript.h"

#include <juce_events/juce_events.h>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

namespace
{
constexpr double sampleRate = 48000.0;

/** One processor for all inputs: building one per input would dominate the run. Each input starts
    with every parameter at its default. */
struct Host
{
    Host()
    {
        base = makeFuzzScratchFolder ("QuillmoraTransportFuzzer");

        processor = makeFuzzProcessor (base);
        processor->setPlayConfigDetails (2, 2, sampleRate, HostTransportScript::maxBlockSize);
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (sampleRate, HostTransportScript::maxBlockSize);
    }

    /** Every parameter back at its default, as a host's reset does: cheaper than a state load,
        which would dominate the run. The layers stay; the automation clears them often enough. */
    void resetParameters()
    {
        for (auto* parameter : processor->getParameters())
            if (! juce::approximatelyEqual (parameter->getValue(), parameter->getDefaultValue()))
                parameter->setValueNotifyingHost (parameter->getDefaultValue());
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::File base;
    HostTransportScript::ScriptedPlayHead playHead;
    std::unique_ptr<QuillMoraAudioProcessor> processor;
};

// Never destroyed: the fuzzer ends the process with exit(), and tearing the framework down
// from a static destructor at that point would only add noise.
Host& host()
{
    static auto* instance = new Host();
    return *instance;
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    host();
    return 0;
}

// The bytes are what a host does between and during blocks (HostTransportScript). Whatever they
// hold, the output stays finite and no length derived from the tempo outgrows the longest buffer.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& h = host();
    h.resetParameters();
    check (HostTransportScript::run (*h.processor, h.playHead, data, size));
    h.processor->waitForWorkerIdle (2000);
    check (HostTransportScript::lengthsAreBounded (*h.processor));
    return 0;
}
