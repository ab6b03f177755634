#pragma once

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <mutex>

/**
    A wake-up for the link's pool jobs: like an auto-reset event (one signal releases one wait), but
    once shut down every wait, present or later, returns at once, so that no job of an endpoint that
    is going away can sleep on.
*/
class LinkWakeup
{
public:
    /** Releases one wait (or the next one, when nobody waits). */
    void signal();

    /** Wakes every wait now and for good. */
    void shutdown();

    /** True when signalled or shut down, false when the time ran out. */
    bool wait (int timeoutMs);

private:
    std::mutex mutex;
    std::condition_variable condition;
    bool signalled = false; // guarded by mutex
    bool down = false;      // guarded by mutex
};
