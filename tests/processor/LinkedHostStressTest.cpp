#include <gtest/gtest.h>

#include "link/LinkTestPeer.h"
#include "modulation/ModulatorSettings.h"
#include "processor/QuillMoraAudioProcessor.h"
#include "support/EditorFixture.h"
#include "support/HangWatchdog.h"
#include "support/HostStress.h"
#include "support/TestAudioFiles.h"

#include <atomic>
#include <csignal>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

namespace id = ParameterIds;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

// Long enough for hundreds of module changes whose deferred notices fire while blocks advance the
// lanes, short enough for CI to run it in every build, ThreadSanitizer's included.
constexpr double stormSeconds = 20.0;

// A sanitised build on a loaded machine is slow, not hung: only a real deadlock lasts this long.
constexpr int hangTimeoutMs = 60000;
constexpr int workerTimeoutMs = 30000;
constexpr float plausiblePeak = 8.0f;

enum Lane
{
    audioLane,
    messageLane,
    linkLane
};

/** A host transport that starts and stops and changes its tempo now and then, moving on with every
    block. Only the audio thread reads and moves it. */
class ChangingPlayHead : public HostStress::MovingPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setTimeInSamples (samplePosition);
        info.setPpqPosition ((double) samplePosition / sampleRate * bpm / 60.0);
        return info;
    }

    void advance (int numSamples) override
    {
        samplePosition += numSamples;

        if (--blocksLeft <= 0)
        {
            playing = ! playing;
            turn = (turn + 1) % 5;
            blocksLeft = turnLengths[turn];
            bpm = tempos[turn];
        }
    }

private:
    static constexpr int turnLengths[] = { 47, 131, 29, 89, 211 };
    static constexpr double tempos[] = { 120.0, 96.0, 140.0, 120.0, 72.5 };
    bool playing = true;
    double bpm = 120.0;
    juce::int64 samplePosition = 0;
    int turn = 0;
    int blocksLeft = turnLengths[0];
};

/** A tone on both channels, a fifth apart. */
float tone (juce::int64 sample, int channel)
{
    return 0.4f * (float) std::sin (juce::MathConstants<double>::twoPi * (220.0 + 110.0 * channel) * (double) sample / sampleRate);
}

/** The companion: sets and changes modules (each change starts a module's deferred notice), sends
    modulator blocks, MIDI, scales, transport messages and "load preset", and pings so that the
    instance keeps it linked. Another thread reads what the instance sends back. */
class CompanionThread
{
public:
    CompanionThread (LinkTestPeer& p, HangWatchdog& w, std::vector<juce::String> texts)
        : peer (p), watchdog (w), presetTexts (std::move (texts))
    {
        // A write after the instance has reopened its pipe must fail, not end the test program.
        ::signal (SIGPIPE, SIG_IGN);

        reader = std::thread ([this] {
            while (! stopRequested.load())
                peer.receive (20, false);
        });
        sender = std::thread ([this] { run(); });
    }

    ~CompanionThread() { stop(); }

    void stop()
    {
        stopRequested = true;

        if (sender.joinable())
            sender.join();

        if (reader.joinable())
            reader.join();
    }

    int messagesSent() const { return sent.load(); }
    int modulesSet() const { return modules.load(); }
    int presetsSent() const { return presets.load(); }

private:
    void run()
    {
        juce::Random random (5150);
        auto lastPing = juce::Time::getMillisecondCounter();

        while (! stopRequested.load())
        {
            watchdog.enter (linkLane, "send a link message");

            if (juce::Time::getMillisecondCounter() - lastPing > 100)
            {
                peer.sendFrame (IpcFrameType::ping);
                lastPing = juce::Time::getMillisecondCounter();
            }

            TavrikMessage message;
            const auto choice = random.nextInt (100);

            if (choice < 30)
            {
                // Mostly the types that advance lanes on the audio thread: step sequencer (3),
                // Turing machine (4), randomizer (5), squares (6), Brownian (7), MIDI controller (2).
                static constexpr int types[] = { 3, 3, 4, 5, 6, 7, 2, 9, 11, 13 };
                message.type = TavrikMessage::modulator;
                message.address = 0;
                message.kind = types[random.nextInt ((int) std::size (types))];
                message.progression.progressionType = random.nextInt (4);
                message.progression.synced = random.nextBool();
                message.progression.stepSeconds = 0.02 + 0.2 * random.nextDouble();
                message.progression.syncedDivision = random.nextInt (ModulatorProgression::numDivisions);
                ++modules;
            }
            else if (choice < 40)
            {
                message.type = TavrikMessage::modulator;
                message.address = 1 + random.nextInt (4);
                message.kind = 1 + random.nextInt (ModulatorSettings::numKinds);
                message.value = random.nextInt (14);
                message.data.setSize ((size_t) ModulatorSettings::payloadSize (message.kind), true);
                random.fillBitsRandomly (message.data.getData(), message.data.getSize());
            }
            else if (choice < 65)
            {
                message.type = TavrikMessage::midi;

                const auto count = 1 + random.nextInt (6);

                for (int i = 0; i < count; ++i)
                    message.midiBuffer.addEvent (juce::MidiMessage::noteOn (1 + random.nextInt (2), 36 + random.nextInt (48), (juce::uint8) 100),
                                                 random.nextInt (4 * blockSize));
            }
            else if (choice < 75)
            {
                message.type = TavrikMessage::loadPreset;
                message.presetName = "Companion " + juce::String (random.nextInt (4));
                message.presetXml = presetTexts[(size_t) random.nextInt ((int) presetTexts.size())];
                ++presets;
            }
            else if (choice < 82)
            {
                message.type = TavrikMessage::quantizedPitchSet;

                const auto count = 1 + random.nextInt (7);

                for (int i = 0; i < count; ++i)
                    message.pitchClasses.add (random.nextInt (12));
            }
            else if (choice < 88)
            {
                message.type = TavrikMessage::playback;
                message.playbackMessage.status = (PlaybackStatus) random.nextInt (3);
            }
            else if (choice < 92)
            {
                message.type = TavrikMessage::playbackSync;
                message.playbackSyncMessage.type = (PlaybackSyncType) random.nextInt (3);
            }
            else if (choice < 96)
            {
                message.type = TavrikMessage::slideTime;
                message.slideSeconds = 0.05 * random.nextDouble();
            }
            else
            {
                message.type = TavrikMessage::reverse;

                for (auto& mode : message.reverseModes.modes)
                    mode = random.nextInt (3);
            }

            if (peer.sendTavrik (message))
                ++sent;

            std::this_thread::sleep_for (std::chrono::milliseconds (2 + random.nextInt (6)));
        }

        watchdog.leave (linkLane);
    }

    LinkTestPeer& peer;
    HangWatchdog& watchdog;
    const std::vector<juce::String> presetTexts;
    std::thread sender, reader;
    std::atomic<bool> stopRequested { false };
    std::atomic<int> sent { 0 }, modules { 0 }, presets { 0 };
};

juce::MemoryBlock saveState (QuillMoraAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    return block;
}

class LinkedHostStress : public EditorFixture
{
protected:
    void SetUp() override
    {
        EditorFixture::SetUp();
        watchdog.name (audioLane, "audio");
        watchdog.name (messageLane, "message");
        watchdog.name (linkLane, "link");

        files = userDataBase.getChildFile ("files");
        ASSERT_TRUE (files.createDirectory());
        importFiles = {
            TestAudioFiles::write (files, TestAudioFiles::Format::wav, 48000.0, 2, 24000, TestAudioFiles::channelTones (48000.0)),
            TestAudioFiles::write (files, TestAudioFiles::Format::wav, 44100.0, 1, 11025, TestAudioFiles::sine (440.0, 0.5f, 44100.0)),
        };

        auto options = testOptions (userDataBase);
        options.linkEnabled = true;
        options.linkTiming.pingIntervalMs = 50;
        options.linkTiming.watchdogTimeoutMs = 5000;
        options.linkTiming.watchdogDelayMs = 5000;
        processor = std::make_unique<QuillMoraAudioProcessor> (options);
        processor->seedRandomGenerators (11);
        setParameter (*processor, id::looperNum, 7.0f);
        setParameter (*processor, id::clockedBufferLength, 0.0f);
        setParameter (*processor, id::bufferLengthSeconds, 1.5f);
        processor->prepareToPlay (sampleRate, blockSize);

        const auto name = LinkTestPeer::findPipeName (userDataBase, processor->sequencerHost.instanceId.load());
        ASSERT_TRUE (name.isNotEmpty());
        ASSERT_TRUE (peer.connect (name));
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::hello));
        ASSERT_TRUE (peer.receiveType (IpcFrameType::helloAck, 5000).has_value());

        // Shared-state texts as the companion keeps them: the instance's own, with other values.
        for (auto wet : { 20.0, 55.0, 90.0 })
        {
            auto xml = processor->copyStateTree();
            xml->getChildByAttribute ("id", id::wetVolume)->setAttribute ("value", wet);
            presetTexts.push_back (xml->toString());
        }
    }

    void TearDown() override
    {
        peer.kill();
        processor.reset();
        EditorFixture::TearDown();
    }

    using Action = HostStress::Action;

    std::vector<Action> hostActions (juce::Random& random)
    {
        auto& p = *processor;
        auto toggle = [&p] (const char* pid) { setParameter (p, pid, getParameter (p, pid) >= 0.5f ? 0.0f : 1.0f); };
        auto automate = [&p, &random] (const char* pid, float low, float high) { setParameter (p, pid, low + (high - low) * random.nextFloat()); };

        return {
            { "automate the wet level", 6, [automate] { automate (id::wetVolume, 0.0f, 100.0f); } },
            { "automate the looper size", 4, [automate] { automate (id::looperSize, 0.05f, 1.0f); } },
            { "automate the drift", 4, [automate] { automate (id::drift, 0.0f, 1.0f); } },
            { "automate the pitch", 3, [automate] { automate (id::semitone, -12.0f, 12.0f); } },
            { "save the state", 4, [this] { lastSavedState = saveState (*processor); } },
            { "load the last saved state", 3, [this] { processor->setStateInformation (lastSavedState.getData(), (int) lastSavedState.getSize()); } },
            { "press or release RECORD", 4, [toggle] { toggle (id::externalRecord); } },
            { "press or release PLAY", 4, [toggle] { toggle (id::externalPlay); } },
            { "press or release CLEAR", 2, [toggle] { toggle (id::externalClear); } },
            { "import an audio file", 1, [this, &random] { processor->queueAudioFileLoad (importFiles[(size_t) random.nextInt ((int) importFiles.size())]); } },
            { "apply a preset", 3, [this, &random] { processor->applyLinkedState ("Host preset", presetTexts[(size_t) random.nextInt ((int) presetTexts.size())]); } },
            { "paint the editor", 1, [this] { editor->createComponentSnapshot (editor->getLocalBounds()); } },
        };
    }

    HangWatchdog watchdog { hangTimeoutMs };
    std::unique_ptr<QuillMoraAudioProcessor> processor;
    std::unique_ptr<QuillMoraAudioProcessorEditor> editor;
    LinkTestPeer peer;
    juce::File files;
    std::vector<juce::File> importFiles;
    std::vector<juce::String> presetTexts;
    juce::MemoryBlock lastSavedState;
};
} // namespace

/** A host with its editor open runs blocks at audio pace with a moving, starting and stopping
    transport; its message thread automates parameters, saves and loads states, presses the buttons,
    imports and applies presets, while a companion on the link sets and changes modules (so their
    deferred notices fire while blocks advance the lanes), sends MIDI, modulator blocks and
    presets. Under ThreadSanitizer every access these threads share must be ordered; in every build
    nothing may hang and the output stays finite and bounded. */
TEST_F (LinkedHostStress, HostCompanionEditorAndBlocksRunSideBySide)
{
    watchdog.enter (messageLane, "open the editor");
    editor = makeEditor (*processor);
    ASSERT_NE (editor, nullptr);
    lastSavedState = saveState (*processor);

    juce::Random random (8086);
    const auto actions = hostActions (random);
    int actionsRun = 0;

    {
        ChangingPlayHead playHead;
        HostStress::AudioThread audio (*processor, watchdog, playHead, { sampleRate, blockSize, true, audioLane, tone });

        while (audio.blocksRendered() < 4)
        {
            watchdog.enter (messageLane, "wait for the first blocks");
            pumpMessages (1);
        }

        // The waits of the storm alone, not of the first blocks.
        for (auto* gauge : { &processor->hostLockWait, &processor->layerLockWait, &processor->voiceLockWait })
            gauge->reset();

        CompanionThread companion (peer, watchdog, presetTexts);
        const auto stormEnd = juce::Time::getMillisecondCounterHiRes() + stormSeconds * 1000.0;

        while (juce::Time::getMillisecondCounterHiRes() < stormEnd)
        {
            const auto& action = HostStress::pick (actions, random);
            watchdog.enter (messageLane, action.what);
            action.run();
            ++actionsRun;

            // The editor's polling timers, the modules' notices and the link's states run here.
            watchdog.enter (messageLane, "run the message loop");
            pumpMessages (5 + random.nextInt (10));
        }

        watchdog.enter (messageLane, "stop the companion");
        companion.stop();
        // Counts of what ran, not rates: a loaded machine gets through fewer in the time.
        EXPECT_GT (companion.modulesSet(), 5);
        EXPECT_GT (companion.presetsSent(), 1);

        // The last notices and the last linked state arrive while blocks still run.
        watchdog.enter (messageLane, "let the last notices fire");
        pumpMessages (2 * MidiModule::deferredNoticeMs + 100);

        watchdog.enter (messageLane, "stop the audio thread");
        audio.stop();
        HostStress::printLockWaits ("Linked host stress", *processor);

        EXPECT_GT (actionsRun, 20);
        EXPECT_GT (audio.blocksRendered(), 100);
        EXPECT_EQ (audio.nonFiniteBlocks(), 0) << "blocks with NaN or infinity in the output";
        EXPECT_LT (audio.peak(), plausiblePeak);
    }

    // The notices kept the manager's tree up to date with the module the link left in place.
    {
        auto& host = processor->sequencerHost;
        const juce::ScopedLock sl (host.lock);
        auto* first = host.manager.getFirstModule();
        ASSERT_NE (first, nullptr);
        const auto* data = host.manager.getModulesTree().getChild (0).getProperty ("ModuleData").getArray();
        ASSERT_NE (data, nullptr);
        ASSERT_GE (data->size(), 2);
        EXPECT_EQ ((*data)[1].toString(), first->getStateText());
    }

    watchdog.enter (messageLane, "close the editor");
    editor.reset();

    watchdog.enter (messageLane, "wait for the worker to go idle");
    EXPECT_TRUE (processor->waitForWorkerIdle (workerTimeoutMs));

    watchdog.enter (messageLane, "destroy the processor");
    processor.reset();
    watchdog.leave (messageLane);
}
