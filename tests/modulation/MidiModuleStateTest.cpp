/*
 * Checks how a module's settings travel to XML text and back, and when the module reports a
 * change. In the state tests live settings go through writeState into moduleState and out as text,
 * while loading takes text that passes a strict format check and applies the entries that are in
 * range. In the notice tests a change calls the callback at once, stays silent or waits for the
 * message loop, where a run of changes ends in one call. The last test drives the clock by hand to
 * pin that delay to the millisecond.
 */
#include "TestMidiModule.h"

#include "modulation/ModuleStateText.h"
#include "modulation/SequencerHost.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <thread>

namespace
{
const char* const keys[] = {
    "saveStateModuleType",
    "saveStateGenerateModeKeepOriginalNotes",
    "saveStateGenerateModeResetOnMidi",
    "saveStateGenerateModeGateLengthType",
    "saveStateGenerateModeGateLengthRelativeLength",
    "saveStateGenerateModeGateLengthSecondsLength",
    "saveStateGenerateModeGateLengthSyncedLength",
    "saveStateGenerateModeVelocity",
    "saveStateModifyModeTransposeType",
    "saveStateAddingModeKeepOriginalNote",
    "saveStateAddingModeTranposed",
    "saveStateAddingModePolyphonic",
    "saveStateAddingModeGated",
    "saveStateAddingModeProbability",
    "saveStateProgression",
    "saveStateSerializedModuleData",
};

// An absent entry gives a marker text instead of an empty string, so a failed comparison shows
// that the entry was missing and not merely empty.
juce::String valueOf (const juce::XmlElement& state, const juce::String& id)
{
    for (auto* child : state.getChildWithTagNameIterator ("MODULE_PARAM"))
        if (child->getStringAttribute ("id") == id)
            return child->getStringAttribute ("value");

    return "<missing>";
}

std::unique_ptr<juce::XmlElement> stateWith (std::initializer_list<std::pair<const char*, juce::String>> entries)
{
    auto xml = std::make_unique<juce::XmlElement> ("MODULE");

    for (const auto& [id, value] : entries)
    {
        auto* child = xml->createNewChildElement ("MODULE_PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", value);
    }

    return xml;
}

struct Notices
{
    juce::StringArray descriptions;
    juce::StringArray texts;

    // The lambda keeps a pointer to this object, so the Notices must outlive the module that holds
    // the callback. The tests declare it before the module, which makes it the later one to be
    // destroyed.
    MidiModule::ChangeCallback callback()
    {
        return [this] (const juce::String& text, const juce::String& description) {
            texts.add (text);
            descriptions.add (description);
        };
    }
};

/** Runs the message loop until the condition holds or a generous time has passed. */
template <typename Condition>
bool runMessagesUntil (Condition condition, int limitMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) limitMs;

    while (! condition() && juce::Time::getMillisecondCounter() < end)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    // Asked once more after the loop, so a condition met by the last round of messages counts even
    // if the time has just run out.
    return condition();
}
} // namespace

TEST (MidiModuleState, SixteenEntriesInOrderWithDefaults)
{
    SequencerContext context;
    TestMidiModule module (&context);
    const auto& state = module.moduleState;

    EXPECT_EQ (state.getTagName(), "MODULE");
    ASSERT_EQ (state.getNumChildElements(), 16);

    for (int i = 0; i < 16; ++i)
    {
        const auto* child = state.getChildElement (i);
        EXPECT_EQ (child->getTagName(), "MODULE_PARAM");
        EXPECT_EQ (child->getStringAttribute ("id"), keys[i]);
        ASSERT_EQ (child->getNumAttributes(), 2);
        EXPECT_EQ (child->getAttributeName (0), "id");
        EXPECT_EQ (child->getAttributeName (1), "value");
    }

    EXPECT_EQ (valueOf (state, "saveStateModuleType"), "1");
    EXPECT_EQ (valueOf (state, "saveStateGenerateModeKeepOriginalNotes"), "1");
    EXPECT_EQ (valueOf (state, "saveStateGenerateModeResetOnMidi"), "0");
    EXPECT_EQ (valueOf (state, "saveStateGenerateModeGateLengthType"), "1");
    EXPECT_EQ (valueOf (state, "saveStateGenerateModeGateLengthSyncedLength"), "9");
    EXPECT_EQ (valueOf (state, "saveStateGenerateModeVelocity").getDoubleValue(), 0.8);
    EXPECT_EQ (valueOf (state, "saveStateModifyModeTransposeType"), "1");
    EXPECT_EQ (valueOf (state, "saveStateAddingModeGated"), "0");
    EXPECT_EQ (valueOf (state, "saveStateAddingModeProbability").getDoubleValue(), 1.0);

    juce::MemoryBlock progression;
    // juce::MemoryBlock has a base 64 form of its own, with the byte count and a dot in front of
    // the data, so these values have to be read back with fromBase64Encoding and not with a
    // standard decoder.
    ASSERT_TRUE (progression.fromBase64Encoding (valueOf (state, "saveStateProgression")));
    EXPECT_EQ (progression.getSize(), (size_t) 47);

    juce::MemoryBlock data;
    ASSERT_TRUE (data.fromBase64Encoding (valueOf (state, "saveStateSerializedModuleData")));
    EXPECT_EQ (data.getSize(), TestMidiModule::dataBytes);

    const auto text = module.getStateText();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
}

TEST (MidiModuleState, RoundTripThroughText)
{
    SequencerContext context;
    TestMidiModule a (&context);
    a.laneBase = { 1, 2, 3, 4, 5, 6, 7.5 };

    // The values checked after loading differ from the defaults, so a field that was not carried
    // over would show. 0.3 has no exact binary form; comparing it for equality also requires the
    // text to keep enough digits.
    GenerateSettings generate;
    generate.keepOriginalNotes = false;
    generate.resetOnMidi = true;
    generate.gateLengthType = 2;
    generate.gateRelativeLength = 0.25;
    generate.gateSecondsLength = 3.5;
    generate.gateSyncedLength = 17;
    generate.velocity = 0.3;
    a.setGenerateSettings (generate);

    ModulatorProgression p;
    p.progressionType = PerLooper;
    p.synced = false;
    p.stepSeconds = 7.25;
    p.laneChannel = { 1, 2, 3, 4, 5, 6, 7 };
    p.progressionFlag2 = false;
    a.setProgression (p, true);
    a.setSequencerMode (MidiModule::modifyMode, false, true);
    a.setTransposeType (MidiModule::semitones, false, true);
    a.addingSettings = { false, false, true, true, 0.125 };
    // The lanes and the adding settings were assigned as plain fields, past any setter. writeState
    // copies the live settings into moduleState, so that the text taken next holds them.
    a.writeState();

    TestMidiModule b (&context);
    ASSERT_TRUE (b.loadStateText (a.getStateText()));

    EXPECT_EQ (b.progression, p);
    EXPECT_EQ (b.sequencerMode, (int) MidiModule::modifyMode);
    EXPECT_EQ (b.transposeType, (int) MidiModule::semitones);
    EXPECT_FALSE (b.generateSettings.keepOriginalNotes);
    EXPECT_TRUE (b.generateSettings.resetOnMidi);
    EXPECT_EQ (b.generateSettings.gateLengthType, 2);
    EXPECT_EQ (b.generateSettings.gateRelativeLength, 0.25);
    EXPECT_EQ (b.generateSettings.gateSecondsLength, 3.5);
    EXPECT_EQ (b.generateSettings.gateSyncedLength, 17);
    EXPECT_EQ (b.generateSettings.velocity, 0.3);
    EXPECT_FALSE (b.addingSettings.addKeepOriginal);
    EXPECT_TRUE (b.addingSettings.addGated);
    EXPECT_EQ (b.addingSettings.addProbability, 0.125);
    EXPECT_EQ (b.laneBase, a.laneBase);
    EXPECT_EQ (b.moduleState.getNumChildElements(), 16);
    EXPECT_TRUE (b.addingBranches.empty()) << "loading sets the mode without building branches";
}

TEST (MidiModuleState, OutOfRangeEntriesAreDroppedOrKept)
{
    SequencerContext context;
    TestMidiModule module (&context);
    // Neither the default of 9 nor the 30 tried below, so the checks after the loop can tell a
    // kept value from a reset one and from an applied one.
    module.generateSettings.gateSyncedLength = 5;

    const struct
    {
        const char* id;
        juce::String value;
        bool keptInState;
    } cases[] = {
        { "saveStateModuleType", "4", false },
        { "saveStateModuleType", "0", false },
        { "saveStateGenerateModeGateLengthType", "6", false },
        { "saveStateModifyModeTransposeType", "2", false },
        { "saveStateGenerateModeGateLengthSyncedLength", "30", true },
        { "saveStateGenerateModeVelocity", "nan", false },
        { "saveStateGenerateModeGateLengthRelativeLength", "1e999", false },
        { "saveStateProgression", "@@@not base 64@@@", false },
        { "anUnknownKey", "1", false },
    };

    for (const auto& c : cases)
    {
        const auto xml = stateWith ({ { c.id, c.value } });
        ASSERT_TRUE (module.loadState (xml.get()));
        // A load replaces the stored entries instead of merging them: the velocity case expects 0
        // although the case before it left 1. A dropped entry doesn't make the load fail, and the
        // synced length of 30 stays in the state without reaching the live setting.
        EXPECT_EQ (module.moduleState.getNumChildElements(), c.keptInState ? 1 : 0) << c.id << " = " << c.value;
    }

    EXPECT_EQ (module.sequencerMode, (int) MidiModule::generateMode);
    EXPECT_EQ (module.generateSettings.gateLengthType, 1);
    EXPECT_EQ (module.transposeType, (int) MidiModule::scaleDegrees);
    EXPECT_EQ (module.generateSettings.gateSyncedLength, 5) << "a synced length of 30 is not applied";
    EXPECT_EQ (module.generateSettings.velocity, 0.8);
    EXPECT_EQ (module.generateSettings.gateRelativeLength, 1.0);

    module.writeState();
    // writeState builds the entries from the live settings again, so the stored 30 gives way to
    // the 5 in use.
    EXPECT_EQ (valueOf (module.moduleState, "saveStateGenerateModeGateLengthSyncedLength"), "5");
    EXPECT_FALSE (module.loadState (nullptr));
}

TEST (MidiModuleState, RejectedProgressionTypesFallBack)
{
    SequencerContext context;
    ModulatorProgression staticProgression;
    staticProgression.progressionType = Static;
    // A mark to trace the progression by: the default has a step of 0.5 seconds, so 9.0 shows
    // whether the loaded one was kept or replaced.
    staticProgression.stepSeconds = 9.0;
    juce::MemoryOutputStream stream;
    writeProgression (staticProgression, stream);
    const auto xml = stateWith ({ { "saveStateProgression", stream.getMemoryBlock().toBase64Encoding() } });

    // A sequencer-like class that rejects Static gets the default progression.
    TestMidiModule sequencer (&context);
    ASSERT_TRUE (sequencer.loadState (xml.get()));
    EXPECT_EQ (sequencer.progression, defaultProgression);

    // A class that accepts only Static keeps it.
    TestMidiModule shifter (&context, {}, Static, { Static });
    ASSERT_TRUE (shifter.loadState (xml.get()));
    EXPECT_EQ (shifter.progression, staticProgression);

    // A class that accepts only NoteTriggered and PerLooper gets the default with NoteTriggered.
    TestMidiModule noteOnly (&context, {}, NoteTriggered, { NoteTriggered, PerLooper });
    ASSERT_TRUE (noteOnly.loadState (xml.get()));
    // The type comes from the module and the rest from the default. The step is 0.5 and not 9.0,
    // so nothing of the refused progression is mixed in.
    EXPECT_EQ (noteOnly.progression.progressionType, NoteTriggered);
    EXPECT_EQ (noteOnly.progression.stepSeconds, 0.5);
}

TEST (MidiModuleState, DamagedTextIsRefusedAndChangesNothing)
{
    SequencerContext context;
    TestMidiModule source (&context);
    const auto good = source.getStateText();

    // Besides text that is no XML or is cut off, the list holds well-formed XML outside the
    // accepted subset: references, processing instructions, document types and comments. The byte
    // c3 opens a two-byte UTF-8 sequence that the quote after it doesn't complete. The last two go
    // past the limits on nesting and size.
    const juce::String damaged[] = {
        "",
        "not xml at all",
        good.substring (0, good.length() / 2),
        good.replace ("saveStateModuleType\" value=\"1\"", "saveStateModuleType\" value=\"&amp;\""),
        "<MODULE><MODULE_PARAM id=\"a\" value=\"&#xff;\"/></MODULE>",
        "<MODULE><?pi inside?><MODULE_PARAM id=\"saveStateModuleType\" value=\"2\"/></MODULE>",
        "<!DOCTYPE x [<!ENTITY e \"e\">]><MODULE/>",
        "<MODULE><!-- comment --></MODULE>",
        "<MODULE value=\"unclosed/></MODULE>",
        juce::String::fromUTF8 ("<MODULE a=\"\xc3\"/>"),
        juce::String::repeatedString ("<a>", 40) + juce::String::repeatedString ("</a>", 40),
        "<MODULE>" + juce::String::repeatedString ("x", ModuleStateText::maximumBytes) + "</MODULE>",
    };

    for (const auto& text : damaged)
    {
        TestMidiModule module (&context);
        // Set to something other than the default generate mode, so that a refused load which had
        // reset the module first would be noticed.
        module.sequencerMode = MidiModule::modifyMode;
        const auto before = module.getStateText();

        EXPECT_FALSE (module.loadStateText (text)) << text.substring (0, 80);
        EXPECT_EQ (module.sequencerMode, (int) MidiModule::modifyMode);
        EXPECT_EQ (module.getStateText(), before);
    }

    EXPECT_TRUE (ModuleStateText::isPlainSubset (good));
    // Together with the 40 levels refused above, this shows that a depth of 32 is still accepted.
    EXPECT_TRUE (ModuleStateText::isPlainSubset (juce::String::repeatedString ("<a>", 32) + juce::String::repeatedString ("</a>", 32)));
}

//==============================================================================
TEST (MidiModuleNotices, ImmediateNoticesCarryTheStateText)
{
    SequencerContext context;
    Notices notices;
    TestMidiModule module (&context, notices.callback());

    module.setSequencerMode (MidiModule::modifyMode, false, false);
    module.setTransposeType (MidiModule::semitones, false, false);
    // The last argument makes a change silent, and setGenerateSettings sends no notice either.
    // Four calls therefore leave two descriptions, and they are there without the message loop
    // having run.
    module.setSequencerMode (MidiModule::generateMode, false, true);
    module.setGenerateSettings ({});

    ASSERT_EQ (notices.descriptions, juce::StringArray ({ "sequencer mode", "transpose settings" }));

    auto xml = parseModuleStateText (notices.texts[1]);
    ASSERT_NE (xml, nullptr);
    // The text is a snapshot from the moment of the second notice: it still says 2, modify mode,
    // although the module has since gone back to generate mode.
    EXPECT_EQ (valueOf (*xml, "saveStateModuleType"), "2");
    EXPECT_EQ (valueOf (*xml, "saveStateModifyModeTransposeType"), "0");
}

TEST (MidiModuleNotices, DeferredNoticesCoalesceIntoOne)
{
    SequencerContext context;
    Notices notices;
    TestMidiModule module (&context, notices.callback());

    ModulatorProgression p;
    p.stepSeconds = 2.0;
    // With false as its last argument setProgression reports the change later. The calls that
    // follow don't queue notices of their own: the last description replaces the earlier ones, and
    // the text carries the step of 3.0.
    module.setProgression (p, false);
    p.stepSeconds = 3.0;
    module.setProgression (p, false);
    module.notifyChangeDeferred ("last word");

    EXPECT_TRUE (notices.descriptions.isEmpty()) << "nothing is sent before the message loop runs";
    ASSERT_TRUE (runMessagesUntil ([&] { return notices.descriptions.size() > 0; }));

    // Leave time for any further notice to show up: there must be none.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);
    ASSERT_EQ (notices.descriptions, juce::StringArray ({ "last word" }));

    auto xml = parseModuleStateText (notices.texts[0]);
    ASSERT_NE (xml, nullptr);
    juce::MemoryBlock stream;
    ASSERT_TRUE (stream.fromBase64Encoding (valueOf (*xml, "saveStateProgression")));
    // The second argument tells the stream not to copy the data, so the memory block has to stay
    // alive while it is read.
    juce::MemoryInputStream in (stream, false);
    EXPECT_EQ (readProgression (in).stepSeconds, 3.0);
}

TEST (MidiModuleNotices, RejectedProgressionStillSendsItsNotice)
{
    SequencerContext context;
    Notices notices;
    TestMidiModule module (&context, notices.callback(), Static, { Static });

    ModulatorProgression timed;
    // The module accepts Static alone, so its progression stays as it was. The caller still gets a
    // notice, with the state that is really in force.
    module.setProgression (timed, false);
    EXPECT_EQ (module.progression.progressionType, Static);

    ASSERT_TRUE (runMessagesUntil ([&] { return notices.descriptions.size() > 0; }));
    EXPECT_EQ (notices.descriptions[0], "sequencer progression");

    // Silent: nothing follows.
    module.setProgression (timed, true);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);
    EXPECT_EQ (notices.descriptions.size(), 1);
}

TEST (MidiModuleNotices, ModuleDeletedWhilePendingIsNotTouched)
{
    SequencerContext context;
    Notices notices;

    auto module = std::make_unique<TestMidiModule> (&context, notices.callback());
    module->setProgression (ModulatorProgression(), false);
    // Deleted before the message loop has run at all, so here not a single notice may arrive.
    module.reset();

    juce::MessageManager::getInstance()->runDispatchLoopUntil (600);
    EXPECT_TRUE (notices.descriptions.isEmpty());

    // Deleted on another thread while its notice is due, as the link thread replaces modules.
    for (int round = 0; round < 20; ++round)
    {
        // Deleted as the chain deletes modules: the notice is detached before the derived part goes.
        MidiModule::Ptr<TestMidiModule> doomed (new TestMidiModule (&context, notices.callback()));
        doomed->notifyChangeDeferred ("doomed");

        // A notice is due after 250 ms and the sleeps run from 240 to 259 ms, so over the 20
        // rounds the deletion lands shortly before, around and shortly after the sending. The
        // thread holds a reference to doomed, hence the join before the round ends.
        std::thread deleter ([&doomed, round] {
            juce::Thread::sleep (240 + round % 20);
            doomed.reset();
        });

        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        deleter.join();
    }

    // A notice may have been sent before a deletion, never after it; and the disposal of the
    // detached notices runs on the message thread.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
    EXPECT_LE (notices.descriptions.size(), 20);
}

namespace
{
// The clock is handed over as a plain function, which can't capture a test's variable, so its time
// lives here. It is atomic because the link thread sets it.
std::atomic<juce::int64> drivenNow { 0 };

juce::int64 drivenClock()
{
    return drivenNow.load();
}

/** Counts the writes of a module's state text into the manager's tree: one per notice sent. */
struct ModuleTextWrites : private juce::ValueTree::Listener
{
    explicit ModuleTextWrites (juce::ValueTree treeToWatch) : tree (std::move (treeToWatch)) { tree.addListener (this); }
    ~ModuleTextWrites() override { tree.removeListener (this); }

    void valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier&) override { ++count; }

    // JUCE registers a listener with one ValueTree object and not with the data that its copies
    // share. This copy has to live as long as the counting goes on.
    juce::ValueTree tree;
    int count = 0;
};
} // namespace

/** Progressions the link applies (on its own thread, under the chain's locks) bring one notice,
    250 ms after the last of them, on the message thread: the change only stores when it is due. */
TEST (MidiModuleNotices, LinkedProgressionChangesBringOneNoticeAfterTheLast)
{
    MidiModule::setNoticeClock (drivenClock);
    // The clock is shared by all modules, so it has to be put back even when an ASSERT leaves the
    // test early. The host is declared after the guard and is therefore destroyed while the driven
    // clock is still set.
    const juce::ScopeGuard restoreClock { [] { MidiModule::setNoticeClock (nullptr); } };
    drivenNow = 1000;

    SequencerHost host;
    ModuleTextWrites writes (host.manager.getModulesTree());

    // The changes come at 1000, 1100 and 1200 ms with steps of 0.25, 0.5 and 0.75 seconds. Each
    // one moves the due time on, so the notice belongs at 1200 + 250 = 1450 ms; counted from the
    // first change it would already be out at 1449.
    std::thread link ([&host] {
        for (int i = 0; i < 3; ++i)
        {
            drivenNow = 1000 + 100 * i;
            ModulatorProgression progression;
            progression.stepSeconds = 0.25 * (i + 1);
            host.applyRemoteModulator (0, 0, 3, progression, {});
        }
    });
    link.join();

    const struct
    {
        juce::int64 now;
        int notices;
    } steps[] = { { 1200, 0 }, { 1449, 0 }, { 1450, 1 }, { 1460, 1 }, { 5000, 1 } };

    for (const auto& step : steps)
    {
        drivenNow = step.now;
        // Called by hand in place of the message loop, so the outcome depends on the driven time
        // and not on real waiting.
        MidiModule::sendDueNotices();
        EXPECT_EQ (writes.count, step.notices) << "at " << step.now << " ms";
    }

    // The notice carried the last progression.
    const juce::ScopedLock sl (host.lock);
    auto* first = host.manager.getFirstModule();
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->progression.stepSeconds, 0.75);
    // The second element of the ModuleData array is the module's state text, which must match what
    // the module would write now.
    const auto* data = host.manager.getModulesTree().getChild (0).getProperty ("ModuleData").getArray();
    ASSERT_NE (data, nullptr);
    ASSERT_GE (data->size(), 2);
    EXPECT_EQ ((*data)[1].toString(), first->getStateText());
}
