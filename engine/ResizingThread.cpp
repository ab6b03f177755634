#include "ResizingThread.h"

#include <cmath>

namespace
{
// Large enough that a burst of parameter changes never makes the audio
// thread grow a ring in practice.
constexpr size_t initialQueueCapacity = 256;

// The shortest time between the starts of two passes.
constexpr double passIntervalMs = 10.0;

// Only a safety net for owners that forget stopAndWait(): stopThread kills
// the thread once this passes, which is never what we want mid-decode.
constexpr int destructorStopTimeoutMs = 60000;

std::unique_ptr<juce::AudioFormatReader> openReader (const juce::File& file,
                                                     juce::AudioFormatManager& formats)
{
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);

        if (format == nullptr || ! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<juce::FileInputStream> (file);

        if (! stream->openedOk())
            continue;

        // The format takes the stream over: it either hands it to the reader
        // or deletes it when it cannot read the data.
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

        if (reader != nullptr)
            return reader;
    }

    return {};
}
}

//==============================================================================
template <typename Item>
ResizingThread::Ring<Item>::Ring (size_t initialCapacity)
    : slots (initialCapacity)
{
}

template <typename Item>
void ResizingThread::Ring<Item>::push (Item&& item)
{
    // Growing allocates, but dropping work would be worse: a lost resize leaves
    // the audio thread with buffers of the wrong size.
    if (count == slots.size())
        grow();

    slots[(head + count) % slots.size()].emplace (std::move (item));
    ++count;
}

template <typename Item>
Item ResizingThread::Ring<Item>::pop()
{
    jassert (count > 0);

    auto& slot = slots[head];
    Item item (std::move (*slot));
    slot.reset();

    head = (head + 1) % slots.size();
    --count;
    return item;
}

template <typename Item>
void ResizingThread::Ring<Item>::clear()
{
    for (auto& slot : slots)
        slot.reset();

    head = 0;
    count = 0;
}

template <typename Item>
void ResizingThread::Ring<Item>::grow()
{
    std::vector<std::optional<Item>> bigger (juce::jmax ((size_t) 1, slots.size() * 2));

    for (size_t i = 0; i < count; ++i)
    {
        auto& slot = slots[(head + i) % slots.size()];
        bigger[i].emplace (std::move (*slot));
        slot.reset();
    }

    slots.swap (bigger);
    head = 0;
}

//==============================================================================
ResizingThread::ResizingThread()
    : juce::Thread ("Buffer resizing thread"),
      resizeQueue (initialQueueCapacity),
      jobQueue (initialQueueCapacity),
      loadQueue (initialQueueCapacity),
      writeBackQueue (initialQueueCapacity)
{
}

ResizingThread::~ResizingThread()
{
    // The relay thread ends first, whatever job the worker is stuck in: nothing is handed on
    // once the owner is going away.
    relayThread.stopAndWait();
    signalThreadShouldExit();
    notify();

    {
        // Queued work refers to an owner that is going away, so none of it may run.
        const juce::ScopedLock ql (queueLock);
        resizeQueue.clear();
        jobQueue.clear();
        loadQueue.clear();
        writeBackQueue.clear();
        resizePending.store (false, std::memory_order_relaxed);
    }

    stopThread (destructorStopTimeoutMs);
    relayThread.stopAndWait();
}

//==============================================================================
void ResizingThread::postResize (int channels, int length, Job job)
{
    {
        const juce::ScopedLock ql (queueLock);

        // Raised under the same lock the worker uses to clear it, so the worker can
        // never see an empty queue and clear the flag for a job about to be pushed.
        resizePending.store (true, std::memory_order_relaxed);
        resizeQueue.push (ResizeJob { channels, length, std::move (job) });
    }

    notify();
}

void ResizingThread::postJob (Job job)
{
    {
        const juce::ScopedLock ql (queueLock);
        jobQueue.push (std::move (job));
    }

    notify();
}

void ResizingThread::postWriteBack (Job job)
{
    {
        const juce::ScopedLock ql (queueLock);
        writeBackQueue.push (std::move (job));
        relayPending = true;
    }

    relayThread.notify();
}

void ResizingThread::setWriteBackRelay (std::function<void()> relay)
{
    writeBackRelay = std::move (relay);
}

void ResizingThread::postLoad (const juce::String& path,
                               juce::AudioFormatManager& formats,
                               LoadCallback callback)
{
    {
        const juce::ScopedLock ql (queueLock);
        loadQueue.push (LoadJob { path, formats, std::move (callback), false });
    }

    notify();
}

void ResizingThread::pauseWriteBacks()
{
    {
        const juce::ScopedLock ql (queueLock);
        writeBacksPaused = true;
    }

    // A write-back that started before the pause finishes first.
    const juce::ScopedLock wl (writeBackLock);
}

void ResizingThread::resumeWriteBacks()
{
    {
        const juce::ScopedLock ql (queueLock);
        writeBacksPaused = false;
        relayPending = ! writeBackQueue.isEmpty();
    }

    relayThread.notify();
}

bool ResizingThread::hasWaitingWriteBacks() const
{
    const juce::ScopedLock ql (queueLock);
    return ! writeBacksPaused && ! writeBackQueue.isEmpty();
}

bool ResizingThread::isResizePending() const
{
    return resizePending.load (std::memory_order_relaxed);
}

bool ResizingThread::hasWork() const
{
    const juce::ScopedLock ql (queueLock);
    return ! resizeQueue.isEmpty() || ! jobQueue.isEmpty() || ! loadQueue.isEmpty();
}

bool ResizingThread::waitUntilIdle (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    for (;;)
    {
        {
            const juce::ScopedLock ql (queueLock);

            if (resizeQueue.isEmpty() && jobQueue.isEmpty() && loadQueue.isEmpty()
                && ! (relayPending && ! writeBacksPaused) && ! relaying && ! jobRunning)
                return true;
        }

        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;

        juce::Thread::sleep (1);
    }
}

void ResizingThread::stopAndWait()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
    relayThread.stopAndWait();
}

//==============================================================================
void ResizingThread::RelayThread::run()
{
    while (! threadShouldExit())
    {
        owner.relayWriteBacks();

        // A post made after the look above has already signalled: the wait returns at once.
        wait (-1);
    }
}

void ResizingThread::RelayThread::stopAndWait()
{
    signalThreadShouldExit();
    notify();
    waitForThreadToExit (-1);
}

void ResizingThread::run()
{
    // Write-backs are handed on from the start of the worker's work to its end.
    relayThread.startThread();
    const juce::ScopeGuard relayEnds { [this] { relayThread.stopAndWait(); } };

    auto lastPass = juce::Time::getMillisecondCounterHiRes() - passIntervalMs;

    while (! threadShouldExit())
    {
        if (! hasWork())
        {
            // Nothing to do: sleep until a post (or the owner's exit request) wakes us.
            wait (-1);
            continue;
        }

        // Passes stay at least this far apart, however often jobs arrive.
        const auto sinceLastPass = juce::Time::getMillisecondCounterHiRes() - lastPass;

        if (sinceLastPass < passIntervalMs)
        {
            wait ((int) std::ceil (passIntervalMs - sinceLastPass));
            continue;
        }

        lastPass = juce::Time::getMillisecondCounterHiRes();
        passes.fetch_add (1, std::memory_order_relaxed);

        // One job per queue per pass, so a long run of loads cannot hold back a
        // resize the audio thread is waiting for, and vice versa.
        runNextResize();
        runNextJob();
        runNextLoad();
    }
}

void ResizingThread::runGuarded (const std::function<void()>& body)
{
    try
    {
        if (body)
            body();
    }
    catch (...)
    {
        // The job's own scope guards put its state right; the worker must survive it.
    }
}

bool ResizingThread::runNextResize()
{
    Job body;

    {
        const juce::ScopedLock ql (queueLock);

        if (resizeQueue.isEmpty())
            return false;

        body = resizeQueue.pop().body;
        jobRunning = true;
    }

    const juce::ScopeGuard finished { [this, &body] {
        // Whatever the job captured goes before we report idle, so owners waiting
        // on waitUntilIdle() see its resources released.
        body = nullptr;

        const juce::ScopedLock ql (queueLock);
        jobRunning = false;

        // Cleared only after the body has run, so anyone polling the flag knows
        // the buffers are final once it drops.
        if (resizeQueue.isEmpty())
            resizePending.store (false, std::memory_order_relaxed);
    } };

    runGuarded (body);
    return true;
}

bool ResizingThread::runNextJob()
{
    Job job;

    {
        const juce::ScopedLock ql (queueLock);

        if (jobQueue.isEmpty())
            return false;

        job = jobQueue.pop();
        jobRunning = true;
    }

    const juce::ScopeGuard finished { [this, &job] {
        job = nullptr;

        const juce::ScopedLock ql (queueLock);
        jobRunning = false;
    } };

    runGuarded (job);
    return true;
}

void ResizingThread::relayWriteBacks()
{
    {
        const juce::ScopedLock ql (queueLock);

        if (! relayPending || writeBacksPaused)
            return;

        relayPending = false;
        relaying = true;
    }

    // Until the relay has been asked, the write-backs still count as the worker's work: an idle
    // worker means that whatever they post is already on its way to the message thread.
    const juce::ScopeGuard relayed { [this] {
        const juce::ScopedLock ql (queueLock);
        relaying = false;
    } };

    if (writeBackRelay)
        writeBackRelay();
}

bool ResizingThread::runNextWriteBack()
{
    // Held for the whole write-back, so that pauseWriteBacks() returns only after it.
    const juce::ScopedLock wl (writeBackLock);
    Job job;

    {
        const juce::ScopedLock ql (queueLock);

        if (writeBacksPaused || writeBackQueue.isEmpty())
            return false;

        job = writeBackQueue.pop();
    }

    runGuarded (job);
    return true;
}

bool ResizingThread::runNextLoad()
{
    std::optional<LoadJob> job;

    {
        const juce::ScopedLock ql (queueLock);

        if (loadQueue.isEmpty())
            return false;

        job.emplace (loadQueue.pop());
        jobRunning = true;
    }

    const juce::ScopeGuard finished { [this, &job] {
        job.reset();

        const juce::ScopedLock ql (queueLock);
        jobRunning = false;
    } };

    // A relative path would make juce::File assert and resolve against whatever the
    // host's working folder happens to be, so it counts as missing.
    if (job->path.isEmpty() || ! juce::File::isAbsolutePath (job->path))
        return true;

    const juce::File file (job->path);

    // Nothing to report for a path that is not a file: the caller keeps its current sample.
    if (! file.existsAsFile())
        return true;

    runGuarded ([&job, &file] {
        auto reader = openReader (file, job->formats);

        if (job->callback)
            job->callback (reader.get());
    });

    if (job->deleteFileAfterLoading)
        file.deleteFile();

    return true;
}
