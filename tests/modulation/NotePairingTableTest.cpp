#include "ModuleRunner.h"

#include "modulation/ChannelsMidiModule.h"
#include "modulation/LimiterMidiModule.h"
#include "modulation/MidiModuleFactory.h"
#include "modulation/PitchSequencerManager.h"
#include "modulation/ProbabilityMidiModule.h"
#include "modulation/RhythmMidiModule.h"
#include "modulation/SharedRandom.h"
#include "modulation/TimingMidiModule.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// Every note-on that a module's note processing sends gets exactly one note-off, after it,
// whatever happens around it. One helper drives each module class registered in the factory, in
// each of its sequencer modes and settings, through each event, over many blocks of random notes.

namespace
{
constexpr int blockSize = 256;
constexpr int inputBlocks = 240;                 // the input's notes all end by then
constexpr int finalStopBlock = inputBlocks + 64; // 16384 samples later: every delayed note-on is out
constexpr int numBlocks = finalStopBlock + 64;   // and every delayed note-off
constexpr int numTypes = MidiModuleFactory::lastType - MidiModuleFactory::firstType + 1;

enum class Event
{
    none,
    stop,
    stopWithReset,
    modeChange,
    typeChange,
    addingModeLeft,
    overlappingSameNotes,
    splitBlocks,
    everything
};

struct EventCase
{
    Event event;
    const char* name;
};

const EventCase eventCases[] = { { Event::none, "none" },
                                 { Event::stop, "stop" },
                                 { Event::stopWithReset, "stop with reset" },
                                 { Event::modeChange, "mode change" },
                                 { Event::typeChange, "type change" },
                                 { Event::addingModeLeft, "Adding mode left" },
                                 { Event::overlappingSameNotes, "overlapping same-number notes" },
                                 { Event::splitBlocks, "blocks split into segments" },
                                 { Event::everything, "all of them at once" } };

/** A setting of a module class: what the test sets after the chain made the module. */
struct Variant
{
    std::string name;
    std::function<void (MidiModule&)> setUp;
};

void setProgressionType (MidiModule& module, int type)
{
    auto progression = module.progression;
    progression.progressionType = type;
    progression.synced = false;
    progression.stepSeconds = 0.02; // 960 samples: many steps in a run
    module.setProgression (progression, true);
}

template <typename ModuleType, typename Function>
Variant classVariant (std::string name, Function&& f)
{
    return { std::move (name), [f] (MidiModule& module) {
                if (auto* typed = dynamic_cast<ModuleType*> (&module))
                    f (*typed);
            } };
}

/** The progression types the class accepts, then the settings that change how it handles notes. */
std::vector<Variant> variantsOf (MidiModule& probe)
{
    std::vector<Variant> variants;

    if (probe.isProgressionTypeAllowed (Timed))
        variants.push_back ({ "timed steps", [] (MidiModule& m) { setProgressionType (m, Timed); } });

    if (probe.isProgressionTypeAllowed (NoteTriggered))
    {
        variants.push_back ({ "note-triggered", [] (MidiModule& m) { setProgressionType (m, NoteTriggered); } });
        variants.push_back ({ "note-triggered, each note cuts the last", [] (MidiModule& m) {
                                 setProgressionType (m, NoteTriggered);
                                 auto settings = m.generateSettings;
                                 settings.gateLengthType = 5;
                                 m.setGenerateSettings (settings);
                             } });
    }

    if (variants.empty())
        variants.push_back ({ "class defaults", [] (MidiModule&) {} });

    if (dynamic_cast<RhythmMidiModule*> (&probe) != nullptr)
    {
        for (int mode : { RhythmMidiModule::holdLastMode, RhythmMidiModule::holdEveryMode })
        {
            for (int type : { Timed, NoteTriggered })
            {
                variants.push_back (classVariant<RhythmMidiModule> (
                    std::string (mode == RhythmMidiModule::holdLastMode ? "hold the last note" : "hold every note")
                        + (type == Timed ? ", timed" : ", note-triggered"),
                    [mode, type] (RhythmMidiModule& r) {
                        setProgressionType (r, type);
                        r.setRhythmMode (mode);
                        r.setRhythmStep (1, true);
                        r.setRhythmStep (4, true);
                    }));
            }
        }

        variants.push_back (classVariant<RhythmMidiModule> ("following the input note", [] (RhythmMidiModule& r) {
            setProgressionType (r, Timed);
            r.setFollowInputNote (true);
        }));
    }

    if (dynamic_cast<TimingMidiModule*> (&probe) != nullptr)
    {
        variants.push_back (classVariant<TimingMidiModule> ("swing", [] (TimingMidiModule& t) {
            TimingMidiModule::TimingData data;
            data.timingMode = TimingMidiModule::swingMode;
            data.swingAmount = 0.6;
            t.setTimingData (data);
        }));
        variants.push_back (classVariant<TimingMidiModule> ("humanize", [] (TimingMidiModule& t) {
            TimingMidiModule::TimingData data;
            data.timingMode = TimingMidiModule::humanizeMode;
            data.humanizeMs = 200;
            t.setTimingData (data);
        }));
        variants.push_back (classVariant<TimingMidiModule> ("step delays", [] (TimingMidiModule& t) {
            TimingMidiModule::TimingData data;
            data.timingMode = TimingMidiModule::stepDelayMode;
            data.numSteps = 4;
            data.stepDelaysMs = { 100, 0, 30, 250 };
            t.setTimingData (data);
            setProgressionType (t, Timed);
        }));
    }

    if (dynamic_cast<ChannelsMidiModule*> (&probe) != nullptr)
    {
        for (int mode = ChannelsMidiModule::randomOutput; mode <= ChannelsMidiModule::cascade; ++mode)
        {
            variants.push_back (classVariant<ChannelsMidiModule> ("channel mode " + std::to_string (mode), [mode] (ChannelsMidiModule& c) {
                ChannelsMidiModule::ChannelsData data;
                data.channelMode = mode;
                data.routeChannels = { 1, 2, 3, 0, 0 };
                c.setChannelsData (data);
            }));
        }
    }

    if (dynamic_cast<LimiterMidiModule*> (&probe) != nullptr)
    {
        for (int mode = LimiterMidiModule::foldMode; mode <= LimiterMidiModule::passMode; ++mode)
        {
            variants.push_back (classVariant<LimiterMidiModule> ("limit mode " + std::to_string (mode), [mode] (LimiterMidiModule& l) {
                l.setLimiterData ({ mode, 55, 65 });
            }));
        }
    }

    if (dynamic_cast<ProbabilityMidiModule*> (&probe) != nullptr)
        variants.push_back (classVariant<ProbabilityMidiModule> ("half the notes pass", [] (ProbabilityMidiModule& p) { p.setParameter (0, 0.5f, 0); }));

    return variants;
}

/** Random notes (seeded), every one ended before the input stops; overlapping notes of one
    number are common, and with fewNumbers nearly every note overlaps another of its number. */
std::vector<TimedEvent> randomNotes (juce::Random& random, bool fewNumbers)
{
    const juce::int64 end = (juce::int64) inputBlocks * blockSize;
    std::vector<TimedEvent> events;

    for (int i = 0; i < 220; ++i)
    {
        const auto start = (juce::int64) random.nextInt ((int) end - 12001);
        const auto length = 1 + random.nextInt (random.nextBool() ? 400 : 12000);
        const auto channel = random.nextInt (4) == 0 ? 2 : 1;
        const auto note = fewNumbers ? 60 + random.nextInt (2) : 48 + random.nextInt (25);
        events.push_back ({ start, noteOnMessage (channel, note, 1 + random.nextInt (127)) });
        events.push_back ({ start + length, noteOffMessage (channel, note) });
    }

    // In time order; a note-on before a note-off at the same time, as the buffer keeps them.
    std::stable_sort (events.begin(), events.end(), [] (const TimedEvent& a, const TimedEvent& b) { return a.time < b.time; });
    return events;
}

/** Where a block is cut into segments (ascending, first 0, each cut inside the block). */
std::vector<int> segmentStarts (juce::Random& random, bool split)
{
    std::vector<int> starts { 0 };

    if (! split)
        return starts;

    for (int i = random.nextInt (4); i > 0; --i)
        starts.push_back (1 + random.nextInt (blockSize - 1));

    std::sort (starts.begin(), starts.end());
    starts.erase (std::unique (starts.begin(), starts.end()), starts.end());
    return starts;
}

/** The classes with a generator of their own draw from it; seeded, a run repeats. */
void seedOwnGenerator (MidiModule& module, juce::int64 seed)
{
    if (auto* channels = dynamic_cast<ChannelsMidiModule*> (&module))
        channels->setRandomSeed (seed);
    else if (auto* probability = dynamic_cast<ProbabilityMidiModule*> (&module))
        probability->setRandomSeed (seed);
    else if (auto* timing = dynamic_cast<TimingMidiModule*> (&module))
        timing->setRandomSeed (seed);
}

struct Scenario
{
    int type = 0;
    int mode = 0;
    const Variant* variant = nullptr;
    Event event = Event::none;
    juce::int64 seed = 0;
};

/**
    Builds a chain with one module of the scenario's type, set up as the variant says, and runs its
    note processing block by block over random notes while the event happens again and again.
    After the input's last note a final stop, then quiet blocks. Returns every event the blocks
    came back with (in order) and the input.
*/
std::pair<std::vector<TimedEvent>, std::vector<TimedEvent>> runScenario (const Scenario& s)
{
    juce::Random random (s.seed);

    // Every draw of the run repeats with the seed: the shared generator's (lane values, morphs,
    // walks) and each module's own.
    SharedRandom::setSeed (s.seed);
    PitchSequencerManager manager;
    manager.setTransportRunning (true);
    manager.addModule (s.type);

    auto* first = manager.getFirstModule();

    if (first == nullptr)
        return {};

    seedOwnGenerator (*first, s.seed);
    s.variant->setUp (*first);
    first->setSequencerMode (s.mode, false, true);
    first->startModule();

    const bool all = s.event == Event::everything;
    const auto input = randomNotes (random, s.event == Event::overlappingSameNotes || all);

    std::vector<TimedEvent> output;
    size_t nextInput = 0;
    int restartAt = -1;
    int modeIndex = 0;

    for (int block = 0; block < numBlocks; ++block)
    {
        const auto timeBase = (juce::int64) block * blockSize;
        auto* module = manager.getFirstModule();

        if (block < inputBlocks)
        {
            if (block == restartAt)
                module->startModule();

            if ((s.event == Event::stop || all) && block % 37 == 11)
            {
                module->stopModule();
                restartAt = block + 1 + random.nextInt (6);
            }

            if ((s.event == Event::stopWithReset || all) && block % 41 == 23)
            {
                module->stopAndResetModule();
                restartAt = block + 1 + random.nextInt (6);
            }

            // Only the modes the module's class supports, as the chain's manager would set them.
            const auto modes = module->getSupportedSequencerModes();

            if ((s.event == Event::modeChange || all) && block % 29 == 17 && modes.size() > 1)
            {
                modeIndex = (modeIndex + 1) % modes.size();
                module->setSequencerMode (modes[modeIndex], false, true);
            }

            // Into Adding mode and, the next time, out of it into the class's first other mode
            // (Generate for a class that has only Adding mode).
            if ((s.event == Event::addingModeLeft || all) && modes.contains (MidiModule::addingMode) && block % 31 == 7)
            {
                if (module->sequencerMode == MidiModule::addingMode)
                {
                    auto other = (int) MidiModule::generateMode;

                    for (auto m : modes)
                    {
                        if (m != MidiModule::addingMode)
                        {
                            other = m;
                            break;
                        }
                    }

                    module->setSequencerMode (other, false, true);
                }
                else
                {
                    module->setSequencerMode (MidiModule::addingMode, false, true);
                }
            }

            if ((s.event == Event::typeChange || all) && block % 43 == 19)
            {
                auto type = MidiModuleFactory::firstType + random.nextInt (numTypes);

                if (type == manager.getFirstModuleType())
                    type = type % MidiModuleFactory::lastType + 1;

                manager.changeModuleType (type, 0, false);
                manager.deleteRetiredModules();
                module = manager.getFirstModule();
                seedOwnGenerator (*module, s.seed + block);
            }
        }

        if (block == finalStopBlock)
            module->stopModule();

        juce::MidiBuffer buffer;

        while (nextInput < input.size() && input[nextInput].time < timeBase + blockSize)
        {
            buffer.addEvent (input[nextInput].message, (int) (input[nextInput].time - timeBase));
            ++nextInput;
        }

        const auto starts = segmentStarts (random, s.event == Event::splitBlocks || all);

        for (size_t i = 0; i < starts.size(); ++i)
        {
            const auto end = i + 1 < starts.size() ? starts[i + 1] : blockSize;
            module->processMidi (buffer, end - starts[i], timeBase, starts[i], false);
        }

        for (const auto metadata : buffer)
            output.push_back ({ timeBase + metadata.samplePosition, metadata.getMessage() });
    }

    return { output, input };
}

std::string describe (const Scenario& s)
{
    return "type " + std::to_string (s.type) + ", mode " + std::to_string (s.mode) + ", " + s.variant->name + ", seed "
         + std::to_string (s.seed);
}

/** Runs the scenario; an empty text when every note pairs up, else what went wrong. */
std::string checkScenario (const Scenario& s, const char* eventName)
{
    const auto [output, input] = runScenario (s);
    const auto pairing = pairNotes (output, input);

    if (pairing.isClean())
        return {};

    return std::string (eventName) + " (" + describe (s) + "): " + std::to_string (pairing.strayNoteOffs) + " stray note-offs, "
         + std::to_string (pairing.notesLeftOn) + " notes left on; first: " + pairing.firstProblem;
}

const char* nameOf (Event event)
{
    for (const auto& c : eventCases)
        if (c.event == event)
            return c.name;

    return "?";
}

/** Runs one module class through every mode, setting and event; one failure line per bad cell. */
void checkEveryNoteEnds (int type)
{
    SequencerContext context;
    const auto probe = MidiModuleFactory().create (type, &context, {});
    ASSERT_NE (probe, nullptr);

    const auto variants = variantsOf (*probe);
    const auto modes = probe->getSupportedSequencerModes();

    for (const auto& variant : variants)
    {
        for (auto mode : modes)
        {
            for (const auto& eventCase : eventCases)
            {
                if (eventCase.event == Event::addingModeLeft && ! modes.contains (MidiModule::addingMode))
                    continue;

                const Scenario scenario { type, mode, &variant, eventCase.event, 1000 * type + mode * 100 + (int) eventCase.event };
                const auto problem = checkScenario (scenario, eventCase.name);
                EXPECT_TRUE (problem.empty()) << problem;
            }
        }
    }
}

/** The variant of a class with that name; fails the test when there is none. */
const Variant* findVariant (const std::vector<Variant>& variants, const std::string& name)
{
    for (const auto& v : variants)
        if (v.name == name)
            return &v;

    ADD_FAILURE() << "no variant " << name;
    return nullptr;
}

struct NotePairingTable : public ::testing::TestWithParam<int>
{
};
} // namespace

TEST_P (NotePairingTable, EveryNoteOnGetsOneNoteOffAfterIt)
{
    checkEveryNoteEnds (GetParam());
}

// Seeds with which the Turing machine once left a stray note-off on a mode change: its first stage
// was drawn at 0, so Adding mode let a branch answer an incoming note in its place, and that
// note's note-off passed on in the next mode.
TEST (NotePairingTable, TuringMachineSeedsThatOnceLeftAStrayNoteOff)
{
    struct Row
    {
        const char* variant;
        int mode;
        juce::int64 seed;
    };

    const Row rows[] = { { "timed steps", MidiModule::modifyMode, 18 }, { "timed steps", MidiModule::addingMode, 24 }, { "note-triggered", MidiModule::addingMode, 42 }, { "note-triggered", MidiModule::generateMode, 50 }, { "timed steps", MidiModule::generateMode, 81 }, { "timed steps", MidiModule::addingMode, 100 }, { "note-triggered", MidiModule::modifyMode, 136 }, { "note-triggered", MidiModule::modifyMode, 139 } };

    constexpr int turingType = 4;
    SequencerContext context;
    const auto probe = MidiModuleFactory().create (turingType, &context, {});
    const auto variants = variantsOf (*probe);

    for (const auto& row : rows)
    {
        if (const auto* variant = findVariant (variants, row.variant))
        {
            const auto problem = checkScenario ({ turingType, row.mode, variant, Event::modeChange, row.seed }, nameOf (Event::modeChange));
            EXPECT_TRUE (problem.empty()) << problem;
        }
    }
}

// Seeded cells of other classes that once left a note on or a stray note-off (found by running the
// table over more seeds): notes answered but not let through whose note-offs a later mode or module
// passed on, slots that were full, note ids that repeated, a key that went up for two notes.
TEST (NotePairingTable, SeededCellsThatOnceFailed)
{
    struct Row
    {
        int type;
        int mode;
        const char* variant;
        Event event;
        juce::int64 seed;
    };

    const Row rows[] = {
        { 1, MidiModule::generateMode, "class defaults", Event::everything, 500 },
        { 2, MidiModule::generateMode, "note-triggered", Event::typeChange, 505 },
        { 3, MidiModule::modifyMode, "timed steps", Event::typeChange, 505 },
        { 5, MidiModule::modifyMode, "timed steps", Event::typeChange, 510 },
        { 8, MidiModule::modifyMode, "timed steps", Event::stop, 500 },
        { 8, MidiModule::modifyMode, "timed steps", Event::typeChange, 505 },
        { 9, MidiModule::addingMode, "class defaults", Event::stop, 500 },
        { 10, MidiModule::modifyMode, "channel mode 4", Event::typeChange, 501 },
        { 11, MidiModule::modifyMode, "hold every note, timed", Event::typeChange, 500 },
        { 11, MidiModule::modifyMode, "hold every note, timed", Event::typeChange, 526 },
        { 11, MidiModule::modifyMode, "hold the last note, note-triggered", Event::stop, 506 },
        { 11, MidiModule::modifyMode, "hold the last note, note-triggered", Event::typeChange, 521 },
        { 12, MidiModule::addingMode, "class defaults", Event::everything, 500 },
        { 13, MidiModule::modifyMode, "swing", Event::typeChange, 505 },
    };

    for (const auto& row : rows)
    {
        SequencerContext context;
        const auto probe = MidiModuleFactory().create (row.type, &context, {});
        ASSERT_NE (probe, nullptr);
        const auto variants = variantsOf (*probe);

        if (const auto* variant = findVariant (variants, row.variant))
        {
            const auto problem = checkScenario ({ row.type, row.mode, variant, row.event, row.seed }, nameOf (row.event));
            EXPECT_TRUE (problem.empty()) << problem;
        }
    }
}

// The Turing machine draws its stages and morphs at random: a mode change over many seeds, each
// seed in one of its settings and modes in turn, so that a rare case shows rather than hides.
TEST (NotePairingTable, TuringMachineModeChangesOverManySeeds)
{
    constexpr int turingType = 4;
    constexpr int numSeeds = 240;
    SequencerContext context;
    const auto probe = MidiModuleFactory().create (turingType, &context, {});
    const auto variants = variantsOf (*probe);
    const auto modes = probe->getSupportedSequencerModes();
    const auto cells = (int) variants.size() * modes.size();

    for (int seed = 0; seed < numSeeds; ++seed)
    {
        const auto cell = seed % cells;
        const Scenario scenario { turingType, modes[cell % modes.size()], &variants[(size_t) (cell / modes.size())], Event::modeChange, seed };
        const auto problem = checkScenario (scenario, nameOf (Event::modeChange));
        EXPECT_TRUE (problem.empty()) << problem;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryModuleClass, NotePairingTable, ::testing::Range (MidiModuleFactory::firstType, MidiModuleFactory::lastType + 1),
                          [] (const ::testing::TestParamInfo<int>& param) { return "Type" + std::to_string (param.param); });
