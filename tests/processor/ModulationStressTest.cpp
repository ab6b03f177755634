#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"
#include "support/HangWatchdog.h"
#include "support/ProcessorFixture.h"
#include "support/TestPlayHead.h"
#include "support/TestAudioFiles.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int hangTimeoutMs = 120000;
constexpr int linkRounds = 6;
constexpr float plausiblePeak = 8.0f;

enum Lane
{
    audioLane,
    linkLane,
    messageLane
};

/** Random bytes for a module blob: mostly sizes that some module takes, now and then any size. */
juce::MemoryBlock randomModuleData (juce::Random& random)
{
    static constexpr int sizes[] = { 28, 32, 64, 168, 264, 352, 448, 664 };
    const auto size = random.nextInt (8) == 0 ? random.nextInt (700) : sizes[random.nextInt ((int) std::size (sizes))];
    juce::MemoryBlock data ((size_t) size);

    for (size_t i = 0; i < data.getSize(); ++i)
        data[i] = (char) (random.nextInt (5) == 0 ? random.nextInt (256) : random.nextInt (3));

    return data;
}

class ModulationStress : public ProcessorFixture
{
};

/**
    A link-like thread swaps the chain's first module between every type, applies blobs and
    progressions, slide times, reverse modes, scales and MIDI, and starts and stops the sequencer,
    all under the host lock as the link does, while the audio thread renders linked blocks that
    split at the module's steps and pitch voices from its lanes, and the worker imports files
    (which drops every voice and starts playback anew). The message thread runs the modules'
    deferred notices meanwhile. Nothing may hang, no module may be used after it is deleted (the
    sanitizers watch), and the output stays finite, bounded and audible.
*/
TEST_F (ModulationStress, LinkSwapsModulesWhileBlocksRenderAndTheWorkerImports)
{
    HangWatchdog watchdog (hangTimeoutMs);
    watchdog.name (audioLane, "audio");
    watchdog.name (linkLane, "link");
    watchdog.name (messageLane, "message");

    const auto folder = userDataBase.getChildFile ("imports");
    ASSERT_TRUE (folder.createDirectory());
    const juce::File files[] = {
        TestAudioFiles::write (folder, TestAudioFiles::Format::wav, 48000.0, 2, 24000, TestAudioFiles::channelTones (48000.0)),
        TestAudioFiles::write (folder, TestAudioFiles::Format::wav, 44100.0, 1, 22050, TestAudioFiles::sine (440.0, 0.5f, 44100.0)),
    };

    watchdog.enter (messageLane, "prepare and import the first file");
    auto processor = makeProcessor();
    processor->seedRandomGenerators (11);
    setParameter (*processor, id::looperNum, 7.0f);
    processor->prepareToPlay (sampleRate, blockSize);
    processor->queueAudioFileLoad (files[0]);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    ASSERT_NE (processor->contentMode.load(), 0);

    // The chain follows the transport and resets on a stop.
    processor->sequencerHost.manager.setPlaybackSyncing (PitchSequencerManager::followTransportAndReset);

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 }, nonFiniteBlocks { 0 };
    std::atomic<float> peak { 0.0f };
    // Only the audio thread moves it: playing and stopped in turns, at tempos that change now and
    // then, so that the sequencer follows the host transport and tempo.
    TestPlayHead playHead (sampleRate);
    playHead.setPlaying (true);
    processor->setPlayHead (&playHead);

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        while (! done.load())
        {
            watchdog.enter (audioLane, "render a block");

            // The link's state is copied at the top of a block; here it drops out now and then.
            processor->peerAssumedForTest = blocks.load() % 53 != 0;
            buffer.clear();
            processor->processBlock (buffer, midi);
            playHead.advance (blockSize);

            if (blocks.load() % 37 == 36)
                playHead.setPlaying (! playHead.isPlaying());

            if (blocks.load() % 101 == 100)
                playHead.setBpm (90.0 + 7.0 * (blocks.load() / 101 % 9));

            auto blockPeak = 0.0f;
            auto finite = true;

            for (int ch = 0; ch < 2; ++ch)
            {
                for (int i = 0; i < blockSize; ++i)
                {
                    const auto sample = buffer.getSample (ch, i);
                    finite = finite && std::isfinite (sample);
                    blockPeak = juce::jmax (blockPeak, std::abs (sample));
                }
            }

            if (! finite)
                ++nonFiniteBlocks;
            else if (blockPeak > peak.load())
                peak = blockPeak;

            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }

        watchdog.leave (audioLane);
    });

    std::thread link ([&] {
        juce::Random random (20261217);
        auto& host = processor->sequencerHost;

        for (int round = 0; round < linkRounds; ++round)
        {
            for (int i = 0; i < 40; ++i)
            {
                watchdog.enter (linkLane, "apply a module");
                auto progression = defaultProgression;
                progression.progressionType = random.nextInt (4);
                progression.synced = random.nextBool();
                progression.stepSeconds = 0.001 + random.nextDouble() * 0.05;
                progression.syncedDivision = random.nextInt (ModulatorProgression::numDivisions);
                host.applyRemoteModulator (moduleChainAddress, 0, random.nextInt (14), progression, randomModuleData (random));

                watchdog.enter (linkLane, "slide, reverse modes, scale");
                host.setSlideTime (random.nextInt (3) == 0 ? random.nextDouble() * 0.05 : 0.0);
                std::array<int, SequencerHost::numLoopers> modes;
                for (auto& mode : modes)
                    mode = random.nextInt (3);
                host.setReverseModes (modes);

                if (i % 4 == 0)
                    host.manager.setQuantizedPitches ({ random.nextInt (12), random.nextInt (12) });

                watchdog.enter (linkLane, "transport, MIDI and state");
                switch (random.nextInt (5))
                {
                    case 0: host.startSequencer(); break;
                    case 1: host.stopSequencer(); break;
                    case 2: host.stopAndResetSequencer(); break;
                    case 3: host.collectModulatorState ([] (const SequencerHost::ModulatorState&) {}, 7); break;
                    default:
                    {
                        juce::MidiBuffer notes;
                        notes.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), 60, (juce::uint8) 100), random.nextInt (600));
                        host.queueMidi (notes);
                        break;
                    }
                }

                std::this_thread::sleep_for (std::chrono::milliseconds (random.nextInt (4)));
            }

            // About as long as a deferred notice waits, so that notices fire for modules that are
            // replaced right after.
            watchdog.enter (linkLane, "pause");
            std::this_thread::sleep_for (std::chrono::milliseconds (230 + random.nextInt (40)));
        }

        watchdog.leave (linkLane);
        done = true;
    });

    int imports = 0;

    while (! done.load())
    {
        watchdog.enter (messageLane, "import a file and run the message loop");

        if (blocks.load() / 40 > imports)
            processor->queueAudioFileLoad (files[(size_t) (imports++ % 2)]);

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    link.join();
    audio.join();
    watchdog.enter (messageLane, "wait for the worker");
    ASSERT_TRUE (processor->waitForWorkerIdle (30000));
    processor->setPlayHead (nullptr);

    EXPECT_GT (blocks.load(), 0);
    EXPECT_GT (imports, 0);
    EXPECT_EQ (nonFiniteBlocks.load(), 0);
    EXPECT_LT (peak.load(), plausiblePeak);

    // Afterwards the processor, linked to a steady chain, still plays the last import.
    processor->sequencerHost.applyRemoteModulator (moduleChainAddress, 0, 1, defaultProgression, juce::MemoryBlock (28));
    processor->sequencerHost.manager.deleteRetiredModules();
    processor->peerAssumedForTest = true;
    // The transport's last turn may have paused playback: press play as the button does.
    if (processor->playbackState.load() > 1)
        processor->playRequest = true;

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    float level = 0.0f;

    for (int i = 0; i < 200; ++i)
    {
        buffer.clear();
        processor->processBlock (buffer, midi);
        level = juce::jmax (level, buffer.getRMSLevel (0, 0, blockSize));
    }

    EXPECT_GT (level, 0.01f);

    // Notices still pending reach only live modules; let them run out before the processor goes.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    watchdog.leave (messageLane);
}
} // namespace
