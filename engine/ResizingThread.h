#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

/**
    Background worker for everything the audio thread must not do itself:
    buffer resizes, sample-file decoding, other slow housekeeping and the values
    the engine writes back to the host.

    Work arrives in four FIFO queues (resize, generic, load, write-back). Each
    pass of the worker runs at most one job from each queue, in that order, so a
    flood of one kind of work can never starve the others. Passes are at least
    10 ms apart, and the worker sleeps without waking until something is posted.

    Posting never waits for a running job: a post only takes queueLock, which
    guards a push or a pop and nothing else. So any thread may post while it
    holds one of the processor's locks, and a job may take those locks.

    The queues are preallocated rings, so posting does not allocate as long as
    the job's callable fits in std::function's inline storage and the ring is
    not full.

    A job that throws fails on its own: the worker carries on with the next one.

    Write-backs are not run by the worker: the host only takes values that the
    plug-in sets on the message thread. A relay thread of the worker's own, which
    runs nothing else, hands them on through the relay (setWriteBackRelay) as
    soon as they are posted, which asks the message thread to call
    runNextWriteBack: a long job (a resize of a long buffer, a decode) never
    holds a value back from the host. They can be held (pauseWriteBacks): the
    host's controller goes away after the processor is deactivated, so no
    write-back may run from then until the next activation; held ones stay
    queued, nothing is dropped.
*/
class ResizingThread : public juce::Thread
{
public:
    using Job = std::function<void()>;
    using LoadCallback = std::function<void (juce::AudioFormatReader*)>;

    ResizingThread();
    ~ResizingThread() override;

    //==============================================================================
    /** Queues a buffer resize. Like every post, it never waits for a running job. */
    void postResize (int channels, int length, Job job);

    /** Queues a generic job. */
    void postJob (Job job);

    /** Queues a value written back to the host; the relay thread calls the relay at once, whatever
        job the worker is running. */
    void postWriteBack (Job job);

    /** Called on the relay thread when write-backs wait to be run; it should make the message
        thread call runNextWriteBack (without waiting for it). */
    void setWriteBackRelay (std::function<void()> relay);

    /** Runs the oldest write-back on the calling thread; false when none is waiting or they are held. */
    bool runNextWriteBack();

    /** True while write-backs wait to be run (held ones do not count). */
    bool hasWaitingWriteBacks() const;

    /** Queues a file load. The callback receives the reader (or nullptr when no
        format could read the file) and must not keep it: the reader is deleted as
        soon as the callback returns.
    */
    void postLoad (const juce::String& path,
                   juce::AudioFormatManager& formats,
                   LoadCallback callback);

    /** Holds the write-back queue; returns once no write-back is running. */
    void pauseWriteBacks();

    /** Lets held write-backs run again. */
    void resumeWriteBacks();

    /** True from the moment a resize is posted until the resize queue has drained. */
    bool isResizePending() const;

    /** Blocks until all queues are empty, no job is running and every waiting write-back has
        been handed to the relay (held write-backs do not count). Returns false if that did not
        happen within timeoutMs.
    */
    bool waitUntilIdle (int timeoutMs);

    /** Asks the worker to exit and waits for it however long the current job takes; the relay
        thread has ended too when it returns. Thread::stopThread with a timeout would kill the
        thread mid-job instead.
    */
    void stopAndWait();

    /** How many passes the worker has made; it makes none while nothing is posted. */
    int getNumPasses() const noexcept { return passes.load (std::memory_order_relaxed); }

    //==============================================================================
    void run() override;

private:
    struct ResizeJob
    {
        int channels = 0;
        int length = 0;
        Job body;
    };

    struct LoadJob
    {
        juce::String path;
        juce::AudioFormatManager& formats;
        LoadCallback callback;
        bool deleteFileAfterLoading = false;
    };

    /** Fixed-capacity FIFO that only allocates when it is full. Slots are optionals
        so items with reference members (LoadJob) can live in it.
    */
    template <typename Item>
    struct Ring
    {
        explicit Ring (size_t initialCapacity);

        bool isEmpty() const noexcept { return count == 0; }
        size_t size() const noexcept { return count; }
        size_t capacity() const noexcept { return slots.size(); }

        void push (Item&& item);
        Item pop();
        void clear();

    private:
        void grow();

        std::vector<std::optional<Item>> slots;
        size_t head = 0;
        size_t count = 0;
    };

    /** Hands posted write-backs on as soon as they come; it lives as long as the worker's run(). */
    class RelayThread : public juce::Thread
    {
    public:
        explicit RelayThread (ResizingThread& worker) : juce::Thread ("Echo relay"), owner (worker) {}
        void run() override;
        void stopAndWait();

    private:
        ResizingThread& owner;
    };

    bool runNextResize();
    bool runNextJob();
    bool runNextLoad();
    void relayWriteBacks();
    bool hasWork() const;

    /** Runs a job; an exception ends that job only. */
    static void runGuarded (const std::function<void()>& body);

    juce::CriticalSection queueLock;     // the four queues and the flags below; held only to push or pop
    juce::CriticalSection writeBackLock; // held while a write-back runs; taken after no other of our locks

    Ring<ResizeJob> resizeQueue;
    Ring<Job> jobQueue;
    Ring<LoadJob> loadQueue;
    Ring<Job> writeBackQueue;

    std::atomic<bool> resizePending { false };
    std::atomic<int> passes { 0 };
    bool jobRunning = false;              // guarded by queueLock
    bool writeBacksPaused = false;        // guarded by queueLock
    bool relayPending = false;            // guarded by queueLock
    bool relaying = false;                // guarded by queueLock: the relay is being asked
    std::function<void()> writeBackRelay; // set before the thread starts
    RelayThread relayThread { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
