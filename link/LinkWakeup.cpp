/*
 * Parks waits on one condition variable and lets them go on through two flags that change only
 * under the mutex.
 */
#include "link/LinkWakeup.h"

#include <chrono>

void LinkWakeup::signal()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        signalled = true;
    }

    condition.notify_one();
}

void LinkWakeup::shutdown()
{
    {
        const std::lock_guard<std::mutex> lock (mutex);
        down = true;
    }

    condition.notify_all();
}

bool LinkWakeup::wait (int timeoutMs)
{
    std::unique_lock<std::mutex> lock (mutex);
    const auto woken = condition.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, timeoutMs)),
                                           [this] { return signalled || down; });

    // Uses up the signal under the lock, so two signals before one wait release only one.
    if (woken && ! down)
        signalled = false;

    return woken;
}
