#pragma once

#include "fuzz/FuzzProcessor.h"
#include "fuzz/FuzzScratchFolder.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdlib>

/** One prepared stereo processor (48 kHz, 512-sample blocks, no link, no version check) for all
    the inputs of a fuzzing program: building one per input would dominate the run. The program
    keeps it for good; the fuzzer ends the process with exit(), and tearing the framework down from
    a static destructor at that point would only add noise. */
struct FuzzProcessorHost
{
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;

    explicit FuzzProcessorHost (const juce::String& programName)
    {
        base = makeFuzzScratchFolder (programName);

        processor = makeFuzzProcessor (base);
        processor->setPlayConfigDetails (2, 2, sampleRate, blockSize);
        processor->prepareToPlay (sampleRate, blockSize);
        buffer.setSize (2, blockSize);
    }

    /** Renders a block of a 440 Hz sine; ends the run when the output is not finite. */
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
