#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int steadyBlocks = 200;
} // namespace

//==============================================================================
/** Guards the counter itself, so that a zero below means that nothing was allocated. */
TEST (RealtimeAllocationCounter, CountsNewAndMallocOfTheCallingThreadOnly)
{
    std::atomic<int> phase { 0 };
    std::thread other ([&phase]
                       {
                           while (phase.load() == 0)
                               std::this_thread::yield();

                           std::vector<int> elsewhere (1000, 1);
                           phase = elsewhere.back() + 1;
                       });

    std::unique_ptr<int> value;
    juce::HeapBlock<float> samples;
    std::size_t idle = 0, afterOtherThread = 0, afterNew = 0, afterMalloc = 0;

    {
        AllocationCounter counter;
        idle = counter.count();

        phase = 1;
        while (phase.load() != 2)
            std::this_thread::yield();
        afterOtherThread = counter.count();

        value = std::make_unique<int> (7);
        afterNew = counter.count();

        // The framework's buffers and arrays allocate with malloc, not with operator new.
        samples.malloc (256);
        afterMalloc = counter.count();
    }

    other.join();

    ASSERT_NE (value, nullptr);
    ASSERT_NE (samples.get(), nullptr);
    EXPECT_EQ (idle, 0u);
    EXPECT_EQ (afterOtherThread, 0u);
    EXPECT_EQ (afterNew, 1u);
    EXPECT_EQ (afterMalloc, 2u);
}

//==============================================================================
/** Runs the processor as a host does and counts what its blocks allocate on the calling thread.
    The blocks that start or end a pass may allocate; every block in between must not.
*/
class RealtimeAllocation : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor = makeProcessor();

        // Whole periods per block, so consecutive blocks join without a click.
        input.setSize (2, blockSize);
        for (int ch = 0; ch < input.getNumChannels(); ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 5.0 * i / blockSize + ch));

        block.setSize (2, blockSize);
    }

    void TearDown() override
    {
        processor.reset();
        ProcessorFixture::TearDown();
    }

    void prepare (float bufferSeconds)
    {
        // Auto recording with a threshold that a half-scale input never reaches: only RECORD starts
        // a pass, so the test decides where each pass begins.
        setParameter (*processor, id::recordingMode, 0.0f);
        setParameter (*processor, id::thresholdVolume, 0.0f);
        setParameter (*processor, id::clockedBufferLength, 0.0f);
        setParameter (*processor, id::bufferLengthSeconds, bufferSeconds);
        processor->prepareToPlay (sampleRate, blockSize);

        // The first block after a preparation never records.
        processSilence();
    }

    void processInput()
    {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, input, ch, 0, blockSize);

        processor->processBlock (block, midi);
    }

    void processSilence()
    {
        block.clear();
        processor->processBlock (block, midi);
    }

    std::size_t allocationsOver (int numBlocks)
    {
        AllocationCounter counter;

        for (int i = 0; i < numBlocks; ++i)
            processInput();

        counter.stop();
        return counter.count();
    }

    void pressRecord (bool on)
    {
        setParameter (*processor, id::externalRecord, on ? 1.0f : 0.0f);
    }

    void startFirstPass()
    {
        pressRecord (true);
        processInput();
        ASSERT_EQ (processor->recordState.load(), 1);

        // The worker sizes the spare layer for the next pass.
        ASSERT_TRUE (processor->waitForWorkerIdle());
    }

    /** Records a first pass over the whole buffer, which commits it as the only layer. */
    void recordFirstLayer()
    {
        ASSERT_NO_FATAL_FAILURE (startFirstPass());

        const auto maximumBlocks = processor->bufferLengthSamples.load() / blockSize + 2;

        for (int i = 0; i < maximumBlocks && processor->recordState.load() != 0; ++i)
            processInput();

        ASSERT_EQ (processor->recordState.load(), 0) << "the pass ends at the end of the buffer";
        ASSERT_EQ (processor->layers.size(), 1);
        ASSERT_TRUE (processor->waitForWorkerIdle());
    }

    void startOverdub()
    {
        processSilence();
        pressRecord (true);
        processInput();
        ASSERT_EQ (processor->recordState.load(), 2);
        ASSERT_TRUE (processor->waitForWorkerIdle());
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
    juce::AudioBuffer<float> input, block;
    juce::MidiBuffer midi;
};

TEST_F (RealtimeAllocation, FirstPassBlocksDoNotAllocate)
{
    prepare (10.0f);
    ASSERT_NO_FATAL_FAILURE (startFirstPass());

    EXPECT_EQ (allocationsOver (steadyBlocks), 0u);
    EXPECT_EQ (processor->recordState.load(), 1) << "the pass must still run, or the blocks measured something else";
}

TEST_F (RealtimeAllocation, OverdubBlocksDoNotAllocate)
{
    // A layer longer than the measured stretch, so that the overdub runs throughout.
    prepare (3.0f);
    ASSERT_NO_FATAL_FAILURE (recordFirstLayer());
    ASSERT_NO_FATAL_FAILURE (startOverdub());

    EXPECT_EQ (allocationsOver (steadyBlocks), 0u);
    EXPECT_EQ (processor->recordState.load(), 2) << "the overdub must still run, or the blocks measured something else";
}

TEST_F (RealtimeAllocation, PlaybackBlocksDoNotAllocate)
{
    prepare (3.0f);
    ASSERT_NO_FATAL_FAILURE (recordFirstLayer());
    ASSERT_NE (processor->playbackState.load(), 5) << "a committed layer starts playing";

    EXPECT_EQ (allocationsOver (steadyBlocks), 0u);
    EXPECT_EQ (processor->recordState.load(), 0);
    EXPECT_EQ (processor->playbackState.load(), 1) << "the layer must play, faded in, while the blocks are measured";
}
