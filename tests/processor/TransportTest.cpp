#include <gtest/gtest.h>

#include "engine/TempoLengths.h"
#include "processor/QuillMoraAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"
#include "support/TestPlayHead.h"

#include <cmath>
#include <limits>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;

/** Drives the processor through a host play head whose tempo and transport the tests change
    between blocks. */
class Transport : public ProcessorFixture
{
protected:
    /** Processes numSamples of the signal in blocks, the play head moving on with every block as a
        host's does; returns the RMS of output channel 0 over them. */
    double run (QuillMoraAudioProcessor& processor, juce::int64 numSamples, int blockSize, const Signal& signal, juce::int64& clock)
    {
        juce::AudioBuffer<float> output;
        double sum = 0.0;

        for (juce::int64 done = 0; done < numSamples;)
        {
            const auto count = (int) juce::jmin ((juce::int64) blockSize, numSamples - done);
            process (processor, count, count, signal, clock, &output);
            playHead.advance (count);

            for (int i = 0; i < count; ++i)
                sum += (double) output.getSample (0, i) * (double) output.getSample (0, i);

            done += count;
        }

        return std::sqrt (sum / (double) juce::jmax ((juce::int64) 1, numSamples));
    }

    /** A prepared processor with the play head attached (stopped, 120 bpm), past its first block,
        its recording buffer sized; it records on request only ("Auto recording" with a threshold no
        test signal reaches). Parameters that the first preparation reads are set before it. */
    std::unique_ptr<QuillMoraAudioProcessor> makeHosted (int blockSize, bool syncedBuffer, float bufferSeconds = 1.0f)
    {
        playHead.setBpm (120.0);
        playHead.setPlaying (false);
        playHead.setProvidesPosition (true);

        auto processor = makeProcessor();
        setParameter (*processor, id::thresholdVolume, 0.0f);
        setParameter (*processor, id::clockedBufferLength, syncedBuffer ? 1.0f : 0.0f);
        setParameter (*processor, id::bufferLengthSeconds, bufferSeconds);
        setParameter (*processor, id::fadeTime, 0.05f);
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (sampleRate, blockSize);
        processSilence (*processor, blockSize);
        EXPECT_TRUE (processor->waitForWorkerIdle());
        return processor;
    }

    /** Chooses an audio source as a user does, after the preparation. */
    static void chooseSource (QuillMoraAudioProcessor& processor, const juce::String& label)
    {
        setParameter (processor, id::recordingMode, (float) ParameterTable::audioSourceLabels.indexOf (label));
        ASSERT_EQ (getChoiceLabel (processor, id::recordingMode), label);
        ASSERT_TRUE (processor.waitForWorkerIdle());
    }

    static double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
    {
        double sum = 0.0;
        for (int i = start; i < start + count; ++i)
            sum += (double) buffer.getSample (channel, i) * (double) buffer.getSample (channel, i);
        return std::sqrt (sum / (double) count);
    }

    /** Frequency from the rising zero crossings of one channel over a range. */
    static double crossingFrequency (const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
    {
        int first = -1, last = -1, crossings = 0;

        for (int i = start + 1; i < start + count; ++i)
        {
            if (buffer.getSample (channel, i - 1) < 0.0f && buffer.getSample (channel, i) >= 0.0f)
            {
                if (first < 0)
                    first = i;
                else
                    ++crossings;

                last = i;
            }
        }

        return crossings > 0 ? crossings * sampleRate / (double) (last - first) : 0.0;
    }

    // Declared before any processor of a test, so it outlives them.
    TestPlayHead playHead { sampleRate, 120.0 };
};
} // namespace

TEST_F (Transport, TempoChangeResizesAnEmptySyncedBuffer)
{
    struct Case
    {
        bool synced;
        double bpm;
        int expectedLength;
    };

    // "Two bars" by default: at 48 kHz one bar is (int) (60 / bpm * 4 * 48000) samples.
    const Case cases[] = { { true, 100.0, 230400 }, { true, 90.0, 256000 }, { true, 150.0, 153600 }, { false, 100.0, 480000 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.synced ? "synced " : "free ") + juce::String (c.bpm));
        auto processor = makeHosted (512, c.synced, 10.0f);
        ASSERT_NE (processor->recordingLayer, nullptr);
        EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), c.synced ? 192000 : 480000);

        juce::int64 clock = 0;
        playHead.setBpm (c.bpm);
        run (*processor, 512, 512, constant (0.0f), clock);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_EQ (processor->lastHostBpm.load(), c.bpm);
        EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), c.expectedLength);

        // A pass run to the end of the buffer gives a layer of that length, full of the input.
        recordPass (*processor, 512, sine (220.0, 0.5f));
        ASSERT_EQ (processor->layers.size(), 1);
        const auto& layer = processor->layers[0]->currentBuffer();
        EXPECT_EQ (processor->bufferLengthSamples.load(), c.expectedLength);
        EXPECT_EQ (layer.getNumSamples(), c.expectedLength);
        EXPECT_GT (rms (layer, 0, c.expectedLength / 4, c.expectedLength / 2), 0.2);

        // With a recording in the buffer, a new tempo changes no length.
        playHead.setBpm (c.bpm + 30.0);
        run (*processor, 512, 512, constant (0.0f), clock);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_EQ (processor->bufferLengthSamples.load(), c.expectedLength);
        EXPECT_EQ (processor->layers[0]->currentBuffer().getNumSamples(), c.expectedLength);
        EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), c.expectedLength);
    }
}

TEST_F (Transport, ClassicRecordingFollowsTheTransport)
{
    for (bool startOnTransport : { true, false })
    {
        SCOPED_TRACE (startOnTransport ? "switch on" : "switch off");
        auto processor = makeHosted (480, true);
        chooseSource (*processor, ParameterTable::classicRecording);
        processor->startRecordingOnTransportStart = startOnTransport;
        ASSERT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), 192000);

        // A high tone while the transport stands, a low one once it plays.
        juce::int64 clock = 0, playStart = -1;
        const auto input = [&playStart] (juce::int64 t, int) {
            const auto frequency = playStart >= 0 && t >= playStart ? 220.0 : 660.0;
            return 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) t / sampleRate);
        };

        run (*processor, 4800, 480, input, clock);
        EXPECT_EQ (processor->recordState.load(), 0) << "no pass without the transport, however loud the input";

        playStart = clock;
        playHead.setPlaying (true);
        run (*processor, 480, 480, input, clock);

        if (! startOnTransport)
        {
            EXPECT_EQ (processor->recordState.load(), 0);
            run (*processor, 4800, 480, input, clock);
            EXPECT_EQ (processor->recordState.load(), 0);
            EXPECT_TRUE (processor->layers.isEmpty());
            continue;
        }

        EXPECT_EQ (processor->recordState.load(), 1) << "the pass starts in the block the transport starts";
        ASSERT_TRUE (processor->waitForWorkerIdle());
        run (*processor, 48480 - 480, 480, input, clock);
        EXPECT_EQ (processor->recordState.load(), 1);

        playHead.setPlaying (false);
        run (*processor, 480, 480, constant (0.0f), clock);
        EXPECT_EQ (processor->recordState.load(), 0) << "the pass ends in the block the transport stops";
        ASSERT_EQ (processor->layers.size(), 1);
        EXPECT_EQ (processor->contentMode.load(), 2);

        // The layer holds the audio played while the transport ran, from its first block, in whole
        // 20 ms chunks: the half chunk gathered last is not kept.
        const auto& layer = processor->layers[0]->currentBuffer();
        EXPECT_EQ (processor->bufferLengthSamples.load(), 48000);
        ASSERT_EQ (layer.getNumSamples(), 48000);
        EXPECT_LT (std::abs (layer.getSample (0, 0)), 0.01f) << "the first chunk fades in";
        EXPECT_NEAR (crossingFrequency (layer, 0, 960, 9600), 220.0, 5.0) << "nothing from before the start";
        EXPECT_NEAR (crossingFrequency (layer, 0, 9600, 36000), 220.0, 2.0);
        const auto level = rms (layer, 0, 4800, 38400);
        EXPECT_GT (level, 0.5 * 0.3 / std::sqrt (2.0));
        EXPECT_LT (level, 2.0 * 0.3 / std::sqrt (2.0));

        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_FLOAT_EQ (getParameter (*processor, id::externalRecord), 0.0f);
    }
}

TEST_F (Transport, PlayEndsAClassicPass)
{
    for (bool overdub : { false, true })
    {
        SCOPED_TRACE (overdub ? "overdub pass" : "first pass");
        auto processor = makeHosted (480, false);
        chooseSource (*processor, ParameterTable::classicRecording);
        ASSERT_EQ (getChoiceLabel (*processor, id::overdubbingMode), ParameterTable::sustain);

        juce::int64 clock = 0;
        playHead.setPlaying (true);
        run (*processor, 480, 480, sine (220.0, 0.3f), clock);
        ASSERT_EQ (processor->recordState.load(), 1);
        ASSERT_TRUE (processor->waitForWorkerIdle());

        if (overdub)
        {
            // The first pass fills the one-second buffer and an overdub pass follows.
            run (*processor, 48000 - 480, 480, sine (220.0, 0.3f), clock);
            ASSERT_EQ (processor->layers.size(), 1);
            ASSERT_EQ (processor->recordState.load(), 2);
            ASSERT_TRUE (processor->waitForWorkerIdle());
            run (*processor, 24480, 480, sine (330.0, 0.3f), clock);
        }
        else
        {
            run (*processor, 24480 - 480, 480, sine (220.0, 0.3f), clock);
        }

        ASSERT_NE (processor->recordState.load(), 0);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        ASSERT_EQ (processor->playbackState.load(), 1) << "playback started with the pass";
        ASSERT_FLOAT_EQ (getParameter (*processor, id::externalPlay), 1.0f);

        // PLAY pressed during the pass: playback fades out and the pass ends in the same block.
        setParameter (*processor, id::externalPlay, 0.0f);
        run (*processor, 480, 480, sine (330.0, 0.3f), clock);
        EXPECT_EQ (processor->recordState.load(), 0);
        EXPECT_EQ (processor->playbackState.load(), 2);
        ASSERT_EQ (processor->layers.size(), overdub ? 2 : 1);

        if (overdub)
        {
            // The overdub stopped halfway, after 25 whole chunks: the rest of its layer comes from the
            // layer below, unducked.
            const auto& top = processor->layers[0]->currentBuffer();
            const auto& source = processor->layers[1]->currentBuffer();
            ASSERT_EQ (top.getNumSamples(), 48000);
            float largest = 0.0f;
            for (int i = 24000; i < 48000; ++i)
                largest = juce::jmax (largest, std::abs (top.getSample (0, i) - source.getSample (0, i)));
            EXPECT_LT (largest, 1.0e-6f);
            EXPECT_GT (rms (top, 0, 4800, 14400), 0.05);
        }
        else
        {
            // Cut to the 25 whole chunks recorded.
            EXPECT_EQ (processor->bufferLengthSamples.load(), 24000);
            EXPECT_EQ (processor->layers[0]->currentBuffer().getNumSamples(), 24000);
        }

        // The fade-out completes; the running transport starts no new pass.
        run (*processor, 4800, 480, sine (330.0, 0.3f), clock);
        EXPECT_EQ (processor->playbackState.load(), 3);
        EXPECT_EQ (processor->recordState.load(), 0);
        EXPECT_EQ (processor->layers.size(), overdub ? 2 : 1);
    }
}

TEST_F (Transport, ClassicRecordingOverdubsContinuously)
{
    auto processor = makeHosted (512, false);
    chooseSource (*processor, ParameterTable::classicRecording);

    juce::int64 clock = 0;
    int lastState = 0;
    playHead.setPlaying (true);

    // Blocks of 512 do not divide the 48000-sample buffer: every pass ends inside a block.
    while (processor->layers.size() < 3 && clock < 5 * 48000)
    {
        const auto layersBefore = processor->layers.size();
        run (*processor, 512, 512, sine (220.0 + 110.0 * layersBefore, 0.3f), clock);

        if (processor->layers.size() != layersBefore)
        {
            SCOPED_TRACE (processor->layers.size());
            EXPECT_EQ (processor->layers.size(), layersBefore + 1);
            EXPECT_EQ (processor->recordState.load(), 2) << "the next overdub starts in the block the pass ends";
        }

        if (processor->recordState != lastState || processor->layers.size() != layersBefore)
        {
            // The worker sizes the next layer within milliseconds of a pass starting.
            lastState = processor->recordState;
            ASSERT_TRUE (processor->waitForWorkerIdle());
        }
    }

    ASSERT_EQ (processor->layers.size(), 3);
    EXPECT_EQ (processor->recordState.load(), 2);
    run (*processor, 9600, 512, sine (550.0, 0.3f), clock);

    for (int index = 0; index < 3; ++index)
    {
        SCOPED_TRACE (index);
        const auto& layer = processor->layers[index]->currentBuffer();
        EXPECT_EQ (layer.getNumSamples(), 48000);
        EXPECT_GT (rms (layer, 0, 4800, 38400), 0.05);
    }

    // The transport stop ends the running overdub, which has written input and is committed too.
    playHead.setPlaying (false);
    run (*processor, 512, 512, sine (550.0, 0.3f), clock);
    EXPECT_EQ (processor->recordState.load(), 0);
    EXPECT_EQ (processor->layers.size(), 4);
}

TEST_F (Transport, PlaybackFollowsTheTransport)
{
    for (bool follow : { true, false })
    {
        SCOPED_TRACE (follow ? "following" : "not following");
        auto processor = makeHosted (480, false);
        setParameter (*processor, id::dryVolume, 0.0f);
        recordPass (*processor, 480, sine (220.0, 0.5f));
        processor->playPauseOnTransport = follow;

        juce::int64 clock = 0;
        EXPECT_GT (run (*processor, 24000, 480, constant (0.0f), clock), 0.01);
        ASSERT_EQ (processor->playbackState.load(), 1);

        // Starting while playing keeps playing (the loopers start over).
        playHead.setPlaying (true);
        run (*processor, 480, 480, constant (0.0f), clock);
        EXPECT_EQ (processor->playbackState.load(), 1);
        ASSERT_TRUE (processor->waitForWorkerIdle());

        playHead.setPlaying (false);
        run (*processor, 480, 480, constant (0.0f), clock);
        EXPECT_EQ (processor->playbackState.load(), follow ? 2 : 1);
        run (*processor, 4800, 480, constant (0.0f), clock);
        EXPECT_EQ (processor->playbackState.load(), follow ? 3 : 1);

        // Well after the fade the wet signal is gone, or still there when playback ignores the transport.
        run (*processor, 48000, 480, constant (0.0f), clock);
        const auto stoppedLevel = run (*processor, 9600, 480, constant (0.0f), clock);

        if (follow)
            EXPECT_LT (stoppedLevel, 1.0e-4);
        else
            EXPECT_GT (stoppedLevel, 0.01);

        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_FLOAT_EQ (getParameter (*processor, id::externalPlay), follow ? 0.0f : 1.0f);

        playHead.setPlaying (true);
        run (*processor, 480, 480, constant (0.0f), clock);
        EXPECT_EQ (processor->playbackState.load(), follow ? 0 : 1);
        run (*processor, 4800, 480, constant (0.0f), clock);
        EXPECT_EQ (processor->playbackState.load(), 1);
        EXPECT_GT (run (*processor, 24000, 480, constant (0.0f), clock), 0.01) << "playing again";
    }
}

TEST_F (Transport, SyncedMovementRestartsWhenTheTransportStarts)
{
    for (bool synced : { true, false })
    {
        SCOPED_TRACE (synced ? "synced" : "free");
        playHead.setPlaying (false);
        playHead.setBpm (120.0);
        playHead.setProvidesPosition (true);
        auto processor = makeProcessor();
        setParameter (*processor, id::clockedLfoSpeed, synced ? 1.0f : 0.0f);
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (sampleRate, 512);
        ASSERT_EQ (getChoiceLabel (*processor, id::motionMode), "Forward");

        // "Four bars" at 120 bpm, or the free ten seconds.
        const auto& ramp = processor->movementRamp;
        EXPECT_EQ (ramp.getPeriod(), synced ? 384000 : 480000);

        juce::int64 clock = 0;
        run (*processor, 5120, 512, constant (0.0f), clock);
        const auto before = ramp.getCounter();
        ASSERT_GE (before, 5120);

        playHead.setPlaying (true);
        run (*processor, 512, 512, constant (0.0f), clock);
        EXPECT_EQ (ramp.getCounter(), synced ? 512 : before + 512);
        EXPECT_DOUBLE_EQ (ramp.getPosition(), (double) ramp.getCounter() / ramp.getPeriod());

        // A stop does not restart it; the next start does again.
        playHead.setPlaying (false);
        run (*processor, 1024, 512, constant (0.0f), clock);
        EXPECT_EQ (ramp.getCounter(), synced ? 1536 : before + 1536);
        playHead.setPlaying (true);
        run (*processor, 512, 512, constant (0.0f), clock);
        EXPECT_EQ (ramp.getCounter(), synced ? 512 : before + 2048);

        // A new host tempo retimes a synced ramp only.
        playHead.setBpm (60.0);
        run (*processor, 512, 512, constant (0.0f), clock);
        EXPECT_EQ (ramp.getPeriod(), synced ? 768000 : 480000);
    }
}

TEST_F (Transport, NoPositionFromTheHostLeavesTheTransportAlone)
{
    auto processor = makeHosted (480, true);
    chooseSource (*processor, ParameterTable::classicRecording);
    playHead.setProvidesPosition (false);
    playHead.setPlaying (true);
    playHead.setBpm (90.0);

    juce::int64 clock = 0;
    run (*processor, 4800, 480, sine (220.0, 0.3f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    EXPECT_EQ (processor->recordState.load(), 0);
    EXPECT_FALSE (processor->transportPlaying.load());
    EXPECT_EQ (processor->lastHostBpm.load(), 120.0);
    EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), 192000);

    // Once the host gives its position again, the start it reports is followed.
    playHead.setProvidesPosition (true);
    run (*processor, 480, 480, sine (220.0, 0.3f), clock);
    EXPECT_TRUE (processor->transportPlaying.load());
    EXPECT_EQ (processor->lastHostBpm.load(), 90.0);
}

TEST_F (Transport, HostilePlayHeadsKeepEveryTempoLengthBounded)
{
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto infinity = std::numeric_limits<double>::infinity();
    const auto longest = TempoLengths::longestBufferSamples (sampleRate);
    ASSERT_EQ (longest, 2880000) << "sixty seconds, the top of \"Buffer size\"";

    struct Case
    {
        const char* label;
        double bpm;
        int numerator, denominator;
        bool playing, looping;
        double followedBpm;
        int bufferLength; // "Sixteen bars"
        bool recordsAPass = false;
    };

    // At 120 bpm sixteen bars are 32 s; at 1000 bpm one bar is 0.24 s. Anything slower than 64 bpm
    // would need more than the longest buffer, and gets exactly that.
    const Case cases[] = {
        { "plain 120", 120.0, 4, 4, false, false, 120.0, 1536000 },
        { "slow 60: bounded by the buffer", 60.0, 4, 4, true, false, 60.0, longest },
        { "0.1 bpm", 0.1, 4, 4, true, true, TempoLengths::lowestBpm, longest },
        { "0.005 bpm", 0.005, 7, 8, false, false, TempoLengths::lowestBpm, longest, true },
        { "smallest positive", std::numeric_limits<double>::denorm_min(), 4, 4, true, false, TempoLengths::lowestBpm, longest },
        { "zero", 0.0, 0, 0, true, false, TempoLengths::lowestBpm, longest },
        { "negative", -120.0, -3, -4, false, true, TempoLengths::lowestBpm, longest },
        { "minus infinity", -infinity, 4, 4, true, false, TempoLengths::lowestBpm, longest },
        { "absurdly fast", 1.0e300, 65535, 1, true, false, TempoLengths::highestBpm, 184320 },
        { "infinity", infinity, 1, 65535, false, false, TempoLengths::highestBpm, 184320, true },
        { "not a number: ignored", nan, std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), true, true, 120.0, 1536000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        auto processor = makeHosted (2048, true, 10.0f);
        setParameter (*processor, id::bufferLengthSynced, (float) ParameterTable::syncedBufferLabels.indexOf ("Sixteen bars"));
        setParameter (*processor, id::clockedLooperSize, 1.0f);
        setParameter (*processor, id::looperSizeSynced, (float) ParameterTable::syncedLooperLabels.indexOf ("Whole note (1 bar)"));
        setParameter (*processor, id::clockedLfoSpeed, 1.0f);
        setParameter (*processor, id::lfoSyncedSpeed, (float) ParameterTable::syncedMovementLabels.indexOf ("Thirty two bars"));
        ASSERT_TRUE (processor->waitForWorkerIdle());

        const LargestAllocationWatch watch;
        playHead.setBpm (c.bpm);
        playHead.setTimeSignature (c.numerator, c.denominator);
        playHead.setPlaying (c.playing);
        playHead.setLooping (c.looping);
        juce::int64 clock = 0;
        const auto outputLevel = run (*processor, 8 * 2048, 2048, sine (220.0, 0.5f), clock);
        ASSERT_TRUE (processor->waitForWorkerIdle());

        EXPECT_EQ (processor->lastHostBpm.load(), c.followedBpm);
        EXPECT_EQ (processor->sequencerHost.manager.context.tempoBpm, c.followedBpm);
        EXPECT_EQ (processor->getBufferLengthSamples(), c.bufferLength);
        EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), c.bufferLength);
        EXPECT_TRUE (std::isfinite (outputLevel));

        // A synced whole-note looper never outgrows the buffer; the ramp's period is a positive int.
        const auto looper = processor->getLooperSizeSamples (1.0, c.bufferLength);
        EXPECT_GT (looper, 0);
        EXPECT_LE (looper, c.bufferLength);
        EXPECT_EQ (processor->movementRamp.getPeriod(), MovementRamp::periodForSyncedTime (16, c.followedBpm, sampleRate));
        EXPECT_GT (processor->movementRamp.getPeriod(), 0);

        // A whole pass at that tempo records into, and commits, a buffer of the bounded length
        // (a minute of audio at the slowest tempo: two cases are enough).
        if (c.recordsAPass)
        {
            recordPass (*processor, 2048, sine (330.0, 0.5f));
            ASSERT_EQ (processor->layers.size(), 1);
            EXPECT_EQ (processor->layers[0]->currentBuffer().getNumSamples(), c.bufferLength);
        }

        juce::AudioBuffer<float> output;
        process (*processor, 4 * 2048, 2048, sine (330.0, 0.5f), clock, &output);
        ASSERT_TRUE (processor->waitForWorkerIdle());

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));

        // Measured on every thread, the worker's buffers included: two channels of the longest
        // buffer, plus the buffer's own header.
        const auto bound = (std::size_t) 2 * (std::size_t) longest * sizeof (float) + 4096;
        EXPECT_LE (watch.largest(), bound);
    }
}
