/*
 * Holds the note modules to processing blocks without allocating. Each case builds a module, sets
 * its mode and starts it, then runs four warm-up blocks and 36 counted ones on one continuous
 * timeline. Whatever the test itself has to allocate happens before the counter starts or after it
 * stops.
 */
#include "ModuleRunner.h"

#include "modulation/ChannelsMidiModule.h"
#include "modulation/ChordMidiModule.h"
#include "modulation/LimiterMidiModule.h"
#include "modulation/ProbabilityMidiModule.h"
#include "modulation/RhythmMidiModule.h"
#include "modulation/StepSequencerMidiModule.h"
#include "modulation/TimingMidiModule.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
struct AllocationCase
{
    const char* name;
    std::function<std::unique_ptr<MidiModule> (SequencerContext*)> make;
    int mode;
};

// The note-offs are one number ahead of the note-ons in a cycle of three, so they end notes begun
// two blocks earlier: round 4 starts 41 and round 6 ends it. Modules therefore carry held notes
// across block borders.
juce::MidiBuffer busyBlock (int round)
{
    juce::MidiBuffer buffer;
    // Reserved while the block is built, so that events added to it during the count find room
    // already there.
    buffer.ensureSize (4096);

    for (int i = 0; i < 4; ++i)
    {
        buffer.addEvent (noteOnMessage (1, 40 + i * 7 + round % 3), i * 100);
        buffer.addEvent (juce::MidiMessage::aftertouchChange (1, 40 + i * 7, 10), i * 100 + 20);
        buffer.addEvent (noteOffMessage (1, 40 + i * 7 + (round + 1) % 3), i * 100 + 60);
    }

    buffer.addEvent (juce::MidiMessage::controllerEvent (1, 7, 3), 450);
    return buffer;
}
} // namespace

// The audio thread runs processMidi: once the module is set up, a block allocates nothing.
TEST (NoteModulesAllocation, BlocksAllocateNothing)
{
    const AllocationCase cases[] = {
        // The base class's own note processing: it replaces each segment's events.
        { "step sequencer generate", [] (SequencerContext* c) { return std::make_unique<StepSequencerMidiModule> (c, nullptr); }, MidiModule::generateMode },
        { "step sequencer modify", [] (SequencerContext* c) { return std::make_unique<StepSequencerMidiModule> (c, nullptr); }, MidiModule::modifyMode },
        { "probability", [] (SequencerContext* c) { return std::make_unique<ProbabilityMidiModule> (c); }, MidiModule::modifyMode },
        { "timing", [] (SequencerContext* c) {
             auto m = std::make_unique<TimingMidiModule> (c);
             auto d = m->getData();
             d.timingMode = TimingMidiModule::humanizeMode;
             m->setTimingData (d);
             return m;
         },
          MidiModule::modifyMode },
        { "chord", [] (SequencerContext* c) { return std::make_unique<ChordMidiModule> (c); }, MidiModule::addingMode },
        { "channels", [] (SequencerContext* c) {
             auto m = std::make_unique<ChannelsMidiModule> (c);
             m->setChannelsData ({ ChannelsMidiModule::everyOutput, { 1, 2, 3, 0, 0 } });
             return m;
         },
          MidiModule::modifyMode },
        { "limiter", [] (SequencerContext* c) { return std::make_unique<LimiterMidiModule> (c); }, MidiModule::addingMode },
        { "rhythm generate", [] (SequencerContext* c) { return std::make_unique<RhythmMidiModule> (c); }, MidiModule::generateMode },
        { "rhythm hold", [] (SequencerContext* c) {
             auto m = std::make_unique<RhythmMidiModule> (c);
             m->setRhythmMode (RhythmMidiModule::holdEveryMode);
             return m;
         },
          MidiModule::modifyMode },
    };

    for (const auto& c : cases)
    {
        // The module keeps a reference to the context, so the context is declared first and
        // outlives it.
        SequencerContext context;
        context.tempoBpm = 240.0;
        auto module = c.make (&context);
        module->setSequencerMode (c.mode, false, true);
        module->startModule();

        // Warm up: the first blocks may settle the framework's own lazily made objects.
        for (int round = 0; round < 4; ++round)
        {
            auto buffer = busyBlock (round);
            module->processMidi (buffer, 512, round * 512, 0, false);
        }

        // Building a buffer allocates, so the counted blocks are all made beforehand.
        std::vector<juce::MidiBuffer> blocks;
        for (int round = 4; round < 40; ++round)
            blocks.push_back (busyBlock (round));

        size_t allocations = 0;
        {
            AllocationCounter counter;

            // Time goes on from the warm-up, whose last block began at 1536: the first counted one
            // begins at 4 * 512 = 2048, so the module sees no jump.
            for (size_t i = 0; i < blocks.size(); ++i)
                module->processMidi (blocks[i], 512, (juce::int64) (i + 4) * 512, 0, false);

            // The count is stopped and copied out first, because a failing expectation allocates
            // while it builds its message.
            counter.stop();
            allocations = counter.count();
        }

        EXPECT_EQ (allocations, 0u) << c.name;
    }
}
