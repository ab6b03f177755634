/*
 * Drives a processor from its own thread as a host would, and offers the weighted draw and the
 * lock figures that go with it. The play head is attached before the thread starts and detached
 * after it has been joined, so no block runs while it changes. Each round reports to the watchdog,
 * fills the buffer, renders, moves the play head and checks the output. The results are atomics,
 * so a test can read them while blocks are still running.
 */
#include "support/HostStress.h"

#include <chrono>
#include <cmath>
#include <cstdio>

namespace HostStress
{
AudioThread::AudioThread (QuillMoraAudioProcessor& p, HangWatchdog& w, MovingPlayHead& head, Setup s)
    : processor (p), watchdog (w), playHead (head), setup (std::move (s))
{
    processor.setPlayHead (&playHead);
    thread = std::thread ([this] { run(); });
}

AudioThread::~AudioThread()
{
    stop();
}

void AudioThread::stop()
{
    stopRequested = true;

    // Lets a test call stop() itself: the destructor's second call finds nothing to join.
    if (thread.joinable())
        thread.join();

    processor.setPlayHead (nullptr);
}

void AudioThread::run()
{
    juce::AudioBuffer<float> buffer (2, setup.blockSize);
    juce::MidiBuffer midi;
    juce::int64 clock = 0;
    // 512 samples at 48000 Hz give 10666 microseconds, the fraction cut off.
    const auto blockDuration = std::chrono::microseconds ((juce::int64) (1.0e6 * setup.blockSize / setup.sampleRate));
    auto due = std::chrono::steady_clock::now();

    while (! stopRequested.load())
    {
        // The lane stays watched through the pause after the block, so the watchdog's timeout must
        // be longer than block and pause together.
        watchdog.enter (setup.watchdogLane, "render a block");

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < setup.blockSize; ++i)
                buffer.setSample (ch, i, setup.signal != nullptr ? setup.signal (clock + i, ch) : 0.0f);

        processor.processBlock (buffer, midi);
        playHead.advance (setup.blockSize);
        clock += setup.blockSize;
        check (buffer);
        ++rendered;

        if (setup.paced)
        {
            // Counted from the previous due time, not from now, so that small oversleeps do not
            // add up.
            due += blockDuration;
            const auto now = std::chrono::steady_clock::now();

            if (due > now)
                std::this_thread::sleep_until (due);
            else
                due = now;
        }
        else
        {
            // Hosts leave gaps between callbacks; other threads get at the locks in them.
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }

    watchdog.leave (setup.watchdogLane);
}

void AudioThread::check (const juce::AudioBuffer<float>& buffer)
{
    auto blockPeak = 0.0f;
    auto finite = true;

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto sample = buffer.getSample (ch, i);
            finite = finite && std::isfinite (sample);
            blockPeak = juce::jmax (blockPeak, std::abs (sample));
        }
    }

    // A block counts once however many bad samples it has, and its peak is dropped, so outputPeak
    // stays finite. Loading and then storing is enough, as only the audio thread writes it.
    if (! finite)
        ++nonFinite;
    else if (blockPeak > outputPeak.load())
        outputPeak = blockPeak;
}

// The result refers into `actions`, which must outlive its use. The weights must not be negative
// and must sum to more than zero.
const Action& pick (const std::vector<Action>& actions, juce::Random& random)
{
    auto total = 0;
    for (const auto& action : actions)
        total += action.weight;

    auto ticket = random.nextInt (total);
    // With weights 3, 1 and 2, tickets 0 to 2 take the first action, 3 the second, 4 and 5 the
    // third: ticket 3 drops to 0, then to -1.
    for (const auto& action : actions)
        if ((ticket -= action.weight) < 0)
            return action;

    return actions.back();
}
void printLockWaits (const char* title, const QuillMoraAudioProcessor& processor)
{
    std::printf ("%s: the block's longest lock waits\n", title);

    const std::pair<const char*, const LockWaitGauge*> gauges[] = {
        { "host lock", &processor.hostLockWait },
        { "layerLock", &processor.layerLockWait },
        { "voiceLock", &processor.voiceLockWait },
    };

    for (const auto& [name, gauge] : gauges)
        std::printf ("  %-10s %6d contended, longest %9.3f ms\n", name, gauge->contendedEntries(),
                     std::chrono::duration<double, std::milli> (gauge->longestWait()).count());

    // An abort later in the run need not flush stdio, and the figures would be lost.
    std::fflush (stdout);
}
} // namespace HostStress
