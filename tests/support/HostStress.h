#pragma once

#include "processor/QuillMoraAudioProcessor.h"
#include "support/HangWatchdog.h"

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

/** What the host-like stress tests share: a host's audio callback on its own thread and the host's
    actions on the message thread, drawn at random by weight. */
namespace HostStress
{
/** A host transport that the audio thread moves on after every block. */
class MovingPlayHead : public juce::AudioPlayHead
{
public:
    virtual void advance (int numSamples) = 0;
};

/** Renders blocks on a thread of its own, as a host's audio callback does, until stopped; checks
    every output sample as it goes. Paced, it renders a block per block of wall time (a late block
    is not made up for with a burst); otherwise back to back with a short gap, in which other
    threads get at the locks. */
class AudioThread
{
public:
    using Signal = std::function<float (juce::int64 sample, int channel)>;

    struct Setup
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        bool paced = false;
        int watchdogLane = 0;
        Signal signal;
    };

    AudioThread (QuillMoraAudioProcessor& processor, HangWatchdog& watchdog, MovingPlayHead& playHead, Setup setup);
    ~AudioThread();

    void stop();

    int blocksRendered() const { return rendered.load(); }
    int nonFiniteBlocks() const { return nonFinite.load(); }
    float peak() const { return outputPeak.load(); }

private:
    void run();
    void check (const juce::AudioBuffer<float>& buffer);

    QuillMoraAudioProcessor& processor;
    HangWatchdog& watchdog;
    MovingPlayHead& playHead;
    const Setup setup;
    std::thread thread;
    std::atomic<bool> stopRequested { false };
    std::atomic<int> rendered { 0 }, nonFinite { 0 };
    std::atomic<float> outputPeak { 0.0f };
};

/** Prints how often the block found each lock it holds for its body held, and its longest wait
    (the host lock, layerLock, voiceLock), under a title. A figure, not a check. */
void printLockWaits (const char* title, const QuillMoraAudioProcessor& processor);

/** One thing a host does on its message thread. */
struct Action
{
    const char* what;
    int weight;
    std::function<void()> run;
};

/** An action drawn at random, each as likely as its weight. */
const Action& pick (const std::vector<Action>& actions, juce::Random& random);
} // namespace HostStress
