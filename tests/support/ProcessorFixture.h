#pragma once

#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"

/** Runs a processor as a host would, with its per-user folder in a temporary place and without the
    version check and the link. */
class ProcessorFixture : public ::testing::Test
{
public:
    void SetUp() override;
    void TearDown() override;

    static QuillMoraAudioProcessor::Options testOptions (const juce::File& base);
    std::unique_ptr<QuillMoraAudioProcessor> makeProcessor() const;
    UserConfigStore store() const { return UserConfigStore (userDataBase); }

    /** Sets a parameter to a plain (not normalised) value as the host does. */
    static void setParameter (QuillMoraAudioProcessor& processor, const char* id, float plainValue);
    static float getParameter (QuillMoraAudioProcessor& processor, const char* id);
    static juce::String getChoiceLabel (QuillMoraAudioProcessor& processor, const char* id);

    using Signal = std::function<float (juce::int64 sample, int channel)>;

    /** Processes numSamples of a signal in blocks of blockSize as a host does; the signal's clock
        starts at `clock` and moves on with every processed sample. The output of the last block is
        left in `lastOutput` when given. */
    static void process (QuillMoraAudioProcessor& processor, juce::int64 numSamples, int blockSize, const Signal& signal,
                         juce::int64& clock, juce::AudioBuffer<float>* lastOutput = nullptr);

    /** Processes one block of silence. */
    static void processSilence (QuillMoraAudioProcessor& processor, int blockSize);

    static Signal sine (double frequency, float amplitude, double sampleRate = 48000.0);
    static Signal constant (float value);

    /** Runs the message loop for a while so that timers and async callbacks fire. */
    static void pumpMessages (int milliseconds);

    juce::File userDataBase;
};
