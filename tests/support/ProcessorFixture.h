#pragma once

#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"

#include <functional>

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

    /** A processor that records on request only ("Auto recording" with a threshold no test signal
        reaches), prepared and past its first block. */
    std::unique_ptr<QuillMoraAudioProcessor> makeRecorder (int blockSize, float bufferSeconds, bool reversed = false,
                                                           const char* overdubType = "Feedback") const;

    /** Presses RECORD and processes the signal from its sample 0 until the pass ends by itself
        (or until maxSamples, when given, after which RECORD is released). */
    static void recordPass (QuillMoraAudioProcessor& processor, int blockSize, const Signal& signal, juce::int64 maxSamples = -1);

    /** Runs the message loop for a while so that timers and async callbacks fire. */
    static void pumpMessages (int milliseconds);

    /** Runs the message loop until `condition` holds or `timeoutMs` has passed; what the condition
        last said. The limit is generous: on a loaded machine a message or a worker's write-back
        can be late, and the loop stops as soon as the condition holds. */
    static bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 10000);

    /** Waits until the work that the test's actions caused is done: the worker has no queued or
        running job, the values it writes back to the host have been written, and every message
        already posted to the message thread has been delivered; again while those deliveries gave
        the worker new work. Call it on the message thread after an action that posts work (a
        parameter whose change the worker follows, a preparation, a state load, a clear, an
        import...) and before looking at what that work changes. A worker that has not started
        (no preparation yet) keeps its queue: only the messages are delivered then. Fails when that
        takes longer than the generous limit. */
    static ::testing::AssertionResult settle (QuillMoraAudioProcessor& processor, int timeoutMs = 20000);

    juce::File userDataBase;
};
