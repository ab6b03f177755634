/*
 * Checks what survives a call to prepareToPlay and what it sets up: layers, voices and sample
 * counts across a repeated preparation or a new sample rate, the mapping of parameters onto the
 * effect chain, and the channel layouts. Tests that need a layer choose the buses, prepare, record
 * one pass and then inspect the processor's fields. Buffer work is finished by a worker, so settle
 * has to come between a preparation and a look at the layers.
 */
#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"

#include <cmath>

namespace id = ParameterIds;

namespace
{
using Preparation = ProcessorFixture;

// Returns void because a fatal assertion can't be used in a function with a result. A failure here
// leaves only this helper, and the calling test runs on.
void recordOnePass (QuillMoraAudioProcessor& processor, int blockSize)
{
    // The first block after a preparation never records; the preparation's buffer work is done first.
    ProcessorFixture::processSilence (processor, blockSize);
    ASSERT_TRUE (ProcessorFixture::settle (processor));
    ProcessorFixture::recordPass (processor, blockSize, ProcessorFixture::sine (220.0, 0.5f));
}

/** A processor with the given buses that records one second on request, prepared at 48 kHz. */
std::unique_ptr<QuillMoraAudioProcessor> makeOneSecondRecorder (const ProcessorFixture& fixture, const juce::AudioChannelSet& input,
                                                                const juce::AudioChannelSet& output)
{
    // The bus layout is chosen before any preparation. The tests call prepareToPlay themselves
    // afterwards, so they can still set further parameters first.
    auto processor = fixture.makeProcessor();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    EXPECT_TRUE (processor->setBusesLayout (layout));

    ProcessorFixture::setParameter (*processor, id::thresholdVolume, 0.0f);
    ProcessorFixture::setParameter (*processor, id::clockedBufferLength, 0.0f);
    ProcessorFixture::setParameter (*processor, id::bufferLengthSeconds, 1.0f);
    return processor;
}
} // namespace

// The expected values fit a square-root curve that starts at 50: for 75 the root of 25/50 is
// 0.707, which gives a mix of 0.85 * 0.707 = 0.601 and a room size of 0.1 + 0.9 * 0.707 = 0.736.
// At 50 and below both rest at their minimum.
TEST_F (Preparation, BlurMapsOntoReverbAndChorus)
{
    struct Case
    {
        float blur, reverbMix, roomSize;
    };

    for (const auto& c : { Case { 40.0f, 0.0f, 0.1f }, Case { 100.0f, 0.85f, 1.0f }, Case { 75.0f, 0.601f, 0.736f }, Case { 50.0f, 0.0f, 0.1f } })
    {
        SCOPED_TRACE (c.blur);
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 512);
        // Sets a different value first, so that the one under test counts as a change, even at 40.
        setParameter (*processor, id::crossfadeAmount, c.blur == 40.0f ? 41.0f : 40.0f);
        setParameter (*processor, id::crossfadeAmount, c.blur);
        processSilence (*processor, 512);
        // The target is where the smoother's ramp ends, so one block is enough and the ramp
        // needn't finish.
        EXPECT_NEAR (processor->reverbMixSmoother.getTargetValue(), c.reverbMix, 1.0e-3);
        EXPECT_NEAR (processor->wetChain.get<QuillMoraAudioProcessor::reverbIndex>().getParameters().roomSize, c.roomSize, 1.0e-3);
    }
}

TEST_F (Preparation, PreparingAgainKeepsLayersAndClearsTheRecordingBuffer)
{
    auto processor = makeOneSecondRecorder (*this, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());
    processor->prepareToPlay (48000.0, 512);
    recordOnePass (*processor, 512);
    ASSERT_EQ (processor->layers.size(), 1);
    const auto recorded = processor->layers[0]->currentBuffer().getMagnitude (0, 0, 48000);

    // Leaves a mark in the recording buffer, so that finding it silent afterwards proves it was
    // cleared and not just empty from the start.
    processor->recordingLayer->currentBuffer().setSample (0, 10, 0.5f);
    processor->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (settle (*processor));

    EXPECT_TRUE (processor->firstBlockPending);
    ASSERT_EQ (processor->layers.size(), 1);
    EXPECT_EQ (processor->layers[0]->currentBuffer().getMagnitude (0, 0, 48000), recorded);
    EXPECT_EQ (processor->recordingLayer->currentBuffer().getMagnitude (0, 0, 48000), 0.0f);
    EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), 48000);
}

// Doubling the rate must double whatever is counted in samples, so that layers keep their duration
// and voices keep their place in the audio.
TEST_F (Preparation, NewSampleRateResamplesLayersAndVoices)
{
    auto processor = makeOneSecondRecorder (*this, juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());
    processor->prepareToPlay (48000.0, 512);
    recordOnePass (*processor, 512);

    {
        // Removes the voices left from recording, so the one placed here is voices[0] in the
        // checks below.
        processor->deleteAllVoices();
        auto& voice = *processor->acquireVoice();
        voice.position = 1000.0;
        voice.start = 800;
        voice.length = 4000;
    }

    processor->prepareToPlay (96000.0, 512);
    ASSERT_TRUE (settle (*processor));
    EXPECT_EQ (processor->bufferLengthSamples.load(), 96000);
    EXPECT_EQ (processor->layers[0]->currentBuffer().getNumSamples(), 96000);
    EXPECT_DOUBLE_EQ (processor->voices[0]->position, 2000.0);
    EXPECT_EQ (processor->voices[0]->start, 1600);
    EXPECT_EQ (processor->voices[0]->length, 8000);

    // The audio keeps its pitch: a 220 Hz sine still crosses zero 440 times a second.
    const auto& layer = processor->layers[0]->currentBuffer();
    // Counts sign changes over the second half of the layer: 0.5 s at 440 a second makes 220.
    // Audio that was copied without resampling would not give this count; the tolerance covers
    // crossings at the edges.
    int crossings = 0;
    for (int i = 48000; i < 96000 - 1; ++i)
        if ((layer.getSample (0, i) < 0.0f) != (layer.getSample (0, i + 1) < 0.0f))
            ++crossings;
    EXPECT_NEAR (crossings, 220, 2);
}

// With no layer to resample, the count stays as it is: 10 s at 48 kHz is 480000 samples, and the
// same number remains at 96 kHz.
TEST_F (Preparation, NewSampleRateWithoutLayersKeepsSampleCounts)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    setParameter (*processor, id::holdTime, 10.0f);
    ASSERT_EQ (processor->holdSamples.load(), 480000u);
    processor->prepareToPlay (96000.0, 512);
    EXPECT_EQ (processor->holdSamples.load(), 480000u);
}

// The wet gain is divided by the root of the summed looper gains, so more loopers don't raise the
// level in proportion. Three loopers sum to 1 + 0.8 + 0.8 = 2.6, which turns 0.8 into about 0.496.
TEST_F (Preparation, WetLevelFollowsTheLooperGains)
{
    struct Case
    {
        float loopers;
        float gainSum;
    };

    for (const auto& c : { Case { 3.0f, 2.6f }, Case { 1.0f, 1.0f }, Case { 7.0f, 4.6f }, Case { 2.5f, 1.6f } })
    {
        SCOPED_TRACE (c.loopers);
        auto processor = makeProcessor();
        setParameter (*processor, id::looperNum, c.loopers);
        setParameter (*processor, id::wetVolume, 80.0f);
        processor->prepareToPlay (48000.0, 512);
        processSilence (*processor, 512);
        EXPECT_NEAR (processor->wetChain.get<QuillMoraAudioProcessor::wetGainIndex>().getGainLinear(), 0.8f * std::sqrt (1.0f / c.gainSum), 1.0e-5f);
    }
}

// Full gains go down in pairs: 0.8, 0.6, 0.4. A fractional amount lowers the last active looper,
// to 0.6 instead of 0.8 at 2.5 and to 0.45 instead of 0.6 at 4.5, while the loopers after it stay
// at 0.
TEST_F (Preparation, LooperGainTable)
{
    auto processor = makeProcessor();

    struct Case
    {
        float amount;
        float gains[7];
    };

    const Case cases[] = {
        { 1.0f, { 1, 0, 0, 0, 0, 0, 0 } },
        { 2.5f, { 1, 0.6f, 0, 0, 0, 0, 0 } },
        { 3.0f, { 1, 0.8f, 0.8f, 0, 0, 0, 0 } },
        { 4.5f, { 1, 0.8f, 0.8f, 0.45f, 0, 0, 0 } },
        { 7.0f, { 1, 0.8f, 0.8f, 0.6f, 0.6f, 0.4f, 0.4f } },
    };

    for (const auto& c : cases)
    {
        setParameter (*processor, id::looperNum, c.amount);
        for (int k = 1; k <= 7; ++k)
            EXPECT_NEAR (processor->getLooperGain (k), c.gains[k - 1], 1.0e-5f) << "amount " << c.amount << " looper " << k;
    }
}

TEST_F (Preparation, MonoLayoutRecordsOneChannelAndPassesDry)
{
    auto processor = makeOneSecondRecorder (*this, juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono());
    // With the wet signal at 0, the output checked below can only come from the dry path.
    setParameter (*processor, id::wetVolume, 0.0f);
    processor->prepareToPlay (48000.0, 512);
    recordOnePass (*processor, 512);

    ASSERT_EQ (processor->layers.size(), 1);
    EXPECT_EQ (processor->layers[0]->currentBuffer().getNumChannels(), 1);

    juce::AudioBuffer<float> out;
    juce::int64 clock = 0;
    process (*processor, 512, 512, constant (0.25f), clock, &out);
    // Reads the last sample of the block, which gives gain ramps the most time to settle.
    EXPECT_NEAR (out.getSample (0, 511), 0.25f, 1.0e-3f);
}

TEST_F (Preparation, MonoInputIntoStereoOutputFillsBothLayerChannels)
{
    auto processor = makeOneSecondRecorder (*this, juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo());
    processor->prepareToPlay (48000.0, 512);
    recordOnePass (*processor, 512);

    const auto& layer = processor->layers[0]->currentBuffer();
    ASSERT_EQ (layer.getNumChannels(), 2);
    // Equal levels alone would also hold for two silent channels, so the second one must first be
    // shown to carry sound.
    EXPECT_GT (layer.getRMSLevel (1, 0, 48000), 0.0f);
    EXPECT_EQ (layer.getRMSLevel (0, 0, 48000), layer.getRMSLevel (1, 0, 48000));
}

// A host may send blocks of zero samples. Smoothers, counters and the stored block size must stay
// as the last real block left them.
TEST_F (Preparation, EmptyBlocksChangeNothing)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    processSilence (*processor, 512);
    const auto cutoff = processor->lowpassCutoffSmoother.getCurrentValue();
    const auto holdoff = processor->recordHoldoffSamples.load();

    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    processor->processBlock (empty, midi);

    EXPECT_EQ (processor->lowpassCutoffSmoother.getCurrentValue(), cutoff);
    EXPECT_EQ (processor->recordHoldoffSamples.load(), holdoff);
    EXPECT_EQ (processor->currentBlockSize, 512);
}
