#include "BenchPatch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

/*  What the modulation chain costs the audio thread while linked, against the same blocks without
    it, and what the largest accepted pitch set costs against a 12-class one.

    Each workload is a processor at 48 kHz, stereo, 512-sample blocks, playing one recorded stereo
    layer of 2 s through seven loopers with a host transport running at 120 bpm. The linked ones
    take the link as connected (no companion is needed) and get their module as the link gives it.
    Blocks run back to back; each repetition times a run of blocks per workload, the workloads
    taking turns, and the figures are the medians over the repetitions.

    Options: --blocks=N      blocks per run (2000)
             --repetitions=N (7)
*/

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int numChannels = 2;
constexpr double layerSeconds = 2.0;
constexpr float looperCount = 7.0f;
constexpr int sixteenthDivision = 3;

struct Settings
{
    int blocks = 2000;
    int repetitions = 7;
};

Settings parseArguments (int argc, char** argv)
{
    Settings settings;

    for (int i = 1; i < argc; ++i)
    {
        const juce::String argument (argv[i]);
        const auto value = argument.fromFirstOccurrenceOf ("=", false, false).getIntValue();

        if (argument.startsWith ("--blocks="))
            settings.blocks = juce::jmax (10, value);
        else if (argument.startsWith ("--repetitions="))
            settings.repetitions = juce::jmax (1, value);
        else
            std::fprintf (stderr, "ignored argument: %s\n", argv[i]);
    }

    return settings;
}

using BenchPatch::setParameter;
using BenchPatch::writeInt;

/** A transport that plays at 120 bpm from the first block on. */
class PlayingHead : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        info.setPpqPosition ((double) position / sampleRate * 2.0);
        return info;
    }

    juce::int64 position = 0;
};

/** A playing processor with one recorded layer; `configure` gives it its chain. */
class Rig
{
public:
    using Configure = std::function<void (QuillMoraAudioProcessor&)>;

    Rig (bool linked, const Configure& configure) : input (numChannels, blockSize), block (numChannels, blockSize)
    {
        processor = BenchPatch::makeProcessor();
        processor->seedRandomGenerators (1);

        setParameter (*processor, ParameterIds::recordingMode, 0.0f);
        setParameter (*processor, ParameterIds::thresholdVolume, 0.0f);
        setParameter (*processor, ParameterIds::clockedBufferLength, 0.0f);
        setParameter (*processor, ParameterIds::bufferLengthSeconds, (float) layerSeconds);
        setParameter (*processor, ParameterIds::looperNum, looperCount);
        setParameter (*processor, ParameterIds::looperSize, 0.1f);

        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < blockSize; ++i)
                input.setSample (ch, i, 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 5.0 * i / blockSize + ch));

        processor->peerAssumedForTest = linked;
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (sampleRate, blockSize);
        processBlock();

        const auto blob = layerState();
        processor->setStateInformation (blob.getData(), (int) blob.getSize());
        processor->waitForWorkerIdle();

        if (configure)
            configure (*processor);

        setParameter (*processor, ParameterIds::externalPlay, 1.0f);

        for (int i = 0; i < (int) (10.0 * sampleRate / blockSize) && processor->playbackState.load() != 1; ++i)
            processBlock();

        processor->waitForWorkerIdle();
    }

    ~Rig() { processor->setPlayHead (nullptr); }

    bool plays() const { return processor->playbackState.load() == 1 && ! processor->voices.empty(); }

    void processBlock()
    {
        for (int ch = 0; ch < numChannels; ++ch)
            block.copyFrom (ch, 0, input, ch, 0, blockSize);

        processor->processBlock (block, midi);
        playHead.position += blockSize;
    }

    /** Nanoseconds per block over a run of blocks. */
    double timeBlocks (int count)
    {
        const auto start = Clock::now();

        for (int i = 0; i < count; ++i)
            processBlock();

        return (double) std::chrono::duration_cast<std::chrono::nanoseconds> (Clock::now() - start).count() / count;
    }

    std::unique_ptr<QuillMoraAudioProcessor> processor;

private:
    /** This processor's own state with one recorded stereo layer of two tones. */
    juce::MemoryBlock layerState() const
    {
        juce::MemoryBlock blob;
        processor->getStateInformation (blob);

        const auto length = (int) (layerSeconds * sampleRate);
        const auto area = (size_t) QuillMoraAudioProcessor::stateXmlAreaSize;
        blob.setSize ((size_t) QuillMoraAudioProcessor::stateHeaderSize + 8 + (size_t) numChannels * (size_t) length * 4, true);

        auto* bytes = static_cast<juce::uint8*> (blob.getData());
        writeInt (bytes + area, 2);
        writeInt (bytes + area + 4, 1);
        writeInt (bytes + area + 8, 0);
        auto* position = bytes + QuillMoraAudioProcessor::stateHeaderSize;
        writeInt (position, numChannels);
        writeInt (position + 4, length);
        position += 8;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            for (int i = 0; i < length; ++i)
            {
                const auto value = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * (220.0 + 110.0 * ch) * i / sampleRate);
                std::memcpy (position, &value, 4);
                position += 4;
            }
        }

        return blob;
    }

    PlayingHead playHead;
    juce::AudioBuffer<float> input, block;
    juce::MidiBuffer midi;
};

/** The module the link sets: type, progression type and, for timed steps, every sixteenth. */
Rig::Configure linkedModule (int type, int progressionType)
{
    return [type, progressionType] (QuillMoraAudioProcessor& processor) {
        ModulatorProgression progression;
        progression.progressionType = progressionType;
        progression.synced = true;
        progression.syncedDivision = sixteenthDivision;
        processor.sequencerHost.applyRemoteModulator (0, 0, type, progression, {});
        processor.sequencerHost.startSequencer();
    };
}

/** A Static module with a pitch set of `classes` distinct entries: the link's own 12, or the
    largest the chain accepts (through its state tree, which takes classes beyond one octave). */
Rig::Configure staticModuleWithPitchSet (int classes)
{
    return [classes] (QuillMoraAudioProcessor& processor) {
        linkedModule (1, Static) (processor);
        juce::Array<juce::var> list;

        for (int i = 0; i < classes; ++i)
            list.add (i - classes / 2);

        if (classes <= 12)
        {
            juce::Array<int> pitches;
            for (int i = 0; i < classes; ++i)
                pitches.add (i);
            processor.sequencerHost.manager.setQuantizedPitches (pitches);
        }
        else
        {
            processor.sequencerHost.manager.getStateTree().setProperty ("QuantizedPitches", list, nullptr);
        }
    };
}

struct Workload
{
    const char* name;
    bool linked;
    Rig::Configure configure;
    std::unique_ptr<Rig> rig;
    std::vector<double> nanoseconds;

    double median() const
    {
        auto sorted = nanoseconds;
        std::sort (sorted.begin(), sorted.end());
        return sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    }
};
} // namespace

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    const auto settings = parseArguments (argc, argv);

    std::vector<Workload> workloads;
    workloads.push_back ({ "unlinked, no module", false, {}, nullptr, {} });
    workloads.push_back ({ "linked, step sequencer every 1/16", true, linkedModule (3, Timed), nullptr, {} });
    workloads.push_back ({ "linked, per-looper progression", true, linkedModule (3, PerLooper), nullptr, {} });
    workloads.push_back ({ "linked, Static, 12 classes", true, staticModuleWithPitchSet (12), nullptr, {} });
    workloads.push_back ({ "linked, Static, largest set", true, staticModuleWithPitchSet (PitchSequencerManager::maximumPitchClasses), nullptr, {} });

    for (auto& workload : workloads)
    {
        workload.rig = std::make_unique<Rig> (workload.linked, workload.configure);

        if (! workload.rig->plays())
        {
            std::fprintf (stderr, "%s: the loopers do not play\n", workload.name);
            return 1;
        }
    }

    const auto largest = workloads.back().rig->processor->sequencerHost.manager.context.quantizedPitches.size();

    for (int repetition = 0; repetition < settings.repetitions; ++repetition)
        for (auto& workload : workloads)
            workload.nanoseconds.push_back (workload.rig->timeBlocks (settings.blocks));

    const auto unlinked = workloads[0].median();
    const auto twelve = workloads[3].median();

    std::printf ("blocks of %d stereo samples at %.0f Hz, %.0f loopers, 120 bpm; %d blocks x %d repetitions, medians\n",
                 blockSize, sampleRate, (double) looperCount, settings.blocks, settings.repetitions);
    std::printf ("%-36s %14s %18s\n", "workload", "ns per block", "ratio to unlinked");

    for (const auto& workload : workloads)
        std::printf ("%-36s %14.0f %18.3f\n", workload.name, workload.median(), workload.median() / unlinked);

    std::printf ("\nlargest accepted pitch set (%d classes) / 12-class set: %.3f (at most 1.2 wanted)\n",
                 largest, workloads[4].median() / twelve);
    std::printf ("linked step sequencer every 1/16 / unlinked: %.3f\n", workloads[1].median() / unlinked);
    std::printf ("linked per-looper progression / unlinked: %.3f\n", workloads[2].median() / unlinked);

    for (auto& workload : workloads)
        workload.rig.reset();

    BenchPatch::removeDataFolder();
    return 0;
}
