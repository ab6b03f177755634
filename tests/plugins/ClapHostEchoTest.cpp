#include "tests/plugins/ClapHostFixture.h"
#include "tests/plugins/EditorPlaces.h"

#include <chrono>
#include <cstdlib>
#include <functional>
#include <random>
#include <tuple>

// The host and the engine agree about RECORD, PLAY, CLEAR and "Audio source" whatever order the
// host's automation, the engine's own transitions and its write-backs come in.

namespace
{
struct Looper
{
    explicit Looper (ClapTestHost& h)
        : host (h),
          record (h.parameterId ("RECORD")),
          play (h.parameterId ("PLAY")),
          clear (h.parameterId ("CLEAR")),
          source (h.parameterId ("Audio source")),
          threshold (h.parameterId ("Threshold (db)"))
    {
    }

    bool on (ClapAbi::Id id) const { return host.parameterValue (id) >= 0.5; }

    ClapTestHost& host;
    ClapAbi::Id record, play, clear, source, threshold;
};

class ClapHostEcho : public ClapHost
{
protected:
    /** Blocks (a tone while `tone` is set) until `done` holds; false when it did not within seconds. */
    bool runUntil (ClapTestHost& host, std::int64_t& clock, bool tone, const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! done() && std::chrono::steady_clock::now() < deadline)
            run (host, 0.02, tone ? sine (330.0, 0.5f) : silence(), clock);
        return done();
    }

    std::unique_ptr<ClapTestHost> makeLooper (std::int64_t& clock)
    {
        auto host = makeHost();
        if (host == nullptr)
            return host;

        const auto synced = host->parameterId ("Tempo-synced buffer size");
        const auto length = host->parameterId ("Buffer size");
        const auto fade = host->parameterId ("Fade time");
        run (*host, 0.1, silence(), clock, [&] (int block) {
            if (block == 0)
            {
                host->addParameterEvent (0, synced, 0.0);
                host->addParameterEvent (0, length, 1.0);
                host->addParameterEvent (0, fade, 0.05);
            }
        });
        return host;
    }

    /** With the input silent and "Auto recording" out of the threshold's reach, every pass ends
        and every fade finishes: the host must show RECORD and CLEAR off. Then RECORD starts a pass
        that ends by itself and commits a layer (the project is marked). */
    void expectSettledAndARecordPressThatEnds (Looper& looper, std::int64_t& clock)
    {
        auto& host = looper.host;
        run (host, 4.0, silence(), clock, [&] (int block) {
            if (block == 0)
            {
                host.addParameterEvent (100, looper.source, 0.0);
                host.addParameterEvent (100, looper.threshold, 0.0);
            }
        });
        EXPECT_TRUE (runUntil (host, clock, false, [&] { return ! looper.on (looper.record) && ! looper.on (looper.clear); }))
            << "RECORD " << host.parameterValue (looper.record) << ", CLEAR " << host.parameterValue (looper.clear);
        EXPECT_EQ (host.parameterValue (looper.source), 0.0);

        const auto marks = host.dirtyMarks.load();
        run (host, 0.05, silence(), clock, [&] (int block) {
            if (block == 0)
                host.addParameterEvent (300, looper.record, 1.0);
        });
        EXPECT_TRUE (runUntil (host, clock, false, [&] { return ! looper.on (looper.record) && host.dirtyMarks.load() > marks; }))
            << "RECORD " << host.parameterValue (looper.record) << ", marks " << host.dirtyMarks.load() - marks;
    }
};
} // namespace

TEST_F (ClapHostEcho, RandomAutomationLeavesTheHostShowingTheEngine)
{
    // Seeds that once failed come first.
    std::vector<std::uint32_t> seeds { 11 };
    for (std::uint32_t seed = 100; seed < 112; ++seed)
        seeds.push_back (seed);

    for (auto seed : seeds)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        std::int64_t clock = 0;
        auto host = makeLooper (clock);
        ASSERT_NE (host, nullptr);
        Looper looper (*host);
        std::mt19937 random (seed);
        bool tone = false;

        for (int step = 0, steps = 6 + (int) (random() % 10); step < steps; ++step)
        {
            const auto kind = random() % 6;
            const auto offset = (std::uint32_t) (random() % blockSize);
            const auto target = kind == 0 ? looper.record : kind == 1 ? looper.play
                                                      : kind == 2     ? looper.clear
                                                                      : looper.source;
            const auto value = target == looper.source ? (double) (random() % 3)
                             : random() % 4 == 0       ? 0.73
                                                       : (looper.on (target) ? 0.0 : 1.0);

            if (kind == 4 || kind == 5)
                tone = kind == 4;

            const auto blocks = random() % 4 == 0 ? 1 + random() % 120 : 1 + random() % 6;
            run (*host, (double) (blocks * blockSize) / sampleRate, tone ? sine (330.0, 0.5f) : silence(), clock, [&] (int block) {
                if (block == 0 && kind < 4)
                    host->addParameterEvent (offset, target, value);
            });
        }

        expectSettledAndARecordPressThatEnds (looper, clock);

        if (HasFailure())
            break;
    }
}

TEST_F (ClapHostEcho, RandomEditorPressesAndAutomationLeaveTheHostShowingTheEngine)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    // Presses after which the host showed RECORD, PLAY or CLEAR changed: the presses reach the
    // editor's buttons and the engine's answer reaches the host.
    int effectivePresses = 0;

    // One connection for every seed: a display server that resets when its last client leaves
    // would refuse a new one while it does.
    X11TestDisplay display;
    ASSERT_TRUE (display.isOpen());

    for (std::uint32_t seed = 200; seed < 224; ++seed)
    {
        SCOPED_TRACE ("seed " + std::to_string (seed));
        std::int64_t clock = 0;
        auto host = makeLooper (clock);
        ASSERT_NE (host, nullptr);
        const auto editorWindow = openEditor (*host, display);
        ASSERT_NE (editorWindow, 0u);
        Looper looper (*host);
        std::mt19937 random (seed);
        bool tone = false;
        // RECORD is on the main view only with "Classic recording", set a step before; in its place
        // the other sources show a knob or the file button, which a press must not reach.
        double source = 0.0;
        bool classicShown = false;

        const auto blocksOf = [&] (std::uint32_t blocks) { return (double) (blocks * blockSize) / sampleRate; };
        const auto runBlocks = [&] (double seconds, const std::function<void (int)>& beforeBlock = {}) {
            run (*host, seconds, tone ? sine (330.0, 0.5f) : silence(), clock, beforeBlock);
        };

        const auto shown = [&] { return std::make_tuple (looper.on (looper.record), looper.on (looper.play), looper.on (looper.clear)); };

        for (int step = 0, steps = 8 + (int) (random() % 10); step < steps; ++step)
        {
            const auto kind = random() % 8;
            const auto before = shown();
            const auto wasClassic = classicShown;
            classicShown = source == 1.0;

            if (kind < 3)
            {
                // The host's automation, at a random offset in the block.
                const auto offset = (std::uint32_t) (random() % blockSize);
                const auto target = kind == 0 ? looper.record : kind == 1 ? looper.play
                                                                          : looper.source;
                const auto value = target == looper.source ? (double) (random() % 3) : (looper.on (target) ? 0.0 : 1.0);

                if (target == looper.source)
                    source = value;

                runBlocks (blocksOf (1 + random() % 6), [&] (int block) {
                    if (block == 0)
                        host->addParameterEvent (offset, target, value);
                });
            }
            else if (kind == 3)
            {
                tone = ! tone;
                runBlocks (blocksOf (1 + random() % 120));
            }
            else if (kind == 4 && wasClassic && classicShown)
            {
                display.click (editorWindow, EditorPlaces::recordButton.x, EditorPlaces::recordButton.y, [&] { runBlocks (blocksOf (2)); });
            }
            else if (kind == 5 || kind == 6)
            {
                const auto& place = kind == 5 ? EditorPlaces::playButton : EditorPlaces::pauseButton;
                display.click (editorWindow, place.x, place.y, [&] { runBlocks (blocksOf (1 + random() % 6)); });
            }
            else if (kind == 7)
            {
                // CLEAR held for a random time: a second or more clears, less lets go.
                display.sendPointer (editorWindow, X11TestDisplay::Pointer::press, EditorPlaces::clearButton.x, EditorPlaces::clearButton.y);
                runBlocks (random() % 2 == 0 ? 0.3 : 1.4);
                display.sendPointer (editorWindow, X11TestDisplay::Pointer::release, EditorPlaces::clearButton.x, EditorPlaces::clearButton.y);
                runBlocks (blocksOf (1 + random() % 6));
            }

            // The engine's answer to a press reaches the host through the message thread: on a
            // busy machine it may come a little after the press's blocks, so it gets up to a second.
            if (kind >= 5 || (kind == 4 && wasClassic && classicShown))
            {
                for (int wait = 0; wait < 10 && shown() == before; ++wait)
                    runBlocks (0.1);

                if (shown() != before)
                    ++effectivePresses;
            }
        }

        expectSettledAndARecordPressThatEnds (looper, clock);
        host->extension<ClapAbi::PluginGui> (ClapAbi::extGui)->destroy (host->plugin);
        host->idle();

        if (HasFailure())
            break;
    }

    EXPECT_GT (effectivePresses, 10);
}

TEST_F (ClapHostEcho, SourceSwitchAtBlocksThreeAndFiveAfterAnAutoStartLeavesRecordOff)
{
    for (int switchBlock : { 3, 4, 5 })
    {
        SCOPED_TRACE ("switch at block " + std::to_string (switchBlock));
        std::int64_t clock = 0;
        auto host = makeLooper (clock);
        ASSERT_NE (host, nullptr);
        Looper looper (*host);

        // The tone starts a first pass at block 0; "Classic recording" comes a few blocks later.
        run (*host, 8.0 * blockSize / sampleRate, sine (330.0, 0.5f), clock, [&] (int block) {
            if (block == switchBlock)
                host->addParameterEvent (0, looper.source, 1.0);
        });

        expectSettledAndARecordPressThatEnds (looper, clock);
    }
}

TEST_F (ClapHostEcho, RecordPressedAsAnOverdubsEndComesBackStartsAPassThatEnds)
{
    std::int64_t clock = 0;
    auto host = makeLooper (clock);
    ASSERT_NE (host, nullptr);
    Looper looper (*host);

    // Only RECORD starts a pass. A first pass and an overdub, each pressed as soon as the host sees
    // the one before end; then RECORD again, in the first block after the overdub's end comes back.
    run (*host, 0.05, silence(), clock, [&] (int block) {
        if (block == 0)
            host->addParameterEvent (0, looper.threshold, 1.0);
    });

    for (int pass = 0; pass < 3; ++pass)
    {
        run (*host, (double) blockSize / sampleRate, sine (330.0, 0.5f), clock, [&] (int block) {
            if (block == 0)
                host->addParameterEvent (0, looper.record, 1.0);
        });

        if (pass == 2)
            break;

        ASSERT_TRUE (runUntil (*host, clock, true, [&] { return looper.on (looper.record); }));
        ASSERT_TRUE (runUntil (*host, clock, true, [&] { return ! looper.on (looper.record); }));
    }

    expectSettledAndARecordPressThatEnds (looper, clock);
}
