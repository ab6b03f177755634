/*
 * Drives the looper in the built VST3 module from two sides, host automation and editor changes,
 * and then checks that the host's view of it has settled. Each run gets a fresh instance, prepared
 * by prepareLooper and handed to a HostSession, and ends with the same closing check. The first
 * test draws its steps from seeded random numbers; the second replays two particular timings. The
 * session refers to the instance, so it is declared after it and destroyed first.
 */
#include "tests/plugins/Vst3HostSession.h"

#include <vector>

TEST_F (Vst3Host, RandomSequencesFromHostAndEditorLeaveTheHostShowingTheEngine)
{
    // Seeds that once failed come first. 115: an editor press on the host's message thread was
    // overtaken by an older pending value of the framework's hosting (see editorChange).
    const juce::int64 failedOnce[] = { 115 };
    // The flag in each pair asks for real-time pace. This makes 20 runs: seed 115 alone, seeds 100
    // to 115 at the fast pace (115 once more), and 500 to 502 in real time.
    std::vector<std::pair<juce::int64, bool>> runs;
    for (auto seed : failedOnce)
        runs.emplace_back (seed, false);
    for (juce::int64 seed = 100; seed < 116; ++seed)
        runs.emplace_back (seed, false);
    for (juce::int64 seed = 500; seed < 503; ++seed)
        runs.emplace_back (seed, true);

    for (auto [seed, realTime] : runs)
    {
        SCOPED_TRACE ("seed " + juce::String (seed) + (realTime ? ", real-time pace" : ", fast pace"));
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance = prepareLooper (std::move (instance));
        HostSession session (*instance, realTime);
        juce::Random random (seed);

        // The step count is drawn once, in the loop's initialiser, and lies between 6 and 15.
        for (int step = 0, steps = 6 + random.nextInt (10); step < steps; ++step)
        {
            const auto kind = random.nextInt (10);
            const auto offset = random.nextInt (512);
            // One number picks both target and action. The remainder by 4 gives the target and the
            // range gives the action: 0 to 3 automate, 4 to 7 act as the editor, 8 turns the tone
            // on and 9 turns it off. So 6 is a clear from the editor and 3 is an automated source
            // change.
            auto* target = kind % 4 == 0 ? session.record : kind % 4 == 1 ? session.play
                                                      : kind % 4 == 2     ? session.clear
                                                                          : session.source;
            // The source gets 0, 0.5 or 1. The others get 0.73 one time in four, a value that is
            // neither end of the range, and otherwise the opposite of their present state.
            const auto value = target == session.source ? (float) random.nextInt (3) / 2.0f
                             : random.nextInt (4) == 0  ? 0.73f
                                                        : (HostSession::on (target) ? 0.0f : 1.0f);

            if (kind < 4)
                session.automate (*target, value, offset);
            else if (kind < 8)
                HostSession::editorChange (*target, value);
            else
                session.toneOn = kind == 8;

            // Three waits in four are short, 0 to 5 blocks, so that changes overlap; the rest run
            // up to 119 blocks.
            ASSERT_TRUE (session.waitBlocks (random.nextInt (4) == 0 ? random.nextInt (120) : random.nextInt (6)));
        }

        session.expectSettledAndARecordPressThatEnds();

        // Stops at the first failing seed, so the trace names one sequence to replay.
        if (HasFailure())
            break;
    }
}

// The first loop lets the tone start the recording and switches the source a few blocks later. The
// second presses RECORD at the moment an overdub's end has reached the host, at both paces.
TEST_F (Vst3Host, SourceSwitchSoonAfterAnAutoStartAndRecordAtAnOverdubsEndLeaveTheHostRight)
{
    for (int blocksLater : { 3, 4, 5, 6 }) // 30 to 60 ms at real-time pace
    {
        SCOPED_TRACE ("source switch " + juce::String (blocksLater) + " blocks after the start");
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance = prepareLooper (std::move (instance));
        HostSession session (*instance, true);

        session.toneOn = true;
        ASSERT_TRUE (session.pumpUntil ([&] { return HostSession::on (session.record); })) << "the input started no pass";
        ASSERT_TRUE (session.waitBlocks (blocksLater));
        // The value 0.5 is the middle one of the three source positions that the random test uses.
        session.automate (*session.source, 0.5f, 300);
        session.toneOn = false;
        session.expectSettledAndARecordPressThatEnds();
    }

    for (bool realTime : { true, false })
    {
        SCOPED_TRACE (realTime ? "RECORD at an overdub's end, real-time pace" : "RECORD at an overdub's end, faster than real time");
        auto instance = createInstance();
        ASSERT_NE (instance, nullptr);
        instance = prepareLooper (std::move (instance));
        // The value is normalised, so 1.0 is the top of the threshold's range. The passes here are
        // to come from RECORD presses, unlike the first loop, where the tone starts one.
        findParameter (*instance, "Threshold (db)")->setValueNotifyingHost (1.0f);
        HostSession session (*instance, realTime);
        session.toneOn = true;

        // A first pass and an overdub, each pressed as soon as the host sees the one before end;
        // then RECORD again, the moment the overdub's end comes back.
        for (int pass = 0; pass < 2; ++pass)
            ASSERT_TRUE (session.pressRecordAndWaitForItsPass (1)) << "pass " << pass;

        session.automate (*session.record, 1.0f, 1);

        session.expectSettledAndARecordPressThatEnds();
    }
}
