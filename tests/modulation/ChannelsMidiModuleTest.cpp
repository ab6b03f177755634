/*
 * Runs timed MIDI events through a module that sends each note out on up to five channels, and
 * checks the channel, time and order of what comes out. Each test sets a mode and five routes,
 * calls runModule and splits the result into note-ons and note-offs. The module keeps its state
 * between runs, so a second run in the same test uses later times and still meets the notes and
 * positions the first one left.
 */
#include "ModuleRunner.h"

#include "modulation/ChannelsMidiModule.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
// A route of 0 leaves that output unused. The tests use mode 1 for random, 2 for round robin, 3
// for every output and 4 for cascade.
ChannelsMidiModule::ChannelsData channels (int mode, std::array<int, 5> routes)
{
    ChannelsMidiModule::ChannelsData data;
    data.channelMode = mode;
    data.routeChannels = routes;
    return data;
}

std::vector<int> channelsOf (const std::vector<TimedEvent>& events)
{
    std::vector<int> result;

    for (const auto& e : events)
        result.push_back (e.message.getChannel());

    return result;
}

/** Notes 60, 61, ... one every 100 samples, each released 50 samples later. */
std::vector<TimedEvent> shortNotes (int count)
{
    std::vector<TimedEvent> input;

    for (int i = 0; i < count; ++i)
    {
        input.push_back ({ i * 100, noteOnMessage (1, 60 + i) });
        input.push_back ({ i * 100 + 50, noteOffMessage (1, 60 + i) });
    }

    return input;
}
} // namespace

TEST (ChannelsMidiModule, RoundRobinWalksTheOutputsInUse)
{
    ChannelsMidiModule module (nullptr);
    module.setChannelsData (channels (2, { 1, 3, 0, 5, 0 }));

    auto output = runModule (module, shortNotes (4), 512);
    // The zero routes are skipped, which leaves 1, 3 and 5, so the fourth note wraps round to 1.
    EXPECT_EQ (channelsOf (noteOnsOf (output)), (std::vector<int> { 1, 3, 5, 1 }));
    // When a note ends the turn has already moved on, so its release must use the channel the note
    // was played on, not the next one in turn.
    EXPECT_EQ (channelsOf (noteOffsOf (output)), (std::vector<int> { 1, 3, 5, 1 }));

    // Four notes leave the turn at channel 3; after the reset the note at 600 comes out on 1.
    module.resetLanePositions();
    output = runModule (module, { { 600, noteOnMessage (1, 70) } }, 1024, 512, 512);
    EXPECT_EQ (channelsOf (noteOnsOf (output)), (std::vector<int> { 1 }));
}

TEST (ChannelsMidiModule, EveryOutputSendsEachNoteAndNoteOffOnEach)
{
    ChannelsMidiModule module (nullptr);
    module.setChannelsData (channels (3, { 2, 0, 9, 0, 0 }));

    const auto output = runModule (module, shortNotes (3), 512);
    EXPECT_EQ (channelsOf (noteOnsOf (output)), (std::vector<int> { 2, 9, 2, 9, 2, 9 }));
    EXPECT_EQ (channelsOf (noteOffsOf (output)), (std::vector<int> { 2, 9, 2, 9, 2, 9 }));
}

TEST (ChannelsMidiModule, CascadePushesNotesOnToTheNextOutputs)
{
    ChannelsMidiModule module (nullptr);
    module.setChannelsData (channels (4, { 1, 2, 3, 0, 0 }));

    const auto output = runModule (module, { { 100, noteOnMessage (1, 60) }, { 300, noteOnMessage (1, 64) } }, 512);
    ASSERT_EQ (output.size(), 4u);

    EXPECT_TRUE (output[0].message.isNoteOn());
    EXPECT_EQ (output[0].time, 100);
    EXPECT_EQ (output[0].message.getChannel(), 1);

    EXPECT_TRUE (output[1].message.isNoteOff());
    // The held 60 ends 16 samples early, at 284, so it is off before it starts again on the next
    // output.
    EXPECT_EQ (output[1].time, 300 - 16);
    EXPECT_EQ (output[1].message.getNoteNumber(), 60);

    // At 300: A again on output 2, B on output 1.
    std::set<std::pair<int, int>> at300;
    // Both note-ons share one time and their order is left open, hence the comparison as a set.
    for (size_t i = 2; i < output.size(); ++i)
    {
        EXPECT_EQ (output[i].time, 300);
        EXPECT_TRUE (output[i].message.isNoteOn());
        at300.insert ({ output[i].message.getNoteNumber(), output[i].message.getChannel() });
    }

    EXPECT_EQ (at300, (std::set<std::pair<int, int>> { { 60, 2 }, { 64, 1 } }));

    // A stop ends every cascade note at the start of the next block, once; a note played while
    // the module is stopped still goes through the cascade, and its note-off ends it.
    module.stopModule();
    const auto stopped = runModule (module, { { 600, noteOnMessage (1, 67) }, { 800, noteOffMessage (1, 67) } }, 1536, 512, 512);
    // Releases of 60 and 64 at 512, then 67 at 600 and its release at 800. The run spans more than
    // one block, so a repeated release would show up as a fifth event.
    ASSERT_EQ (stopped.size(), 4u);
    EXPECT_EQ (noteOffsOf (stopped).size(), 3u);

    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_TRUE (stopped[i].message.isNoteOff());
        EXPECT_EQ (stopped[i].time, 512);
    }

    EXPECT_TRUE (stopped[2].message.isNoteOn());
    EXPECT_EQ (stopped[2].time, 600);
    EXPECT_EQ (stopped[2].message.getChannel(), 1);
    EXPECT_TRUE (stopped[3].message.isNoteOff());
    EXPECT_EQ (stopped[3].time, 800);
    EXPECT_EQ (stopped[3].message.getNoteNumber(), 67);
}

TEST (ChannelsMidiModule, RandomOutputsReleaseWhereTheyPlayed)
{
    ChannelsMidiModule module (nullptr);
    // A fixed seed repeats the same picks in each run, so the check that 30 notes reach all three
    // outputs cannot fail by chance.
    module.setRandomSeed (7);
    module.setChannelsData (channels (1, { 4, 0, 6, 8, 0 }));

    const auto output = runModule (module, shortNotes (30), 4096);
    const auto ons = noteOnsOf (output);
    const auto offs = noteOffsOf (output);
    ASSERT_EQ (ons.size(), 30u);
    ASSERT_EQ (offs.size(), 30u);

    std::set<int> used;
    for (size_t i = 0; i < ons.size(); ++i)
    {
        used.insert (ons[i].message.getChannel());
        // Pairing by index works because shortNotes ends each note before the next begins.
        EXPECT_EQ (offs[i].message.getChannel(), ons[i].message.getChannel());
    }

    EXPECT_EQ (used, (std::set<int> { 4, 6, 8 }));
}

TEST (ChannelsMidiModule, OtherEventsAreRemovedAndPressureFollowsTheNote)
{
    ChannelsMidiModule module (nullptr);
    module.setChannelsData (channels (2, { 5, 0, 0, 0, 0 }));

    // clang-format off
    const auto output = runModule (module, { { 0, noteOnMessage (1, 60) }, { 10, juce::MidiMessage::controllerEvent (1, 7, 1) },
                                             { 20, juce::MidiMessage::aftertouchChange (1, 60, 77) } },
                                   512);
    // clang-format on
    ASSERT_EQ (output.size(), 2u);
    EXPECT_TRUE (output[1].message.isAftertouch());
    EXPECT_EQ (output[1].message.getChannel(), 5);
    EXPECT_EQ (output[1].message.getAfterTouchValue(), 77);
}

TEST (ChannelsMidiModule, BlobsRoundTripAndHostileBlobsStayInRange)
{
    ChannelsMidiModule module (nullptr);
    module.setChannelsData (channels (3, { 16, 0, 2, 7, 1 }));
    const auto original = module.serializeModuleData();
    ASSERT_EQ ((int) original.getSize(), ChannelsMidiModule::dataBytes);

    ChannelsMidiModule other (nullptr);
    other.restoreModuleData (original);
    EXPECT_EQ (other.serializeModuleData(), original);

    // A bad or cut mode changes nothing.
    for (const auto& blob : { blockOf ({ 9, 0, 0, 0, 1, 0, 0, 0 }), blockOf ({ 1, 0, 0 }), juce::MemoryBlock() })
    {
        // The first blob holds the unknown mode 9 and also a route of 1; the unchanged
        // serialization shows that the route is not taken either.
        module.restoreModuleData (blob);
        EXPECT_EQ (module.serializeModuleData(), original);
    }

    // Channels outside 0-16 are kept to it; a cut block turns the missing outputs off.
    module.restoreModuleData (blockOf ({ 2, 0, 0, 0, 99, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF }));
    // Fields are four bytes each, low byte first: mode 2, then 99 which becomes 16, then -1 which
    // becomes 0.
    EXPECT_EQ (module.getData().channelMode, 2);
    EXPECT_EQ (module.getData().routeChannels, (std::array<int, 5> { 16, 0, 0, 0, 0 }));
}
