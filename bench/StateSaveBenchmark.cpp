#include "BenchPatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

/*  How long the audio thread's blocks take while a host saves the state over and over (autosave,
    undo snapshots), against the same blocks with nobody saving.

    A processor at 48 kHz, stereo, 512-sample blocks holds five stereo layers of 60 s, loaded from a
    state blob built here, and plays them with seven loopers. A second thread renders the blocks,
    paced like a host's audio callback, and times each processBlock call; the main thread (the
    message thread, where hosts save) calls getStateInformation in a loop meanwhile.

    Beside the block times it prints what the audio thread went through: its page faults (minor and
    major, over the run and the most in one block), its involuntary context switches, and the longest
    wait for each lock the block holds. The slowest blocks are listed with what the saving thread
    was doing at that moment (inside getStateInformation, freeing the saved block, or neither).

    Options: --seconds=N     audio per run (60)
             --save-gap-ms=N pause between two saves (1)
             --free-running  render blocks back to back instead of at the audio clock's pace
             --reuse-block   save into the same block each time instead of a fresh one
             --stream        save as a CLAP host does: the blob streamed into one buffer that the
                             saving thread keeps (writeStateBlob), no block of the state's size
             --slowest=N     list the N slowest blocks of each run (5)
             --realtime      run the audio thread at a real-time priority (SCHED_FIFO), as hosts
                             do: other programs on the same cores then no longer delay it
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
    bool reuseBlock = false;
    bool stream = false;
    bool realtime = false;
    int slowest = 5;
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
        else if (argument == "--realtime")
            settings.realtime = true;
        else if (argument == "--stream")
            settings.stream = true;
        else if (argument == "--reuse-block")
            settings.reuseBlock = true;
        else if (argument.startsWith ("--slowest="))
            settings.slowest = juce::jmax (0, argument.fromFirstOccurrenceOf ("=", false, false).getIntValue());
        else
            std::fprintf (stderr, "ignored argument: %s\n", argv[i]);
    }

    return settings;
}

//==============================================================================
/** What the audio thread went through in one block, besides its time. */
struct BlockRecord
{
    Clock::time_point start;
    double microseconds = 0.0;
    double cpuMicroseconds = 0.0; // the audio thread's own CPU time in the block
    long minorFaults = 0, majorFaults = 0, involuntarySwitches = 0, voluntarySwitches = 0;
};

/** One save of the saving thread: the getStateInformation call, then the freeing of the block. */
struct SaveRecord
{
    Clock::time_point start, saved, freed;
};

struct LockWaits
{
    int contended = 0;
    double longestMicroseconds = 0.0;
};

struct RunResult
{
    std::vector<double> blockMicroseconds;
    std::vector<BlockRecord> blocks;
    std::vector<SaveRecord> saveTimes;
    LockWaits hostLock, layerLock, voiceLock;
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
        result.blocks.reserve ((size_t) count);
        result.saveTimes.reserve (100000);
        std::atomic<bool> audioDone { false };

        for (auto* gauge : { &processor->hostLockWait, &processor->layerLockWait, &processor->voiceLockWait })
            gauge->reset();

        std::thread audio ([&] {
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
            if (settings.realtime)
            {
                sched_param priority {};
                priority.sched_priority = sched_get_priority_min (SCHED_FIFO) + 10;

                if (pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) != 0)
                    std::fprintf (stderr, "the audio thread could not be given a real-time priority\n");
            }

            const auto begin = Clock::now();
            auto next = begin;

            for (int i = 0; i < count; ++i)
            {
                if (! settings.freeRunning)
                    std::this_thread::sleep_until (next);

                struct rusage before, after;
                timespec cpuBefore, cpuAfter;
                getrusage (RUSAGE_THREAD, &before);
                clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuBefore);
                const auto start = Clock::now();
                processBlock();
                const auto end = Clock::now();
                clock_gettime (CLOCK_THREAD_CPUTIME_ID, &cpuAfter);
                getrusage (RUSAGE_THREAD, &after);
                const auto cpuMicroseconds = (double) (cpuAfter.tv_sec - cpuBefore.tv_sec) * 1.0e6 + (double) (cpuAfter.tv_nsec - cpuBefore.tv_nsec) / 1.0e3;

                const auto microseconds = std::chrono::duration<double, std::micro> (end - start).count();
                result.blockMicroseconds.push_back (microseconds);
                result.blocks.push_back ({ start, microseconds, cpuMicroseconds, after.ru_minflt - before.ru_minflt, after.ru_majflt - before.ru_majflt,
                                           after.ru_nivcsw - before.ru_nivcsw, after.ru_nvcsw - before.ru_nvcsw });
                result.outputFinite = result.outputFinite && outputIsFinite();
                result.loopersPlayedThroughout = result.loopersPlayedThroughout && loopersPlay();

                // A late block is followed at once; a host drops the time it lost.
                next = std::max (next + period, end);
            }

            result.wallSeconds = std::chrono::duration<double> (Clock::now() - begin).count();
            audioDone = true;
        });

        juce::MemoryBlock kept;
        std::vector<juce::uint8> streamed;

        while (saveMeanwhile && ! audioDone.load())
        {
            // A host hands over an empty block each time, and frees it once it has stored the state.
            SaveRecord times;
            {
                juce::MemoryBlock fresh;
                auto& state = settings.reuseBlock ? kept : fresh;
                times.start = Clock::now();

                if (settings.stream)
                {
                    size_t position = 0;
                    processor->writeStateBlob (
                        [&] (size_t totalBytes) {
                            streamed.resize (totalBytes);
                            return true;
                        },
                        [&] (const void* data, size_t numBytes) {
                            std::memcpy (streamed.data() + position, data, numBytes);
                            position += numBytes;
                            return true;
                        });
                }
                else
                {
                    processor->getStateInformation (state);
                }

                times.saved = Clock::now();
            }
            times.freed = Clock::now();

            if (result.saveTimes.size() < result.saveTimes.capacity())
                result.saveTimes.push_back (times);

            result.saveMilliseconds += std::chrono::duration<double, std::milli> (times.saved - times.start).count();
            ++result.saves;

            if (settings.saveGapMs > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (settings.saveGapMs));
        }

        audio.join();

        auto readGauge = [] (const LockWaitGauge& gauge) {
            return LockWaits { gauge.contendedEntries(), std::chrono::duration<double, std::micro> (gauge.longestWait()).count() };
        };

        result.hostLock = readGauge (processor->hostLockWait);
        result.layerLock = readGauge (processor->layerLockWait);
        result.voiceLock = readGauge (processor->voiceLockWait);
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

void printThreadRow (const char* label, const RunResult& result)
{
    long minor = 0, major = 0, switches = 0, worstMinor = 0, worstMajor = 0;

    for (const auto& block : result.blocks)
    {
        minor += block.minorFaults;
        major += block.majorFaults;
        switches += block.involuntarySwitches;
        worstMinor = std::max (worstMinor, block.minorFaults);
        worstMajor = std::max (worstMajor, block.majorFaults);
    }

    auto lockText = [] (const LockWaits& waits) {
        return juce::String (waits.contended) + " / " + juce::String (waits.longestMicroseconds, 1);
    };

    std::printf ("%-22s %10ld %10ld %10ld %10ld %10ld %18s %18s %18s\n", label, minor, worstMinor, major, worstMajor, switches,
                 lockText (result.hostLock).toRawUTF8(), lockText (result.layerLock).toRawUTF8(), lockText (result.voiceLock).toRawUTF8());
}

/** The slowest blocks of a run, each with what the saving thread was doing when it started or ran. */
void printSlowest (const char* label, const RunResult& result, int count)
{
    std::vector<const BlockRecord*> order;
    for (const auto& block : result.blocks)
        order.push_back (&block);

    count = std::min (count, (int) order.size());
    std::partial_sort (order.begin(), order.begin() + count, order.end(), [] (auto* a, auto* b) { return a->microseconds > b->microseconds; });

    for (int i = 0; i < count; ++i)
    {
        const auto& block = *order[(size_t) i];
        const auto end = block.start + std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double, std::micro> (block.microseconds));
        const char* phase = "no save running";

        for (const auto& save : result.saveTimes)
        {
            if (block.start < save.saved && end > save.start)
                phase = "inside getStateInformation";
            else if (block.start < save.freed && end > save.saved)
                phase = "while the saved block was freed";
            else
                continue;

            break;
        }

        std::printf ("  %-20s %9.1f us (on CPU %9.1f)  faults %ld/%ld  switches %ld/%ld  %s\n", i == 0 ? label : "", block.microseconds,
                     block.cpuMicroseconds, block.minorFaults, block.majorFaults, block.involuntarySwitches, block.voluntarySwitches,
                     result.saveTimes.empty() ? "" : phase);
    }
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
                 "(a %.1f MB state), %.0f loopers, %.0f s of audio per run%s, %d ms between saves%s%s\n",
                 sampleRate, blockSize, layerCount, layerSeconds, (double) blob.getSize() / 1.0e6, (double) looperCount,
                 settings.seconds, settings.freeRunning ? " rendered back to back" : " at the audio clock's pace", settings.saveGapMs,
                 settings.stream ? ", streamed into one kept buffer" : settings.reuseBlock ? ", one block reused for every save"
                                                                                           : "",
                 settings.realtime ? ", audio thread at real-time priority" : "");
    std::printf ("%-22s %8s %12s %12s %14s %8s %8s %14s\n", "run", "blocks", "median us", "p99 us", "worst us", "wall s", "saves", "ms per save");

    RunResult results[2];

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

        auto& result = results[saving ? 1 : 0];
        result = rig.run (blocks, settings, saving);
        printRow (saving ? "with a saving thread" : "reference (no saves)", result, saving);

        if (! result.outputFinite || ! result.loopersPlayedThroughout)
        {
            std::fprintf (stderr, "the run was disturbed: %s\n", ! result.outputFinite ? "the output was not finite" : "the loopers stopped playing");
            status = 1;
        }
    }

    std::printf ("\naudio thread:          minor flt  worst/blk  major flt  worst/blk invol. sw. %18s %18s %18s\n", "host lock: n / us",
                 "layerLock: n / us", "voiceLock: n / us");
    printThreadRow ("reference (no saves)", results[0]);
    printThreadRow ("with a saving thread", results[1]);

    if (settings.slowest > 0)
    {
        std::printf ("\nslowest blocks (faults minor/major, context switches involuntary/voluntary):\n");
        printSlowest ("reference (no saves)", results[0], settings.slowest);
        printSlowest ("with a saving thread", results[1], settings.slowest);
    }

    removeDataFolder();
    return status;
}
