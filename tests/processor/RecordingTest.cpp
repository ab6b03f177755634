/*
 * Records synthetic signals into a real processor and inspects the layers that come out. A test
 * sets parameters, feeds blocks through process() or recordPass(), lets the worker fall idle where
 * needed, and then reads samples, state fields and parameters. The newest layer sits at index 0,
 * so after an overdub the first pass is found at index 1. A clock passed by reference to
 * successive process() calls keeps the input continuous. Waiting for the worker between steps
 * matters, because it sizes buffers and writes parameters back to the host.
 */
#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"
#include "support/TestPlayHead.h"

#include <cmath>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;

class Recording : public ProcessorFixture
{
protected:
    // Puts the channels one after the other, so a stereo layer of 48000 samples gives 96000
    // values, channel 0 first. The copy outlives the processor, which lets results of separate
    // processors be compared.
    static std::vector<float> layerSamples (QuillMoraAudioProcessor& processor, int index)
    {
        const auto& buffer = processor.layers[index]->currentBuffer();
        std::vector<float> samples;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            samples.insert (samples.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + buffer.getNumSamples());
        return samples;
    }
};
} // namespace

TEST_F (Recording, LayersDoNotDependOnTheBlockSize)
{
    struct Case
    {
        bool reversed;
        const char* overdubType;
    };

    const Case cases[] = {
        { false, "Feedback" },
        { false, "Sustain" },
        { false, "None" },
        { true, "Feedback" },
        { true, "Sustain" },
        { true, "None" }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.overdubType) + (c.reversed ? " reversed" : " forward"));
        std::vector<float> referenceFirst, referenceOverdub;

        // Each size gets a fresh processor, and the first one, 64, sets the reference for the
        // rest. The sizes lie on both sides of the 960-sample chunk: 64 needs 15 blocks to fill
        // one, while 4096 spans more than four.
        for (int blockSize : { 64, 512, 1000, 4096 })
        {
            SCOPED_TRACE (blockSize);
            auto processor = makeRecorder (blockSize, 1.0f, c.reversed, c.overdubType);

            recordPass (*processor, blockSize, sine (220.0, 0.5f));
            ASSERT_EQ (processor->layers.size(), 1);
            EXPECT_EQ (processor->bufferLengthSamples.load(), 48000);

            // At least 20 ms of silence: the pre-roll of the next pass is the same for every block size.
            juce::int64 clock = 0;
            // Rounds up to whole blocks with at least 960 samples, which is 20 ms. Blocks of 64
            // give 16 x 64 = 1024, 512 gives 2 x 512 = 1024, and 1000 and 4096 give a single
            // block.
            process (*processor, (960 / blockSize + 1) * blockSize, blockSize, constant (0.0f), clock);
            // A short input keeps the sidechain ducking busy: loud, then silent.
            recordPass (*processor, blockSize, [] (juce::int64 t, int ch) {
                return t < 24000 ? 0.3f * (float) std::sin (0.05 * (double) t + ch) : 0.0f;
            });
            ASSERT_EQ (processor->layers.size(), 2);

            const auto first = layerSamples (*processor, 1);
            const auto overdub = layerSamples (*processor, 0);
            ASSERT_EQ (first.size(), 96000u);

            if (referenceFirst.empty())
            {
                referenceFirst = first;
                referenceOverdub = overdub;
                continue;
            }

            // Exact equality without a tolerance: splitting the input differently must not change
            // even the rounding of a sample.
            EXPECT_TRUE (first == referenceFirst) << "first pass differs";
            EXPECT_TRUE (overdub == referenceOverdub) << "overdub differs";
        }
    }
}

TEST_F (Recording, BothDirectionsRecordToTheEndOfTheBuffer)
{
    for (bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "reversed" : "forward");
        auto processor = makeRecorder (512, 1.0f, reversed, "None");
        recordPass (*processor, 512, constant (0.25f));
        processSilence (*processor, 512);
        recordPass (*processor, 512, constant (0.25f));
        ASSERT_EQ (processor->layers.size(), 2);

        // The overdub wrote input over the whole buffer: the end that the head reaches last holds audio.
        const auto& overdub = processor->layers[0]->currentBuffer();
        // The last 480 samples of a pass are faded out, so this takes the sample just before the
        // fade. Forward, in 48000 samples, that is 47519; reversed, where the pass ends at index
        // 0, it is 480.
        const auto lastWritten = reversed ? 480 : overdub.getNumSamples() - 481;
        EXPECT_GT (std::abs (overdub.getSample (0, lastWritten)), 0.1f);
        EXPECT_GT (std::abs (overdub.getSample (0, overdub.getNumSamples() / 2)), 0.1f);
    }
}

TEST_F (Recording, AutoOverdubStartsWithItsPreroll)
{
    auto processor = makeProcessor();
    setParameter (*processor, id::clockedBufferLength, 0.0f);
    setParameter (*processor, id::bufferLengthSeconds, 1.0f);
    setParameter (*processor, id::overdubbingMode, 2.0f);
    // With blocks of 480 samples, 10 ms, the 20 ms pre-roll is exactly two blocks. The ranges
    // checked at the end rely on that.
    processor->prepareToPlay (sampleRate, 480);
    processSilence (*processor, 480);

    // A loud block starts the first pass, which then runs on through silence to the buffer end.
    const auto loud = [] (juce::int64, int) { return 0.5f; };
    juce::int64 clock = 0;
    process (*processor, 480, 480, loud, clock);
    ASSERT_EQ (processor->recordState.load(), 1);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    while (processor->recordState != 0)
        process (*processor, 480, 480, constant (0.0f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());

    // Silence, then a loud block starts the overdub: the 20 ms up to it are the layer's start.
    process (*processor, 4800, 480, constant (0.0f), clock);
    // The ten silent blocks must not start a pass, and they leave nothing but silence in the
    // pre-roll.
    ASSERT_EQ (processor->recordState.load(), 0);
    process (*processor, 480, 480, loud, clock);
    ASSERT_EQ (processor->recordState.load(), 2);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    while (processor->recordState != 0)
        process (*processor, 480, 480, loud, clock);

    ASSERT_EQ (processor->layers.size(), 2);
    const auto& overdub = processor->layers[0]->currentBuffer();
    // The pre-roll is the last silent block followed by the loud one that set off the pass. So 0
    // to 479 is exactly zero, 480 to 959 holds the loud block, and the audio after the start
    // follows from 960.
    EXPECT_EQ (overdub.getMagnitude (0, 0, 480), 0.0f);
    EXPECT_GT (overdub.getMagnitude (0, 480, 480), 0.0f) << "the pre-roll is written where the pass starts";
    EXPECT_GT (overdub.getMagnitude (0, 960, 480), 0.0f);
}

TEST_F (Recording, AutoRecordingStartsOnlyAboveTheThreshold)
{
    // -30 dB as an amplitude, about 0.0316. It has to agree with the parameter's default, which is
    // asserted below before the level is fed in.
    const auto threshold = std::pow (10.0f, -30.0f / 20.0f);

    struct Case
    {
        float level;
        bool starts;
    };

    // A level equal to the threshold must not start a pass, while one that is 0.1 per cent higher
    // must.
    for (const auto& c : { Case { threshold, false }, Case { threshold * 1.001f, true }, Case { threshold * 0.9f, false } })
    {
        SCOPED_TRACE (c.level);
        auto processor = makeProcessor();
        setParameter (*processor, id::clockedBufferLength, 0.0f);
        // 96000 samples against the 4096 fed in, so a pass that has started is still running when
        // its state is read.
        setParameter (*processor, id::bufferLengthSeconds, 2.0f);
        processor->prepareToPlay (sampleRate, 512);
        ASSERT_EQ (getParameter (*processor, id::thresholdVolume), -30.0f);
        processSilence (*processor, 512);
        ASSERT_TRUE (processor->waitForWorkerIdle());

        juce::int64 clock = 0;
        process (*processor, 4096, 512, constant (c.level), clock);
        EXPECT_EQ (processor->recordState.load() == 1, c.starts);
    }
}

TEST_F (Recording, EndOfBufferFadesOut)
{
    for (bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "reversed" : "forward");
        auto processor = makeRecorder (512, 1.0f, reversed);
        recordPass (*processor, 512, constant (0.25f));
        ASSERT_EQ (processor->layers.size(), 1);

        const auto& layer = processor->layers[0]->currentBuffer();
        const auto length = layer.getNumSamples();
        const auto fade = 480;
        // The checks below are relative to the middle of the layer and not to the input's 0.25, so
        // they hold whatever gain the recording chain applies. The assertion after it keeps them
        // from passing on a silent layer.
        const auto steady = layer.getSample (0, length / 2);
        ASSERT_GT (steady, 0.1f);

        // Where the pass ended, the last 10 ms fall linearly to silence.
        const auto endEdge = reversed ? 0 : length - 1;
        // The middle of the 480-sample fade, where a linear fall has reached half. In 48000
        // samples that is index 47760 forward and 240 reversed.
        const auto halfway = reversed ? fade / 2 : length - fade / 2;
        EXPECT_LT (std::abs (layer.getSample (0, endEdge)), steady * 0.01f);
        EXPECT_NEAR (layer.getSample (0, halfway), steady * 0.5f, steady * 0.05f);

        // Where it started, the first chunk rises from silence.
        const auto startEdge = reversed ? length - 2 : 0;
        // A reversed pass fills the buffer from its end downwards, so its start is found at the
        // high indices.
        EXPECT_LT (std::abs (layer.getSample (0, startEdge)), steady * 0.01f);
    }
}

TEST_F (Recording, EarlyStopCutsTheLayer)
{
    struct Case
    {
        bool reversed;
        juce::int64 stopAfter;
        int expectedLength;
    };

    // 10 ms is below the shortest layer (50 ms); 3 s is a whole number of 20 ms chunks. A reversed
    // pass starts on the last sample of the buffer and keeps it.
    for (const auto& c : { Case { false, 480, 2400 }, Case { false, 144000, 144000 }, Case { true, 480, 2400 }, Case { true, 144000, 144001 } })
    {
        SCOPED_TRACE (juce::String (c.reversed ? "reversed " : "forward ") + juce::String (c.stopAfter));
        // A buffer of 10 s, 480000 samples, is far longer than both stops, so the stop and not the
        // end of the buffer sets the length.
        auto processor = makeRecorder (480, 10.0f, c.reversed);
        // The input climbs from 0.25 at the start to 0.75 after 144000 samples, so that loudness
        // tells early audio from late audio.
        recordPass (
            *processor, 480, [] (juce::int64 t, int) { return 0.25f + 0.5f * (float) t / 144000.0f; }, c.stopAfter);

        ASSERT_EQ (processor->layers.size(), 1);
        EXPECT_EQ (processor->bufferLengthSamples.load(), c.expectedLength);
        const auto& layer = processor->layers[0]->currentBuffer();
        EXPECT_EQ (layer.getNumSamples(), c.expectedLength);
        // 2 marks recorded content; after a clear the same field reads 0.
        EXPECT_EQ (processor->contentMode.load(), 2);

        // Limited to the long case, because the samples compared lie 1000 from each edge: clear of
        // the 480-sample fade, and far enough apart for the rise in level to show.
        if (c.reversed && c.stopAfter == 144000)
        {
            // The reversed buffer starts with the last recorded sample: the input rose, so its
            // start is louder than its end.
            EXPECT_GT (std::abs (layer.getSample (0, 1000)), std::abs (layer.getSample (0, c.expectedLength - 1000)));
        }
    }
}

// With room for two layers, records one pass and three overdubs. Each commit puts the new layer in
// front and shifts the older one to index 1, and voices that are still sounding have to follow the
// audio they were reading.
TEST_F (Recording, OverdubCommitsPruneTheOldestAndRemapVoices)
{
    auto processor = makeRecorder (512, 0.5f, false, "Feedback");
    processor->maximumBufferCount = 2;
    recordPass (*processor, 512, sine (220.0, 0.5f));

    for (int pass = 0; pass < 3; ++pass)
    {
        // Voices of the pass: one on layer 0, one on the layer being recorded.
        // Two voices that outlast the pass: one on the newest layer, one on the layer being recorded.
        auto& onLayer = *processor->acquireVoice();
        auto& onRecording = *processor->acquireVoice();
        for (auto* voice : { &onLayer, &onRecording })
        {
            voice->muted = voice->released = true;
            // 1 << 30 samples is more than six hours at 48 kHz, so neither voice can run out
            // during the pass. Being muted, they do not need to be heard; just their layer
            // references are of interest.
            voice->length = voice->outputLength = 1 << 30;
        }
        // This voice reads the layer still being recorded. The commit has to turn that into a
        // plain reference to index 0 and clear the flag.
        onRecording.readsRecordingLayer = true;

        // Taken before the pass, to recognise the same object at index 1 afterwards.
        const auto* newest = processor->layers[0];
        processSilence (*processor, 512);
        recordPass (*processor, 512, sine (330.0 + pass * 50.0, 0.3f));

        // Comes to 2 in every round. The first overdub grows the list from one layer to two; in
        // the later ones the commit adds a third and the oldest is dropped.
        ASSERT_EQ (processor->layers.size(), juce::jmin (2, pass + 2));
        EXPECT_EQ (processor->layers[1], newest) << "the committed layer goes in front";
        EXPECT_EQ (processor->currentLayerIndex.load(), 0);
        EXPECT_EQ (onLayer.layerIndex, 1) << "keeps playing the same audio";
        EXPECT_EQ (onRecording.layerIndex, 0);
        EXPECT_FALSE (onRecording.readsRecordingLayer);
        processor->deleteAllVoices();
    }

    // The layer parameter follows through the message queue, so messages are pumped until it
    // arrives. The value 1 stands for index 0, the newest layer.
    pumpMessagesUntil ([&] { return getParameter (*processor, id::layer) == 1.0f; });
    EXPECT_FLOAT_EQ (getParameter (*processor, id::layer), 1.0f);
}

TEST_F (Recording, LayerParameterSelectsALayer)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (sampleRate, 512);

    struct Case
    {
        int layers;
        float value;
        int index;
    };

    // The expected indices fit (1 - value) x (layers - 1), rounded to the nearest whole number.
    // Three layers at 0.74 give 0.52 and so index 1, while 0.76 gives 0.48 and index 0. Ties go to
    // the even index: two layers at 0.5 give 0.5 and index 0, four give 1.5 and index 2. The
    // newest layer is at the top of the range, and with no layers the index is 0.
    const Case cases[] = {
        { 0, 0.3f, 0 },
        { 1, 0.0f, 0 },
        { 3, 1.0f, 0 },
        { 3, 0.5f, 1 },
        { 3, 0.0f, 2 },
        { 3, 0.74f, 1 },
        { 3, 0.76f, 0 },
        { 2, 0.5f, 0 },
        { 4, 0.5f, 2 },
        { 5, 0.2f, 3 }
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.layers) + " layers, value " + juce::String (c.value));
        processor->layers.clear();
        for (int i = 0; i < c.layers; ++i)
            processor->layers.add (new Layer (false));

        EXPECT_EQ (processor->layerIndexFromParameter (c.value), c.index);
        // Another value goes in first, so that setting the tested one is a change even if the
        // previous case left the parameter there.
        setParameter (*processor, id::layer, c.value == 0.3f ? 0.4f : 0.3f);
        setParameter (*processor, id::layer, c.value);
        EXPECT_EQ (processor->currentLayerIndex.load(), c.index);
    }
}

TEST_F (Recording, ReversingTwiceReturnsToTheKeptBuffers)
{
    auto processor = makeRecorder (512, 0.5f);
    // A rising ramp looks different from its mirror image, so a buffer left in the wrong direction
    // cannot pass for the right one.
    recordPass (*processor, 512, [] (juce::int64 t, int) { return 0.1f + 0.4f * (float) t / 24000.0f; });
    auto* layer = processor->layers[0];
    const auto forward = layerSamples (*processor, 0);
    // The address is kept as well as the samples: equal samples at a new address would mean that
    // the buffer had been rebuilt.
    const auto* forwardData = layer->forwardBuffer.getReadPointer (0);
    // A marker in the first bar. It has to move to the last bar when the layer is reversed and
    // back to the first when it is turned again.
    layer->barLevels.set (0, 0.125f);

    setParameter (*processor, id::reversed, 1.0f);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    ASSERT_TRUE (processor->layersReversed);
    ASSERT_TRUE (layer->playsReversedBuffer());
    const auto* reversedData = layer->reversedBuffer.getReadPointer (0);
    const auto length = layer->currentBuffer().getNumSamples();
    EXPECT_EQ (layer->reversedBuffer.getSample (0, 0), forward[(size_t) length - 1]);
    EXPECT_EQ (layer->barLevels.getLast(), 0.125f);

    // Forward, reversed and forward again, ending in the original direction. Waiting after each
    // change makes the worker carry out every switch instead of meeting just the last value.
    for (auto on : { 0.0f, 1.0f, 0.0f })
    {
        setParameter (*processor, id::reversed, on);
        ASSERT_TRUE (processor->waitForWorkerIdle());
    }

    EXPECT_FALSE (layer->playsReversedBuffer());
    EXPECT_EQ (layer->forwardBuffer.getReadPointer (0), forwardData);
    EXPECT_EQ (layer->reversedBuffer.getReadPointer (0), reversedData) << "the reversed copy is made once";
    EXPECT_TRUE (layerSamples (*processor, 0) == forward);
    EXPECT_EQ (layer->barLevels.getFirst(), 0.125f);
}

TEST_F (Recording, ClearWhileRecordIsHeldStillRecordsAgain)
{
    auto processor = makeRecorder (512, 0.5f);
    setParameter (*processor, id::externalRecord, 1.0f);
    processSilence (*processor, 512);
    ASSERT_EQ (processor->recordState.load(), 1);

    // A new audio source during a first pass clears the buffer (in the next block) while RECORD is
    // still held.
    setParameter (*processor, id::recordingMode, 1.0f);
    processSilence (*processor, 512);
    EXPECT_EQ (processor->recordState.load(), 0);
    EXPECT_EQ (processor->bufferLengthSamples.load(), 0);
    EXPECT_EQ (processor->contentMode.load(), 0);
    EXPECT_TRUE (processor->layers.isEmpty());
    EXPECT_TRUE (processor->voices.empty());
    ASSERT_TRUE (processor->waitForWorkerIdle());
    // The switches come back through the worker, so they are read after it has fallen idle. RECORD
    // has to drop to 0, or the next press of 1 would be no change.
    EXPECT_FLOAT_EQ (getParameter (*processor, id::externalClear), 0.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::externalRecord), 0.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::layer), 1.0f);

    juce::int64 clock = 0;
    // 120000 samples are 2.5 s, the time for which RECORD is refused after a clear; one more block
    // takes the clock past it.
    process (*processor, 2 * 48000 + 24000 + 512, 512, constant (0.0f), clock);

    setParameter (*processor, id::externalRecord, 1.0f);
    // The pass need not start in the first block after the press. Each round runs one block and
    // then lets the worker finish, and 20 rounds are the limit.
    for (int i = 0; i < 20 && processor->recordState == 0; ++i)
    {
        process (*processor, 512, 512, sine (220.0, 0.5f), clock);
        ASSERT_TRUE (processor->waitForWorkerIdle());
    }

    EXPECT_EQ (processor->recordState.load(), 1);
    EXPECT_EQ (processor->bufferLengthSamples.load(), 48000);
}

TEST_F (Recording, AClearWithAStopOfAnOverdubInTheSameBlockLeavesRecordingPossible)
{
    auto processor = makeRecorder (512, 0.5f);
    // A short fade, so that the clear below reaches its end state after few blocks.
    setParameter (*processor, id::fadeTime, 0.01f);
    recordPass (*processor, 512, sine (220.0, 0.5f));
    juce::int64 clock = 0;
    process (*processor, 4800, 512, sine (220.0, 0.5f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());

    // An overdub; then RECORD pressed again, which stops it where its current chunk ends, and CLEAR
    // in the same block: the overdub goes with the layers, and so must the stop.
    setParameter (*processor, id::externalRecord, 1.0f);
    for (int i = 0; i < 20 && processor->recordState != 2; ++i)
        process (*processor, 512, 512, sine (220.0, 0.5f), clock);
    ASSERT_EQ (processor->recordState.load(), 2);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    // With an overdub running, this change of RECORD counts as a press that asks for a stop. No
    // block runs between it and CLEAR, so the next block sees both at once.
    setParameter (*processor, id::externalRecord, 0.0f);
    setParameter (*processor, id::externalClear, 1.0f);
    // Runs on until playbackState reads 5, the state the clear ends in. The limit of 400 blocks
    // keeps a clear that does not finish from hanging the test.
    for (int i = 0; i < 400 && processor->playbackState != 5; ++i)
        process (*processor, 512, 512, constant (0.0f), clock);
    ASSERT_EQ (processor->playbackState.load(), 5);
    EXPECT_EQ (processor->recordState.load(), 0);
    EXPECT_FALSE (processor->stopAtPassEnd.load()) << "the editor's RECORD would stay disabled";

    // Past the clear's hold-off, RECORD starts a pass.
    process (*processor, 2 * 48000 + 24000 + 512, 512, constant (0.0f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    // A press is a change of the value, and the parameter may stand at either 0 or 1 by now.
    // Inverting whatever it holds makes this a press in both cases.
    setParameter (*processor, id::externalRecord, getParameter (*processor, id::externalRecord) < 0.5f ? 1.0f : 0.0f);
    for (int i = 0; i < 20 && processor->recordState == 0; ++i)
    {
        process (*processor, 512, 512, sine (220.0, 0.5f), clock);
        ASSERT_TRUE (processor->waitForWorkerIdle());
    }

    EXPECT_EQ (processor->recordState.load(), 1);
}

TEST_F (Recording, RecordingIsRefusedForTwoAndAHalfSecondsAfterAStop)
{
    auto processor = makeRecorder (480, 0.5f);
    setParameter (*processor, id::fadeTime, 0.01f);
    recordPass (*processor, 480, sine (220.0, 0.5f));
    juce::int64 clock = 0;
    process (*processor, 4800, 480, sine (220.0, 0.5f), clock);
    ASSERT_EQ (processor->playbackState.load(), 1);

    // The switches are pressed only after the worker has written the previous state back to the
    // host, as a person would; a late write-back of an older state would undo a quicker press.
    ASSERT_TRUE (processor->waitForWorkerIdle());
    setParameter (*processor, id::externalPlay, 0.0f);
    for (int i = 0; i < 10 && processor->playbackState != 3; ++i)
        process (*processor, 480, 480, sine (220.0, 0.5f), clock);
    ASSERT_EQ (processor->playbackState.load(), 3);
    ASSERT_TRUE (processor->waitForWorkerIdle());

    // 2.4 s later a press is still refused; at 2.5 s it is honoured.
    process (*processor, 115200 - 480, 480, sine (220.0, 0.5f), clock);
    // The blocks above end 114720 samples after the stop. The block with this press ends at
    // 115200, which is 2.4 s and still inside the 2.5 s hold-off.
    setParameter (*processor, id::externalRecord, 1.0f);
    process (*processor, 480, 480, sine (220.0, 0.5f), clock);
    EXPECT_EQ (processor->recordState.load(), 0);

    ASSERT_TRUE (processor->waitForWorkerIdle());
    setParameter (*processor, id::externalRecord, 0.0f);
    // Another 4800 samples bring the time since the stop to 120000, exactly 2.5 s, before the next
    // press arrives.
    process (*processor, 4800, 480, sine (220.0, 0.5f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    setParameter (*processor, id::externalRecord, 1.0f);
    process (*processor, 480, 480, sine (220.0, 0.5f), clock);
    // The first pass left a layer behind, so an accepted press starts an overdub, state 2, and not
    // a first pass.
    EXPECT_EQ (processor->recordState.load(), 2);
}

TEST_F (Recording, PassesStartedByTheInputLevelDoNotDependOnTheBlockSize)
{
    struct Case
    {
        bool reversed;
        const char* overdubType;
    };

    const Case cases[] = { { false, "Feedback" }, { false, "Sustain" }, { true, "Feedback" }, { true, "None" } };

    // Each burst begins 32 samples before a multiple of 1024, so that blocks of 64, 512 and 1024 all
    // see the level cross the threshold in a block that ends on that multiple.
    constexpr juce::int64 firstOnset = 4096, secondOnset = 69632;
    // Each burst is a cosine and so begins at its full 0.4, well above the -40 dB threshold of
    // 0.01, and crosses it on its first sample. In the second burst the channels differ, 550 and
    // 570 Hz, so that swapped channels would show.
    const auto input = [] (juce::int64 t, int ch) {
        const auto burst = [t] (juce::int64 onset, juce::int64 length, double frequency) {
            const auto from = onset - 32;
            return t >= from && t < from + length ? 0.4 * std::cos (2.0 * juce::MathConstants<double>::pi * frequency * (double) (t - from) / sampleRate) : 0.0;
        };

        return (float) (burst (firstOnset, 30000, 330.0) + burst (secondOnset, 20000, 550.0 + 20.0 * ch));
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.overdubType) + (c.reversed ? " reversed" : " forward"));
        std::vector<float> referenceFirst, referenceOverdub;

        // These sizes all have a block boundary at 4096 and at 69632. The burst's first sample,
        // 4064, falls into the block from 4032, 3584 or 3072, and each of these ends at 4096.
        for (int blockSize : { 64, 512, 1024 })
        {
            SCOPED_TRACE (blockSize);
            auto processor = makeProcessor();
            setParameter (*processor, id::thresholdVolume, -40.0f);
            setParameter (*processor, id::clockedBufferLength, 0.0f);
            setParameter (*processor, id::bufferLengthSeconds, 1.0f);
            setParameter (*processor, id::reversed, c.reversed ? 1.0f : 0.0f);
            setParameter (*processor, id::overdubbingMode, (float) ParameterTable::overdubTypeLabels.indexOf (c.overdubType));
            processor->prepareToPlay (sampleRate, blockSize);

            juce::int64 clock = 0;
            std::vector<juce::int64> passStarts;
            int lastState = 0;

            while (clock < secondOnset + 60000)
            {
                process (*processor, blockSize, blockSize, input, clock);

                if (processor->recordState != lastState)
                {
                    // A change away from 0 is a start; the change back to 0 is the end of a pass
                    // and is not noted. The clock has already moved on, so the value stored is the
                    // end of the block in which the pass began.
                    if (lastState == 0)
                        passStarts.push_back (clock);

                    lastState = processor->recordState;
                    // The worker sizes the next layer within milliseconds of a pass starting or ending.
                    ASSERT_TRUE (processor->waitForWorkerIdle());
                }
            }

            // Checked before the samples: if a pass began elsewhere, the layers would differ for
            // that reason alone. It also rules out a third pass.
            ASSERT_EQ (passStarts, (std::vector<juce::int64> { firstOnset, secondOnset }));
            ASSERT_EQ (processor->recordState.load(), 0);
            ASSERT_EQ (processor->layers.size(), 2);

            const auto first = layerSamples (*processor, 1);
            const auto overdub = layerSamples (*processor, 0);
            ASSERT_EQ (first.size(), 96000u);
            ASSERT_EQ (overdub.size(), 96000u);

            if (referenceFirst.empty())
            {
                referenceFirst = first;
                referenceOverdub = overdub;
                continue;
            }

            // Walks the length of a and expects b to be as long. The size assertions above hold
            // for the current run and held for the one that set the reference.
            auto largestDifference = [] (const std::vector<float>& a, const std::vector<float>& b) {
                float largest = 0.0f;
                for (size_t i = 0; i < a.size(); ++i)
                    largest = juce::jmax (largest, std::abs (a[i] - b[i]));
                return largest;
            };

            EXPECT_LT (largestDifference (first, referenceFirst), 1.0e-6f) << "first pass differs";
            EXPECT_LT (largestDifference (overdub, referenceOverdub), 1.0e-6f) << "overdub differs";
        }
    }
}

TEST_F (Recording, EveryBarLevelIsStoredInBothDirections)
{
    for (bool reversed : { false, true })
    {
        SCOPED_TRACE (reversed ? "reversed" : "forward");
        auto processor = makeRecorder (512, 1.0f, reversed, "None");

        // A first pass, then an overdub that writes input over the whole buffer. The input runs
        // before each pass too, so that the pre-roll of "Auto recording" is not silent.
        for (int pass = 0; pass < 2; ++pass)
        {
            // 1024 samples of input cover the 20 ms pre-roll of 960. recordPass() follows
            // directly, with no silence in between.
            juce::int64 clock = 0;
            process (*processor, 1024, 512, constant (0.25f), clock);
            recordPass (*processor, 512, constant (0.25f));
        }

        ASSERT_EQ (processor->layers.size(), 2);

        // A copy of the levels stored during recording, taken before they are cleared. What
        // computeBarLevels() then works out from the finished audio is the reference, and clearing
        // first makes sure that no old value is compared with itself.
        std::vector<juce::Array<float>> recorded;
        for (auto* layer : processor->layers)
            recorded.push_back (layer->barLevels);

        // The levels stored while recording are those of the finished audio.
        for (auto* layer : processor->layers)
            layer->barLevels.clearQuick();
        processor->computeBarLevels();

        for (int index = 0; index < 2; ++index)
        {
            SCOPED_TRACE (index == 0 ? "overdub" : "first pass");
            const auto& levels = recorded[(size_t) index];
            // Ends the test if levels are missing, since the loop below reads barCount entries.
            ASSERT_EQ (levels.size(), Layer::barCount);

            for (int bar = 0; bar < Layer::barCount; ++bar)
            {
                // The compressor starts from a low threshold, so the first bars are quiet, not silent.
                EXPECT_GT (levels[bar], 1.0e-4f) << "bar " << bar << " holds audio";
                EXPECT_NEAR (levels[bar], processor->layers[index]->barLevels[bar], 1.0e-6f) << "bar " << bar;
            }
        }
    }
}

// RECORD pressed while a change of the buffer length waits for the worker: the pass starts once
// the worker has resized the buffer, with the new length, instead of waiting for good.
TEST_F (Recording, RecordPressedWhileAResizeWaitsStartsAfterIt)
{
    // Two ways to a new length: the knob sets it directly in seconds, while with the clocked
    // length switched on it follows the tempo of the play head.
    enum class Change
    {
        lengthKnob,
        hostTempo
    };

    for (auto change : { Change::lengthKnob, Change::hostTempo })
    {
        SCOPED_TRACE (change == Change::lengthKnob ? "length knob" : "host tempo");
        auto processor = makeRecorder (512, 0.5f);
        TestPlayHead playHead (sampleRate, 120.0);
        processor->setPlayHead (&playHead);

        if (change == Change::hostTempo)
            setParameter (*processor, id::clockedBufferLength, 1.0f);

        // One block lets the processor take up the play head's tempo, and the wait lets a resize
        // caused by it finish. Only then is the starting length meaningful.
        juce::int64 clock = 0;
        process (*processor, 512, 512, constant (0.0f), clock);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        const auto lengthBefore = processor->recordingLayer->currentBuffer().getNumSamples();

        // The worker is busy with something else while the change and RECORD arrive.
        juce::WaitableEvent started, release;
        processor->resizingThread->postJob ([&] { started.signal(); release.wait (20000); });
        // The job has to be running before the length changes. Otherwise the worker could do the
        // resize first, and there would be nothing for RECORD to wait for.
        ASSERT_TRUE (started.wait (10000));

        if (change == Change::lengthKnob)
            setParameter (*processor, id::bufferLengthSeconds, 2.0f);
        else
            playHead.setBpm (60.0);

        // A block between the change and RECORD lets the processor notice the new length first, so
        // that the press meets a resize already pending.
        process (*processor, 512, 512, constant (0.0f), clock);
        setParameter (*processor, id::externalRecord, 1.0f);
        process (*processor, 1024, 512, sine (220.0, 0.5f), clock);
        EXPECT_EQ (processor->recordState.load(), 0) << "the pass waits for the resize";

        release.signal();

        // Each round lets the worker finish and then runs a block, as the waiting pass can start
        // only in a block that comes after the resize.
        for (int i = 0; i < 50 && processor->recordState == 0; ++i)
        {
            ASSERT_TRUE (processor->waitForWorkerIdle());
            process (*processor, 512, 512, sine (220.0, 0.5f), clock);
        }

        EXPECT_EQ (processor->recordState.load(), 1);
        const auto lengthAfter = processor->recordingLayer->currentBuffer().getNumSamples();
        EXPECT_NE (lengthAfter, lengthBefore);

        if (change == Change::lengthKnob)
        {
            EXPECT_EQ (lengthAfter, 96000);
        }
        else
        {
            // From 120 to 60 beats per minute each beat lasts 1 s instead of 0.5 s, so the same
            // number of beats fills twice the samples.
            EXPECT_EQ (lengthAfter, 2 * lengthBefore) << "half the tempo, twice the length";
        }

        // playHead is declared after processor and so is destroyed first; the processor must not
        // keep a pointer to it.
        processor->setPlayHead (nullptr);
    }
}
