/*
 * Drives a SequencerHost from one thread and checks what each call leaves in its settings blocks,
 * its module chain and its lanes. Most tests put a module in the chain through
 * HostWithTestModules, start the transport where needed, then feed blocks or looper advances and
 * read the counters the test module keeps. Calls that stand for per-block work, such as
 * runProgression and getLooperPitch, are made while holding host.lock. The last test repeats those
 * calls under an allocation counter.
 */
#include "TestModuleTypes.h"
#include "modulation/SequencerHost.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>

namespace
{
// Owns a host whose factory knows the test module types, so a type number sent to the host yields
// a module with readable counters such as restoreCalls and advances.
struct HostWithTestModules
{
    HostWithTestModules() { TestModuleTypes::install (host.manager.getFactory()); }

    // The reference belongs to the host's chain and ends with the module, so tests call this again
    // after each apply rather than keep it across a replacement.
    TestMidiModule& first()
    {
        auto* module = dynamic_cast<TestMidiModule*> (host.manager.getFirstModule());

        // The cast gives null both for an empty chain and for a first module of another class.
        // Throwing makes the test fail with a message instead of reading through null.
        if (module == nullptr)
            throw std::runtime_error ("no first test module");

        return *module;
    }

    /** A data block the test module reads: lane i at base + i, step 1. */
    static juce::MemoryBlock laneData (double base)
    {
        juce::MemoryOutputStream out;

        // With base 5.0 the lanes hold 5.0, 6.0, 7.0 and so on, so lane 3 reads 8.0. Distinct
        // values show that lanes are not mixed up.
        for (int lane = 0; lane < MidiModule::numLanes; ++lane)
            out.writeDouble (base + lane);

        out.writeDouble (1.0);
        return out.getMemoryBlock();
    }

    // Takes the same remote entry as the settings payloads, but with the chain address. Just the
    // progression type differs from the defaults, and the default data puts lane i at pitch i.
    void applyModule (int type, int progressionType, juce::MemoryBlock data = laneData (0.0))
    {
        auto progression = defaultProgression;
        progression.progressionType = progressionType;
        host.applyRemoteModulator (moduleChainAddress, 0, type, progression, data);
    }

    SequencerHost host;
};

juce::MemoryBlock filledBlock (size_t size, juce::uint8 value)
{
    juce::MemoryBlock block (size);

    if (size > 0) // the framework's fill passes a null pointer on for an empty block
        block.fillWith (value);
    return block;
}

/** The framework's comparison passes a null pointer on for empty blocks. */
bool sameBytes (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    // The order of the tests matters: memcmp runs only once the sizes are known to be equal and
    // not zero.
    return a.getSize() == b.getSize() && (a.getSize() == 0 || std::memcmp (a.getData(), b.getData(), a.getSize()) == 0);
}

//==============================================================================
struct ModulatorCase
{
    // Counts from one: address 2 lands in settings block 1. Addresses -1 and 5 belong to no block
    // here.
    int address;
    // The table accepts 0 and 13 and refuses -1 and 14.
    int value;
    // Kind 0 is what an untouched block reports, so it cannot be sent as a kind of its own.
    int kind;
    size_t size;
    bool accepted;
};

TEST (SequencerHost, ModulatorPayloadSizes)
{
    // Each kind takes one exact payload size: kind 4 takes 152 bytes but not 150, and kind 7 takes
    // 24 but not 25. The other refused rows break one rule at a time or send an empty payload.
    const ModulatorCase cases[] = {
        { 2, 0, 4, 152, true },
        { 2, 0, 4, 150, false },
        { 2, 14, 4, 152, false },
        { 2, -1, 4, 152, false },
        { 1, 13, 1, 48, true },
        { 1, 0, 2, 32, true },
        { 3, 0, 3, 40, true },
        { 4, 0, 5, 152, true },
        { 4, 0, 6, 36, true },
        { 4, 0, 7, 24, true },
        { 4, 0, 7, 25, false },
        { 4, 0, 1, 0, false },
        { 1, 0, 0, 0, false },
        { 1, 0, 8, 48, false },
        { 5, 0, 1, 48, false },
        { -1, 0, 1, 48, false },
    };

    for (const auto& c : cases)
    {
        // A new host for each row keeps an accepted payload from showing up in the next row's
        // untouched blocks.
        SequencerHost host;
        std::array<juce::MemoryBlock, 4> before;

        // Taken before the call, so that a refused payload can be shown to have changed no byte in
        // any of the four blocks.
        for (int i = 0; i < 4; ++i)
            before[(size_t) i] = host.getModulatorSettings (i).getPayloadBlock (c.kind);

        const auto data = filledBlock (c.size, 0xA5);
        host.applyRemoteModulator (c.address, c.value, c.kind, defaultProgression, data);

        for (int i = 0; i < 4; ++i)
        {
            const auto& block = host.getModulatorSettings (i);
            // For an accepted address 3, only i == 2 is the target; the other three blocks must
            // still report kind 0 and their earlier bytes.
            const bool target = c.accepted && i == c.address - 1;

            EXPECT_EQ (block.getKind(), target ? c.kind : 0) << c.address << " " << c.kind << " " << c.size;

            if (target)
            {
                EXPECT_TRUE (sameBytes (block.getPayloadBlock(), data));
            }
            else
            {
                EXPECT_TRUE (sameBytes (block.getPayloadBlock (c.kind), before[(size_t) i]));
            }
        }

        // Settings addresses must not touch the module chain, whether the payload is accepted or
        // refused.
        EXPECT_EQ (host.manager.getNumModules(), 0);
    }
}

TEST (SequencerHost, FreshHostReportsAnEmptyState)
{
    SequencerHost host;
    int calls = 0;

    // The callback writes to locals by reference, and the count is checked right after the call.
    // The report therefore has to be delivered once, before collectModulatorState returns.
    host.collectModulatorState ([&] (const SequencerHost::ModulatorState& state) {
        ++calls;
        EXPECT_EQ (state.moduleType, 0);
        EXPECT_EQ (state.moduleData.getSize(), 0u);

        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ (state.kinds[i], 0);
            EXPECT_EQ (state.payloads[i].getSize(), 0u);
        }

        // The looper count is the caller's own argument handed through, not something the host
        // works out.
        EXPECT_EQ (state.looperCount, 5);
    },
                                5);

    EXPECT_EQ (calls, 1);
}

TEST (SequencerHost, StateReportHoldsTheModuleAndTheBlocks)
{
    HostWithTestModules fixture;
    fixture.applyModule (4, Timed, HostWithTestModules::laneData (2.0));
    const auto payload = filledBlock (32, 7);
    // Address 3 is the third block, which the report holds at index 2.
    fixture.host.applyRemoteModulator (3, 0, 2, defaultProgression, payload);

    // Copy-constructed: the framework's copy assignment passes a null pointer on for empty blocks.
    std::optional<SequencerHost::ModulatorState> answer;
    fixture.host.collectModulatorState ([&] (const SequencerHost::ModulatorState& state) { answer.emplace (state); }, 3);
    // Stops the test here if the callback did not run, since reading an empty optional is
    // undefined.
    ASSERT_TRUE (answer.has_value());
    const auto& reported = *answer;

    EXPECT_EQ (reported.moduleType, 4);
    EXPECT_TRUE (sameBytes (reported.moduleData, HostWithTestModules::laneData (2.0)));
    EXPECT_EQ (reported.kinds[2], 2);
    EXPECT_TRUE (sameBytes (reported.payloads[2], payload));
    EXPECT_EQ (reported.kinds[0], 0);
    EXPECT_EQ (reported.looperCount, 3);
}

TEST (SequencerHost, InstanceIdHasTwentyFourBits)
{
    // The id must lie between 0 and 16777215. Twenty hosts give a value outside that range more
    // chances to show.
    for (int i = 0; i < 20; ++i)
    {
        SequencerHost host;
        EXPECT_GE (host.instanceId.load(), 0);
        EXPECT_LT (host.instanceId.load(), 1 << 24);
    }
}

//==============================================================================
TEST (SequencerHost, AppliedModuleGetsDataAndProgressionAndIsKeptForTheSameType)
{
    HostWithTestModules fixture;
    auto& host = fixture.host;
    // Cleared first, so that a true value afterwards can only come from the apply call.
    host.moduleApplied = false;

    auto progression = defaultProgression;
    progression.progressionType = PerLooper;
    progression.stepSeconds = 2.0;
    host.applyRemoteModulator (moduleChainAddress, 0, 3, progression, HostWithTestModules::laneData (5.0));

    // A fatal check, because the lines after it read the first module.
    ASSERT_EQ (host.manager.getNumModules(), 1);
    EXPECT_EQ (host.manager.getFirstModuleType(), 3);
    EXPECT_EQ (fixture.first().restoreCalls, 1);
    EXPECT_EQ (fixture.first().laneBase[3], 8.0);
    EXPECT_EQ (fixture.first().progression, progression);
    EXPECT_TRUE (host.moduleApplied.load());

    // Sending the same type again must restore new data into the existing object. The unchanged
    // pointer and a restore count of 2 show this together; a rebuilt module would have begun its
    // count afresh.
    auto* module = host.manager.getFirstModule();
    host.moduleApplied = false;
    host.applyRemoteModulator (moduleChainAddress, 0, 3, progression, HostWithTestModules::laneData (1.0));

    EXPECT_EQ (host.manager.getFirstModule(), module);
    EXPECT_EQ (fixture.first().restoreCalls, 2);
    EXPECT_EQ (fixture.first().laneBase[0], 1.0);
    EXPECT_TRUE (host.moduleApplied.load());
}

// One apply on a prepared chain: the types added beforehand, the type sent, and the types expected
// in order afterwards.
struct ApplyCase
{
    std::vector<int> chain;
    int type;
    std::vector<int> typesAfter;
    // Whether the first slot must hold a different module object, which the type number alone does
    // not tell.
    bool replacesFirst;
};

TEST (SequencerHost, AppliedTypesChangeTheFirstEntryAsAllowed)
{
    // A lone module gives way to types 1, 2 and 5. With a second module behind it, type 2 is
    // refused while type 6 is taken, and the second entry stays. Type 0 marks the slot as 0 but
    // keeps its module object. Type 14 changes nothing, and neither 14 nor 0 adds an entry to an
    // empty chain.
    const ApplyCase cases[] = {
        { { 3 }, 2, { 2 }, true },
        { { 3 }, 1, { 1 }, true },
        { { 3 }, 5, { 5 }, true },
        { { 3, 4 }, 2, { 3, 4 }, false },
        { { 3, 4 }, 6, { 6, 4 }, true },
        { { 3 }, 0, { 0 }, false },
        { { 3 }, 14, { 3 }, false },
        { {}, 14, {}, false },
        { {}, 0, {}, false },
    };

    for (const auto& c : cases)
    {
        HostWithTestModules fixture;
        auto& host = fixture.host;

        for (auto type : c.chain)
            host.manager.addModule (type);

        // Used just for comparing addresses later, because a replacement may have ended this
        // module's life.
        auto* before = host.manager.getFirstModule();
        fixture.applyModule (c.type, Timed);

        // Fatal, so that the loop below never asks for a slot that is not there.
        ASSERT_EQ (host.manager.getNumModules(), (int) c.typesAfter.size()) << c.type;

        for (size_t i = 0; i < c.typesAfter.size(); ++i)
            EXPECT_EQ (host.manager.getSlot ((int) i)->moduleType, c.typesAfter[i]) << c.type;

        // Rows that begin with an empty chain have no earlier module to compare.
        if (before != nullptr)
        {
            EXPECT_EQ (host.manager.getFirstModule() != before, c.replacesFirst) << c.type;
        }
    }
}

TEST (SequencerHost, ReplacementFollowsAProgressionTheOldModuleHad)
{
    HostWithTestModules fixture;
    fixture.applyModule (3, PerLooper);
    // Type 4 replaces type 3 and brings another progression. The new module must carry
    // NoteTriggered, the one sent with it, and not the PerLooper of its predecessor.
    fixture.applyModule (4, NoteTriggered);

    EXPECT_EQ (fixture.host.manager.getFirstModuleType(), 4);
    EXPECT_EQ (fixture.first().progression.progressionType, NoteTriggered);
    // One child means the replaced module's node has left the tree along with it.
    EXPECT_EQ (fixture.host.manager.getModulesTree().getNumChildren(), 1);
}

//==============================================================================
TEST (SequencerHost, LooperPitchIsClampedAndZeroOutsideTheLanes)
{
    struct Case
    {
        int lane;
        double laneValue;
        int expected;
    };

    // Pitches are held to -24..24 and the limits themselves pass. The value 1.0e12 does not fit an
    // int, so it has to be limited before it is converted. NaN fails every comparison and needs
    // its own way to 0.
    const Case cases[] = {
        { 0, 30.0, 24 },
        { 0, -30.0, -24 },
        { 3, 7.0, 7 },
        { 6, 24.0, 24 },
        { 6, -24.0, -24 },
        { 2, 1.0e12, 24 },
        { 7, 5.0, 0 },
        { -1, 5.0, 0 },
        { 0, std::nan (""), 0 },
    };

    for (const auto& c : cases)
    {
        HostWithTestModules fixture;
        // With no module in the chain the pitch is 0 as well.
        EXPECT_EQ (fixture.host.getLooperPitch (0), 0);

        fixture.applyModule (3, Static);
        const juce::ScopedLock sl (fixture.host.lock);

        // Lanes 7 and -1 have no element to write; the host is merely asked for them.
        if (c.lane >= 0 && c.lane < 7)
            fixture.first().laneBase[(size_t) c.lane] = c.laneValue;

        EXPECT_EQ (fixture.host.getLooperPitch (c.lane), c.expected) << c.lane << " " << c.laneValue;
    }
}

TEST (SequencerHost, LooperPitchFollowsTheScale)
{
    HostWithTestModules fixture;
    fixture.applyModule (3, Static);
    // The scale repeats each octave, so the pitches around 14 are 7, 12 and 19.
    fixture.host.manager.setQuantizedPitches ({ 0, 7 });

    const juce::ScopedLock sl (fixture.host.lock);
    fixture.first().laneBase[1] = 5.0; // nearer 7 than 0
    EXPECT_EQ (fixture.host.getLooperPitch (1), 7);
    fixture.first().laneBase[1] = 14.0; // 12 + 2, nearer 12
    EXPECT_EQ (fixture.host.getLooperPitch (1), 12);
}

//==============================================================================
TEST (SequencerHost, NoteTriggeredProgressionTakesNotesWhenTheyAreDue)
{
    HostWithTestModules fixture;
    auto& host = fixture.host;
    fixture.applyModule (3, NoteTriggered);
    host.startSequencer();

    juce::MidiBuffer midi;
    // Sample 100 lies beyond the first block of 64 samples but within the second.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 100);
    host.queueMidi (midi);

    // juce::CriticalSection is re-entrant, so host calls made further down may take this lock
    // again on the same thread.
    const juce::ScopedLock sl (host.lock);

    // Samples 0 to 63 pass without the note being due. It stays queued, and its time moves closer
    // by the block length: 100 - 64 = 36.
    EXPECT_FALSE (host.runProgression (64));
    ASSERT_EQ (host.manager.getNumPendingMidi(), 1);
    EXPECT_DOUBLE_EQ (host.manager.getPendingMidiTime (0), 36.0);

    // The first note after a reset marks its lanes without moving them, and still counts.
    EXPECT_TRUE (host.runProgression (64));
    EXPECT_EQ (host.manager.getNumPendingMidi(), 0);
    EXPECT_EQ (fixture.first().advances[0], 0);

    // Without this, the note at sample 100 would be queued a second time.
    midi.clear();
    // One of these three events counts. The second is a note-off, and JUCE treats a note-on with
    // velocity 0 as a note-off too, so the lane moves once.
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 3);
    midi.addEvent (juce::MidiMessage::noteOff (1, 62), 5);
    midi.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 0), 6);
    host.queueMidi (midi);

    EXPECT_TRUE (host.runProgression (64));
    EXPECT_EQ (fixture.first().advances[0], 1);
    EXPECT_FALSE (host.runProgression (64));
}

TEST (SequencerHost, ProgressionOnAnEmptyChainOrWithoutClockReportsNothing)
{
    HostWithTestModules fixture;
    const juce::ScopedLock sl (fixture.host.lock);
    // Even a long block reports nothing when there is no module to move.
    EXPECT_FALSE (fixture.host.runProgression (48000));

    fixture.applyModule (3, PerLooper);
    fixture.host.startSequencer();
    // PerLooper lanes wait for advanceLaneForLooper, so passing time alone moves nothing, even
    // with the transport started.
    EXPECT_FALSE (fixture.host.runProgression (48000));
    fixture.applyModule (3, Static);
    EXPECT_FALSE (fixture.host.runProgression (48000));
}

TEST (SequencerHost, StopHaltsTimedStepsAndLooperAdvancesUntilStart)
{
    HostWithTestModules fixture;
    auto& host = fixture.host;
    fixture.applyModule (3, Timed);

    const juce::ScopedLock sl (host.lock);
    // Rounded up so that one block is never shorter than a step whose length has a fraction.
    const auto stepSamples = (int) std::ceil (fixture.first().getStepLengthSamples());

    host.startSequencer();
    bool stepped = false;

    // Up to four blocks are allowed, as the test does not fix which block brings the first step.
    for (int i = 0; i < 4 && ! stepped; ++i)
        stepped = host.runProgression (stepSamples);

    EXPECT_TRUE (stepped);
    const auto advances = fixture.first().advances[0];
    EXPECT_GT (advances, 0);

    host.stopSequencer();
    EXPECT_EQ (fixture.first().runState.load(), MidiModule::stopRequested);

    // The same four blocks that were enough for a step before must now bring none.
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE (host.runProgression (stepSamples));

    EXPECT_EQ (fixture.first().advances[0], advances);

    host.startSequencer();
    EXPECT_EQ (fixture.first().runState.load(), MidiModule::running);
    // Cleared, or the loop would end at once and the check after it would pass on the earlier
    // step.
    stepped = false;

    for (int i = 0; i < 4 && ! stepped; ++i)
        stepped = host.runProgression (stepSamples);

    EXPECT_TRUE (stepped);
    EXPECT_GT (fixture.first().advances[0], advances);
}

TEST (SequencerHost, LooperAdvanceOnlyUnderPerLooperWhileRunning)
{
    struct Case
    {
        int progressionType;
        bool start;
        int expectedAdvances;
    };

    // A looper advance moves a lane in just one combination: PerLooper with the transport started.
    const Case cases[] = {
        { PerLooper, true, 1 },
        { PerLooper, false, 0 },
        { Timed, true, 0 },
        { NoteTriggered, true, 0 },
    };

    for (const auto& c : cases)
    {
        HostWithTestModules fixture;
        fixture.host.advanceLaneForLooper (2); // empty chain: nothing to do
        fixture.applyModule (3, c.progressionType);

        if (c.start)
            fixture.host.startSequencer();

        const juce::ScopedLock sl (fixture.host.lock);
        fixture.host.advanceLaneForLooper (2);

        EXPECT_EQ (fixture.first().advances[2], c.expectedAdvances);
        // The neighbouring lane must stay, since a looper moves its own lane and no other.
        EXPECT_EQ (fixture.first().advances[1], 0);
    }
}

TEST (SequencerHost, StopAndResetDropsQueuedMidiAndRewindsTheLanes)
{
    HostWithTestModules fixture;
    auto& host = fixture.host;
    fixture.applyModule (3, PerLooper);
    host.startSequencer();

    {
        const juce::ScopedLock sl (host.lock);
        host.advanceLaneForLooper (0);
        host.advanceLaneForLooper (0);
        EXPECT_EQ (fixture.first().position[0], 2);
    }

    juce::MidiBuffer midi;
    // No block runs between queueing this note and the reset, so an empty queue afterwards cannot
    // mean that the note was used up.
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1000);
    host.queueMidi (midi);

    host.stopAndResetSequencer();

    // A reset leaves its own request state, not the one stopSequencer leaves. The lanes are
    // already back at 0 when the call returns.
    EXPECT_EQ (fixture.first().runState.load(), MidiModule::resetRequested);
    EXPECT_EQ (fixture.first().position[0], 0);
    EXPECT_EQ (host.manager.getNumPendingMidi(), 0);
    EXPECT_FALSE (host.manager.isTransportRunning());

    // A module that arrives while the transport runs starts at once.
    host.startSequencer();
    // Another type, so first() now returns a new module. It runs without a further start call.
    fixture.applyModule (5, PerLooper);
    EXPECT_EQ (fixture.first().runState.load(), MidiModule::running);
}

TEST (SequencerHost, ReverseModesAndSlideTime)
{
    SequencerHost host;
    EXPECT_TRUE (host.slideTimeChanged.load());
    // A new host already has the flag set; clearing it shows that setSlideTime raises it again.
    host.slideTimeChanged = false;

    host.setSlideTime (0.25);
    EXPECT_DOUBLE_EQ (host.slideTimeSeconds.load(), 0.25);
    EXPECT_TRUE (host.slideTimeChanged.load());

    // Modes 0 to 2 are stored as they are. The 3 and the -1 lie outside and become 0.
    host.setReverseModes ({ 0, 1, 2, 3, -1, 2, 1 });
    const int expected[] = { 0, 1, 2, 0, 0, 2, 1 };

    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (host.looperReverseModes[i].load(), expected[i]) << i;
}
} // namespace

namespace
{
TEST (SequencerHost, PerBlockCallsAllocateNothing)
{
    struct Case
    {
        int progressionType;
        int notes;
    };

    const Case cases[] = { { NoteTriggered, 40 }, { Timed, 0 }, { PerLooper, 0 } };

    for (const auto& c : cases)
    {
        HostWithTestModules fixture;
        auto& host = fixture.host;
        fixture.applyModule (3, c.progressionType);
        host.startSequencer();
        host.manager.setQuantizedPitches ({ 0, 3, 7 });

        juce::MidiBuffer midi;

        // Forty notes at 0, 50, up to 1950 all fall within the 64 blocks of 64 samples, 4096
        // samples in all.
        for (int i = 0; i < c.notes; ++i)
            midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, 60 + i % 12, (juce::uint8) 90), i * 50);

        host.queueMidi (midi);

        const juce::ScopedLock sl (host.lock);
        // Declared after the module, the scale and the queued notes are in place, because building
        // those may allocate and is not what is measured.
        AllocationCounter counter;
        int pitchSum = 0;
        bool moved = false;

        for (int block = 0; block < 64; ++block)
        {
            if (auto* first = host.manager.getFirstModule())
                first->getStepOffsets (64);

            // The call stands left of the || on purpose: the other way round, it would be skipped
            // once moved is true.
            moved = host.runProgression (64) || moved;

            for (int lane = 0; lane < SequencerHost::numLoopers; ++lane)
            {
                host.advanceLaneForLooper (lane);
                // The sum puts the returned pitches to use and is printed if the last check fails.
                pitchSum += host.getLooperPitch (lane);
            }
        }

        // Stopped before the checks, whose messages may allocate.
        counter.stop();
        EXPECT_EQ (counter.count(), 0u) << c.progressionType;
        EXPECT_EQ (counter.releaseCount(), 0u) << c.progressionType;
        // PerLooper lanes do move in this loop, but through advanceLaneForLooper, which
        // runProgression does not report.
        EXPECT_EQ (moved, c.progressionType == NoteTriggered || c.progressionType == Timed) << c.progressionType << " " << pitchSum;
    }
}
} // namespace
