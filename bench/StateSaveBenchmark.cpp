#include "BenchPatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

/*  How long the audio thread's blocks take while a host saves the state over and over (autosave,
    undo snapshots), against the same blocks with nobody saving.

    A processor at 48 kHz, stereo, 512-sample blocks holds five stereo layers of 60 s, loaded from a
    state blob built here, and plays them with seven loopers. A second thread renders the blocks,
    paced like a host's audio callback, and times each processBlock call; the main thread (the
    message thread, where hosts save) calls getStateInformation in a loop meanwhile.

    Options: --seconds=N     audio per run (60)
             --save-gap-ms=N pause between two saves (1)
             --free-running  render blocks back to back instead of at the audio clock's pace
*/

namespace
{
using Clock = std::chrono::steady_clock;

using namespace BenchPatch;

constexpr int layerCount = 5;
constexpr double layerSeconds = 60.0;
constexpr float looperCount = 7.0f;

struct Settings
{
    double seconds = 60.0;
    int saveGapMs = 1;
    bool freeRunning = false;
};

Settings parseArguments (int argc, char** argv)
{
    Settings settings;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);

        if (argument.startsWith ("--seconds="))
            settings.seconds = juce::jmax (1.0, argument.fromFirstOccurrenceOf ("=", false, false).getDoubleValue());
        else if (argument.startsWith ("--save-gap-ms="))
            settings.saveGapMs = juce::jmax (0, argument.fromFirstOccurrenceOf ("=", false, false).getIntValue());
        else if (argument == "--free-running")
            settings.freeRunning = true;
        else
            std::fprintf (stderr, "ignored argument: %s\n", argv[i]);
    }

    return settings;
}

//==============================================================================
struct RunResult
{
    std::vector<double> blockMicroseconds;
    int saves = 0;
    double saveMilliseconds = 0.0;
    double wallSeconds = 0.0; // longer than the audio when late blocks lost time
    bool outputFinite = true;
    bool loopersPlayedThroughout = true;
};

/** A prepared processor that plays the five layers of the blob through seven loopers, past its
    fade-in, with the half-scale sine as input. */
class PlaybackRig
{
public:
    explicit PlaybackRig (const juce::MemoryBlock& blob)
        : processor (makeProcessor()), input (numChannels, blockSize), block (numChannels, blockSize)
    {
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 5.0 * i / blockSize + ch));

        processor->seedRandomGenerators (1);
        processor->prepareToPlay (sampleRate, blockSize);

        // The first block after a preparation never records or plays.
        processBlock();
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->waitForWorkerIdle();
        setParameter (*processor, ParameterIds::externalPlay, 1.0f);

        const auto maximumBlocks = (int) (30.0 * sampleRate / blockSize);

        for (int i = 0; i < maximumBlocks && processor->playbackState.load() != 1; ++i)
            processBlock();

        processor->waitForWorkerIdle();
    }

    bool isReady() const
    {
        return processor->layers.size() == layerCount && loopersPlay()
            && processor->bufferLengthSamples.load() == (int) (layerSeconds * sampleRate);
    }

    bool loopersPlay() const
    {
        return processor->playbackState.load() == 1 && processor->voices.size() >= (size_t) looperCount;
    }

    /** Renders `count` blocks on a thread of its own while the calling thread saves the state, when
        asked to, until the last block is done. */
    RunResult run (int count, const Settings& settings, bool saveMeanwhile)
    {
        RunResult result;
        result.blockMicroseconds.reserve ((size_t) count);
        std::atomic<bool> audioDone { false };

        std::thread audio ([&] {
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
            const auto begin = Clock::now();
            auto next = begin;

            for (int i = 0; i < count; ++i)
            {
                if (! settings.freeRunning)
                    std::this_thread::sleep_until (next);

                const auto start = Clock::now();
                processBlock();
                const auto end = Clock::now();

                result.blockMicroseconds.push_back (std::chrono::duration<double, std::micro> (end - start).count());
                result.outputFinite = result.outputFinite && outputIsFinite();
                result.loopersPlayedThroughout = result.loopersPlayedThroughout && loopersPlay();

                // A late block is followed at once; a host drops the time it lost.
                next = std::max (next + period, end);
            }

            result.wallSeconds = std::chrono::duration<double> (Clock::now() - begin).count();
            audioDone = true;
        });

        while (saveMeanwhile && ! audioDone.load())
        {
            // A host hands over an empty block each time.
            juce::MemoryBlock state;
            const auto start = Clock::now();
            processor->getStateInformation (state);
            result.saveMilliseconds += std::chrono::duration<double, std::milli> (Clock::now() - start).count();
            ++result.saves;

            if (settings.saveGapMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (settings.saveGapMs));
        }

        audio.join();
        return result;
    }

private:
    void processBlock()
    {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, 0, blockSize);

        processor->processBlock (block, midi);
    }

    bool outputIsFinite() const
    {
        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* samples = block.getReadPointer (ch);

            for (int i = 0; i < blockSize; ++i)
                if (! std::isfinite (samples[i]))
                    return false;
        }

        return true;
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;
    juce::AudioBuffer<float> input, block;
    juce::MidiBuffer midi;
};

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;

    std::sort (values.begin(), values.end());
    const auto rank = (size_t) std::ceil (fraction * (double) values.size());
    return values[juce::jlimit ((size_t) 0, values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

void printRow (const char* label, const RunResult& result, bool withSaves)
{
    const auto& times = result.blockMicroseconds;
    const auto worst = times.empty() ? 0.0 : *std::max_element (times.begin(), times.end());

    std::printf ("%-22s %8zu %12.1f %12.1f %14.1f %8.1f", label, times.size(), percentile (times, 0.5), percentile (times, 0.99), worst, result.wallSeconds);

    if (withSaves)
        std::printf (" %8d %14.1f\n", result.saves, result.saves > 0 ? result.saveMilliseconds / result.saves : 0.0);
    else
        std::printf (" %8s %14s\n", "-", "-");
}
} // namespace

int main (int argc, char** argv)
{
    // Parameter trees and the processor's timer need a message manager.
    juce::ScopedJuceInitialiser_GUI juceInit;

    const auto settings = parseArguments (argc, argv);
    const auto blocks = (int) std::ceil (settings.seconds * sampleRate / blockSize);
    const auto blob = buildStateBlob (layerCount, layerSeconds, looperCount);
    int status = 0;

    std::printf ("state saves under playback: %.0f Hz, %d-sample stereo blocks, %d stereo layers of %.0f s "
                 "(a %.1f MB state), %.0f loopers, %.0f s of audio per run%s, %d ms between saves\n",
                 sampleRate, blockSize, layerCount, layerSeconds, (double) blob.getSize() / 1.0e6, (double) looperCount,
                 settings.seconds, settings.freeRunning ? " rendered back to back" : " at the audio clock's pace", settings.saveGapMs);
    std::printf ("%-22s %8s %12s %12s %14s %8s %8s %14s\n", "run", "blocks", "median us", "p99 us", "worst us", "wall s", "saves", "ms per save");

    for (const auto saving : { false, true })
    {
        // A fresh processor for each run, so that both start from the same place.
        PlaybackRig rig (blob);

        if (! rig.isReady())
        {
            std::fprintf (stderr, "the five layers did not load or the loopers did not start playing them\n");
            status = 1;
            break;
        }

        const auto result = rig.run (blocks, settings, saving);
        printRow (saving ? "with a saving thread" : "reference (no saves)", result, saving);

        if (! result.outputFinite || ! result.loopersPlayedThroughout)
        {
            std::fprintf (stderr, "the run was disturbed: %s\n", ! result.outputFinite ? "the output was not finite" : "the loopers stopped playing");
            status = 1;
        }
    }

    removeDataFolder();
    return status;
}
