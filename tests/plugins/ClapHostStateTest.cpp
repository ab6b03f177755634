/*
 * Drives the plug-in's state extension through in-memory streams and checks what a save holds and
 * what a load changes. Parameter events and processed blocks first bring an instance into a known
 * state, a writer collects the saved bytes, and a reader feeds them, or junk, to a load. The
 * host's counters and collected output events then show whether the plug-in reported anything
 * back. Tests that process audio pass one `clock` to every run, so the stream position carries on
 * from one run to the next.
 */
#include "tests/plugins/ClapHostFixture.h"
#include "tests/plugins/ClapMemoryStreams.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

TEST_F (ClapHost, StateRoundTripsThroughTheHostsStreams)
{
    auto source = makeHost (false);
    ASSERT_NE (source, nullptr);
    const auto pitch = source->parameterId ("Pitch");
    const auto buffer = source->parameterId ("Buffer size");
    const auto movement = source->parameterId ("Movement type");
    source->addParameterEvent (0, pitch, -7.0);
    source->addParameterEvent (0, buffer, 23.5);
    source->addParameterEvent (0, movement, 3.0);
    source->flush();

    // The table comes from `source` but also serves `target` and `fresh`: the plug-in pointer
    // passed to each call selects the instance.
    const auto* state = source->extension<ClapAbi::PluginState> (ClapAbi::extState);
    ASSERT_NE (state, nullptr);
    // More than 4000 bytes in pieces of at most 1000 need five writes or more, so the save has to
    // carry on after a short write.
    ClapMemoryWriter saved (1000);
    ASSERT_TRUE (state->save (source->plugin, &saved.stream));
    ASSERT_GT (saved.bytes.size(), 4000u);

    auto target = makeHost (false);
    ASSERT_NE (target, nullptr);
    const auto rescansBefore = target->rescans.load();
    // Pieces of 777 bytes do not line up with the writer's 1000, so the load cannot depend on how
    // the state was cut when it was saved.
    ClapMemoryReader reader (saved.bytes, 777);
    ASSERT_TRUE (state->load (target->plugin, &reader.stream));
    EXPECT_EQ (reader.position, saved.bytes.size()) << "the whole stream is read";
    // The host asked for the state: it reads the values itself, and nothing comes back from it.
    EXPECT_EQ (target->rescans.load(), rescansBefore);
    EXPECT_EQ (target->dirtyMarks.load(), 0);

    EXPECT_DOUBLE_EQ (target->parameterValue (pitch), -7.0);
    EXPECT_NEAR (target->parameterValue (buffer), 23.5, 0.01);
    EXPECT_DOUBLE_EQ (target->parameterValue (movement), 3.0);

    // A far larger chunk than in the first save: equal bytes show that the loaded values are saved
    // again unchanged and that the size of the writes leaves no trace.
    ClapMemoryWriter again (1u << 20);
    ASSERT_TRUE (state->save (target->plugin, &again.stream));
    EXPECT_EQ (again.bytes, saved.bytes);

    // A stream that fails, or brings nothing, changes nothing.
    auto fresh = makeHost (false);
    ASSERT_NE (fresh, nullptr);
    // The reader hands over the complete, valid state and only then returns -1. The load may
    // therefore apply nothing until it has seen a proper end of the stream.
    ClapMemoryReader failing (saved.bytes, 4096);
    failing.failAtEnd = true;
    EXPECT_FALSE (state->load (fresh->plugin, &failing.stream));
    // The reader keeps a reference to the vector, so it needs a named one; a temporary would be
    // gone before the load reads.
    const std::vector<char> nothing;
    ClapMemoryReader empty (nothing, 4096);
    EXPECT_FALSE (state->load (fresh->plugin, &empty.stream));
    // The expected values differ from the saved -7 and 3, so a state applied despite the failure
    // would show here.
    EXPECT_DOUBLE_EQ (fresh->parameterValue (pitch), 0.0);
    EXPECT_DOUBLE_EQ (fresh->parameterValue (movement), 1.0);
}

// Recorder and player are separate instances. Only the saved bytes and the clock outlive the
// recorder's scope, so the tone heard at the end can come from nowhere but the state.
TEST_F (ClapHost, RecordingMadeThroughRecordAndPlayEventsPlaysBackAfterAStateRoundTrip)
{
    std::vector<char> state;
    std::int64_t clock = 0;

    {
        auto recorder = makeHost();
        ASSERT_NE (recorder, nullptr);
        const auto threshold = recorder->parameterId ("Threshold (db)");
        const auto record = recorder->parameterId ("RECORD");

        // The threshold is out of reach, so only RECORD starts the pass. It records the default
        // buffer, two bars at the host's tempo: 240 bpm makes that two seconds. The plug-in fits
        // its buffer to a new tempo once the tempo has held for a moment, so the blocks before
        // the pass come at about the pace of a real host.
        run (*recorder, 1.0, silence(), clock, [&] (int block) {
            if (block == 0)
            {
                // At 240 bpm a beat lasts 60 / 240 = 0.25 seconds, and the eight beats of two bars
                // last two.
                recorder->addTransportEvent (0, 240.0, true, 0.0);
                recorder->addParameterEvent (0, threshold, 0.0);
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        });
        // Three seconds of tone outlast the two-second pass, so the whole layer is filled with
        // signal.
        run (*recorder, 3.0, sine (440.0, 0.5f), clock, [&] (int block) {
            if (block == 0)
                recorder->addParameterEvent (100, record, 1.0);
        });

        // The plug-in switches RECORD off when the pass ends and tells the host through output
        // events (a gesture around the value), after asking it for a flush.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        // Reduces the output events to type and value for RECORD alone, in order of arrival, so
        // events of other parameters do not disturb the comparison.
        const auto recordEvents = [&] {
            std::vector<std::pair<std::uint16_t, double>> events;
            for (const auto& event : recorder->outputEvents)
                if (event.paramId == record)
                    events.emplace_back (event.type, event.value);
            return events;
        };
        // The comparison is exact: a missing, repeated or reordered event keeps the loop below
        // running until the deadline, and the check after it then fails.
        const std::vector<std::pair<std::uint16_t, double>> recordOff { { ClapAbi::eventParamGestureBegin, 0.0 },
                                                                        { ClapAbi::eventParamValue, 0.0 },
                                                                        { ClapAbi::eventParamGestureEnd, 0.0 } };
        // Blocks must go on while waiting, because the events leave the plug-in through
        // processing.
        while (recordEvents() != recordOff && std::chrono::steady_clock::now() < deadline)
            run (*recorder, 0.05, silence(), clock);

        EXPECT_EQ (recordEvents(), recordOff);
        EXPECT_GT (recorder->flushRequests.load(), 0);
        EXPECT_DOUBLE_EQ (recorder->parameterValue (record), 0.0);

        ClapMemoryWriter writer (1u << 16);
        ASSERT_TRUE (recorder->extension<ClapAbi::PluginState> (ClapAbi::extState)->save (recorder->plugin, &writer.stream));
        state = std::move (writer.bytes);
        recorder->plugin->deactivate (recorder->plugin);
    }

    // One stereo layer of two seconds: the host's tempo reached the plug-in.
    ASSERT_GE (state.size(), 4012u + 96000u * 8u) << "the recorded layer is in the state";
    // At 120 bpm the same two bars would last four seconds, or 192000 frames, and would reach this
    // bound.
    ASSERT_LT (state.size(), 4012u + 192000u * 8u) << "the layer follows the host's tempo";

    auto player = makeHost();
    ASSERT_NE (player, nullptr);
    ClapMemoryReader reader (state, 100000);
    ASSERT_TRUE (player->extension<ClapAbi::PluginState> (ClapAbi::extState)->load (player->plugin, &reader.stream));

    const auto dry = player->parameterId ("Dry volume");
    const auto play = player->parameterId ("PLAY");
    const auto output = run (*player, 3.0, silence(), clock, [&] (int block) {
        if (block == 0)
        {
            player->addTransportEvent (0, 240.0, true, 0.0);
            player->addParameterEvent (0, dry, 0.0);
            player->addParameterEvent (0, play, 1.0);
        }
    });

    // Silence in, the recorded tone out.
    const auto window = (std::size_t) sampleRate;
    // Looks at the half second from 1.5 to 2 seconds, the last quarter of the layer, so a
    // recording that stops early is noticed.
    EXPECT_GT (rms (output, 2 * window - window / 2, window / 2), 0.01);
    // A 440 Hz sine crosses zero twice a cycle, 880 times in one second. The tolerance of 30
    // crossings equals 15 Hz.
    EXPECT_NEAR (zeroCrossings (output, window, window), 880, 30);
}

TEST_F (ClapHost, RecordingAndClearingMarkTheProjectOnceAndAHostLoadSendsNothingBack)
{
    auto host = makeHost();
    ASSERT_NE (host, nullptr);
    std::int64_t clock = 0;
    const auto threshold = host->parameterId ("Threshold (db)");
    const auto synced = host->parameterId ("Tempo-synced buffer size");
    const auto length = host->parameterId ("Buffer size");
    const auto record = host->parameterId ("RECORD");
    const auto clear = host->parameterId ("CLEAR");

    // Only RECORD starts a pass; it records one second and ends by itself.
    run (*host, 0.3, silence(), clock, [&] (int block) {
        if (block == 0)
        {
            host->addParameterEvent (0, threshold, 0.0);
            // With tempo sync off, the buffer size of 1.0 sets the length of the pass, whatever
            // the tempo.
            host->addParameterEvent (0, synced, 0.0);
            host->addParameterEvent (0, length, 1.0);
        }
    });
    EXPECT_EQ (host->dirtyMarks.load(), 0) << "parameter changes are no reason for a dirty mark";

    // Tests the condition before each short run and once more after the loop, so a timeout returns
    // false and fails the assertion instead of hanging.
    const auto runUntil = [&] (const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! done() && std::chrono::steady_clock::now() < deadline)
            run (*host, 0.05, silence(), clock);
        return done();
    };

    run (*host, 0.5, sine (440.0, 0.5f), clock, [&] (int block) {
        if (block == 0)
            host->addParameterEvent (0, record, 1.0);
    });
    // The switched-off RECORD and the dirty mark may arrive in different blocks, so both are
    // awaited.
    ASSERT_TRUE (runUntil ([&] { return host->parameterValue (record) == 0.0 && host->dirtyMarks.load() > 0; }));
    // More blocks give a surplus mark time to arrive; without them the count of one would only
    // show that the first had come.
    run (*host, 0.3, silence(), clock);
    EXPECT_EQ (host->dirtyMarks.load(), 1) << "a recording pass";

    const auto* state = host->extension<ClapAbi::PluginState> (ClapAbi::extState);
    // Saved before the clear, so the load further down brings a layer back into an emptied looper
    // and has a real change to keep quiet about.
    ClapMemoryWriter recorded (1u << 16);
    ASSERT_TRUE (state->save (host->plugin, &recorded.stream));

    run (*host, 0.05, silence(), clock, [&] (int block) {
        if (block == 0)
            host->addParameterEvent (0, clear, 1.0);
    });
    ASSERT_TRUE (runUntil ([&] { return host->dirtyMarks.load() > 1; }));
    run (*host, 0.3, silence(), clock);
    EXPECT_EQ (host->dirtyMarks.load(), 2) << "a clear";
    // CLAP allows marking the state dirty on the main thread only, although the recording itself
    // ends in audio processing.
    EXPECT_EQ (host->dirtyMarksOffMainThread.load(), 0);

    // A load the host asked for: no value events, no rescan, no dirty mark, then or later.
    const auto rescans = host->rescans.load();
    // Drops the events that the recording and the clear left behind, so whatever is found
    // afterwards was sent after the load.
    host->outputEvents.clear();
    ClapMemoryReader reader (recorded.bytes, 1u << 16);
    ASSERT_TRUE (state->load (host->plugin, &reader.stream));
    run (*host, 0.5, silence(), clock);
    EXPECT_EQ (host->dirtyMarks.load(), 2);
    EXPECT_EQ (host->rescans.load(), rescans);
    // The message is evaluated only when the check fails, and then the list has a first element.
    EXPECT_TRUE (host->outputEvents.empty()) << host->outputEvents.size() << " events, the first for parameter "
                                             << host->outputEvents.front().paramId;
}

// One recorded loop serves every case: its saved bytes are the reference, and after each refused
// load a new save must match them exactly.
TEST_F (ClapHost, BytesThatAreNoStateAreRefusedAndLeaveTheLoopAndTheValues)
{
    auto host = makeHost();
    ASSERT_NE (host, nullptr);
    std::int64_t clock = 0;
    const auto threshold = host->parameterId ("Threshold (db)");
    const auto synced = host->parameterId ("Tempo-synced buffer size");
    const auto length = host->parameterId ("Buffer size");
    const auto record = host->parameterId ("RECORD");
    const auto pitch = host->parameterId ("Pitch");

    // Only RECORD starts a pass; it records one second and ends by itself.
    run (*host, 0.3, silence(), clock, [&] (int block) {
        if (block == 0)
        {
            host->addParameterEvent (0, threshold, 0.0);
            host->addParameterEvent (0, synced, 0.0);
            host->addParameterEvent (0, length, 1.0);
            host->addParameterEvent (0, pitch, -7.0);
        }
    });
    run (*host, 0.5, sine (440.0, 0.5f), clock, [&] (int block) {
        if (block == 0)
            host->addParameterEvent (0, record, 1.0);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
    // Goes on while either sign is missing: RECORD back at zero, or the first dirty mark.
    while ((host->parameterValue (record) != 0.0 || host->dirtyMarks.load() == 0) && std::chrono::steady_clock::now() < deadline)
        run (*host, 0.05, silence(), clock);
    ASSERT_EQ (host->parameterValue (record), 0.0);
    // Lets late effects of the pass settle before the reference bytes and the mark count are
    // taken.
    run (*host, 0.3, silence(), clock);

    const auto* state = host->extension<ClapAbi::PluginState> (ClapAbi::extState);
    ClapMemoryWriter before (1u << 16);
    ASSERT_TRUE (state->save (host->plugin, &before.stream));
    // One second is 48000 frames. Four bytes for each is the least a layer of floats can take, so
    // this shows that a layer exists, not how many channels it has.
    ASSERT_GE (before.bytes.size(), 4012u + 48000u * 4u) << "the recorded layer is in the state";
    const auto marks = host->dirtyMarks.load();

    const auto bytes = [] (std::size_t size, char value) { return std::vector<char> (size, value); };
    const auto text = [] (const char* t) { return std::vector<char> (t, t + std::strlen (t)); };
    // A fixed seed makes the noise the same on every run, so a failure can be repeated.
    std::mt19937 random (1217);
    std::vector<char> noise (1500);
    for (auto& b : noise)
        b = (char) (random() & 0xff);

    // The inputs range from 16 bytes to 5000 and from noise to well-formed XML whose root is
    // wrong. That last one names a parameter, so being readable XML must not be enough for a load.
    const std::pair<const char*, std::vector<char>> cases[] = {
        { "100 As", bytes (100, 'A') },
        { "4000 As", bytes (4000, 'A') },
        { "5000 As", bytes (5000, 'A') },
        { "<?xml and ten bytes", text ("<?xml 0123456789") },
        { "random bytes", noise },
        { "4000 zero bytes", bytes (4000, 0) },
        { "another root", text ("<?xml version=\"1.0\"?><PLUGINSTATE><PARAM id=\"drift\" value=\"10\"/></PLUGINSTATE>") },
    };

    for (const auto& [what, junk] : cases)
    {
        SCOPED_TRACE (what);
        host->outputEvents.clear();
        // Chunks of 97 split even the 100-byte case into reads of 97 and 3 bytes.
        ClapMemoryReader reader (junk, 97);
        EXPECT_FALSE (state->load (host->plugin, &reader.stream));
        // Blocks run before the checks, so a change that only takes effect during processing is
        // caught as well.
        run (*host, 0.2, silence(), clock);

        EXPECT_DOUBLE_EQ (host->parameterValue (pitch), -7.0);
        EXPECT_DOUBLE_EQ (host->parameterValue (length), 1.0);
        EXPECT_EQ (host->dirtyMarks.load(), marks);
        EXPECT_TRUE (host->outputEvents.empty());

        ClapMemoryWriter after (1u << 16);
        ASSERT_TRUE (state->save (host->plugin, &after.stream));
        EXPECT_EQ (after.bytes.size(), before.bytes.size());
        EXPECT_TRUE (after.bytes == before.bytes) << "the layer and the values are as they were";
    }
}
