#pragma once

#include <juce_core/juce_core.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <optional>
#include <vector>

/**
    Background worker for everything the audio thread must not do itself:
    buffer resizes, sample-file decoding and other slow housekeeping.

    Work arrives in three FIFO queues (resize, generic, load). Each pass of the
    worker runs at most one job from each queue, in that order, then sleeps
    briefly, so a flood of one kind of work can never starve the other two.

    Two locks keep the audio thread out of trouble:
    - jobLock is held by the worker for the whole time a job runs. Ordinary
      posters take it first, so they line up behind a running job.
    - queueLock only ever guards a push or a pop. The audio-thread post
      functions take nothing else, so they never wait for a decode or resize
      that may take hundreds of milliseconds.

    The queues are preallocated rings, so posting from the audio thread does not
    allocate as long as the job's callable fits in std::function's inline
    storage and the ring is not full.
*/
class ResizingThread : public juce::Thread
{
public:
    using Job = std::function<void()>;
    using LoadCallback = std::function<void (juce::AudioFormatReader*)>;

    ResizingThread();
    ~ResizingThread() override;

    //==============================================================================
    /** Queues a buffer resize; waits while a job is running. */
    void postResize (int channels, int length, Job job);

    /** Queues a generic job; waits while a job is running. */
    void postJob (Job job);

    /** Queues a file load; waits while a job is running. The callback receives the
        reader (or nullptr when no format could read the file) and must not keep it:
        the reader is deleted as soon as the callback returns.
    */
    void postLoad (const juce::String& path,
                   juce::AudioFormatManager& formats,
                   LoadCallback callback);

    /** Audio-thread variants: they never wait for a running job. */
    void postJobFromAudioThread (Job job);
    void postResizeFromAudioThread (int channels, int length, Job job);

    /** True from the moment a resize is posted until the resize queue has drained. */
    bool isResizePending() const;

    /** Blocks until all queues are empty and no job is running.
        Returns false if that did not happen within timeoutMs.
    */
    bool waitUntilIdle (int timeoutMs);

    /** Asks the worker to exit and waits for it however long the current job takes.
        Thread::stopThread with a timeout would kill the thread mid-job instead.
    */
    void stopAndWait();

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

        bool isEmpty() const noexcept     { return count == 0; }
        size_t size() const noexcept      { return count; }
        size_t capacity() const noexcept  { return slots.size(); }

        void push (Item&& item);
        Item pop();
        void clear();

    private:
        void grow();

        std::vector<std::optional<Item>> slots;
        size_t head = 0;
        size_t count = 0;
    };

    bool runNextResize();
    bool runNextJob();
    bool runNextLoad();

    void pushResize (int channels, int length, Job job);
    void pushJob (Job job);

    juce::CriticalSection jobLock;
    juce::CriticalSection queueLock;

    Ring<ResizeJob> resizeQueue;
    Ring<Job> jobQueue;
    Ring<LoadJob> loadQueue;

    std::atomic<bool> resizePending { false };
    bool jobRunning = false; // guarded by queueLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ResizingThread)
};
