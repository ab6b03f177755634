/*
 * Exercises the manager that owns a chain of modules, the scale and sync settings, and a queue of
 * timed MIDI events. Much of it checks that the chain and the state tree agree in both directions:
 * calls on the manager show up in the tree, and values written to the tree from outside reach the
 * manager within their limits. Chain tests install test module classes in the factory before they
 * add anything. Replaced modules are disposed of by a separate call, and deferred notices arrive
 * only while the message loop runs, so these tests depend on the order of their steps.
 */
#include "TestModuleTypes.h"
#include "modulation/PitchSequencerManager.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Throws rather than returning null, so callers can use the reference without a check; googletest
// reports the exception as a failure of the running test.
TestMidiModule& testModule (const PitchSequencerManager& manager, int index)
{
    auto* slot = manager.getSlot (index);
    auto* module = slot != nullptr ? dynamic_cast<TestMidiModule*> (slot->module.get()) : nullptr;

    if (module == nullptr)
        throw std::runtime_error ("no test module at that index");

    return *module;
}

struct ManagerWithTestModules
{
    // The creators must be in place before the first addModule, since the factory decides which
    // class a type number gives.
    ManagerWithTestModules() { TestModuleTypes::install (manager.getFactory()); }

    PitchSequencerManager manager;
};

// Runs the message loop in turns of 10 ms until the condition holds or the limit has passed, so a
// test waits no longer than it needs to. The condition is asked once more at the end, which gives
// a change made in the last turn its chance to count.
template <typename Condition>
bool runMessagesUntil (Condition condition, int limitMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return condition();
}

//==============================================================================
struct AddCase
{
    const char* name;
    // Types added one after another through addModule itself, so this list has to be a chain that
    // the rules allow.
    std::vector<int> chainBefore;
    int typeToAdd;
    std::vector<int> chainAfter;
};

// Type 1 may open an empty chain, but neither it nor type 2 is added after an entry. Types 0, 14
// and -1 leave the chain as it was, and the other types shown go at its end.
const AddCase addCases[] = {
    { "step sequencer into an empty chain", {}, 3, { 3 } },
    { "pitch shifter into an empty chain", {}, 1, { 1 } },
    { "pitch shifter after an entry", { 3 }, 1, { 3 } },
    { "MIDI controller after an entry", { 4 }, 2, { 4 } },
    { "type 0", {}, 0, {} },
    { "type 14", {}, 14, {} },
    { "negative type", { 3 }, -1, { 3 } },
    { "second module", { 3 }, 4, { 3, 4 } },
    { "third module", { 3, 11 }, 5, { 3, 11, 5 } },
};

class AddModuleTable : public testing::TestWithParam<AddCase>
{
};

TEST_P (AddModuleTable, ChainAndTreeFollowTheRules)
{
    const auto& c = GetParam();
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;

    for (auto type : c.chainBefore)
        manager.addModule (type);

    manager.addModule (c.typeToAdd);

    // Both sizes are asserted first, so the loop can index the slots and the tree's children
    // without running past either.
    ASSERT_EQ (manager.getNumModules(), (int) c.chainAfter.size());
    ASSERT_EQ (manager.getModulesTree().getNumChildren(), (int) c.chainAfter.size());

    for (size_t i = 0; i < c.chainAfter.size(); ++i)
    {
        const auto* slot = manager.getSlot ((int) i);
        EXPECT_EQ (slot->moduleType, c.chainAfter[i]);
        EXPECT_GE (slot->moduleId, 0);
        EXPECT_LT (slot->moduleId, 10000000);
        // The first entry generates notes and each later one modifies what reaches it.
        EXPECT_EQ (slot->module->sequencerMode, i == 0 ? MidiModule::generateMode : MidiModule::modifyMode);

        const auto child = manager.getModulesTree().getChild ((int) i);
        EXPECT_TRUE (child.hasType ("MidiModule"));
        EXPECT_EQ ((int) child["ModuleId"], slot->moduleId);

        // The property is a pair: the type number, then the module's state as text. Both must
        // match the live module, or a chain rebuilt from the tree would differ from this one.
        const auto* data = child["ModuleData"].getArray();
        ASSERT_NE (data, nullptr);
        ASSERT_EQ (data->size(), 2);
        EXPECT_EQ ((int) (*data)[0], c.chainAfter[i]);
        EXPECT_EQ ((*data)[1].toString(), slot->module->getStateText());
    }
}

INSTANTIATE_TEST_SUITE_P (PitchSequencerManager, AddModuleTable, testing::ValuesIn (addCases),
                          [] (const testing::TestParamInfo<AddCase>& p) {
                              // Test names may hold only letters, digits and underscores, so
                              // spaces are stripped. The index at the end keeps names apart that
                              // would otherwise be equal.
                              return juce::String (p.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789").toStdString() + std::to_string (p.index);
                          });

TEST (PitchSequencerManager, NewTimedModuleKeepsOriginalNotesWithRelativeGate)
{
    ManagerWithTestModules fixture;
    fixture.manager.addModule (3);

    // These are the starting settings of the first entry. The transport isn't running, so the
    // module stays stopped.
    auto& module = testModule (fixture.manager, 0);
    EXPECT_EQ (module.progression.progressionType, Timed);
    EXPECT_TRUE (module.generateSettings.keepOriginalNotes);
    EXPECT_EQ (module.generateSettings.gateLengthType, 1);
    EXPECT_EQ (module.runState.load(), MidiModule::stopped);
}

TEST (PitchSequencerManager, ModuleAfterRhythmIsNoteTriggeredWithFollowingGate)
{
    ManagerWithTestModules fixture;
    fixture.manager.addModule (11);
    fixture.manager.addModule (3);

    // The same type 3 gets other settings here because a type 11 module stands before it: it steps
    // on incoming notes, drops the original ones and takes gate length type 4 instead of 1.
    auto& module = testModule (fixture.manager, 1);
    EXPECT_EQ (module.progression.progressionType, NoteTriggered);
    EXPECT_FALSE (module.generateSettings.keepOriginalNotes);
    EXPECT_EQ (module.generateSettings.gateLengthType, 4);
}

TEST (PitchSequencerManager, ModuleAfterRhythmThatRefusesNoteTriggeredStaysTimed)
{
    ManagerWithTestModules fixture;
    fixture.manager.addModule (11);
    fixture.manager.addModule (7);

    // With type 7 in place of type 3 the progression stays Timed, so the switch to NoteTriggered
    // also depends on the class being added.
    EXPECT_EQ (testModule (fixture.manager, 1).progression.progressionType, Timed);
}

TEST (PitchSequencerManager, ModuleAddedWhileTransportRunsStartsRunning)
{
    ManagerWithTestModules fixture;
    // Set before the module is added: the new entry has to pick up the running state by itself, as
    // no later start reaches it.
    fixture.manager.setTransportRunning (true);
    fixture.manager.addModule (3);

    EXPECT_EQ (testModule (fixture.manager, 0).runState.load(), MidiModule::running);
}

TEST (PitchSequencerManager, ChangeToClassWithoutAddingModeFallsBackToModeOneAndKeepsSettings)
{
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;
    manager.addModule (3);

    auto* old = manager.getFirstModule();
    auto progression = old->progression;
    progression.progressionType = PerLooper;
    progression.stepSeconds = 1.25;
    old->setProgression (progression, true);
    old->setSequencerMode (MidiModule::addingMode, false, true);
    AddingSettings adding;
    adding.addProbability = 0.25;
    adding.addGated = true;
    old->addingSettings = adding;
    old->setTransposeType (MidiModule::semitones, false, true);
    // Noted before the change, because the replacement must keep the entry's id although its type
    // and module are new.
    const auto id = manager.getSlot (0)->moduleId;

    // Adding mode forces Timed progression on the old module; that is what the new one keeps.
    const auto kept = old->progression;

    manager.changeModuleType (5, 0, false);
    // The old module must not be used after this, so everything the checks need from it was copied
    // beforehand.
    manager.deleteRetiredModules();

    auto& module = testModule (manager, 0);
    EXPECT_EQ (manager.getSlot (0)->moduleType, 5);
    EXPECT_EQ (manager.getSlot (0)->moduleId, id);
    // The lane base shows that a type 5 module was really made. The slot's number alone wouldn't
    // prove it, since a type without a creator changes the number and keeps the old module.
    EXPECT_EQ (module.laneBase[0], 5.0);
    // The old module was in Adding mode, which the new class doesn't support, so the mode falls
    // back to Generate while the other settings carry over.
    EXPECT_EQ (module.sequencerMode, MidiModule::generateMode);
    EXPECT_EQ (module.progression, kept);
    EXPECT_EQ (module.addingSettings.addProbability, 0.25);
    EXPECT_TRUE (module.addingSettings.addGated);
    EXPECT_EQ (module.transposeType, MidiModule::semitones);

    const auto* data = manager.getModulesTree().getChild (0)["ModuleData"].getArray();
    ASSERT_NE (data, nullptr);
    EXPECT_EQ ((int) (*data)[0], 5);
    EXPECT_EQ ((*data)[1].toString(), module.getStateText());
}

struct ChangeCase
{
    const char* name;
    std::vector<int> chain;
    int type;
    int index;
    // Whether the entry gets a new module object; if not, both its module and its type number must
    // stay the same.
    bool changes;
};

// Asking for the type already there keeps the module and its state. Type 1 may replace an only
// entry but not the head of a longer chain, and type 2 may not take a later place.
const ChangeCase changeCases[] = {
    { "same type", { 3 }, 3, 0, false },
    { "index past the end", { 3 }, 4, 1, false },
    { "negative index", { 3 }, 4, -1, false },
    { "pitch shifter on a single entry", { 3 }, 1, 0, true },
    { "pitch shifter on a longer chain", { 3, 4 }, 1, 0, false },
    { "MIDI controller on a later entry", { 3, 4 }, 2, 1, false },
    { "later entry", { 3, 4 }, 6, 1, true },
};

class ChangeModuleTypeTable : public testing::TestWithParam<ChangeCase>
{
};

TEST_P (ChangeModuleTypeTable, ReplacesOnlyWhereAllowed)
{
    const auto& c = GetParam();
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;

    for (auto type : c.chain)
        manager.addModule (type);

    // Only addresses are kept, to be compared and not followed: an entry counts as replaced when
    // its module's address has changed.
    std::vector<MidiModule*> before;

    for (int i = 0; i < manager.getNumModules(); ++i)
        before.push_back (manager.getSlot (i)->module.get());

    manager.changeModuleType (c.type, c.index, false);

    for (int i = 0; i < manager.getNumModules(); ++i)
    {
        // Only the entry at the given index may change, so its neighbours are checked in every row
        // too.
        const bool replaced = c.changes && i == c.index;
        EXPECT_EQ (manager.getSlot (i)->module.get() != before[(size_t) i], replaced) << i;
        EXPECT_EQ (manager.getSlot (i)->moduleType, replaced ? c.type : c.chain[(size_t) i]);
    }

    manager.deleteRetiredModules();
}

INSTANTIATE_TEST_SUITE_P (PitchSequencerManager, ChangeModuleTypeTable, testing::ValuesIn (changeCases),
                          [] (const testing::TestParamInfo<ChangeCase>& p) { return "case" + std::to_string (p.index); });

TEST (PitchSequencerManager, UnknownTypeKeepsTheOldModuleUnderTheNewNumber)
{
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;
    manager.addModule (3);
    auto* old = manager.getFirstModule();

    // An empty creator leaves the factory with nothing to make for type 9. The entry then keeps
    // its old module, so the chain has no hole, but takes the new number.
    manager.getFactory().setCreator (9, {});
    manager.changeModuleType (9, 0, false);

    EXPECT_EQ (manager.getFirstModule(), old);
    EXPECT_EQ (manager.getFirstModuleType(), 9);
}

TEST (PitchSequencerManager, ReplacementStartsWhileTransportRuns)
{
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;
    manager.addModule (3);
    manager.setTransportRunning (true);
    manager.changeModuleType (4, 0, true);

    // The new module is never started by the test; the manager has to do it, or the chain would
    // fall silent while the transport runs.
    EXPECT_EQ (manager.getFirstModule()->runState.load(), MidiModule::running);
}

TEST (PitchSequencerManager, ReplacedModuleNotesEndInTheNextBlock)
{
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;
    manager.setTransportRunning (true);
    manager.addModule (3);

    auto& old = testModule (manager, 0);
    old.laneBase[0] = 62.0;
    auto progression = old.progression;
    // Free-running steps of half a second last 24000 samples at 48 kHz, far beyond one block of
    // 512, so the note is still sounding when the module is replaced.
    progression.synced = false;
    progression.stepSeconds = 0.5;
    old.setProgression (progression, true);

    // The first step's note starts at once and sounds for half a second.
    juce::MidiBuffer first;
    old.processMidi (first, 512, 0, 0, false);
    // One event, the note-on, and one held note: the note-off is still owed at this point.
    ASSERT_EQ (first.getNumEvents(), 1);
    ASSERT_EQ (old.heldNotes.size(), (size_t) 1);

    manager.changeModuleType (4, 0, true);
    // Deleted before the next block on purpose: the note-off can't come from the old object any
    // more, so the change itself must have passed it on.
    manager.deleteRetiredModules();

    juce::MidiBuffer next;
    manager.getFirstModule()->processMidi (next, 512, 512, 0, false);

    int notesOff = 0;

    for (const auto metadata : next)
    {
        const auto message = metadata.getMessage();

        // The new module may send notes of its own, so only note-offs for 62 are counted.
        if (message.isNoteOff() && message.getNoteNumber() == 62)
        {
            ++notesOff;
            EXPECT_EQ (metadata.samplePosition, 0);
        }
    }

    EXPECT_EQ (notesOff, 1) << "the replaced module's note ends once, at the start of the next block";
}

//==============================================================================
struct PitchSetCase
{
    juce::Array<int> given;
    juce::Array<int> expected;
};

TEST (PitchSequencerManager, QuantizedPitchSets)
{
    const PitchSetCase cases[] = {
        // Sorted once, without repeats: the audio thread bisects the list.
        { { 14, 7, -1, 7, 2 }, { 2, 7 } },
        { {}, { 0 } },
        { { -3, 12, 99 }, { 0 } },
        { { 11, 0, 5 }, { 0, 5, 11 } },
        { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } },
    };

    // In the first row 14 and -1 lie outside 0 to 11 and are dropped, and the second 7 is a
    // repeat, which leaves { 2, 7 }. Where nothing is left, as with { -3, 12, 99 } or an empty
    // list, the set becomes { 0 }, so it is never empty.
    for (const auto& c : cases)
    {
        PitchSequencerManager manager;
        manager.setQuantizedPitches (c.given);

        EXPECT_EQ (manager.context.quantizedPitches, c.expected);
        // Choosing pitches also selects scale option 1 and marks the scale as set, in the context
        // and in the tree alike.
        EXPECT_EQ (manager.context.scaleOption, 1);
        EXPECT_TRUE (manager.context.scaleSet);
        EXPECT_EQ ((int) manager.getStateTree()["ScaleOption"], 1);

        const auto* list = manager.getStateTree()["QuantizedPitches"].getArray();
        ASSERT_NE (list, nullptr);
        ASSERT_EQ (list->size(), c.expected.size());

        for (int i = 0; i < list->size(); ++i)
            EXPECT_EQ ((int) (*list)[i], c.expected[i]);
    }
}

TEST (PitchSequencerManager, PitchSetsBeyondTheBoundAreRefusedWhole)
{
    PitchSequencerManager manager;
    ASSERT_TRUE (manager.setQuantizedPitches ({ 0, 3, 7 }));

    juce::Array<int> largest, tooLarge;

    // Runs down from 11 to 0 again and again, so the list is full of repeats. The bound therefore
    // counts entries as given, before repeats are removed.
    for (int i = 0; i < PitchSequencerManager::maximumPitchClasses; ++i)
        largest.add (11 - i % 12);

    tooLarge = largest;
    // A valid pitch that is already in the list, so only the length can be the reason for the
    // refusal.
    tooLarge.add (5);

    EXPECT_FALSE (manager.setQuantizedPitches (tooLarge));
    EXPECT_EQ (manager.context.quantizedPitches, (juce::Array<int> { 0, 3, 7 }));

    juce::Array<juce::var> tooLargeTree;
    for (auto p : tooLarge)
        tooLargeTree.add (p);

    // The same bound holds for a list written to the tree, and the previous set stays in use
    // instead of a shortened one.
    manager.getStateTree().setProperty ("QuantizedPitches", tooLargeTree, nullptr);
    EXPECT_EQ (manager.context.quantizedPitches, (juce::Array<int> { 0, 3, 7 }));

    EXPECT_TRUE (manager.setQuantizedPitches (largest));
    EXPECT_EQ (manager.context.quantizedPitches, (juce::Array<int> { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));

    // The tree takes values outside 0-11 as they are, sorted and without repeats.
    manager.getStateTree().setProperty ("QuantizedPitches", juce::Array<juce::var> { 14, -2, 14, 3 }, nullptr);
    EXPECT_EQ (manager.context.quantizedPitches, (juce::Array<int> { -2, 3, 14 }));
}

TEST (PitchSequencerManager, OutsideTreeWritesTakeEffectWithinTheirRanges)
{
    PitchSequencerManager manager;
    auto& tree = manager.getStateTree();

    tree.setProperty ("QuantizedPitches", juce::Array<juce::var> { 9, 4 }, nullptr);
    EXPECT_EQ (manager.context.quantizedPitches, (juce::Array<int> { 4, 9 }));

    // A value of the wrong kind is ignored and the last good set stays.
    tree.setProperty ("QuantizedPitches", "not a list", nullptr);
    EXPECT_EQ (manager.context.quantizedPitches, (juce::Array<int> { 4, 9 }));

    tree.setProperty ("ScaleOption", 9, nullptr);
    // 9 is brought down to 8, and at 8 no scale counts as set; option 3 sets it again.
    EXPECT_EQ (manager.context.scaleOption, 8);
    EXPECT_FALSE (manager.context.scaleSet);
    tree.setProperty ("ScaleOption", 3, nullptr);
    EXPECT_EQ (manager.context.scaleOption, 3);
    EXPECT_TRUE (manager.context.scaleSet);

    tree.setProperty ("PlaybackSyncing", -1, nullptr);
    // -1 reads back as 1, not as 0, although the setter below accepts 0.
    EXPECT_EQ (manager.getPlaybackSyncing(), 1);
    tree.setProperty ("PlaybackSyncing", 2, nullptr);
    EXPECT_EQ (manager.getPlaybackSyncing(), 2);

    manager.setPlaybackSyncing (0);
    EXPECT_EQ (manager.getPlaybackSyncing(), 0);
    EXPECT_EQ ((int) tree["PlaybackSyncing"], 0);
}

TEST (PitchSequencerManager, OutsideModuleDataWriteLoadsTheState)
{
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;
    manager.addModule (3);

    // A state text with another transpose type, made by a second module.
    SequencerContext context;
    TestMidiModule other (&context);
    other.setTransposeType (MidiModule::semitones, false, true);
    // Written out before the text is read, so that the text carries the new transpose type.
    other.writeState();
    const auto text = other.getStateText();

    // A ValueTree is a handle to shared data, so setting a property on this copy changes the
    // manager's own tree and notifies it.
    auto child = manager.getModulesTree().getChild (0);
    child.setProperty ("ModuleData", juce::Array<juce::var> { 3, text }, nullptr);
    EXPECT_EQ (manager.getFirstModule()->transposeType, MidiModule::semitones);

    // A type id outside 0-13 is not loaded.
    other.setTransposeType (MidiModule::scaleDegrees, false, true);
    other.writeState();
    child.setProperty ("ModuleData", juce::Array<juce::var> { 14, other.getStateText() }, nullptr);
    EXPECT_EQ (manager.getFirstModule()->transposeType, MidiModule::semitones);
}

//==============================================================================
TEST (PitchSequencerManager, DueMidiLeavesLaterEventsShifted)
{
    struct Case
    {
        std::vector<double> times;
        int numSamples;
        std::vector<int> taken;
        std::vector<double> left;
    };

    // Times are in samples from the start of the block. With 512 samples 10 and 20 are taken, and
    // 700 stays as 700 - 512 = 188, whatever the order of arrival. 511.9 is still due and lands on
    // sample 511, while 512 belongs to the next block at 0. A block of no samples takes and shifts
    // nothing.
    const Case cases[] = {
        { { 10, 20, 700 }, 512, { 10, 20 }, { 188 } },
        { { 700, 10, 20 }, 512, { 10, 20 }, { 188 } },
        { { 511.9, 512 }, 512, { 511 }, { 0 } },
        { { 5, 6 }, 0, {}, { 5, 6 } },
        { {}, 512, {}, {} },
    };

    for (const auto& c : cases)
    {
        PitchSequencerManager manager;
        // The queue is filled and emptied under the outer lock, held until the end of the round.
        // It is declared after the manager, so it is released before the manager goes.
        const juce::ScopedLock sl (manager.getOuterLock());

        for (auto t : c.times)
            manager.queueMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), t);

        const auto& due = manager.takeDueMidi (c.numSamples);
        std::vector<int> taken;

        for (const auto metadata : due)
            taken.push_back (metadata.samplePosition);

        EXPECT_EQ (taken, c.taken);
        ASSERT_EQ (manager.getNumPendingMidi(), (int) c.left.size());

        for (size_t i = 0; i < c.left.size(); ++i)
            EXPECT_DOUBLE_EQ (manager.getPendingMidiTime ((int) i), c.left[i]);
    }
}

TEST (PitchSequencerManager, LongMessagesAreNotQueued)
{
    PitchSequencerManager manager;
    const juce::ScopedLock sl (manager.getOuterLock());
    // With the start and end bytes that createSysExMessage adds, the message is 12 bytes long.
    const juce::uint8 sysex[] = { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 };
    manager.queueMidi (juce::MidiMessage::createSysExMessage (sysex, (int) sizeof (sysex)), 0.0);

    EXPECT_EQ (manager.getNumPendingMidi(), 0);
}

TEST (PitchSequencerManager, AFullQueueDropsItsOldestEventAndFarFutureEventsAreRefused)
{
    PitchSequencerManager manager;
    const juce::ScopedLock sl (manager.getOuterLock());
    const auto rate = manager.context.sampleRate;
    // The lead in samples; an event may lie at this time itself but not beyond it.
    const auto lead = PitchSequencerManager::maximumMidiLeadSeconds * rate;

    // Beyond the lead, refused on arrival, however many come.
    for (int i = 0; i < 2000; ++i)
        manager.queueMidi (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), lead + 1.0 + i);

    EXPECT_EQ (manager.getNumPendingMidi(), 0);

    // Within the lead, a flood fills the queue; each later event pushes out the earliest arrival.
    for (int i = 0; i < PitchSequencerManager::maximumPendingMidi; ++i)
        manager.queueMidi (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), lead - (double) i);

    manager.queueMidi (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), 5.0);
    ASSERT_EQ (manager.getNumPendingMidi(), PitchSequencerManager::maximumPendingMidi);
    // Arriving last but due first, the event at 5 comes to the front, so the pending list is read
    // in time order.
    EXPECT_EQ (manager.getPendingMidiTime (0), 5.0);
    // The first of the flood (at the lead itself) went; the second is now the latest in time.
    EXPECT_EQ (manager.getPendingMidiTime (PitchSequencerManager::maximumPendingMidi - 1), lead - 1.0);

    // Takes only the event at 5 and moves the others 16 samples closer.
    const auto& due = manager.takeDueMidi (16);
    ASSERT_EQ (due.getNumEvents(), 1);
    EXPECT_EQ ((*due.begin()).getMessage().getNoteNumber(), 72);

    // Events nobody takes are dropped as they fall due and the rest move closer.
    // Left: the flood's events 1..511 at lead - i - 16; those below lead - 300 (i > 284) go.
    manager.discardDueMidi ((int) lead - 300);
    // Events 1 to 284 remain. Event 284 stood exactly at lead - 300, which isn't before the end of
    // the span, so it stays and moves to 0. Event 1 goes from lead - 17 to 283.
    ASSERT_EQ (manager.getNumPendingMidi(), 284);
    EXPECT_EQ (manager.getPendingMidiTime (0), 0.0);
    EXPECT_EQ (manager.getPendingMidiTime (283), 283.0);
}

TEST (PitchSequencerManager, EmptyChainProgressionIsTheDefault)
{
    PitchSequencerManager manager;
    EXPECT_EQ (manager.getProgression(), defaultProgression);
}

TEST (PitchSequencerManager, DeferredNoticeUpdatesTheStateTextOfItsEntry)
{
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;
    manager.addModule (3);
    manager.addModule (4);

    auto* module = manager.getSlot (1)->module.get();
    auto progression = module->progression;
    progression.stepSeconds = 3.5;
    progression.synced = false;
    // With false the notice is deferred: the module has its new progression at once, but the
    // tree's text follows only when the message loop runs.
    module->setProgression (progression, false);

    auto child = manager.getModulesTree().getChild (1);
    // Read after the change and before the loop has run, so this is still the old text. If the
    // tree were updated at once, the wait below would never see a difference.
    const auto before = child["ModuleData"].getArray()->getReference (1).toString();
    const auto firstBefore = manager.getModulesTree().getChild (0)["ModuleData"].getArray()->getReference (1).toString();

    ASSERT_TRUE (runMessagesUntil ([&] { return child["ModuleData"].getArray()->getReference (1).toString() != before; }));

    EXPECT_EQ (child["ModuleData"].getArray()->getReference (1).toString(), module->getStateText());
    EXPECT_EQ ((int) child["ModuleData"].getArray()->getReference (0), 4);
    // The notice belongs to the second entry, so the first entry's text must not be rewritten.
    EXPECT_EQ (manager.getModulesTree().getChild (0)["ModuleData"].getArray()->getReference (1).toString(), firstBefore);
    EXPECT_EQ (module->progression, progression);
}

TEST (PitchSequencerManager, ModuleReplacedWhileItsNoticeIsPendingIsNotReached)
{
    ManagerWithTestModules fixture;
    auto& manager = fixture.manager;
    manager.addModule (3);

    auto progression = manager.getFirstModule()->progression;
    progression.stepSeconds = 2.0;
    // Leaves a deferred notice pending, and the module that it concerns is replaced and deleted
    // before the message loop gets to run.
    manager.getFirstModule()->setProgression (progression, false);

    manager.changeModuleType (4, 0, false);
    manager.deleteRetiredModules();

    // This is already the new module's text. The loop then runs for 400 ms to give a late notice
    // time to arrive, and the text must come through unchanged.
    const auto text = manager.getModulesTree().getChild (0)["ModuleData"].getArray()->getReference (1).toString();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);

    EXPECT_EQ (manager.getModulesTree().getChild (0)["ModuleData"].getArray()->getReference (1).toString(), text);
}
} // namespace
