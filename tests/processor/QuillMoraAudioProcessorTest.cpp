/*
 * Exercises the processor's lifecycle, its reported tail, its reactions to parameter changes and
 * the conditions under which a switch raises a request. Every test builds its own processor
 * through the fixture, drives it by parameter changes or direct writes to its state fields, and
 * then reads those fields back. Much of the processor's reaction happens on its worker thread or
 * through a write-back queue, so tests wait with waitForWorkerIdle or settle before they read such
 * results. The table-driven tests make a real change first where needed, because setting a
 * parameter to the value it already has would prove nothing.
 */
#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/ProcessorFixture.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace id = ParameterIds;

namespace
{
// Linux lists one directory per live thread of the process here, the calling thread included, so
// the number of directories is the number of threads.
int countProcessThreads()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

/** The framework's threads are detached: one that has finished its work can take a moment to leave
    the process's task list (seconds on a loaded machine). True once at most `expected` are left:
    a thread of an earlier test may leave meanwhile too. */
bool threadCountReturnsTo (int expected)
{
    // A thousand polls of 10 ms give a leaving thread about ten seconds before the answer is no.
    for (int i = 0; i < 1000; ++i)
    {
        if (countProcessThreads() <= expected)
            return true;

        juce::Thread::sleep (10);
    }

    // The last sleep is followed by one more count, so a thread that left during it is still
    // credited.
    return countProcessThreads() <= expected;
}

/** The thread count once the threads that earlier tests left behind have gone: the same count
    twice, 100 ms apart (ten seconds at most). */
int settledThreadCount()
{
    auto count = countProcessThreads();

    // If the count keeps moving for all 100 rounds, the loop ends anyway and the latest count is
    // returned, settled or not.
    for (int i = 0; i < 100; ++i)
    {
        juce::Thread::sleep (100);
        const auto now = countProcessThreads();

        if (now == count)
            break;

        count = now;
    }

    return count;
}

using ProcessorLifecycle = ProcessorFixture;
using ParameterDispatch = ProcessorFixture;
using RequestRules = ProcessorFixture;
using TailLength = ProcessorFixture;
} // namespace

//==============================================================================
TEST_F (ProcessorLifecycle, NoThreadOfTheProcessorOutlivesIt)
{
    struct Case
    {
        const char* what;
        bool prepare, process;
    };

    for (const auto& c : { Case { "never prepared", false, false }, Case { "prepared", true, false }, Case { "prepared and processed", true, true } })
    {
        SCOPED_TRACE (c.what);
        // The baseline is taken anew for each case and before the processor exists; otherwise a
        // thread still leaving from the case before would be counted in it and could hide a leaked
        // one.
        const auto before = settledThreadCount();
        {
            // The inner scope destroys the processor before the threads are counted again below.
            auto processor = makeProcessor();

            if (c.prepare)
            {
                processor->prepareToPlay (48000.0, 512);
                // Preparing twice with the same settings covers a host that repeats the call: a
                // second worker left behind by it would show in the final count.
                processor->prepareToPlay (48000.0, 512);
                EXPECT_TRUE (processor->prepared);
                EXPECT_TRUE (processor->resizingThread->isThreadRunning());
                EXPECT_EQ (processor->resizingThread->getThreadName(), "Buffer resizing thread");
            }
            else
            {
                // The worker object exists from construction on, but its thread runs only after
                // prepareToPlay.
                EXPECT_FALSE (processor->resizingThread->isThreadRunning());
            }

            if (c.process)
            {
                juce::AudioBuffer<float> buffer (2, 512);
                juce::MidiBuffer midi;
                processor->processBlock (buffer, midi);
                EXPECT_TRUE (processor->audioSeen);
            }
        }
        EXPECT_TRUE (threadCountReturnsTo (before)) << countProcessThreads() << " threads, " << before << " before";
    }
}

// Nothing is prepared here, so these answers have to hold straight after construction, which is
// when a host may first ask for them.
TEST_F (ProcessorLifecycle, FixedQueries)
{
    auto processor = makeProcessor();
    EXPECT_EQ (processor->getName(), "Quillmora");
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_FALSE (processor->isMidiEffect());
    EXPECT_TRUE (processor->hasEditor());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    // With one program, index 3 is out of range; the call must leave the current program at 0.
    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    // The one program has a name: a validator that scans the programs refuses an empty one.
    for (int program = 0; program < processor->getNumPrograms(); ++program)
        EXPECT_EQ (processor->getProgramName (program), "Default");
    EXPECT_EQ (processor->getLatencySamples(), 0);
    EXPECT_EQ (processor->getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor->getTotalNumOutputChannels(), 2);

    // Every layout is accepted.
    for (auto layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo(), juce::AudioChannelSet::create5point1() })
    {
        // Input and output get the same channel set, so the loop covers matching layouts from one
        // to six channels.
        juce::AudioProcessor::BusesLayout buses;
        buses.inputBuses.add (layout);
        buses.outputBuses.add (layout);
        EXPECT_TRUE (processor->checkBusesLayoutSupported (buses)) << layout.getDescription();
    }
}

// The config has to be saved before makeProcessor, as the values are expected right after
// construction with no further call. Each setting is a child element whose "attr" attribute holds
// the value as text: "0" turns the tooltips off and "1.5" becomes the window scale.
TEST_F (ProcessorLifecycle, ReadsItsSettingsAtConstruction)
{
    UserConfigStore store (userDataBase);
    juce::XmlElement config ("config");
    config.setAttribute ("Version", "1.0");
    config.createNewChildElement ("tooltips")->setAttribute ("attr", "0");
    config.createNewChildElement ("windowSize")->setAttribute ("attr", "1.5");
    ASSERT_TRUE (store.saveConfig (&config));

    auto processor = makeProcessor();
    EXPECT_FALSE (processor->tooltipsEnabled);
    EXPECT_DOUBLE_EQ (processor->windowScale, 1.5);
}

// A marker text in the config file reveals any write: storing the scale that is already stored
// must leave the marker in place, while a different scale must reach both the member and the file.
TEST_F (ProcessorLifecycle, StoringAnUnchangedWindowScaleLeavesTheFileAlone)
{
    auto processor = makeProcessor();
    const auto file = store().getConfigFile();
    processor->storeWindowScale (1.25);
    EXPECT_DOUBLE_EQ (store().getWindowScale(), 1.25);

    // The valid contents are kept, because the marker text that replaces them is not a config the
    // store could read or extend.
    const auto written = file.loadFileAsString();
    file.replaceWithText ("untouched");
    processor->storeWindowScale (1.25);
    EXPECT_EQ (file.loadFileAsString(), "untouched");

    // The real config goes back first, so the next store works on a well-formed file again.
    file.replaceWithText (written);
    processor->storeWindowScale (0.75);
    EXPECT_DOUBLE_EQ (processor->windowScale, 0.75);
    EXPECT_DOUBLE_EQ (store().getWindowScale(), 0.75);
}

TEST_F (ProcessorLifecycle, JobsPostedBeforeThePreparationRunOnceTheWorkerStarts)
{
    auto processor = makeProcessor();
    std::atomic<int> ran { 0 };
    // The worker thread is not running yet, so the job can only wait in the queue; the counter
    // still reads 0 on the next line. It is atomic because the worker increments it while the test
    // thread reads it.
    processor->resizingThread->postJob ([&ran] { ++ran; });
    EXPECT_EQ (ran.load(), 0);

    processor->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    EXPECT_EQ (ran.load(), 1);
}

//==============================================================================
TEST_F (TailLength, FollowsHoldBufferAndFadeTimes)
{
    // The expected tail is hold + buffer + twice the fade: 10 + 10 + 2 x 1 = 22 s, and 5 + 2.5 + 2
    // x 0.5 = 8.5 s. With a synced buffer the length in seconds is ignored: two bars of four beats
    // at 0.5 s a beat make 4 s, although the row also sets 10 s. A hold at its maximum of 60 s
    // counts as endless.
    struct Case
    {
        const char* what;
        float hold, bufferSeconds, fade;
        bool synced;
        double expected;
    };

    const double infinity = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { "hold at its maximum", 60.0f, 10.0f, 1.0f, false, infinity },
        { "hold 10 s, buffer 10 s, fade 1 s", 10.0f, 10.0f, 1.0f, false, 22.0 },
        { "synced buffer: two bars at 120 bpm", 0.1f, 10.0f, 0.01f, true, 0.1 + 4.0 + 0.02 },
        { "hold 5 s, buffer 2.5 s, fade 0.5 s", 5.0f, 2.5f, 0.5f, false, 8.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A new processor for each row keeps the parameters of one case out of the next.
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 512);
        setParameter (*processor, id::clockedBufferLength, c.synced ? 1.0f : 0.0f);
        setParameter (*processor, id::bufferLengthSeconds, c.bufferSeconds);
        setParameter (*processor, id::fadeTime, c.fade);
        setParameter (*processor, id::holdTime, c.hold);

        // Infinity needs its own branch: the difference of two infinities is not a number, so a
        // tolerance cannot judge it.
        if (std::isinf (c.expected))
            EXPECT_TRUE (std::isinf (processor->getTailLengthSeconds()));
        else
            EXPECT_NEAR (processor->getTailLengthSeconds(), c.expected, 1.0e-4);
    }
}

//==============================================================================
TEST_F (ParameterDispatch, EachListenedParameterReachesItsRule)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);

    // The flag is lowered before each change, so that finding it raised is due to that change
    // alone.
    processor->pitchDirty = false;
    setParameter (*processor, id::semitone, 7.0f);
    EXPECT_TRUE (processor->pitchDirty);

    processor->pitchDirty = false;
    setParameter (*processor, id::quantization, 1.0f);
    EXPECT_TRUE (processor->pitchDirty);

    setParameter (*processor, id::lowpassFrequency, 8000.0f);
    setParameter (*processor, id::highpassFrequency, 300.0f);
    // A block is run before the cutoffs are read. The checks look at the smoothers' targets, not
    // their current values, so they need not wait for a ramp to finish.
    processSilence (*processor, 512);
    EXPECT_FLOAT_EQ (processor->lowpassCutoffSmoother.getTargetValue(), 8000.0f);
    EXPECT_FLOAT_EQ (processor->highpassCutoffSmoother.getTargetValue(), 300.0f);

    setParameter (*processor, id::holdTime, 10.0f);
    EXPECT_FALSE (processor->holdInfinite);
    // The hold is kept in samples: 10 s x 48000 = 480000. At 60 s, the end of the range, the
    // infinite flag takes over.
    EXPECT_EQ (processor->holdSamples.load(), 480000u);
    setParameter (*processor, id::holdTime, 60.0f);
    EXPECT_TRUE (processor->holdInfinite);

    // Parameters without a rule change nothing the engine keeps.
    processor->pitchDirty = false;
    // The value 0.3 is a position within each parameter's own range, so one loop serves parameters
    // with different units and limits.
    for (auto* unlistened : { id::drift, id::wetVolume, id::dryVolume, id::fadeTime, id::looperNum, id::thresholdVolume })
        setParameter (*processor, unlistened, processor->parameterTree.getParameter (unlistened)->convertFrom0to1 (0.3f));
    EXPECT_FALSE (processor->pitchDirty);
    EXPECT_FALSE (processor->bufferResizePending);
    EXPECT_FALSE (processor->playRequest || processor->recordRequest || processor->clearRequest);
}

// At 22050 Hz the Nyquist frequency is 11025 Hz and the limit is 0.499 x 22050 = 11002.95 Hz. Both
// requested cutoffs lie above it, so the target has to stop at the limit rather than follow the
// parameter.
TEST_F (ParameterDispatch, LowpassTargetStaysBelowNyquist)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (22050.0, 512);
    setParameter (*processor, id::lowpassFrequency, 12000.0f);
    setParameter (*processor, id::lowpassFrequency, 15000.0f);
    processSilence (*processor, 512);
    EXPECT_FLOAT_EQ (processor->lowpassCutoffSmoother.getTargetValue(), (float) (0.499 * 22050.0));
}

TEST_F (ParameterDispatch, BufferSizeChangesAreDebounced)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);

    for (auto seconds : { 3.0f, 4.0f, 5.0f })
        setParameter (*processor, id::bufferLengthSeconds, seconds);
    setParameter (*processor, id::bufferLengthSynced, 3.0f);

    // This has to be read before waiting for the worker, since the flag is down again once the
    // resize is done.
    EXPECT_TRUE (processor->bufferResizePending);

    // The worker resizes once, when the burst has settled: to one bar at 120 bpm, as the synced
    // length (on by default) now asks.
    ASSERT_TRUE (processor->waitForWorkerIdle());
    EXPECT_FALSE (processor->bufferResizePending);
    // One bar is four beats of 0.5 s, so 2 s x 48000 = 96000 samples. The lengths in seconds sent
    // before would have given 144000 to 240000, so this size shows that the last state of the
    // burst won.
    EXPECT_EQ (processor->recordingLayer->currentBuffer().getNumSamples(), 96000);
}

// Syncing the looper size sets drift to 0 and remembers its former value; ending the sync writes
// that value back. The remembered copy is a fraction, so a drift of 40 is kept as 0.4. The
// parameter is written back asynchronously, hence the wait before each reading.
TEST_F (ParameterDispatch, SyncedLooperSizeParksAndRestoresDrift)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);

    setParameter (*processor, id::drift, 40.0f);
    setParameter (*processor, id::clockedLooperSize, 1.0f);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    EXPECT_FLOAT_EQ (processor->savedDrift, 0.4f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::drift), 0.0f);

    // A drift set while the size is synced is not what comes back.
    setParameter (*processor, id::drift, 70.0f);
    setParameter (*processor, id::clockedLooperSize, 0.0f);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    EXPECT_FLOAT_EQ (getParameter (*processor, id::drift), 40.0f);
}

TEST_F (ParameterDispatch, AnEchoPostedWhileAnOlderOneIsBeingWrittenIsWrittenToo)
{
    // The echo that parks drift, as the looper size begins to follow the tempo, has passed its
    // checks and holds the change gesture open, as a slow host callback does, when the host turns
    // the sync off again: that posts drift's way back. Writing the older value must not void the
    // newer echo, or drift stays parked with the size no longer synced.
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    setParameter (*processor, id::drift, 40.0f);
    // Earlier work is finished first, so that the echo caught below comes from the sync change
    // that follows.
    ASSERT_TRUE (settle (*processor));

    // The echo waits in the write-back queue (this thread runs no messages); a thread of the test
    // runs it, as the message thread would.
    setParameter (*processor, id::clockedLooperSize, 1.0f);

    // Stands in for a host whose gesture callback is slow: it reports that the echo is being
    // written, then blocks the writing thread until the test has made its own change.
    struct SlowHostCallback : juce::AudioProcessorListener
    {
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override
        {
            // Only the first gesture on the echo thread may block. The test thread's own parameter
            // changes can open gestures too, and blocking there would stall the very thread that
            // sets hostChanged. The exchange also keeps the promise from being fulfilled twice,
            // which would throw.
            if (std::this_thread::get_id() != echoThread || writingSignalled.exchange (true))
                return;

            writing.set_value();
            // The wait is bounded, so a test that goes wrong ends with a failure instead of
            // hanging.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! hostChanged && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        // A plain member is enough: it is written before go is set, and the echo thread runs
        // write-backs only after it has waited for go.
        std::thread::id echoThread;
        std::promise<void> writing;
        std::atomic<bool> writingSignalled { false }, hostChanged { false };
    };

    SlowHostCallback host;
    auto echoWriting = host.writing.get_future();
    std::promise<void> go;
    // The thread holds at the gate until its id is stored and the listener is registered; starting
    // at once, it could write the echo unobserved. It then runs write-backs until the queue
    // reports none left.
    std::thread messageThread ([&go, &processor] {
        go.get_future().wait();
        while (processor->resizingThread->runNextWriteBack()) {}
    });
    host.echoThread = messageThread.get_id();
    processor->addListener (&host);
    go.set_value();

    // The future becomes ready inside the gesture callback, so the sync is turned off precisely
    // while the older echo is half-way through its write.
    const auto began = echoWriting.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
    if (began)
        setParameter (*processor, id::clockedLooperSize, 0.0f);

    // Released whether or not the echo began, so that the join below cannot be left waiting for
    // the full timeout.
    host.hostChanged = true;
    // The join comes before the listener is removed, as the thread may still be inside its
    // callback, and before the assertion: returning from the test with a joinable thread would
    // terminate the program.
    messageThread.join();
    processor->removeListener (&host);
    ASSERT_TRUE (began) << "the echo was never written";

    ASSERT_TRUE (settle (*processor));
    EXPECT_FLOAT_EQ (getParameter (*processor, id::clockedLooperSize), 0.0f);
    EXPECT_FLOAT_EQ (getParameter (*processor, id::drift), 40.0f);
}

// Source 1 turns the overdub type to "Sustain" and source 0 to "Feedback", while source 2 leaves
// whatever was set; the two rows for source 2 start from different types to show that.
TEST_F (ParameterDispatch, AudioSourceSetsTheOverdubType)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);

    struct Case
    {
        float source;
        const char* overdubBefore;
        const char* overdubAfter;
    };

    for (const auto& c : { Case { 1.0f, "None", "Sustain" }, Case { 0.0f, "None", "Feedback" }, Case { 2.0f, "None", "None" }, Case { 2.0f, "Sustain", "Sustain" } })
    {
        SCOPED_TRACE (juce::String (c.source) + " " + c.overdubBefore);
        // The source is first moved to another value, so that setting it below is a change: 1 when
        // the case asks for 0, otherwise 0.
        setParameter (*processor, id::recordingMode, c.source == 0.0f ? 1.0f : 0.0f);
        // This preliminary move sets an overdub type as well. Without the wait, its late write
        // could overwrite the starting type chosen on the next line.
        ASSERT_TRUE (processor->waitForWorkerIdle());
        setParameter (*processor, id::overdubbingMode, (float) ParameterTable::overdubTypeLabels.indexOf (c.overdubBefore));
        setParameter (*processor, id::recordingMode, c.source);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_EQ (getChoiceLabel (*processor, id::overdubbingMode), c.overdubAfter);
    }
}

TEST_F (ParameterDispatch, AudioSourceSnapsBackToFileImportWhileAFileLoads)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    setParameter (*processor, id::recordingMode, 2.0f);
    setParameter (*processor, id::overdubbingMode, 2.0f);

    // The flag alone simulates a load in progress; no file is involved.
    processor->fileLoading = true;
    setParameter (*processor, id::recordingMode, 1.0f);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    EXPECT_EQ (getChoiceLabel (*processor, id::recordingMode), "File import");
    // An accepted source 1 would have turned "None" into "Sustain", so "None" here shows that the
    // refused source did not apply its overdub rule either.
    EXPECT_EQ (getChoiceLabel (*processor, id::overdubbingMode), "None");
}

// A refused reversal leaves both the direction and the layers-changed flag as they were. The
// record state is 0 when idle, 1 in a first pass and 2 in an overdub; only the overdub permits the
// flip, and it is ended by it.
TEST_F (ParameterDispatch, ReverseIsRefusedDuringAFirstPassAndAFileLoad)
{
    struct Case
    {
        const char* what;
        int recordState;
        bool fileLoading;
        bool recordOnEmpty;
        bool flips;
    };

    const Case cases[] = {
        { "idle", 0, false, false, true },
        { "first pass", 1, false, false, false },
        { "file loading", 0, true, false, false },
        { "record on over an empty buffer", 0, false, true, false },
        { "overdub pass", 2, false, false, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (settle (*processor)); // the preparation's own work changes the layers too

        // The switch is pressed before the state fields are written, so that the row's values
        // stand whatever the press itself did to them.
        if (c.recordOnEmpty)
            setParameter (*processor, id::externalRecord, 1.0f);

        processor->recordState = c.recordState;
        processor->fileLoading = c.fileLoading;
        processor->layersChanged = false;

        setParameter (*processor, id::reversed, 1.0f);
        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_EQ ((bool) processor->layersReversed, c.flips);
        EXPECT_EQ ((bool) processor->layersChanged, c.flips);

        if (c.recordState == 2)
        {
            EXPECT_EQ (processor->recordState.load(), 0) << "the overdub pass ends before the layers turn";
        }
    }
}

//==============================================================================
TEST_F (RequestRules, StateAndValueDecideTheRequestByte)
{
    // The enumerators double as indices into the ids and raised arrays below, so all three must
    // keep the same order.
    enum Which
    {
        Play,
        Record,
        Clear
    };

    struct Case
    {
        Which which;
        int playbackState, recordState, contentMode;
        bool value;
        bool raised;
    };

    // Rows are read in pairs that differ in what decides. Play switched on is raised in playback
    // state 3 but not in 1, and switched off the other way round. Record switched off counts only
    // while a pass runs (record state 1 or 2). Clear switched off is raised with content mode 0
    // but not with 2.
    const Case cases[] = {
        { Play, 3, 0, 2, true, true },
        { Play, 1, 0, 2, true, false },
        { Play, 0, 0, 2, true, false },
        { Play, 2, 0, 2, true, true },
        { Play, 1, 0, 2, false, true },
        { Play, 3, 0, 2, false, false },
        { Play, 4, 0, 2, true, false },
        { Play, 5, 0, 0, true, false },
        { Play, 4, 0, 2, false, false },
        { Record, 5, 0, 0, true, true },
        { Record, 5, 1, 0, false, true },
        { Record, 1, 2, 2, false, true },
        { Record, 1, 2, 2, true, false },
        { Record, 5, 0, 0, false, false },
        { Clear, 1, 0, 2, true, true },
        { Clear, 3, 0, 1, true, true },
        { Clear, 4, 0, 2, true, false },
        { Clear, 5, 0, 0, false, true },
        { Clear, 1, 0, 0, false, true },
        { Clear, 1, 0, 2, false, false },
        { Clear, 5, 0, 2, true, false },
    };

    const char* ids[] = { id::externalPlay, id::externalRecord, id::externalClear };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (ids[c.which]) + " state " + juce::String (c.playbackState) + " record "
                      + juce::String (c.recordState) + " content " + juce::String (c.contentMode) + " value " + juce::String ((int) c.value));
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 512);

        // Move the switch to the other side first, so that the host's change is a real change.
        setParameter (*processor, ids[c.which], c.value ? 0.0f : 1.0f);

        // The states are written and the requests lowered only after the preliminary move, because
        // that move is itself a host change and may raise a request of its own.
        processor->playbackState = c.playbackState;
        processor->recordState = c.recordState;
        processor->contentMode = c.contentMode;
        processor->playRequest = false;
        processor->recordRequest = false;
        processor->clearRequest = false;

        setParameter (*processor, ids[c.which], c.value ? 1.0f : 0.0f);

        // All three requests are checked, not just the expected one: for a raised Record row only
        // index 1 may be true, and for a row that raises nothing all three must stay false.
        const bool raised[] = { processor->playRequest, processor->recordRequest, processor->clearRequest };
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ (raised[w], w == c.which && c.raised) << "request " << w;
    }
}
