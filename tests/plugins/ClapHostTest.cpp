/*
 * Checks the plug-in module from the host's side of the CLAP interface: what it declares before
 * and after an instance exists, and how it behaves while processing. The first test loads the
 * module itself to follow the steps from entry to destruction, while the others start from a ready
 * host of the fixture. The last one uses two threads, one that processes blocks and one that keeps
 * the host's main loop going, and both are needed for the plug-in to finish a recording.
 */
#include "tests/plugins/ClapHostFixture.h"

#include "support/AllocationCounter.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

TEST_F (ClapHost, EntryFactoryAndDescriptor)
{
    ClapTestHost host (QUILLMORA_CLAP_MODULE);
    ASSERT_TRUE (host.isLoaded()) << host.error;

    EXPECT_EQ (host.entry->version.major, 1u);
    EXPECT_EQ (host.entry->version.minor, 2u);
    EXPECT_EQ (host.entry->version.revision, 6u);
    EXPECT_EQ (host.entry->getFactory ("clap.preset-discovery-factory/2"), nullptr);

    ASSERT_EQ (host.factory->getPluginCount (host.factory), 1u);
    // With a count of one, index 1 is the first out of range and has to give null.
    EXPECT_EQ (host.factory->getPluginDescriptor (host.factory, 1), nullptr);
    const auto* descriptor = host.factory->getPluginDescriptor (host.factory, 0);
    ASSERT_NE (descriptor, nullptr);

    EXPECT_EQ (descriptor->version.major, 1u);
    EXPECT_STREQ (descriptor->id, "org.velkoorsansound.quillmora");
    EXPECT_STREQ (descriptor->name, "Quillmora");
    EXPECT_STREQ (descriptor->vendor, "Velko Orsan Sound");
    EXPECT_STREQ (descriptor->versionText, "1.1.3");

    std::vector<std::string> features;
    // The feature list ends with a null pointer instead of carrying a count.
    for (auto* const* f = descriptor->features; f != nullptr && *f != nullptr; ++f)
        features.emplace_back (*f);
    EXPECT_EQ (features, (std::vector<std::string> { "audio-effect", "granular", "stereo" }));

    // The refused id comes first, so this also shows that a failed creation does not stand in the
    // way of the next one.
    EXPECT_FALSE (host.createPlugin ("org.velkoorsansound.other"));
    ASSERT_TRUE (host.createPlugin (descriptor->id));
    EXPECT_EQ (host.plugin->descriptor, descriptor);
    EXPECT_EQ (host.extension<void> ("clap.note-ports"), nullptr) << "an audio effect has no note ports";

    // The framework's message queue is handed to the host's main loop, and taken back at the end.
    EXPECT_FALSE (host.watchedFds.empty());
    // Destroyed by hand, not by the host's destructor, so that the watched descriptors can still
    // be examined afterwards.
    host.destroyPlugin();
    EXPECT_TRUE (host.watchedFds.empty());
}

TEST_F (ClapHost, AudioPortsLatencyAndTail)
{
    auto host = makeHost();
    ASSERT_NE (host, nullptr);

    const auto* ports = host->extension<ClapAbi::PluginAudioPorts> (ClapAbi::extAudioPorts);
    ASSERT_NE (ports, nullptr);

    for (auto isInput : { true, false })
    {
        ASSERT_EQ (ports->count (host->plugin, isInput), 1u);
        ClapAbi::AudioPortInfo info {};
        ASSERT_TRUE (ports->get (host->plugin, 0, isInput, &info));
        EXPECT_EQ (info.channelCount, 2u);
        EXPECT_STREQ (info.portType, "stereo");
        // Tests the one bit, so the port may carry other flags too.
        EXPECT_NE (info.flags & ClapAbi::audioPortIsMain, 0u);
        EXPECT_FALSE (ports->get (host->plugin, 1, isInput, &info));
    }

    const auto* latency = host->extension<ClapAbi::PluginLatency> (ClapAbi::extLatency);
    ASSERT_NE (latency, nullptr);
    EXPECT_EQ (latency->get (host->plugin), 0u);

    // The default hold time is the longest: the processor reports an endless tail for it; a
    // short hold time gives a finite one.
    const auto* tail = host->extension<ClapAbi::PluginTail> (ClapAbi::extTail);
    ASSERT_NE (tail, nullptr);
    host->addParameterEvent (0, host->parameterId ("Hold time"), 1.0);
    // The flush delivers the queued event without processing audio; the tail read next depends on
    // it.
    host->flush();
    const auto samples = tail->get (host->plugin);
    EXPECT_GT (samples, 0u);
    EXPECT_LT (samples, ClapAbi::infiniteTail);
}

TEST_F (ClapHost, ProcessingAllocatesNothingOnTheAudioThread)
{
    auto host = makeHost();
    ASSERT_NE (host, nullptr);
    // Room for 65536 events up front: if the list grew while the plug-in pushes events, the host's
    // own allocation would be counted against it.
    host->outputEvents.reserve (1 << 16);

    const auto threshold = host->parameterId ("Threshold (db)");
    const auto record = host->parameterId ("RECORD");
    // THRESHOLD and RECORD are left out, so the random automation can neither start nor stop the
    // pass.
    const ClapAbi::Id automated[] = { host->parameterId ("Wet volume"), host->parameterId ("Drift"), host->parameterId ("Blur"),
                                      host->parameterId ("Looper spread"), host->parameterId ("Pitch") };
    // A plain integer is enough, as only the audio thread writes it and it is read after the join.
    // `finished` is polled while that thread runs and has to be atomic.
    std::size_t allocations = 0;
    std::atomic<bool> finished { false };

    // A first pass records from the fifth block on; when it ends the plug-in writes RECORD back
    // and the layer plays, all while tempo, transport and parameters change under it.
    std::thread audio ([&] {
        std::vector<float> left (blockSize), right (blockSize);
        std::mt19937 random (3);
        const auto signal = sine (440.0, 0.5f);
        std::int64_t clock = 0;

        // The write-back comes from the plug-in's worker and message thread, so
        // on a busy machine it may need more blocks than the automated 500: the
        // blocks go on, paced, until it has left (or a hang limit is reached).
        const auto recordOffSeen = [&] {
            return std::any_of (host->outputEvents.begin(), host->outputEvents.end(),
                                [record] (const auto& event) { return event.type == ClapAbi::eventParamValue && event.paramId == record && event.value == 0.0; });
        };

        // After block 500 each block waits two milliseconds, so the limit of 20000 gives the
        // write-back at least 39 seconds.
        for (int block = 0; block < 500 || (block < 20000 && ! recordOffSeen()); ++block)
        {
            if (block >= 500)
                std::this_thread::sleep_for (std::chrono::milliseconds (2));

            for (int i = 0; i < blockSize; ++i)
                left[(size_t) i] = right[(size_t) i] = signal (clock + i);

            // Thirteen tempo changes, at blocks 0, 40 and so on to 480, take the tempo from 240
            // down to 192 bpm.
            if (block % 40 == 0 && block < 500)
                host->addTransportEvent ((std::uint32_t) (random() % blockSize), 240.0 - block / 10.0, true, (double) clock / sampleRate * 2.0);
            if (block == 0)
                host->addParameterEvent (0, threshold, 0.0);
            if (block == 5)
                host->addParameterEvent (100, record, 1.0);
            for (int e = 0; e < 2 && block < 500; ++e)
                host->addParameterEvent ((std::uint32_t) (random() % blockSize), automated[random() % std::size (automated)], (double) (random() % 20));

            host->beginBlock (left, right, blockSize);
            {
                // The counter covers the process call alone; filling the buffers, queueing events
                // and the host's work around the block stay outside it.
                AllocationCounter counter;
                host->callProcess();
                counter.stop();
                allocations += counter.count();
            }
            host->endBlock();
            clock += blockSize;
        }

        finished = true;
    });

    // Joining at once would leave the main loop idle, and the write-back, which passes through the
    // message thread, could not get out.
    while (! finished)
    {
        host->idle();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    audio.join();
    EXPECT_EQ (allocations, 0u);

    // Searched again because the audio loop also ends at its block limit, without the event.
    const auto recordOff = std::any_of (host->outputEvents.begin(), host->outputEvents.end(),
                                        [record] (const auto& event) { return event.type == ClapAbi::eventParamValue && event.paramId == record && event.value == 0.0; });
    EXPECT_TRUE (recordOff) << "the write-back left through the output events within the counted calls";
}
