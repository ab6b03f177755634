/*
 * Checks the background worker that runs resize, generic and load jobs from separate queues, one
 * of each per pass, and that passes write-backs on for another thread to run. The tests post jobs
 * that record into a log or a counter, start the thread, and call waitUntilIdle before they look
 * at the results. Where timing matters, promises hold a job in the middle of its run instead of
 * relying on sleeps. Posting before the thread starts fixes what each pass finds, which is what
 * makes the expected orders exact.
 */
#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/ResizingThread.h"
#include "support/TestFolders.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// Generous: the worker only sleeps 10 ms between passes, so anything close to
// this means it is stuck, not slow.
constexpr int idleTimeoutMs = 30000;

/** Thread-safe record of what the worker ran, in order. */
class EventLog
{
public:
    void add (std::string event)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        events.push_back (std::move (event));
    }

    // Returns a copy made under the lock, so the caller can compare it while the worker may still
    // be adding.
    std::vector<std::string> get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return events;
    }

private:
    // Mutable so that the const get() can lock it.
    mutable std::mutex mutex;
    std::vector<std::string> events;
};

// Returns nothing because the ASSERT macros need a void function. A failure here ends only this
// helper, and the calling test goes on.
void writeSilentWav (const juce::File& file, double sampleRate, int numChannels, int numSamples)
{
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    ASSERT_TRUE (stream->openedOk());

    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate,
                                                                          (unsigned int) numChannels,
                                                                          16, {}, 0));
    // Comes before the release, because without a writer the stream still belongs to the
    // unique_ptr and is freed by it.
    ASSERT_NE (writer, nullptr);
    stream.release(); // the writer owns it now

    juce::AudioBuffer<float> silence (numChannels, numSamples);
    silence.clear();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (silence, 0, numSamples));
}

class ResizingThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager takes ownership of the format object.
        formats.registerFormat (new juce::WavAudioFormat(), true);

        folder = TestFolders::createUnique ("QuillmoraResizingThreadTest");
        ASSERT_TRUE (folder.isDirectory());
    }

    void TearDown() override
    {
        // The worker must have stopped before the folder goes, as a load could still have a file
        // open in it.
        worker.stopAndWait();
        folder.deleteRecursively();
    }

    juce::File makeWav (const juce::String& name, double sampleRate = 44100.0,
                        int numChannels = 1, int numSamples = 100)
    {
        auto file = folder.getChildFile (name);
        writeSilentWav (file, sampleRate, numChannels, numSamples);
        return file;
    }

    juce::AudioFormatManager formats;
    juce::File folder;
    EventLog log;
    // Declared last and so destroyed first, while the log and formats that its jobs refer to still
    // exist.
    ResizingThread worker;
};
}

// The flag is still set while the last resize is running and clears only after it. The first pass
// runs R1 and G1, the second R2 and G2, so G1 sees the second resize pending and G2 sees none.
TEST_F (ResizingThreadTest, BackToBackResizesRunOnConsecutivePassesAndKeepPendingFlagUntilTheLastHasRun)
{
    // The generic jobs mark the passes: one of them runs after each resize.
    worker.postResize (2, 512, [this] { log.add (worker.isResizePending() ? "R1 pending" : "R1 clear"); });
    worker.postResize (2, 1024, [this] { log.add (worker.isResizePending() ? "R2 pending" : "R2 clear"); });
    worker.postJob ([this] { log.add (worker.isResizePending() ? "G1 pending" : "G1 clear"); });
    worker.postJob ([this] { log.add (worker.isResizePending() ? "G2 pending" : "G2 clear"); });

    // Posting alone sets the flag, before there is a thread to do the work.
    EXPECT_TRUE (worker.isResizePending());

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));

    const std::vector<std::string> expected { "R1 pending", "G1 pending", "R2 pending", "G2 clear" };
    EXPECT_EQ (log.get(), expected);
    EXPECT_FALSE (worker.isResizePending());
}

TEST_F (ResizingThreadTest, EachPassRunsOneJobPerQueueInResizeGenericLoadOrder)
{
    const auto wav = makeWav ("sample.wav");

    // Posted in the "wrong" order on purpose: the queue decides, not the posting order.
    worker.postJob ([this] { log.add ("G1"); });
    worker.postJob ([this] { log.add ("G2"); });
    worker.postLoad (wav.getFullPathName(), formats, [this] (juce::AudioFormatReader*) { log.add ("L"); });
    worker.postResize (1, 64, [this] { log.add ("R"); });

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));

    // The first pass takes R, G1 and L. G2 has to wait for the second pass, although it was posted
    // before L.
    const std::vector<std::string> expected { "R", "G1", "L", "G2" };
    EXPECT_EQ (log.get(), expected);
}

TEST_F (ResizingThreadTest, LoadingAWavHandsTheCallbackAReaderForThatFile)
{
    const auto wav = makeWav ("stereo.wav", 48000.0, 2, 1234);

    // The starting values differ from the expected ones, so a callback that never came or brought
    // no reader makes the checks fail.
    int calls = 0;
    juce::int64 length = -1;
    double sampleRate = 0.0;
    unsigned int channels = 0;

    worker.postLoad (wav.getFullPathName(), formats, [&] (juce::AudioFormatReader* reader) {
        // Runs on the worker thread and writes to the test's locals, which is why they are read
        // only after waitUntilIdle.
        ++calls;

        if (reader != nullptr)
        {
            length = reader->lengthInSamples;
            sampleRate = reader->sampleRate;
            channels = reader->numChannels;
        }
    });

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));

    EXPECT_EQ (calls, 1);
    EXPECT_EQ (length, 1234);
    EXPECT_DOUBLE_EQ (sampleRate, 48000.0);
    EXPECT_EQ (channels, 2u);
    EXPECT_TRUE (wav.existsAsFile()); // loading never removes the user's file
}

// A path that is not an existing file gives no callback at all. A file that exists but cannot be
// read gives one call with a null reader, so a caller can tell the user about it.
TEST_F (ResizingThreadTest, LoadCallsBackOnlyForExistingFilesAndWithNullWhenNothingCanReadThem)
{
    const auto garbageWav = folder.getChildFile ("garbage.wav");
    ASSERT_TRUE (garbageWav.replaceWithText ("this is not RIFF data at all, just text"));

    const auto unknownExtension = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (unknownExtension.replaceWithText ("hello"));

    struct Case
    {
        const char* name;
        juce::String path;
        int expectedCalls;
    };

    const Case cases[] {
        { "empty path", {}, 0 },
        { "missing file", folder.getChildFile ("missing.wav").getFullPathName(), 0 },
        { "folder", folder.getFullPathName(), 0 },
        { "garbage with .wav", garbageWav.getFullPathName(), 1 },
        { "no format for it", unknownExtension.getFullPathName(), 1 },
    };

    worker.startThread();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        int calls = 0;
        bool gotReader = false;

        worker.postLoad (c.path, formats, [&] (juce::AudioFormatReader* reader) {
            ++calls;
            gotReader = reader != nullptr;
        });

        // Stops the test on a timeout, since the callback refers to variables that end with this
        // pass of the loop.
        ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
        EXPECT_EQ (calls, c.expectedCalls);
        EXPECT_FALSE (gotReader);
    }
}

TEST_F (ResizingThreadTest, DestroyingAnUnstartedWorkerDropsEveryQueuedJob)
{
    const auto wav = makeWav ("queued.wav");
    // Each queued job holds a copy of this pointer, so the use count also shows whether the jobs
    // themselves were destroyed.
    auto runs = std::make_shared<std::atomic<int>> (0);

    {
        ResizingThread doomed;
        doomed.postResize (1, 32, [runs] { ++*runs; });
        doomed.postResize (1, 32, [runs] { ++*runs; });
        doomed.postJob ([runs] { ++*runs; });
        doomed.postJob ([runs] { ++*runs; });
        doomed.postLoad (wav.getFullPathName(), formats, [runs] (juce::AudioFormatReader*) { ++*runs; });
    }

    EXPECT_EQ (runs->load(), 0);
    EXPECT_EQ (runs.use_count(), 1) << "queued jobs must be destroyed, not leaked";
}

TEST_F (ResizingThreadTest, DestroyingARunningWorkerRunsNothingQueuedBehindTheCurrentJob)
{
    auto runs = std::make_shared<std::atomic<int>> (0);
    auto doomed = std::make_unique<ResizingThread>();
    // The job uses a plain pointer, because reset() clears the unique_ptr before the destructor
    // runs and the job would then find it null.
    auto* doomedPtr = doomed.get();

    std::promise<void> started;
    doomed->postJob ([doomedPtr, &started] {
        started.set_value();

        // Stays busy until the destructor asks the thread to exit.
        while (! doomedPtr->threadShouldExit())
            juce::Thread::sleep (1);
    });

    doomed->startThread();
    // Makes sure the first job is running, so that the next two are queued behind it and cannot be
    // picked up.
    started.get_future().wait();

    doomed->postResize (1, 32, [runs] { ++*runs; });
    doomed->postJob ([runs] { ++*runs; });

    // The destructor asks the thread to exit, which ends the first job's loop. The two waiting
    // jobs must then be dropped rather than run in a last pass.
    doomed.reset();

    EXPECT_EQ (runs->load(), 0);
    EXPECT_EQ (runs.use_count(), 1);
}

TEST_F (ResizingThreadTest, PostsNeverWaitForARunningJob)
{
    std::promise<void> started;
    std::promise<void> release;
    // A shared future can be copied into the job, so the job does not depend on a local variable
    // of the test for its wait.
    auto released = release.get_future().share();
    std::atomic<int> runs { 0 };

    worker.postJob ([&started, released] { started.set_value(); released.wait(); });
    worker.startThread();
    started.get_future().wait();

    // A post made while holding a lock that the running job waits for must not wait in turn.
    auto posts = std::async (std::launch::async, [&] {
        worker.postJob ([&runs] { ++runs; });
        worker.postResize (2, 256, [&runs] { ++runs; });
        worker.postWriteBack ([&runs] { ++runs; });
    });

    // Only a guard against hanging the whole run: a correct post returns at once.
    const bool postsReturnedWhileBlocked = posts.wait_for (std::chrono::seconds (20)) == std::future_status::ready;

    // Released before posts.get(), so that posts which did block can finish and the test fails
    // instead of hanging.
    release.set_value();
    posts.get();

    EXPECT_TRUE (postsReturnedWhileBlocked);
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
    EXPECT_EQ (runs.load(), 2) << "write-backs wait for the thread that runs them";
    // Runs the write-back on the calling thread, which brings the count from 2 to 3.
    EXPECT_TRUE (worker.runNextWriteBack());
    EXPECT_EQ (runs.load(), 3);
}

TEST_F (ResizingThreadTest, AnIdleWorkerMakesNoPassesUntilSomethingIsPosted)
{
    worker.startThread();
    worker.postJob ([] {});
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));

    // The number of passes is compared rather than any work done, as a worker that kept polling
    // empty queues would otherwise look idle.
    const auto passesWhenIdle = worker.getNumPasses();
    juce::Thread::sleep (200);
    EXPECT_EQ (worker.getNumPasses(), passesWhenIdle);

    std::atomic<int> runs { 0 };
    worker.postJob ([&runs] { ++runs; });
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
    EXPECT_EQ (runs.load(), 1);
    EXPECT_GT (worker.getNumPasses(), passesWhenIdle);
}

// One generic job and one resize throw, each with another job queued behind it in the same queue.
// Both later jobs must run, and a resize that failed must not leave the pending flag set.
TEST_F (ResizingThreadTest, AJobThatThrowsFailsAloneAndTheWorkerCarriesOn)
{
    std::atomic<int> runs { 0 };
    worker.postJob ([] { throw std::bad_alloc(); });
    worker.postResize (1, 16, [] { throw std::runtime_error ("resize failed"); });
    worker.postJob ([&runs] { ++runs; });
    worker.postResize (1, 16, [&runs] { ++runs; });

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
    EXPECT_EQ (runs.load(), 2);
    EXPECT_FALSE (worker.isResizePending());
}

// The relay only announces that write-backs are waiting, and another thread then runs them through
// runNextWriteBack. Pausing waits for one that is under way and then keeps the rest queued until
// they are resumed.
TEST_F (ResizingThreadTest, WriteBacksAreHandedOnThroughTheRelayAndCanBeHeld)
{
    std::atomic<int> relays { 0 };
    worker.setWriteBackRelay ([&relays] { ++relays; });
    worker.startThread();

    // Posting wakes the worker, which hands the write-backs on once; it never runs them itself.
    std::atomic<int> runs { 0 };
    worker.postWriteBack ([&runs] { ++runs; });
    worker.postWriteBack ([&runs] { ++runs; });
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
    // At least one, because two posts can be announced together or one at a time, depending on
    // when the worker wakes.
    EXPECT_GE (relays.load(), 1);
    EXPECT_EQ (runs.load(), 0);
    EXPECT_TRUE (worker.hasWaitingWriteBacks());

    // Takes one write-back per call and returns false once none is left.
    while (worker.runNextWriteBack()) {}
    EXPECT_EQ (runs.load(), 2);

    // Holding waits for a write-back that is running on another thread.
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();
    worker.postWriteBack ([&started, released] { started.set_value(); released.wait(); });
    // Needs a thread of its own, since this write-back blocks until the test releases it.
    auto runner = std::async (std::launch::async, [this] { return worker.runNextWriteBack(); });
    started.get_future().wait();

    auto pause = std::async (std::launch::async, [this] { worker.pauseWriteBacks(); });
    // The timeout shows that pausing is still waiting for the running write-back.
    EXPECT_EQ (pause.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout);
    release.set_value();
    pause.get();
    EXPECT_TRUE (runner.get());

    // Held ones stay queued, and no relay is asked for them until they are let go.
    const auto relaysWhileHeld = relays.load();
    worker.postWriteBack ([&runs] { ++runs; });
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
    // While held, the queued write-back is neither run nor reported as waiting, and it does not
    // keep waitUntilIdle from succeeding.
    EXPECT_FALSE (worker.runNextWriteBack());
    EXPECT_FALSE (worker.hasWaitingWriteBacks());
    EXPECT_EQ (relays.load(), relaysWhileHeld);

    worker.resumeWriteBacks();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
    // Resuming has to wake the worker by itself, as nothing new is posted after the pause.
    EXPECT_GT (relays.load(), relaysWhileHeld);
    EXPECT_TRUE (worker.runNextWriteBack());
    EXPECT_EQ (runs.load(), 3);
}

// Posting from inside a job must not deadlock on the queue. The outer job has used up this pass's
// generic turn, so both inner jobs fall to the next pass, where the resize goes first although it
// was posted second.
TEST_F (ResizingThreadTest, JobsCanPostFurtherJobsFromInsideAJob)
{
    worker.postJob ([this] {
        log.add ("outer");
        worker.postJob ([this] { log.add ("inner job"); });
        worker.postResize (1, 16, [this] { log.add ("inner resize"); });
    });

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));

    const std::vector<std::string> expected { "outer", "inner resize", "inner job" };
    EXPECT_EQ (log.get(), expected);
}

TEST_F (ResizingThreadTest, JobPostedBeforeStartWaitsAndRunsOnceStarted)
{
    std::atomic<int> runs { 0 };
    worker.postJob ([&runs] { ++runs; });

    // A queued job counts as work even without a thread, so the wait times out and returns false.
    EXPECT_FALSE (worker.waitUntilIdle (50));
    EXPECT_EQ (runs.load(), 0);

    worker.startThread();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));
    EXPECT_EQ (runs.load(), 1);
}

// Jobs are numbered as they are posted and compared as a whole list, so one that is lost, repeated
// or moved while the ring grows is noticed.
TEST_F (ResizingThreadTest, QueueOverflowingItsInitialCapacityKeepsEveryJobInOrder)
{
    std::promise<void> started;
    std::promise<void> release;
    auto released = release.get_future().share();

    // Blocking the first job leaves the ring's head off zero, so the posts below
    // wrap around before the ring has to grow.
    worker.postJob ([&started, released] { started.set_value(); released.wait(); });
    worker.startThread();
    // The first job must have left the queue before the posts begin, and it keeps the worker busy
    // so that the 300 jobs pile up.
    started.get_future().wait();

    constexpr int numJobs = 300;

    for (int i = 0; i < numJobs; ++i)
        worker.postJob ([this, i] { log.add (std::to_string (i)); });

    release.set_value();
    ASSERT_TRUE (worker.waitUntilIdle (idleTimeoutMs));

    std::vector<std::string> expected;

    for (int i = 0; i < numJobs; ++i)
        expected.push_back (std::to_string (i));

    EXPECT_EQ (log.get(), expected);
}
