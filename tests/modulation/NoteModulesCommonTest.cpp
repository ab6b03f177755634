/*
 * Checks what the note modules have in common, from one table with a row for each class. Each
 * row's factory function makes fresh modules on a shared context, which are compared with the
 * row's expected values or with each other through their serialized data. The last test uses a
 * limiter to show that a call to processMidi touches only its own segment of the buffer.
 */
#include "ModuleRunner.h"

#include "modulation/ChannelsMidiModule.h"
#include "modulation/ChordMidiModule.h"
#include "modulation/LimiterMidiModule.h"
#include "modulation/ProbabilityMidiModule.h"
#include "modulation/RhythmMidiModule.h"
#include "modulation/TimingMidiModule.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
struct CommonCase
{
    const char* name;
    std::function<std::unique_ptr<MidiModule> (SequencerContext*)> make;
    int defaultProgression;
    // Every type missing from this list must be refused, as the test asks about each one from
    // Static to NoteTriggered.
    std::vector<int> allowedProgressions;
    juce::Array<int> modes;
    // Exact size of the serialized data; adding, removing or resizing a stored field changes it,
    // and with it the layout of saved states.
    size_t dataBytes;
};

const CommonCase commonCases[] = {
    { "probability", [] (SequencerContext* c) { return std::make_unique<ProbabilityMidiModule> (c); }, Timed, { Timed, NoteTriggered }, { 2 }, 68 },
    { "timing", [] (SequencerContext* c) { return std::make_unique<TimingMidiModule> (c); }, Static, { Static }, { 2 }, 88 },
    { "chord", [] (SequencerContext* c) { return std::make_unique<ChordMidiModule> (c); }, Static, { Static }, { 3 }, 25 },
    { "channels", [] (SequencerContext* c) { return std::make_unique<ChannelsMidiModule> (c); }, Static, { Static }, { 2 }, 24 },
    { "limiter", [] (SequencerContext* c) { return std::make_unique<LimiterMidiModule> (c); }, Static, { Static }, { 3 }, 12 },
    { "rhythm", [] (SequencerContext* c) { return std::make_unique<RhythmMidiModule> (c); }, Timed, { Timed, NoteTriggered }, { 1, 2 }, 838 },
};
} // namespace

TEST (NoteModules, DefaultsLanesAndClones)
{
    for (const auto& c : commonCases)
    {
        SCOPED_TRACE (c.name);
        SequencerContext context;
        auto module = c.make (&context);

        EXPECT_EQ (module->progression.progressionType, c.defaultProgression);
        EXPECT_EQ (module->getSupportedSequencerModes(), c.modes);
        EXPECT_EQ (module->serializeModuleData().getSize(), c.dataBytes);

        for (int type = Static; type <= NoteTriggered; ++type)
            EXPECT_EQ (module->isProgressionTypeAllowed (type),
                       std::find (c.allowedProgressions.begin(), c.allowedProgressions.end(), type) != c.allowedProgressions.end())
                << type;

        // No note module gives a lane a pitch, however far its lanes move.
        for (int step = 0; step < 40; ++step)
            for (int lane = 0; lane < MidiModule::numLanes; ++lane)
                module->advanceLane (lane);

        for (int lane = 0; lane < MidiModule::numLanes; ++lane)
            EXPECT_EQ (module->getLanePitch (lane), 0.0);

        // A clone starts from the defaults, sharing the context.
        const auto defaults = module->serializeModuleData();
        juce::MemoryBlock changed (defaults);
        // Flips the lowest bit of every third byte, so the module is handed data that differs from
        // its defaults. A clone that copied the current settings would then not match the freshly
        // made module below.
        for (size_t i = 0; i < changed.getSize(); i += 3)
            changed[i] = (char) (changed[i] ^ 0x01);

        module->restoreModuleData (changed);
        auto copy = module->clone();
        ASSERT_NE (copy, nullptr);
        EXPECT_EQ (copy->serializeModuleData(), c.make (&context)->serializeModuleData());
        EXPECT_EQ (&copy->getContext(), &context);
    }
}

TEST (NoteModules, StateTextHoldsTheDataBlob)
{
    for (const auto& c : commonCases)
    {
        SCOPED_TRACE (c.name);
        SequencerContext context;
        auto module = c.make (&context);
        const auto text = module->getStateText();

        auto other = c.make (&context);
        EXPECT_TRUE (other->loadStateText (text));
        EXPECT_EQ (other->serializeModuleData(), module->serializeModuleData());
    }
}

TEST (NoteModules, SegmentsLeaveTheRestOfTheBlockAlone)
{
    LimiterMidiModule module (nullptr); // folds 72 to 60
    juce::MidiBuffer buffer;
    buffer.addEvent (noteOnMessage (1, 72), 10);
    buffer.addEvent (juce::MidiMessage::controllerEvent (1, 1, 1), 100);
    buffer.addEvent (noteOnMessage (1, 84), 300);

    // Reads the buffer as it is at each call. Controllers are listed as -1, so that their number
    // can't pass for a note.
    const auto notesAndPositions = [&buffer] {
        std::vector<std::pair<int, int>> result;
        for (const auto metadata : buffer)
            result.push_back ({ metadata.samplePosition, metadata.getMessage().isController() ? -1 : metadata.getMessage().getNoteNumber() });
        return result;
    };

    // Covers samples 0 to 255. The note at 10 is folded and the controller at 100 is dropped with
    // the segment's old events, while the note at 300 keeps its number and position.
    module.processMidi (buffer, 256, 0, 0, false);
    EXPECT_EQ (notesAndPositions(), (std::vector<std::pair<int, int>> { { 10, 60 }, { 300, 84 } }));

    // The second segment starts at 256: now 84 folds down two octaves to 60, and the finished note
    // at 10 is left as it was.
    module.processMidi (buffer, 256, 0, 256, false);
    EXPECT_EQ (notesAndPositions(), (std::vector<std::pair<int, int>> { { 10, 60 }, { 300, 60 } }));
}
