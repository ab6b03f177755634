#include <gtest/gtest.h>

#include "LinkTestPeer.h"
#include "link/IpcManager.h"
#include "support/JoiningThreads.h"
#include "support/TestFolders.h"

#include <juce_events/juce_events.h>

#include <sys/stat.h>
#include <thread>

namespace
{
/** Short clocks for what the tests wait to see happen (pings, registry refreshes, a cut frame
    given up); seconds for the limits that must not trip while a sanitised build on a loaded
    machine is merely slow (the watchdog, a write to a peer that does read). The tests of the
    watchdog and of the write limit shorten those themselves. */
IpcManager::Timing fastTiming()
{
    IpcManager::Timing timing;
    timing.pingIntervalMs = 40;
    timing.watchdogTimeoutMs = 10000;
    timing.watchdogDelayMs = 10000;
    timing.registryRefreshMs = 200;
    timing.pipe.writeTimeoutMs = 10000;
    timing.pipe.partialMessageTimeoutMs = 300;
    return timing;
}

/** Waits for a condition with a generous limit (a hang, not a speed, is what fails). */
template <typename Condition>
bool eventually (Condition condition, int timeoutMs = 10000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

class IpcManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = TestFolders::createUnique ("quillmora-link");
        id = juce::Random().nextInt (1 << 24);
    }

    void TearDown() override
    {
        endpoint.reset();
        base.deleteRecursively();
    }

    void start (IpcManager::Timing timing = fastTiming())
    {
        endpoint = std::make_unique<IpcManager> ([this] (const TavrikMessage& m) {
            const juce::ScopedLock sl (receivedLock);
            received.push_back (m);
        },
                                                 base, timing);
        endpoint->setInstanceId (id);
        endpoint->startAsInstance (
            id, [this] { ++connects; }, [this] { ++disconnects; });
        pipeName = LinkTestPeer::findPipeName (base, id);
        ASSERT_TRUE (pipeName.isNotEmpty());
    }

    void connectAndGreet (LinkTestPeer& peer)
    {
        ASSERT_TRUE (peer.connect (pipeName));
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::hello));
        ASSERT_TRUE (peer.receiveType (IpcFrameType::helloAck, 5000).has_value());
        // The acknowledgement goes out just before the link is marked.
        ASSERT_TRUE (eventually ([this] { return endpoint->isPeerConnected(); }));
    }

    size_t receivedCount()
    {
        const juce::ScopedLock sl (receivedLock);
        return received.size();
    }

    juce::File base;
    int id = 0;
    juce::String pipeName;
    std::unique_ptr<IpcManager> endpoint;
    std::atomic<int> connects { 0 }, disconnects { 0 };
    juce::CriticalSection receivedLock;
    std::vector<TavrikMessage> received;
};
} // namespace

TEST_F (IpcManagerTest, GreetingIsAnsweredWithTheIdAndInstanceRole)
{
    start();
    EXPECT_TRUE (pipeName.startsWith ("velkoorsansound_quillmora_" + juce::String (id) + "_2_"));

    LinkTestPeer peer;
    ASSERT_TRUE (peer.connect (pipeName));
    ASSERT_TRUE (peer.sendFrame (IpcFrameType::hello));

    const auto ack = peer.receive (5000);
    ASSERT_TRUE (ack.has_value());
    EXPECT_EQ (ack->type, (int) IpcFrameType::helloAck);
    EXPECT_EQ (ack->senderId, id);
    EXPECT_EQ (ack->role, (int) roleInstance);
    EXPECT_EQ (ack->requestTag, 0);
    EXPECT_EQ (ack->payload.getSize(), 0u);
    EXPECT_TRUE (eventually ([this] { return endpoint->isPeerConnected(); }));
    // Marked linked just before the callback runs.
    EXPECT_TRUE (eventually ([this] { return connects.load() == 1; }));

    // The pinger runs while linked.
    EXPECT_GE (peer.countFrames (IpcFrameType::ping, 2000), 2);
}

TEST_F (IpcManagerTest, NothingIsOpenBeforeStartAndQueriesAreAnsweredAfter)
{
    endpoint = std::make_unique<IpcManager> ([] (const TavrikMessage&) {}, base, fastTiming());
    endpoint->setInstanceId (id);
    juce::Thread::sleep (50);
    EXPECT_FALSE (endpoint->isConnected());
    EXPECT_EQ (endpoint->getRole(), (int) roleNone);
    EXPECT_TRUE (LinkTestPeer::readRegistry (base).isEmpty());

    endpoint.reset();
    start();

    LinkTestPeer peer;
    ASSERT_TRUE (peer.connect (pipeName));

    for (int tag : { 7, -3 })
    {
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::query, tag));
        const auto reply = peer.receive (5000);
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (reply->type, (int) IpcFrameType::queryReply);
        EXPECT_EQ (reply->role, (int) roleInstance);
        EXPECT_EQ (reply->senderId, id);
        EXPECT_EQ (reply->requestTag, tag);
    }

    // A query does not link.
    EXPECT_FALSE (endpoint->isPeerConnected());

    // A message of one to three bytes is taken as a greeting.
    ASSERT_TRUE (peer.sendMessage (juce::MemoryBlock ("\x01\x02", 2)));
    EXPECT_TRUE (peer.receiveType (IpcFrameType::helloAck, 5000).has_value());
}

TEST_F (IpcManagerTest, APingWithoutGreetingLinksAndTheWatchdogReportsTheSilenceOnce)
{
    // Short, as it is what is tested; the test only waits for it to act, with no bound on when.
    auto timing = fastTiming();
    timing.watchdogTimeoutMs = 250;
    start (timing);
    LinkTestPeer peer;
    ASSERT_TRUE (peer.connect (pipeName));

    const auto lockFile = LinkTestPeer::linkFolder (base).getChildFile (".connections.lock");
    lockFile.replaceWithText ("other\n" + pipeName + "\n");

    ASSERT_TRUE (peer.sendFrame (IpcFrameType::ping));
    ASSERT_TRUE (eventually ([this] { return endpoint->isPeerConnected(); }));
    // Marked linked just before the callback runs.
    EXPECT_TRUE (eventually ([this] { return connects.load() == 1; }));

    // No grace after a ping-made link: silence ends it within the watchdog's time, once.
    ASSERT_TRUE (eventually ([this] { return ! endpoint->isPeerConnected(); }));
    juce::Thread::sleep (4 * timing.watchdogTimeoutMs);
    EXPECT_EQ (disconnects.load(), 1);
    EXPECT_EQ (lockFile.loadFileAsString(), "other");
}

TEST_F (IpcManagerTest, PingsKeepTheLinkAndGoodbyeEndsItOnce)
{
    // A watchdog forty ping gaps long, after a short grace: a slow sanitised run does not look
    // like a silent peer.
    auto timing = fastTiming();
    timing.watchdogTimeoutMs = 2000;
    timing.watchdogDelayMs = 300;
    start (timing);
    LinkTestPeer peer;
    connectAndGreet (peer);

    // Pings well inside the watchdog's time keep the link past the grace and several time-outs.
    for (int i = 0; i < 20; ++i)
    {
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::ping));
        juce::Thread::sleep (50);
    }

    EXPECT_TRUE (endpoint->isPeerConnected());
    EXPECT_EQ (disconnects.load(), 0);

    ASSERT_TRUE (peer.sendFrame (IpcFrameType::goodbye));
    ASSERT_TRUE (eventually ([this] { return disconnects.load() == 1; }));
    EXPECT_FALSE (endpoint->isPeerConnected());

    // The pinger goes on while the pipe is open; no second report follows.
    EXPECT_GE (peer.countFrames (IpcFrameType::ping, 2000), 2);
    EXPECT_EQ (disconnects.load(), 1);
}

TEST_F (IpcManagerTest, PayloadsAreActedOnOnlyWhileLinked)
{
    start();
    LinkTestPeer peer;
    ASSERT_TRUE (peer.connect (pipeName));

    TavrikMessage request;
    request.type = TavrikMessage::stateRequest;
    ASSERT_TRUE (peer.sendTavrik (request));
    ASSERT_TRUE (peer.sendFrame (IpcFrameType::query, 1));
    ASSERT_TRUE (peer.receiveType (IpcFrameType::queryReply, 5000).has_value()); // the frame before was handled
    EXPECT_EQ (receivedCount(), 0u);

    ASSERT_TRUE (peer.sendFrame (IpcFrameType::hello));
    ASSERT_TRUE (peer.sendTavrik (request));
    ASSERT_TRUE (eventually ([this] { return receivedCount() == 1; }));
}

TEST_F (IpcManagerTest, HostileFramesAreDroppedAndTheLinkKeepsWorking)
{
    start();
    LinkTestPeer peer;
    ASSERT_TRUE (peer.connect (pipeName));

    juce::MemoryOutputStream huge;
    huge.writeInt ((int) 0xf2b49e2c);
    huge.writeInt (0x7fffffff);
    huge.write ("abcdefgh", 8);

    juce::MemoryOutputStream badMagic;
    badMagic.writeInt (0x11223344);
    badMagic.writeInt (20);

    auto frameWith = [] (int type, int role) {
        juce::MemoryOutputStream out;
        for (int v : { type, 0, role, 0, 0 })
            out.writeInt (v);
        return out.getMemoryBlock();
    };

    struct Case
    {
        const char* name;
        juce::MemoryBlock raw;
        bool asMessage;
    };

    const Case cases[] = {
        { "bad magic", badMagic.getMemoryBlock(), false },
        { "2 GB size", huge.getMemoryBlock(), false },
        { "type 9", frameWith (9, 3), true },
        { "role 7", frameWith (0, 7), true },
        { "bad payload", frameWith (6, 3), true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (c.asMessage ? peer.sendMessage (c.raw) : peer.sendRaw (c.raw.getData(), c.raw.getSize()));
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::query, 5));
        const auto reply = peer.receiveType (IpcFrameType::queryReply, 5000);
        ASSERT_TRUE (reply.has_value());
        EXPECT_EQ (reply->requestTag, 5);
    }

    EXPECT_EQ (receivedCount(), 0u);
    EXPECT_FALSE (endpoint->isPeerConnected());
}

TEST_F (IpcManagerTest, AClientKilledMidFrameDoesNotDisturbTheNextOne)
{
    start();

    // The next client connects after the death, or already before it (so the pipe never sees its
    // writers leave, and the cut frame is given up when its rest does not come).
    for (bool nextConnectsFirst : { false, true })
    {
        SCOPED_TRACE (nextConnectsFirst ? "next connects first" : "next connects after");
        LinkTestPeer dying, next;
        ASSERT_TRUE (dying.connect (pipeName));

        if (nextConnectsFirst)
        {
            ASSERT_TRUE (next.connect (pipeName));
        }

        juce::MemoryOutputStream half;
        half.writeInt ((int) 0xf2b49e2c);
        half.writeInt (40);
        half.write ("0123456789", 10);
        ASSERT_TRUE (dying.sendRaw (half.getData(), half.getDataSize()));
        dying.kill();

        if (! nextConnectsFirst)
        {
            ASSERT_TRUE (next.connect (pipeName));
        }

        for (int tag : { 77, 78 })
        {
            ASSERT_TRUE (next.sendFrame (IpcFrameType::query, tag));
            const auto reply = next.receiveType (IpcFrameType::queryReply, 5000);
            ASSERT_TRUE (reply.has_value());
            EXPECT_EQ (reply->requestTag, tag);
        }
    }
}

TEST_F (IpcManagerTest, PipesAreOwnerOnlyAndAnExistingNameIsNotAdopted)
{
    // The clock is fixed, so the first name this instance would build is known and can be taken first.
    const juce::int64 fixedTime = 1700000000123;
    auto timing = fastTiming();
    timing.clock = [fixedTime] { return fixedTime; };

    const auto taken = IpcManager::makePipeName ("quillmora", id, fixedTime);
    const auto squatter = juce::File ("/tmp/" + taken + "_in");
    ASSERT_TRUE (squatter.replaceWithText ("not a pipe"));

    start (timing);
    EXPECT_EQ (pipeName, IpcManager::makePipeName ("quillmora", id, fixedTime + 1));
    EXPECT_EQ (squatter.loadFileAsString(), "not a pipe");

    for (auto suffix : { "_in", "_out" })
    {
        struct stat info = {};
        ASSERT_EQ (::stat (("/tmp/" + pipeName + suffix).toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
        EXPECT_EQ (info.st_mode & 0077, 0u) << suffix;
    }

    squatter.deleteFile();
}

TEST_F (IpcManagerTest, ANewIdMovesThePipeAndItsRegistryLine)
{
    start();
    LinkTestPeer peer;
    connectAndGreet (peer);

    endpoint->setInstanceId (id); // the same id changes nothing
    EXPECT_TRUE (endpoint->isPeerConnected());
    EXPECT_EQ (LinkTestPeer::findPipeName (base, id, 100), pipeName);

    const auto newId = (id + 1) % (1 << 24);
    endpoint->setInstanceId (newId);
    EXPECT_EQ (disconnects.load(), 1);

    const auto moved = LinkTestPeer::findPipeName (base, newId);
    ASSERT_TRUE (moved.isNotEmpty());
    EXPECT_TRUE (LinkTestPeer::findPipeName (base, id, 100).isEmpty());
    EXPECT_FALSE (juce::File ("/tmp/" + pipeName + "_in").exists());

    LinkTestPeer again;
    ASSERT_TRUE (again.connect (moved));
    ASSERT_TRUE (again.sendFrame (IpcFrameType::hello));
    const auto ack = again.receiveType (IpcFrameType::helloAck, 5000);
    ASSERT_TRUE (ack.has_value());
    EXPECT_EQ (ack->senderId, newId);
}

TEST_F (IpcManagerTest, APeerThatStopsReadingCannotHoldTheHost)
{
    // The write limit is what is tested: short, so that eight sends into a full pipe give up
    // well inside the generous wait below.
    auto timing = fastTiming();
    timing.pipe.writeTimeoutMs = 200;
    start (timing);
    LinkTestPeer peer;
    connectAndGreet (peer);

    // The peer reads nothing more: the pipe fills, and every send after that gives up in time.
    const juce::MemoryBlock big (32 * 1024, true);
    for (int i = 0; i < 8; ++i)
        endpoint->sendPayload (big);

    std::atomic<bool> done { false };
    JoiningThreads closer;
    closer.start ([&] {
        endpoint->setInstanceId ((id + 5) % (1 << 24));
        endpoint.reset();
        done = true;
    });

    EXPECT_TRUE (eventually ([&] { return done.load(); }, 20000));
}

TEST_F (IpcManagerTest, AnIdChangeDuringOpeningReopensOnceUnderTheNewestId)
{
    const auto firstId = id;
    id = (id + 9) % (1 << 24);
    std::atomic<int> clockCalls { 0 };
    std::atomic<juce::int64> time { 1700000000000 };

    auto timing = fastTiming();
    timing.clock = [&] {
        // Called while the first pipe is being made: the id moves on meanwhile, twice.
        if (clockCalls++ == 0)
        {
            endpoint->setInstanceId ((id + 1) % (1 << 24));
            endpoint->setInstanceId (id);
        }

        return ++time;
    };

    endpoint = std::make_unique<IpcManager> ([] (const TavrikMessage&) {}, base, timing);
    endpoint->setInstanceId (firstId);
    endpoint->startAsInstance (firstId, {}, {});

    pipeName = LinkTestPeer::findPipeName (base, id);
    ASSERT_TRUE (pipeName.isNotEmpty());
    juce::Thread::sleep (100);

    EXPECT_EQ (LinkTestPeer::readRegistry (base).size(), 1);
    EXPECT_EQ (endpoint->getOwnPipeName(), pipeName);
    EXPECT_FALSE (juce::File ("/tmp/" + IpcManager::makePipeName ("quillmora", firstId, 1700000000001) + "_in").exists());
}

TEST_F (IpcManagerTest, SendsFromManyThreadsNeverInterleave)
{
    start();
    LinkTestPeer peer;
    connectAndGreet (peer);

    // Payloads larger than the pipe's atomic write size, from four threads while the pinger runs.
    // A write waits up to the (generous) write limit for this reader, however slow it is; should
    // the reading stop early, the peer goes away first, so that the senders' writes fail at once.
    constexpr int threads = 4, perThread = 30, payloadBytes = 9000;
    std::atomic<bool> stop { false };
    JoiningThreads senders ([&] {
        stop = true;
        peer.kill();
    });

    for (int t = 0; t < threads; ++t)
        senders.start ([this, t, &stop] {
            juce::MemoryBlock payload ((size_t) payloadBytes);
            payload.fillWith ((juce::uint8) ('a' + t));

            for (int i = 0; i < perThread && ! stop; ++i)
                endpoint->sendPayload (payload);
        });

    int intact = 0;

    for (int i = 0; i < threads * perThread; ++i)
    {
        const auto frame = peer.receiveType (IpcFrameType::messageFrame, 10000);
        ASSERT_TRUE (frame.has_value()) << "frame " << i;
        ASSERT_EQ (frame->payload.getSize(), (size_t) payloadBytes);
        const auto* bytes = static_cast<const char*> (frame->payload.getData());
        intact += std::all_of (bytes, bytes + payloadBytes, [first = bytes[0]] (char c) { return c == first; }) ? 1 : 0;
    }

    senders.join();

    EXPECT_EQ (intact, threads * perThread);
}

TEST_F (IpcManagerTest, TheRegistryLineIsRefreshedWhileThePipeIsOpen)
{
    std::atomic<juce::int64> time { 1700000000000 };
    auto timing = fastTiming();
    timing.clock = [&time] { return time.load(); };
    start (timing);

    // Read while the refresher may be replacing the file, so each look may come at a bad moment.
    const auto line = [this] { return LinkTestPeer::readRegistry (base).joinIntoString ("|"); };
    EXPECT_TRUE (eventually ([&] { return line() == pipeName + " 1700000000000"; }));

    time = 1700000005000;
    EXPECT_TRUE (eventually ([&] { return line() == pipeName + " 1700000005000"; }));

    // Removed by no one when the instance goes: the companion judges old lines by their time.
    endpoint.reset();
    EXPECT_EQ (line(), pipeName + " 1700000005000");
}

namespace
{
/** A client on the framework's own interprocess connection, as a companion built on it would be. */
class FrameworkClient : public juce::InterprocessConnection
{
public:
    FrameworkClient() : juce::InterprocessConnection (false) {}
    ~FrameworkClient() override { disconnect(); }

    void connectionMade() override {}
    void connectionLost() override {}

    void messageReceived (const juce::MemoryBlock& message) override
    {
        if (auto frame = IpcFrame::read (message.getData(), message.getSize()))
            if (frame->type == IpcFrameType::helloAck)
                acknowledgedId = frame->senderId;
    }

    std::atomic<int> acknowledgedId { -1 };
};
} // namespace

TEST_F (IpcManagerTest, AClientOnTheFrameworksConnectionIsUnderstood)
{
    start();
    FrameworkClient client;
    ASSERT_TRUE (client.connectToPipe (pipeName, 5000));

    IpcFrame hello;
    hello.type = IpcFrameType::hello;
    hello.role = roleClient;
    ASSERT_TRUE (client.sendMessage (hello.write()));

    EXPECT_TRUE (eventually ([&] { return client.acknowledgedId.load() == id; }));
    EXPECT_TRUE (eventually ([this] { return endpoint->isPeerConnected(); }));
}

TEST_F (IpcManagerTest, AFloodOfGreetingsLeavesThePoolFreeForItsWork)
{
    start();
    LinkTestPeer peer;
    ASSERT_TRUE (peer.connect (pipeName));

    for (int i = 0; i < 500; ++i)
        ASSERT_TRUE (peer.sendFrame (IpcFrameType::hello));

    // A new id needs a pool thread to open its pipe: it gets one at once, not after 500 waits.
    int acks = 0;
    while (acks < 500 && peer.receiveType (IpcFrameType::helloAck, 10000).has_value())
        ++acks;
    EXPECT_EQ (acks, 500);
    EXPECT_FALSE (peer.receiveType (IpcFrameType::helloAck, 100).has_value()) << "one answer per greeting";

    const auto newId = (id + 3) % (1 << 24);
    endpoint->setInstanceId (newId);
    EXPECT_TRUE (LinkTestPeer::findPipeName (base, newId, 10000).isNotEmpty());
}
