#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"

#include <array>
#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int steadyBlocks = 200;
constexpr int looperCount = 7;

int blocksFor (double seconds)
{
    return (int) std::ceil (seconds * sampleRate / blockSize);
}

//==============================================================================
/** Counts the slices that each looper starts, by comparing the playing voices after every block with
    those after the block before: a voice that was not playing then began a slice, and so did one
    whose output count went back, as its storage was reused for a new slice.

    It keeps its record in fixed arrays, so watching from inside a counted stretch adds nothing to it.
*/
class SliceWatcher
{
public:
    explicit SliceWatcher (const QuillMoraAudioProcessor::VoiceList& watched) : voices (watched) { remember(); }

    void update() noexcept
    {
        for (const auto* voice : voices)
            if (! wasPlaying (*voice) && juce::isPositiveAndNotGreaterThan (voice->looperIndex, looperCount))
                ++slicesStarted[(size_t) voice->looperIndex];

        remember();
    }

    int slicesOf (int looper) const { return slicesStarted[(size_t) looper]; }

private:
    struct Seen
    {
        const LooperVoice* voice = nullptr;
        int outputDone = 0;
    };

    bool wasPlaying (const LooperVoice& voice) const noexcept
    {
        for (size_t i = 0; i < numSeen; ++i)
            if (seen[i].voice == &voice)
                return seen[i].outputDone <= voice.outputDone;

        return false;
    }

    void remember() noexcept
    {
        numSeen = 0;

        for (const auto* voice : voices)
            if (numSeen < seen.size())
                seen[numSeen++] = { voice, voice->outputDone };
    }

    const QuillMoraAudioProcessor::VoiceList& voices;
    std::array<Seen, QuillMoraAudioProcessor::preparedVoiceCount> seen {};
    size_t numSeen = 0;
    std::array<int, looperCount + 1> slicesStarted {};
};
} // namespace

//==============================================================================
/** Guards the counter itself, so that a zero below means that nothing was allocated. */
namespace
{
void* volatile escapedPointer = nullptr;

/** Makes a pointer observable, so that its allocation and release cannot be optimised away. */
void escape (void* pointer) noexcept
{
    escapedPointer = pointer;
}
} // namespace

TEST (RealtimeAllocationCounter, CountsNewAndMallocOfTheCallingThreadOnly)
{
    std::atomic<int> phase { 0 };
    std::thread other ([&phase] {
        while (phase.load() == 0)
            std::this_thread::yield();

        std::vector<int> elsewhere (1000, 1);
        phase = elsewhere.back() + 1;
    });

    std::unique_ptr<int> value;
    juce::HeapBlock<float> samples;
    std::size_t idle = 0, afterOtherThread = 0, afterNew = 0, afterMalloc = 0, releasesBefore = 0, releasesAfter = 0;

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

        // Deleting and freeing are seen as well: one each. The pointers escape through a volatile
        // store, or the optimiser may drop an allocation that nothing else observes, with its release.
        releasesBefore = counter.releaseCount();
        auto doomed = std::make_unique<double> (1.0);
        juce::HeapBlock<char> bytes (64);
        escape (doomed.get());
        escape (bytes.get());
        doomed.reset();
        bytes.free();
        releasesAfter = counter.releaseCount();
    }

    other.join();

    ASSERT_NE (value, nullptr);
    ASSERT_NE (samples.get(), nullptr);
    EXPECT_EQ (idle, 0u);
    EXPECT_EQ (afterOtherThread, 0u);
    EXPECT_EQ (afterNew, 1u);
    EXPECT_EQ (afterMalloc, 2u);
    EXPECT_EQ (releasesBefore, 0u);
    EXPECT_EQ (releasesAfter, 2u);
}

//==============================================================================
/** Runs the processor as a host does, with all seven loopers audible, and counts what its blocks
    allocate and free on the calling thread: nothing, however many slices start and end, and
    whether a pass starts, commits, drops the oldest layer or the buffer is cleared.
*/
class RealtimeAllocation : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        processor = makeProcessor();

        // The same slices every run, so that a failure can be replayed.
        processor->seedRandomGenerators (1);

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
        setParameter (*processor, id::looperNum, (float) looperCount);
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

    std::size_t allocationsOver (int numBlocks, SliceWatcher* watcher = nullptr)
    {
        AllocationCounter counter;

        for (int i = 0; i < numBlocks; ++i)
        {
            processInput();

            if (watcher != nullptr)
                watcher->update();
        }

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

    /** Plays the committed layer for a while; its fade-in ends (and posts to the worker) meanwhile,
        so what follows is steady playback of every looper. */
    void warmUpPlayback (double seconds)
    {
        for (int i = 0; i < blocksFor (seconds); ++i)
            processInput();

        ASSERT_TRUE (processor->waitForWorkerIdle());
        ASSERT_EQ (processor->playbackState.load(), 1) << "the fade-in is over";
        ASSERT_GE (processor->voices.size(), (size_t) looperCount) << "every looper plays";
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

TEST_F (RealtimeAllocation, OverdubUnderSevenPlayingLoopersDoesNotAllocate)
{
    // A layer longer than the measured stretch, so that the overdub runs throughout; its slices, about
    // 0.3 s apart, are short enough that every looper hands over some seven times meanwhile.
    prepare (3.0f);
    ASSERT_NO_FATAL_FAILURE (recordFirstLayer());
    ASSERT_NO_FATAL_FAILURE (warmUpPlayback (2.0));
    ASSERT_NO_FATAL_FAILURE (startOverdub());
    ASSERT_EQ (processor->playbackState.load(), 1) << "the loopers play on under the overdub";

    SliceWatcher watcher (processor->voices);
    EXPECT_EQ (allocationsOver (steadyBlocks, &watcher), 0u);
    EXPECT_EQ (processor->recordState.load(), 2) << "the overdub must still run, or the blocks measured something else";

    for (int looper = 1; looper <= looperCount; ++looper)
        EXPECT_GE (watcher.slicesOf (looper), 4) << "looper " << looper << " must chain slices under the overdub";
}

TEST_F (RealtimeAllocation, SevenLoopersChainingVoicesForAMinuteDoNotAllocate)
{
    // Slices are a tenth of the buffer: a short buffer makes every looper start a few a second, so
    // the minute starts and ends well over a thousand of them.
    prepare (2.0f);
    ASSERT_NO_FATAL_FAILURE (recordFirstLayer());
    ASSERT_NO_FATAL_FAILURE (warmUpPlayback (3.0));

    SliceWatcher watcher (processor->voices);
    EXPECT_EQ (allocationsOver (blocksFor (60.0), &watcher), 0u);
    EXPECT_EQ (processor->recordState.load(), 0);
    EXPECT_EQ (processor->playbackState.load(), 1) << "the loopers must play throughout, or the blocks measured something else";

    // A successor starts where its slice's fade-out begins, about a fifth of a second in here (drift
    // stretches or shrinks each slice a little): a looper that chains each time starts some 300 in the
    // minute, one that misses hand-overs or stops chaining far fewer.
    for (int looper = 1; looper <= looperCount; ++looper)
        EXPECT_GE (watcher.slicesOf (looper), 150) << "looper " << looper;
}

TEST_F (RealtimeAllocation, PassesCommitsPruningAndClearingNeitherAllocateNorFree)
{
    // Layers are made ahead and deleted by the worker: the blocks that start a pass, commit it, drop
    // the oldest layer past the limit and clear everything only hand them over.
    prepare (1.0f);
    processor->maximumBufferCount = 2;
    ASSERT_TRUE (processor->waitForWorkerIdle());

    struct Counts
    {
        std::size_t allocations = 0, releases = 0;
    };

    // Runs blocks while `running` holds, counting; the press that starts the stretch is made before.
    auto countWhile = [this] (auto running, int maximumBlocks) {
        Counts counts;
        {
            AllocationCounter counter;

            for (int i = 0; i < maximumBlocks && running(); ++i)
                processInput();

            counter.stop();
            counts = { counter.count(), counter.releaseCount() };
        }
        EXPECT_TRUE (processor->waitForWorkerIdle());
        return counts;
    };

    const auto passBlocks = blocksFor (1.0) + 4;
    auto recording = [this] { return processor->recordState.load() != 0; };
    std::vector<std::pair<std::string, Counts>> stretches;

    // A pass's first block serves the press and asks the worker for the spare layer of the next
    // pass; in real time the worker has the whole pass for it. These blocks come back to back, so
    // the worker is given its time after that block (both parts are counted): a pass that committed
    // before its spare was sized would leave the next press waiting for a resize, and that press
    // would then start its pass in a later stretch.
    auto countPass = [&] (std::string what, int expectedState) {
        const auto start = countWhile ([] { return true; }, 1);
        const auto started = processor->recordState.load();
        const auto rest = countWhile (recording, passBlocks);
        stretches.emplace_back (std::move (what), Counts { start.allocations + rest.allocations, start.releases + rest.releases });
        return started == expectedState;
    };

    pressRecord (true);
    ASSERT_TRUE (countPass ("first pass", 1)) << "the first pass starts on its press";
    ASSERT_EQ (processor->recordState.load(), 0);
    ASSERT_EQ (processor->layers.size(), 1);

    for (int overdub = 1; overdub <= 3; ++overdub)
    {
        processSilence();
        ASSERT_TRUE (processor->waitForWorkerIdle());
        pressRecord (true);
        ASSERT_TRUE (countPass ("overdub " + std::to_string (overdub), 2)) << "overdub " << overdub << " starts on its press";
        ASSERT_EQ (processor->recordState.load(), 0);
    }

    EXPECT_EQ (processor->layers.size(), 2) << "the oldest layers were dropped past the limit";

    setParameter (*processor, id::externalClear, 1.0f);
    stretches.emplace_back ("clear", countWhile ([this] { return processor->playbackState.load() != 5; }, blocksFor (5.0)));
    EXPECT_EQ (processor->playbackState.load(), 5);
    EXPECT_TRUE (processor->layers.isEmpty());

    for (const auto& [what, counts] : stretches)
    {
        EXPECT_EQ (counts.allocations, 0u) << what;
        EXPECT_EQ (counts.releases, 0u) << what;
    }
}
