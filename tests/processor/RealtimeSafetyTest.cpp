/*
 * Checks that audio blocks keep running while slow work is under way on another thread, and that
 * they do so without growing the voice pool or allocating. A gate hooked into the processor stops
 * the first pass through a chosen stage of the slow work. The test then runs blocks on a separate
 * thread, notes whether the work was still held, opens the gate, waits for the worker to fall idle
 * and inspects the result. The later tests drive the processor without a gate and look at voice
 * counts, allocations, unequal channel layouts and an idle worker.
 */
#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/AllocationCounter.h"
#include "support/ProcessorFixture.h"
#include "support/TestAudioFiles.h"
#include "support/TestFolders.h"

#include <chrono>
#include <condition_variable>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace id = ParameterIds;

namespace
{
using LongWork = QuillMoraAudioProcessor::LongWork;

constexpr int blockSize = 512;
constexpr double sampleRate = 48000.0;

// Only long enough to tell a hang from slow work under the sanitizers; nothing here is timed.
constexpr auto hangTimeout = std::chrono::seconds (60);

/** Holds one stage of the processor's long work the first time the work reaches it, until resumed. */
class LongWorkGate
{
public:
    explicit LongWorkGate (LongWork stageToHold) : stage (stageToHold) {}

    // Runs on whichever thread does the long work. Calls for other stages, and later calls for the
    // held stage, return at once, so one gate stops the work at most once.
    void reach (LongWork reached)
    {
        std::unique_lock<std::mutex> lock (mutex);

        if (reached != stage || used)
            return;

        used = true;
        // The wait below gives up the mutex, which is what lets waitUntilPaused() and isPaused()
        // see this state. If resume() came earlier, resumed is already set and the wait returns at
        // once.
        paused = true;
        changed.notify_all();

        // Bounded, so that a test that fails before resuming cannot keep the worker for good.
        changed.wait_for (lock, std::chrono::seconds (120), [this] { return resumed; });
        paused = false;
        changed.notify_all();
    }

    // The predicate is tested before sleeping, so a pause that began before this call is not
    // missed. False means that hangTimeout passed and the work never came to its stage.
    bool waitUntilPaused()
    {
        std::unique_lock<std::mutex> lock (mutex);
        return changed.wait_for (lock, hangTimeout, [this] { return paused; });
    }

    bool isPaused()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return paused;
    }

    // resumed stays set, so a second call changes nothing. That happens after a hang, when
    // processOnAudioThread() has already opened the gate before the test does.
    void resume()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        resumed = true;
        changed.notify_all();
    }

    /** Makes the processor's long work stop here. */
    static std::shared_ptr<LongWorkGate> install (QuillMoraAudioProcessor& processor, LongWork stage)
    {
        // The hook holds its own reference, so the gate lives at least as long as the hook is set.
        // Set or clear the hook while the worker is idle, as another thread could otherwise read
        // the std::function during the assignment.
        auto gate = std::make_shared<LongWorkGate> (stage);
        processor.longWorkPauseForTest = [gate] (LongWork reached) { gate->reach (reached); };
        return gate;
    }

private:
    const LongWork stage;
    std::mutex mutex;
    std::condition_variable changed;
    // All three are guarded by mutex. used and resumed go from false to true and stay there;
    // paused goes back to false when the work moves on.
    bool used = false, paused = false, resumed = false;
};

/** Processes blocks on a thread of its own, as a host's audio thread does. False when they did not
    finish: then the gate lets the long work go, so that the blocks can end and the test report. */
bool processOnAudioThread (QuillMoraAudioProcessor& processor, juce::int64 numSamples, const ProcessorFixture::Signal& signal,
                           juce::int64& clock, LongWorkGate& gate, juce::AudioBuffer<float>* lastOutput = nullptr)
{
    // The lambda captures by reference, which holds because both ways out of this function first
    // wait for the task to end. std::launch::async forces a real thread; the default policy could
    // put the work off and run it on the caller.
    auto blocks = std::async (std::launch::async,
                              [&] { ProcessorFixture::process (processor, numSamples, blockSize, signal, clock, lastOutput); });

    if (blocks.wait_for (hangTimeout) == std::future_status::ready)
    {
        // Passes on an exception thrown while processing, which wait_for() does not report.
        blocks.get();
        return true;
    }

    // The order matters: if a block is stuck behind the held work, waiting for the blocks first
    // would last until the gate's own time limit.
    gate.resume();
    blocks.wait();
    return false;
}

bool allFinite (const juce::AudioBuffer<float>& buffer, int numChannels)
{
    for (int ch = 0; ch < numChannels; ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                return false;

    return true;
}

float rms (const juce::AudioBuffer<float>& buffer, int channel)
{
    return buffer.getRMSLevel (channel, 0, buffer.getNumSamples());
}

//==============================================================================
class LongWorkOffTheAudioThread : public ProcessorFixture,
                                  public ::testing::WithParamInterface<LongWork>
{
};

// googletest appends this to the test name and needs it unique and made of letters, digits and
// underscores. A new stage needs a case of its own here, or it is called Unknown.
std::string stageName (const ::testing::TestParamInfo<LongWork>& info)
{
    switch (info.param)
    {
        case LongWork::stateSave: return "StateSave";
        case LongWork::reverse: return "Reverse";
        case LongWork::resize: return "Resize";
        case LongWork::importDecode: return "ImportDecode";
    }

    return "Unknown";
}
} // namespace

//==============================================================================
TEST_P (LongWorkOffTheAudioThread, BlocksCarryOnWhileItIsHeldHalfway)
{
    const auto stage = GetParam();
    // The resize case starts with nothing recorded and is judged by the recording layer. The other
    // three start from a one-second layer, which has to keep sounding while the work is held.
    const bool withLayer = stage != LongWork::resize;
    auto processor = makeRecorder (blockSize, 1.0f);

    if (withLayer)
    {
        ASSERT_NO_FATAL_FAILURE (recordPass (*processor, blockSize, sine (220.0, 0.5f)));
        ASSERT_EQ (processor->layers.size(), 1);
    }

    // Recording may have left work with the worker. It has to finish before the gate goes in, or
    // the gate could catch that earlier work instead.
    ASSERT_TRUE (processor->waitForWorkerIdle());
    juce::AudioBuffer<float> original;
    if (withLayer)
        original.makeCopyOf (processor->layers[0]->currentBuffer());

    const auto folder = TestFolders::createUnique ("QuillmoraLongWork");
    // Half a second, against the 48000 samples of the recorded layer, so the length alone shows
    // whether the import took the layer's place.
    const auto importLength = 24000;
    const auto file = TestAudioFiles::write (folder, TestAudioFiles::Format::wav, sampleRate, 2, importLength,
                                             TestAudioFiles::sine (330.0, 0.5f, sampleRate));

    const auto gate = LongWorkGate::install (*processor, stage);
    // The save is held on the thread that calls getStateInformation(), so it needs a thread of its
    // own. saveDone shows whether it slipped past the gate.
    juce::MemoryBlock saved;
    std::atomic<bool> saveDone { false };
    std::thread saver;

    switch (stage)
    {
        case LongWork::stateSave:
            saver = std::thread ([&] { processor->getStateInformation (saved); saveDone = true; });
            break;
        case LongWork::reverse:
            setParameter (*processor, id::reversed, 1.0f);
            break;
        case LongWork::resize:
            setParameter (*processor, id::bufferLengthSeconds, 2.0f);
            break;
        case LongWork::importDecode:
            processor->queueAudioFileLoad (file);
            break;
    }

    // From here to the join nothing may leave the test early, because destroying a std::thread
    // that is still joinable ends the whole program. The outcomes are therefore kept in variables
    // and asserted after the cleanup.
    const auto paused = gate->waitUntilPaused();
    juce::AudioBuffer<float> output;
    juce::int64 clock = 0;
    // Without a pause no blocks are run, as they would prove nothing. The input is silent, so
    // sound in the last block has to come from the layer.
    const auto finished = paused && processOnAudioThread (*processor, 4 * blockSize, constant (0.0f), clock, *gate, &output);
    // Has to be read before resume(), which ends the pause. In the cases without a save, saveDone
    // stays false and the gate alone decides.
    const auto heldThroughout = gate->isPaused() && ! saveDone;

    gate->resume();
    if (saver.joinable())
        saver.join();
    ASSERT_TRUE (processor->waitForWorkerIdle());
    // Done once the worker is idle, so that no thread is inside the hook while it is replaced.
    processor->longWorkPauseForTest = nullptr;

    ASSERT_TRUE (paused) << "the long work never reached its test stop";
    EXPECT_TRUE (finished) << "a block waited for the long work";
    EXPECT_TRUE (heldThroughout) << "the long work must still be held while the blocks run";
    EXPECT_TRUE (allFinite (output, 2));

    if (withLayer)
    {
        EXPECT_GT (rms (output, 0), 0.01f) << "the layer plays on meanwhile";
    }

    switch (stage)
    {
        case LongWork::stateSave:
        {
            // The held save wrote the same audio as an ordinary one.
            ASSERT_EQ (saved.getSize(), (size_t) (4012 + 12 + 2 * 4 * 48000));
            // Of the 388024 bytes expected above, 384000 are two channels of 48000 four-byte
            // floats. This second save meets no gate and serves as the reference.
            juce::MemoryBlock again;
            processor->getStateInformation (again);
            ASSERT_EQ (again.getSize(), saved.getSize());
            EXPECT_EQ (std::memcmp (static_cast<const char*> (saved.getData()) + 4000, static_cast<const char*> (again.getData()) + 4000,
                                    saved.getSize() - 4000),
                       0);
            break;
        }
        case LongWork::reverse:
        {
            EXPECT_TRUE (processor->layersReversed);
            const auto& reversed = processor->layers[0]->currentBuffer();
            ASSERT_EQ (reversed.getNumSamples(), original.getNumSamples());
            const auto last = original.getNumSamples() - 1;
            for (int i : { 0, 1000, last })
            {
                // With 48000 samples, last is 47999, so index 1000 has to hold what was at 46999.
                // Reversing only moves samples, hence the exact comparison.
                EXPECT_EQ (reversed.getSample (0, i), original.getSample (0, last - i)) << i;
            }
            break;
        }
        case LongWork::resize:
            EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), 96000);
            break;
        case LongWork::importDecode:
            // The file replaced the recorded layer once the decode went on.
            EXPECT_EQ (processor->contentMode.load(), 1);
            ASSERT_EQ (processor->layers.size(), 1);
            EXPECT_EQ (processor->layers[0]->currentBuffer().getNumSamples(), importLength);
            break;
    }

    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Stages, LongWorkOffTheAudioThread,
                          ::testing::Values (LongWork::stateSave, LongWork::reverse, LongWork::resize, LongWork::importDecode), stageName);

//==============================================================================
namespace
{
using RealtimeSafety = ProcessorFixture;
} // namespace

// Changes the audio source in the middle of an overdub while the worker is stuck in a resize.
// Blocks have to go on without waiting, and after the release the pass has to end and stay ended:
// by committing the overdub or, when a state was loaded too, by giving way to the loaded layer.
TEST_F (RealtimeSafety, SourceChangeDuringAnOverdubWhileTheWorkerRunsAJobEndsThePass)
{
    // A blob of one other layer, for the case that also loads a state at that moment.
    juce::MemoryBlock blob;
    juce::AudioBuffer<float> blobLayer;
    {
        auto source = makeRecorder (blockSize, 1.0f);
        ASSERT_NO_FATAL_FAILURE (recordPass (*source, blockSize, sine (440.0, 0.3f)));
        source->getStateInformation (blob);
        // Copied, because the source processor and its layers are gone at the end of this scope.
        blobLayer.makeCopyOf (source->layers[0]->currentBuffer());
    }

    for (const bool loadStateToo : { false, true })
    {
        SCOPED_TRACE (loadStateToo ? "with a state load" : "source change only");
        auto processor = makeRecorder (blockSize, 1.0f);
        ASSERT_NO_FATAL_FAILURE (recordPass (*processor, blockSize, sine (220.0, 0.5f)));
        processSilence (*processor, blockSize);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        // Followed further down only when no state is loaded. The commit keeps this object and
        // moves it to index 1, whereas a load replaces the layers.
        const auto* firstLayer = processor->layers[0];

        // The overdub's start asks the worker to size the spare layer: that job is held halfway,
        // holding no lock but running.
        const auto gate = LongWorkGate::install (*processor, LongWork::resize);
        setParameter (*processor, id::externalRecord, 1.0f);
        juce::int64 clock = 0;
        ASSERT_TRUE (processOnAudioThread (*processor, blockSize, sine (330.0, 0.3f), clock, *gate));
        // recordState is 0 with no pass running, 1 during a first pass and 2 during an overdub.
        ASSERT_EQ (processor->recordState.load(), 2);
        const auto paused = gate->waitUntilPaused();

        // Some overdubbed audio, then the message thread's changes.
        const auto overdubbing = processOnAudioThread (*processor, 8 * blockSize, sine (330.0, 0.3f), clock, *gate);
        setParameter (*processor, id::recordingMode, (float) ParameterTable::audioSourceLabels.indexOf (ParameterTable::classicRecording));

        if (loadStateToo)
            processor->setStateInformation (blob.getData(), (int) blob.getSize());

        // The worker is still held, so these blocks have to get past the source change, and the
        // loaded state if there is one, without its help.
        const auto afterChange = processOnAudioThread (*processor, 4 * blockSize, sine (330.0, 0.3f), clock, *gate);
        const auto heldThroughout = gate->isPaused();

        gate->resume();
        ASSERT_TRUE (processor->waitForWorkerIdle());

        ASSERT_TRUE (paused) << "the spare layer's resize never reached its test stop";
        EXPECT_TRUE (overdubbing) << "an overdub block waited for the worker";
        EXPECT_TRUE (afterChange) << "a block after the source change waited";
        EXPECT_TRUE (heldThroughout);

        // The next blocks end the pass for good.
        for (int i = 0; i < 200 && processor->recordState != 0; ++i)
            ASSERT_TRUE (processOnAudioThread (*processor, blockSize, sine (330.0, 0.3f), clock, *gate));

        // The loop above stops after 200 blocks, 102400 samples, so a pass that does not end fails
        // the check below instead of hanging the test.
        ASSERT_TRUE (processor->waitForWorkerIdle());
        processor->longWorkPauseForTest = nullptr;
        EXPECT_EQ (processor->recordState.load(), 0);
        processSilence (*processor, blockSize);
        EXPECT_EQ (processor->recordState.load(), 0) << "no pass starts again by itself";

        if (! loadStateToo)
        {
            ASSERT_EQ (processor->layers.size(), 2) << "the overdub was committed";
            EXPECT_EQ (processor->layers[1], firstLayer);

            // Past the overdubbed stretch the new layer is the old one at the feedback depth; within
            // it, the overdubbed input is there too.
            const auto& overdub = processor->layers[0]->currentBuffer();
            const auto& older = firstLayer->currentBuffer();
            // RMS, on channel 0, of what remains of the new layer once half of the older one is
            // taken away; 0.5 is the feedback depth. Where no input was added, almost nothing
            // remains.
            auto differenceLevel = [&] (int start, int length) {
                double sum = 0.0;
                for (int i = start; i < start + length; ++i)
                {
                    const auto difference = (double) overdub.getSample (0, i) - 0.5 * (double) older.getSample (0, i);
                    sum += difference * difference;
                }
                return std::sqrt (sum / length);
            };

            // Nine blocks, 4608 samples, went in before the source changed, so 2048 to 4095 lies
            // inside the overdubbed stretch. At the release 13 blocks, 6656 samples, had gone by,
            // and 24000 to 27999 lies far beyond them.
            EXPECT_GT (differenceLevel (2048, 2048), 0.005);
            EXPECT_LT (differenceLevel (24000, 4000), 1.0e-6);
        }
        else
        {
            ASSERT_EQ (processor->layers.size(), 1) << "the loaded layer replaced the pass";
            const auto& loaded = processor->layers[0]->currentBuffer();
            // Stops here on a mismatch, since memcmp() below reads the loaded length from both
            // buffers.
            ASSERT_EQ (loaded.getNumSamples(), blobLayer.getNumSamples());
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (std::memcmp (loaded.getReadPointer (ch), blobLayer.getReadPointer (ch), sizeof (float) * (size_t) loaded.getNumSamples()), 0);
        }
    }
}

TEST_F (RealtimeSafety, StopPlayCyclesStayInsideTheVoicePoolWithoutAllocating)
{
    auto processor = makeRecorder (blockSize, 2.0f);
    processor->seedRandomGenerators (3);
    setParameter (*processor, id::looperNum, 7.0f);
    setParameter (*processor, id::fadeTime, 0.25f);
    ASSERT_NO_FATAL_FAILURE (recordPass (*processor, blockSize, sine (220.0, 0.5f)));

    // An octave down twice: slices last four times as long, so stopped chains would linger.
    setParameter (*processor, id::semitone, -24.0f);
    setParameter (*processor, id::dryVolume, 0.0f);
    ASSERT_TRUE (processor->waitForWorkerIdle());

    // Created before any counting starts, so their own memory stays out of the total.
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;
    size_t mostVoices = 0, allocations = 0;
    float lastLevel = 0.0f;
    // 0.25 s is 12000 samples or 23.4 blocks, rounded up to 24. Half a fade is then 12 blocks, and
    // a change of state may take 96 at most.
    const auto fadeBlocks = (int) std::ceil (0.25 * sampleRate / blockSize);

    // Runs blocks of silence until `done` holds (at most `maximumBlocks`), counting what they allocate.
    auto runUntil = [&] (auto done, int maximumBlocks) {
        // Lives only around the loop, so the parameter changes and waits between runs are not
        // counted. done() is called while it counts and must not allocate either.
        AllocationCounter counter;

        for (int i = 0; i < maximumBlocks && ! done(); ++i)
        {
            block.clear();
            processor->processBlock (block, midi);
            mostVoices = juce::jmax (mostVoices, processor->voices.size());
            lastLevel = block.getMagnitude (0, 0, blockSize);
        }

        counter.stop();
        allocations += counter.count();
    };

    auto state = [&] { return processor->playbackState.load(); };

    for (int cycle = 0; cycle < 50; ++cycle)
    {
        SCOPED_TRACE (cycle);
        // Echoes of the last change reach the host before the next press, as they would between
        // a user's presses.
        ASSERT_TRUE (processor->waitForWorkerIdle());
        setParameter (*processor, id::externalPlay, 0.0f);

        // Every other stop turns round halfway through its fade.
        if (cycle % 2 == 1)
            runUntil ([] { return false; }, fadeBlocks / 2);
        else
            runUntil ([&] { return state() == 3; }, 4 * fadeBlocks);

        ASSERT_TRUE (processor->waitForWorkerIdle());
        setParameter (*processor, id::externalPlay, 1.0f);
        runUntil ([&] { return state() == 1; }, 4 * fadeBlocks);
        ASSERT_EQ (state(), 1) << "playback is back";
        runUntil ([] { return false; }, 3);

        // Checked in each cycle so that the trace names the one that failed; mostVoices covers the
        // blocks in between.
        ASSERT_LE (processor->voices.size(), (size_t) QuillMoraAudioProcessor::preparedVoiceCount);
    }

    EXPECT_LE (mostVoices, (size_t) QuillMoraAudioProcessor::preparedVoiceCount);
    EXPECT_GE (mostVoices, (size_t) 7) << "every looper played";
    EXPECT_EQ (allocations, 0u);
    EXPECT_GT (lastLevel, 0.01f) << "the loopers play after the last cycle";
    EXPECT_TRUE (processor->waitForWorkerIdle());
}

TEST_F (RealtimeSafety, UnequalChannelLayoutsPlayRecordedAudioCleanly)
{
    struct Case
    {
        const char* what;
        juce::AudioChannelSet input, output;
    };

    const Case cases[] = {
        { "stereo in, mono out", juce::AudioChannelSet::stereo(), juce::AudioChannelSet::mono() },
        { "mono in, stereo out", juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makeProcessor();
        processor->seedRandomGenerators (7);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        ASSERT_TRUE (processor->setBusesLayout (layout));

        // A threshold of 0 dB is an amplitude of 1, above the 0.5 sine, so the input level alone
        // does not start a pass.
        setParameter (*processor, id::thresholdVolume, 0.0f);
        setParameter (*processor, id::clockedBufferLength, 0.0f);
        setParameter (*processor, id::bufferLengthSeconds, 1.0f);
        setParameter (*processor, id::crossfadeAmount, 90.0f); // reverb and chorus in the chain
        processor->prepareToPlay (sampleRate, blockSize);
        processSilence (*processor, blockSize);
        ASSERT_NO_FATAL_FAILURE (recordPass (*processor, blockSize, sine (220.0, 0.5f)));

        const auto outputs = c.output.size();
        ASSERT_EQ (processor->layers.size(), 1);
        EXPECT_EQ (processor->layers[0]->currentBuffer().getNumChannels(), outputs);
        // Reads the last output channel: 0 for mono, 1 for stereo. With a mono input this shows
        // that the layer's second channel was filled as well.
        EXPECT_GT (processor->layers[0]->currentBuffer().getRMSLevel (outputs - 1, 0, 48000), 0.1f);

        // The recorded layer alone, then the dry input with it.
        setParameter (*processor, id::dryVolume, 0.0f);
        juce::AudioBuffer<float> output;
        juce::int64 clock = 0;
        process (*processor, (juce::int64) sampleRate, blockSize, constant (0.0f), clock, &output);

        // One block at the end: a slice's fade can fall on it, so this only asks for sound.
        for (int ch = 0; ch < outputs; ++ch)
        {
            EXPECT_TRUE (allFinite (output, outputs));
            EXPECT_GT (rms (output, ch), 0.001f) << "output " << ch;
        }

        setParameter (*processor, id::dryVolume, 100.0f);
        process (*processor, (juce::int64) sampleRate / 2, blockSize, sine (440.0, 0.25f), clock, &output);

        for (int ch = 0; ch < outputs; ++ch)
        {
            EXPECT_TRUE (allFinite (output, outputs));
            EXPECT_GT (rms (output, ch), 0.01f) << "output " << ch;
        }

        // A sine of 0.25 has an RMS of about 0.18, so 0.1 is within reach of a dry signal passed
        // at close to its full level.
        EXPECT_GT (rms (output, 0), 0.1f) << "the dry input passes";
    }
}

TEST_F (RealtimeSafety, AnIdleInstanceLeavesTheWorkerAsleep)
{
    static_assert (! std::is_base_of_v<juce::Timer, QuillMoraAudioProcessor>, "the processor runs no timer of its own");
    static_assert (! std::is_base_of_v<juce::Timer, UserConfigStore>, "the settings store runs no timer");

    auto processor = makeProcessor();
    processor->prepareToPlay (sampleRate, blockSize);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    // Going through juce::AudioProcessor makes this a run-time check of the object as created,
    // which may be of a derived class that the static_assert above does not see.
    EXPECT_EQ (dynamic_cast<juce::Timer*> (static_cast<juce::AudioProcessor*> (processor.get())), nullptr);

    const auto passesBefore = processor->resizingThread->getNumPasses();
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (processor->resizingThread->getNumPasses(), passesBefore) << "the worker woke with nothing posted";

    // Blocks of silence with nothing recorded give the worker nothing to do either.
    processSilence (*processor, blockSize);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    // Counted after one block has run and the worker is idle again, so that work posted by the
    // first block is left out. The 40 blocks that follow must not add a pass.
    const auto passesAfterFirstBlock = processor->resizingThread->getNumPasses();
    juce::int64 clock = 0;
    process (*processor, 40 * blockSize, blockSize, constant (0.0f), clock);
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (processor->resizingThread->getNumPasses(), passesAfterFirstBlock) << "idle blocks posted work";
}
