#include "TestModuleTypes.h"
#include "modulation/SequencerHost.h"
#include "support/HangWatchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace
{
juce::MemoryBlock laneData (juce::Random& random)
{
    juce::MemoryOutputStream out;

    for (int lane = 0; lane < MidiModule::numLanes; ++lane)
        out.writeDouble (random.nextInt (61) - 30);

    out.writeDouble (random.nextInt (5) - 2);
    return out.getMemoryBlock();
}

/**
    A link-like thread swaps module types, applies data and progressions, sets scales and blocks,
    queues MIDI and starts and stops the sequencer, while an audio-like thread runs the per-block
    calls under the host lock and the test's own thread runs the message loop, so that deferred
    notices fire while the modules they belong to are replaced and deleted. Each round ends with a
    pause about as long as a notice's delay. Meant to run under ThreadSanitizer too.
*/
TEST (SequencerHostStress, LinkSwapsModulesWhileAudioRunsTheChain)
{
    SequencerHost host;
    TestModuleTypes::install (host.manager.getFactory());

    HangWatchdog watchdog (120000);
    watchdog.name (0, "audio");
    watchdog.name (1, "link");
    watchdog.name (2, "message");

    std::atomic<bool> linkDone { false };
    std::atomic<int> pitchesOutOfRange { 0 };
    std::atomic<int> blocksWithModules { 0 };

    std::thread audio ([&] {
        while (! linkDone.load())
        {
            watchdog.enter (0, "block");
            {
                const juce::ScopedLock sl (host.lock);

                if (host.hasModules())
                {
                    host.manager.context.tempoBpm = 90.0 + (blocksWithModules.load() % 7);
                    host.manager.getFirstModule()->getStepOffsets (64);
                    host.runProgression (32);
                    host.runProgression (32);

                    for (int lane = 0; lane < SequencerHost::numLoopers; ++lane)
                    {
                        host.advanceLaneForLooper (lane);
                        const auto pitch = host.getLooperPitch (lane);

                        if (pitch < -24 || pitch > 24)
                            ++pitchesOutOfRange;
                    }

                    ++blocksWithModules;
                }

                host.moduleApplied = false;
            }

            // A real audio thread leaves gaps between blocks; without them the lock is never free.
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }

        watchdog.leave (0);
    });

    std::thread link ([&] {
        juce::Random random (20261217);
        const auto payload = [] { juce::MemoryBlock b (48); b.fillWith (3); return b; }();

        for (int round = 0; round < 8; ++round)
        {
            for (int i = 0; i < 30; ++i)
            {
                watchdog.enter (1, "apply module");
                auto progression = defaultProgression;
                progression.progressionType = random.nextInt (4);
                host.applyRemoteModulator (moduleChainAddress, 0, random.nextInt (14), progression, laneData (random));

                watchdog.enter (1, "scale, blocks and state");
                if (i % 3 == 0)
                    host.manager.setQuantizedPitches ({ random.nextInt (12), random.nextInt (12), random.nextInt (12) });

                host.applyRemoteModulator (1 + random.nextInt (4), 0, 1, defaultProgression, payload);
                host.manager.setPlaybackSyncing (random.nextInt (3));
                host.collectModulatorState ([] (const SequencerHost::ModulatorState&) {}, 4);

                watchdog.enter (1, "transport and MIDI");
                switch (random.nextInt (4))
                {
                    case 0: host.startSequencer(); break;
                    case 1: host.stopSequencer(); break;
                    case 2: host.stopAndResetSequencer(); break;
                    default:
                    {
                        juce::MidiBuffer midi;
                        midi.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (16), 60, (juce::uint8) 100), random.nextInt (200));
                        host.queueMidi (midi);
                        break;
                    }
                }
            }

            watchdog.enter (1, "pause");
            std::this_thread::sleep_for (std::chrono::milliseconds (240 + random.nextInt (30)));
        }

        watchdog.leave (1);
        linkDone = true;
    });

    while (! linkDone.load())
    {
        watchdog.enter (2, "message loop");
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    watchdog.leave (2);
    link.join();
    audio.join();
    host.manager.deleteRetiredModules();

    EXPECT_EQ (pitchesOutOfRange.load(), 0);
    EXPECT_GT (blocksWithModules.load(), 0);

    // The chain has its one entry, and the tree mirrors it.
    ASSERT_EQ (host.manager.getNumModules(), 1);
    const auto child = host.manager.getModulesTree().getChild (0);
    EXPECT_EQ ((int) child["ModuleId"], host.manager.getSlot (0)->moduleId);
    EXPECT_EQ (host.manager.getModulesTree().getNumChildren(), 1);

    // Notices still pending reach only live modules; let them run out before the host goes.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
}
} // namespace
