#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/HangWatchdog.h"
#include "support/HostStress.h"
#include "support/ProcessorFixture.h"
#include "support/StateBlobs.h"
#include "support/TestAudioFiles.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// The storm ends after this many host actions or this much wall time, whichever comes first; a
// sanitised build gets through fewer actions in the time, never a different kind of them.
constexpr int maximumActions = 600;
constexpr double maximumStormSeconds = 4.0;

// No step of this test takes anywhere near this long unless threads wait for each other for good.
constexpr int hangTimeoutMs = 60000;
constexpr int workerTimeoutMs = 30000;

// Far above anything the output limiter lets through; freed or torn audio read as samples is not.
constexpr float plausiblePeak = 8.0f;

enum Lane
{
    audioLane,
    messageLane
};

/** A host transport as the audio thread sees it: playing and stopped in turns, so that the
    transport-driven recording and playback rules fire now and then. Only the audio thread reads
    and moves it. */
class TogglingPlayHead : public HostStress::MovingPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (playing);
        info.setTimeInSamples (samplePosition);
        return info;
    }

    void advance (int numSamples) override
    {
        samplePosition += numSamples;

        // Turns of uneven length: 23, 61, 37, 83 ... blocks.
        if (--blocksLeft <= 0)
        {
            playing = ! playing;
            turn = (turn + 1) % 4;
            blocksLeft = turnLengths[turn];
        }
    }

private:
    static constexpr int turnLengths[] = { 23, 61, 37, 83 };
    bool playing = false;
    juce::int64 samplePosition = 0;
    int turn = 0;
    int blocksLeft = turnLengths[0];
};

/** A tone above the recording threshold of the patch, with quiet stretches between. */
float stormInput (juce::int64 sample, int channel)
{
    const auto amplitude = (sample / 24000) % 3 == 2 ? 0.0f : 0.4f;
    return amplitude * (float) std::sin (juce::MathConstants<double>::twoPi * (220.0 + 110.0 * channel) * (double) sample / sampleRate);
}

juce::MemoryBlock saveState (QuillMoraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

/** A stereo layer of two tones, one per channel, at the given level. */
juce::AudioBuffer<float> toneLayer (int length, double frequency, float level)
{
    juce::AudioBuffer<float> layer (2, length);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < length; ++i)
            layer.setSample (ch, i, level * (float) std::sin (juce::MathConstants<double>::twoPi * frequency * (ch + 1) * i / sampleRate));

    return layer;
}

float rms (const juce::AudioBuffer<float>& buffer)
{
    auto sum = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        sum += buffer.getRMSLevel (ch, 0, buffer.getNumSamples());
    return sum / (float) juce::jmax (1, buffer.getNumChannels());
}

//==============================================================================
class ConcurrencyStress : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        watchdog.name (audioLane, "audio");
        watchdog.name (messageLane, "message");

        files = userDataBase.getChildFile ("files");
        ASSERT_TRUE (files.createDirectory());

        // Short files of several shapes: the import converts channels and resamples some of them.
        importFiles = {
            TestAudioFiles::write (files, TestAudioFiles::Format::wav, 48000.0, 2, 24000, TestAudioFiles::channelTones (48000.0)),
            TestAudioFiles::write (files, TestAudioFiles::Format::wav, 44100.0, 1, 11025, TestAudioFiles::sine (440.0, 0.5f, 44100.0)),
            TestAudioFiles::write (files, TestAudioFiles::Format::wav, 22050.0, 2, 8000, TestAudioFiles::channelTones (22050.0)),
        };

        for (const auto& file : importFiles)
            ASSERT_TRUE (file.existsAsFile());

        // The patch that the layered state carries: every looper audible, a recording threshold that
        // the audio thread's tone passes, PLAY, RECORD and CLEAR off.
        auto patch = makeProcessor();
        setParameter (*patch, id::looperNum, 7.0f);
        setParameter (*patch, id::thresholdVolume, -20.0f);
        setParameter (*patch, id::clockedBufferLength, 0.0f);
        setParameter (*patch, id::bufferLengthSeconds, 1.5f);
        const auto patchState = saveState (*patch);

        layerLength = (int) (1.5 * sampleRate);
        layeredState = StateBlobs::withLayers (patchState, 2, 1, { toneLayer (layerLength, 330.0, 0.3f), toneLayer (layerLength, 495.0, 0.3f) });
        emptyState = patchState;
        xmlOnlyState = StateBlobs::withoutAudio (patchState);
    }

    std::unique_ptr<QuillMoraAudioProcessor> makeStressedProcessor() const
    {
        auto processor = makeProcessor();
        processor->seedRandomGenerators (7);
        setParameter (*processor, id::clockedBufferLength, 0.0f);
        setParameter (*processor, id::bufferLengthSeconds, 2.0f);
        setParameter (*processor, id::looperNum, 7.0f);
        processor->prepareToPlay (sampleRate, blockSize);
        return processor;
    }

    /** The host's side of the storm: one action a call, chosen at random, on the message thread. */
    using Action = HostStress::Action;

    std::vector<Action> hostActions (QuillMoraAudioProcessor& processor, juce::Random& random)
    {
        auto toggle = [&processor] (const char* pid) { setParameter (processor, pid, getParameter (processor, pid) >= 0.5f ? 0.0f : 1.0f); };

        return {
            { "save the state", 4, [this, &processor] { lastSavedState = saveState (processor); } },
            { "load the last saved state", 2, [this, &processor] { processor.setStateInformation (lastSavedState.getData(), (int) lastSavedState.getSize()); } },
            { "load a state with recorded layers", 3, [this, &processor] { processor.setStateInformation (layeredState.getData(), (int) layeredState.getSize()); } },
            { "load a state without layers", 1, [this, &processor] { processor.setStateInformation (emptyState.getData(), (int) emptyState.getSize()); } },
            { "load a state of the XML area alone", 1, [this, &processor] { processor.setStateInformation (xmlOnlyState.getData(), (int) xmlOnlyState.getSize()); } },
            { "change the audio source", 3, [&processor, &random] { setParameter (processor, id::recordingMode, (float) random.nextInt (3)); } },
            { "toggle reverse", 3, [toggle] { toggle (id::reversed); } },
            { "press or release RECORD", 4, [toggle] { toggle (id::externalRecord); } },
            { "press or release PLAY", 4, [toggle] { toggle (id::externalPlay); } },
            { "press or release CLEAR", 2, [toggle] { toggle (id::externalClear); } },
            { "move the buffer size", 3, [&processor, &random] { setParameter (processor, id::bufferLengthSeconds, 1.0f + 3.0f * random.nextFloat()); } },
            { "import an audio file", 2, [this, &processor, &random] { processor.queueAudioFileLoad (importFiles[(size_t) random.nextInt ((int) importFiles.size())]); } },
        };
    }

    /** Lets the message thread's timers fire: the buffer-size debounce and the parameter tree's. */
    void pumpMessagesWatched (int milliseconds)
    {
        watchdog.enter (messageLane, "run the message loop");
        pumpMessages (milliseconds);
    }

    HangWatchdog watchdog { hangTimeoutMs };
    juce::File files;
    std::vector<juce::File> importFiles;
    juce::MemoryBlock layeredState, emptyState, xmlOnlyState, lastSavedState;
    int layerLength = 0;
};
} // namespace

//==============================================================================
/** The host's message thread saves and loads states, switches the audio source, reverse, RECORD,
    PLAY and CLEAR and moves the buffer size, while the worker imports files and resizes buffers and
    the audio thread renders block after block. Nothing may hang, the output stays finite and
    bounded, and afterwards the same processor still loads a state and plays it. */
TEST_F (ConcurrencyStress, HostActionsWorkerJobsAndBlocksRunSideBySide)
{
    watchdog.enter (messageLane, "make and prepare the processor");
    auto processor = makeStressedProcessor();
    juce::Random random (20240611);
    const auto actions = hostActions (*processor, random);
    lastSavedState = saveState (*processor);

    {
        TogglingPlayHead playHead;
        HostStress::AudioThread audio (*processor, watchdog, playHead, { sampleRate, blockSize, false, audioLane, stormInput });

        // The storm starts only once blocks are running.
        while (audio.blocksRendered() < 4)
            pumpMessagesWatched (1);

        const auto blocksBeforeStorm = audio.blocksRendered();
        const auto stormEnd = juce::Time::getMillisecondCounterHiRes() + maximumStormSeconds * 1000.0;
        auto actionsRun = 0;

        while (actionsRun < maximumActions && juce::Time::getMillisecondCounterHiRes() < stormEnd)
        {
            const auto& action = HostStress::pick (actions, random);
            watchdog.enter (messageLane, action.what);
            action.run();
            ++actionsRun;
            pumpMessagesWatched (1);
        }

        // The blocks go on after it. On two loaded cores the storm may have kept the audio thread
        // from its turn for all of its few seconds; a hang is the watchdog's to report.
        watchdog.enter (messageLane, "wait for a block after the storm");
        while (audio.blocksRendered() <= blocksBeforeStorm)
            pumpMessagesWatched (1);

        watchdog.enter (messageLane, "stop the audio thread");
        audio.stop();

        EXPECT_GT (actionsRun, 0);
        EXPECT_GT (audio.blocksRendered(), blocksBeforeStorm);
        EXPECT_EQ (audio.nonFiniteBlocks(), 0) << "blocks with NaN or infinity in the output";
        EXPECT_LT (audio.peak(), plausiblePeak);
    }

    watchdog.enter (messageLane, "wait for the worker to go idle");
    ASSERT_TRUE (processor->waitForWorkerIdle (workerTimeoutMs));

    // Every button released and the requests they raised served, then the layered state once more:
    // its layers arrive whole and play.
    watchdog.enter (messageLane, "settle the buttons");
    for (const auto* pid : { id::externalRecord, id::externalClear, id::externalPlay })
        setParameter (*processor, pid, 0.0f);

    for (int round = 0; round < 3; ++round)
    {
        for (int i = 0; i < 8; ++i)
            processSilence (*processor, blockSize);

        ASSERT_TRUE (processor->waitForWorkerIdle (workerTimeoutMs));
    }

    watchdog.enter (messageLane, "load the layered state after the storm");
    processor->setStateInformation (layeredState.getData(), (int) layeredState.getSize());
    ASSERT_TRUE (processor->waitForWorkerIdle (workerTimeoutMs));
    ASSERT_EQ (processor->layers.size(), 2);
    EXPECT_EQ (processor->contentMode.load(), 2);
    EXPECT_EQ (processor->bufferLengthSamples.load(), layerLength);

    // The audio part saved now is the one loaded, byte for byte; the saved state may end in a few
    // zero bytes more.
    const auto saved = saveState (*processor);
    const auto audioStart = (size_t) QuillMoraAudioProcessor::stateXmlAreaSize;
    const auto audioEnd = layeredState.getSize();
    ASSERT_GE (saved.getSize(), audioEnd);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (saved.getData()) + audioStart,
                            static_cast<const char*> (layeredState.getData()) + audioStart, audioEnd - audioStart),
               0);

    for (auto i = audioEnd; i < saved.getSize(); ++i)
        ASSERT_EQ (saved[(int) i], 0) << "byte " << i;

    watchdog.enter (messageLane, "play the layered state after the storm");
    setParameter (*processor, id::externalPlay, 1.0f);
    juce::int64 clock = 0;
    juce::AudioBuffer<float> lastBlock;
    auto loudest = 0.0f;

    // Silence in: what comes out is the loopers' playback alone, once the fade-in has run.
    for (int i = 0; i < (int) (3.0 * sampleRate / blockSize); ++i)
    {
        process (*processor, blockSize, blockSize, constant (0.0f), clock, &lastBlock);
        loudest = juce::jmax (loudest, rms (lastBlock));
    }

    EXPECT_EQ (processor->playbackState.load(), 1);
    EXPECT_GT (loudest, 0.02f) << "the loaded layers must be heard";
    EXPECT_LT (loudest, plausiblePeak);

    watchdog.enter (messageLane, "wait for the worker to go idle");
    EXPECT_TRUE (processor->waitForWorkerIdle (workerTimeoutMs));

    watchdog.enter (messageLane, "destroy the processor");
    processor.reset();
    watchdog.leave (messageLane);
}
