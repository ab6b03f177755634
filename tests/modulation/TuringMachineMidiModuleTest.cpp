/*
 * Saves a TuringMachineMidiModule, overwrites chosen fields in the saved block and restores it,
 * then checks stage values, pitches and settings after range changes, morphs, clones and runtime
 * restores. A morph re-draws unlocked stages; it is set off by cycles, which lane 0's wraps and
 * position resets both count. The fixture's module draws from a seeded generator, so a test can
 * replay its draws, and starting values in even steps make a changed stage visible.
 */
#include "ModuleTestSupport.h"

#include "modulation/TuringMachineMidiModule.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
// Byte offsets into the saved block. Sixteen stages of 32 bytes fill 0 to 511, and the integers
// named here follow. Starts and positions hold one integer per lane, so lane 2's start is at 516 +
// 8 = 524.
constexpr size_t lengthOffset = 512;
constexpr size_t startOffset = 516;
constexpr size_t positionOffset = 544;
constexpr size_t bottomOffset = 576;
constexpr size_t topOffset = 580;
constexpr size_t changesOffset = 584;
constexpr size_t everyOffset = 588;
constexpr size_t cycleOffset = 592;

// A stage's value is the double at the start of its 32 bytes, and its lock is the byte at 9.
size_t stageOffset (int stage) { return 32 * (size_t) stage; }

std::array<double, 16> values (const TuringMachineMidiModule& module)
{
    std::array<double, 16> result {};
    for (size_t i = 0; i < 16; ++i)
        result[i] = module.getData().stages[i].value;
    return result;
}

struct TuringFixture : public ::testing::Test
{
    TuringFixture()
    {
        // Known values 0, 0.05, 0.1, ... so that any re-draw shows.
        BlobWriter settings (module.serializeModuleData());
        for (int i = 0; i < 16; ++i)
            settings.putDouble (stageOffset (i), 0.05 * i);
        module.restoreModuleData (settings.block);
        module.setRandomSource (&random);
    }

    BlobWriter blob() { return BlobWriter (module.serializeModuleData()); }

    // The module reaches these three through pointers and its callback, so they are declared first
    // and destroyed after it.
    SequencerContext context;
    juce::Random random { 99 };
    juce::StringArray notices;
    TuringMachineMidiModule module { &context, [this] (const juce::String&, const juce::String& what) { notices.add (what); } };
};
} // namespace

TEST_F (TuringFixture, StageValuesMapIntoTheRange)
{
    // The pitch is bottom + value * (top - bottom), rounded: 0.75 in -12 to 12 gives -12 + 18 = 6.
    // The lanes all stand on stage 0, so the seven of them read the same pitch.
    const struct
    {
        double value;
        int bottom, top;
        double pitch;
    } cases[] = {
        { 0.5, -12, 12, 0 },
        { 0.25, -12, 12, -6 },
        { 0.75, -12, 12, 6 },
        { 0.0, -12, 12, -12 },
        { 1.0, -12, 12, 12 },
        { 0.5, 0, 5, 2 },     // 2.5 rounds half to even
        { 0.7, 0, 5, 4 },     // 3.5 rounds half to even
        { 1.5, -12, 12, 24 }, // a value set by hand may lie outside the range
        { 0.3, 4, 4, 4 },     // no width: every stage sits on the bottom
    };

    for (const auto& c : cases)
    {
        module.restoreModuleData (blob().putDouble (stageOffset (0), c.value).putInt (bottomOffset, c.bottom).putInt (topOffset, c.top).block);
        EXPECT_EQ (lanePitches (module), std::vector<double> (7, c.pitch)) << c.value << " in " << c.bottom << ".." << c.top;
    }

    // A range whose top is below its bottom is not taken.
    module.restoreModuleData (blob().putInt (bottomOffset, 3).putInt (topOffset, -3).block);
    EXPECT_EQ (module.getData().rangeBottom, 4);
    EXPECT_EQ (module.stagePitch (16), 4) << "a stage outside the sixteen reads as value 0";
}

TEST_F (TuringFixture, MorphsComeEveryNthWrapOfLaneZeroOnly)
{
    // With four steps, lane 0 wraps on every fourth advance, and two counted cycles make a morph.
    // The eight advances of lane 3 would therefore be enough if its wraps counted.
    module.restoreModuleData (blob().putInt (everyOffset, 2).putInt (lengthOffset, 4).block);
    const auto before = values (module);

    for (int i = 0; i < 8; ++i)
        module.advanceLane (3); // two wraps of lane 3
    EXPECT_EQ (values (module), before);

    for (int i = 0; i < 4; ++i)
        module.advanceLane (0);
    EXPECT_EQ (values (module), before) << "one wrap";
    EXPECT_EQ (module.getData().cycleCount, 1);

    for (int i = 0; i < 4; ++i)
        module.advanceLane (0);
    EXPECT_NE (values (module), before) << "second wrap morphs";
    EXPECT_EQ (module.getData().cycleCount, 0);

    // A reset counts a cycle too.
    const auto afterMorph = values (module);
    // The count went back to 0 with the morph, so the first reset brings it to 1 and the second to
    // 2, which morphs.
    module.resetLanePositions();
    EXPECT_EQ (values (module), afterMorph);
    module.resetLanePositions();
    EXPECT_NE (values (module), afterMorph);
}

TEST_F (TuringFixture, AMorphRedrawsDistinctUnlockedStagesInDrawOrder)
{
    const struct
    {
        int changes;
        int length;
        std::vector<int> locked;
    } cases[] = {
        { 3, 4, { 0, 2 } }, // only stages 1 and 3 may change: exactly those two
        { 1, 8, {} },
        { 16, 16, {} },
        { 2, 8, { 0, 1, 2, 3, 4, 5, 6, 7 } }, // nothing may change, and nothing is drawn
        { 0, 8, {} },
    };

    for (const auto& c : cases)
    {
        BlobWriter settings (module.serializeModuleData());
        settings.putInt (changesOffset, c.changes).putInt (lengthOffset, c.length);
        for (int i = 0; i < 16; ++i)
        {
            settings.putDouble (stageOffset (i), 0.05 * i);
            const bool locked = std::find (c.locked.begin(), c.locked.end(), i) != c.locked.end();
            settings.putByte (stageOffset (i) + 9, locked ? 1 : 0);
        }
        module.restoreModuleData (settings.block);

        // The expected result from the same draws, made here on a copy of the generator.
        random.setSeed (5);
        // This has the same seed as the module's generator, so both give the same sequence as long
        // as the calls match in kind and order.
        juce::Random replay (5);
        auto expected = values (module);
        std::vector<int> candidates;
        for (int i = 0; i < c.length; ++i)
            if (std::find (c.locked.begin(), c.locked.end(), i) == c.locked.end())
                candidates.push_back (i);
        // Each change takes two draws, first the place in the candidate list and then the new
        // value. The last candidate fills the used place, so no stage is picked twice: with stages
        // 1 and 3 open, picking place 0 re-draws stage 1 and leaves only 3. After that the list is
        // empty and the loop ends, even when three changes were asked for.
        for (int n = 0; n < c.changes && ! candidates.empty(); ++n)
        {
            const auto k = (size_t) replay.nextInt ((int) candidates.size());
            expected[(size_t) candidates[k]] = replay.nextDouble();
            candidates[k] = candidates.back();
            candidates.pop_back();
        }

        module.morphStages();
        EXPECT_EQ (values (module), expected) << c.changes << " changes, length " << c.length;
        EXPECT_EQ (random.nextInt(), replay.nextInt()) << "as many draws as replayed";
    }
}

TEST_F (TuringFixture, ModifyWithScaleDegreesConvertsTheRange)
{
    const struct
    {
        int bottom, top, degreeBottom, degreeTop;
    } cases[] = { { -12, 12, -7, 7 }, { -5, 5, -3, 3 }, { -24, 0, -14, 0 }, { 1, 13, 1, 8 } };

    for (const auto& c : cases)
    {
        TuringMachineMidiModule m (&context, {});
        ASSERT_EQ (m.transposeType, (int) MidiModule::scaleDegrees);
        m.setPitchRange (c.bottom, c.top);

        // Entering modify mode turns semitones into scale degrees: an octave of 12 becomes 7, and
        // 5 becomes 3. Only whole degrees are kept, so 1 and 13 don't survive the way back and
        // return as 2 and 14.
        m.setSequencerMode (MidiModule::modifyMode, false, true);
        EXPECT_EQ (m.getData().rangeBottom, c.degreeBottom) << c.bottom;
        EXPECT_EQ (m.getData().rangeTop, c.degreeTop) << c.top;

        m.setSequencerMode (MidiModule::generateMode, false, true);
        EXPECT_EQ (m.getData().rangeBottom, c.bottom == 1 ? 2 : c.bottom) << "degree 1 is 2 semitones";
        EXPECT_EQ (m.getData().rangeTop, c.top == 13 ? 14 : c.top);
    }

    // The transpose type converts the range whatever the mode (the stored bounds are read in the
    // old unit); in semitones a mode change leaves it.
    module.setTransposeType (MidiModule::semitones, false, true);
    // Twelve degrees are an octave and five more: 12 + 9 = 21 upwards and -12 - 8 = -20 downwards.
    // Converting back gives -12 and 12 again.
    EXPECT_EQ (module.getData().rangeBottom, -20);
    EXPECT_EQ (module.getData().rangeTop, 21);
    module.setSequencerMode (MidiModule::modifyMode, false, true);
    EXPECT_EQ (module.getData().rangeBottom, -20);
    module.setTransposeType (MidiModule::scaleDegrees, false, true);
    EXPECT_EQ (module.getData().rangeBottom, -12);
    EXPECT_EQ (module.getData().rangeTop, 12);
    module.setTransposeType (MidiModule::scaleDegrees, false, true);
    EXPECT_EQ (module.getData().rangeBottom, -12) << "an unchanged type converts nothing";
}

TEST_F (TuringFixture, AStageSetByHandIsLockedAndKeepsItsPitchAcrossRanges)
{
    // The stage parameter spans -24 to 24 whatever the range is: -24 + 31 = 7. In the range -12 to
    // 12 that is stored as (7 + 12) / 24 = 19/24.
    const auto x = 31.0f / 48.0f; // 7 semitones
    module.setParameter (8 + 3, x, 0);
    EXPECT_DOUBLE_EQ (module.getData().stages[3].value, 19.0 / 24.0);
    EXPECT_TRUE (module.getData().stages[3].locked);
    EXPECT_EQ (module.stagePitch (3), 7);
    EXPECT_EQ (notices, juce::StringArray ({ "Morph stage #4 locked" }));

    const auto unlocked = module.getData().stages[4].value;
    // In the wider range the same pitch needs (7 + 24) / 48 = 31/48; with the old 19/24 the stage
    // would read -24 + 38 = 14.
    module.setPitchRange (-24, 24);
    EXPECT_DOUBLE_EQ (module.getData().stages[3].value, 31.0 / 48.0);
    EXPECT_EQ (module.stagePitch (3), 7);
    EXPECT_EQ (module.getData().stages[4].value, unlocked) << "unlocked stages spread with the range";

    // Refused and degenerate ranges keep every value finite.
    module.setPitchRange (5, -5);
    EXPECT_EQ (module.getData().rangeBottom, -24);
    // A range of no width leaves nothing to divide by when a pitch is turned into a stage value,
    // so a plain division would give infinity or NaN.
    module.setPitchRange (0, 0);
    module.setStagePitch (3, 1.0f, 0);
    EXPECT_TRUE (std::isfinite (module.getData().stages[3].value));
    EXPECT_EQ (module.stagePitch (3), 0);

    // Morphs and runtime restores leave a locked stage.
    module.setPitchRange (-12, 12);
    // Sixteen changes over sixteen stages reach every open one, so stage 3 can keep its value only
    // through its lock.
    module.restoreModuleData (blob().putInt (changesOffset, 16).putInt (lengthOffset, 16).block);
    const auto locked = module.getData().stages[3].value;
    module.morphStages();
    module.restoreRuntimeState (blob().putDouble (stageOffset (3), 0.1).block);
    EXPECT_EQ (module.getData().stages[3].value, locked);
}

TEST_F (TuringFixture, RangeParametersFollowTheTransposeType)
{
    const struct
    {
        int id;
        float x;
        int transposeType;
        int bottom, top;
    } cases[] = {
        { 4, 1.0f, 0, -12, 24 },
        { 4, 1.0f, 1, -12, 12 },
        { 4, 0.5f, 0, -12, 12 },
        { 5, 0.0f, 0, -24, 12 },
        { 5, 0.0f, 1, -12, 12 },
        { 5, 1.0f, 0, 0, 12 },
        { 4, 0.0f, 0, -12, 0 },
    };

    for (const auto& c : cases)
    {
        TuringMachineMidiModule m (&context, {});
        // Parameter 4 runs the top up from 0 and parameter 5 runs the bottom up to 0, over 24 with
        // type 0 and over 12 with type 1. The other bound keeps its default of -12 or 12.
        m.setParameter (c.id, c.x, c.transposeType);
        EXPECT_EQ (m.getData().rangeBottom, c.bottom) << c.id << " " << c.x;
        EXPECT_EQ (m.getData().rangeTop, c.top) << c.id << " " << c.x;
    }

    module.setParameter (6, 0.5f, 0);
    EXPECT_EQ (module.getData().changesPerMorph, 4);
    module.setParameter (7, 1.0f, 0);
    EXPECT_EQ (module.getData().morphEvery, 8);
    module.setParameter (24, 0.0f, 0);
    EXPECT_EQ (module.getNumSteps(), 1);
}

TEST_F (TuringFixture, CloneEqualsTheSourceAfterItsMorph)
{
    // Every second cycle morphs: the cycle that the clone's own reset counts does not.
    module.restoreModuleData (blob().putInt (startOffset + 8, 3).putInt (changesOffset, 3).putInt (everyOffset, 2).block);
    // Lane 2 stands at 6 with its start at 3, so finding 3 in the clone shows that its position
    // came from the start and not from the source.
    module.restoreRuntimeState (blob().putInt (positionOffset + 8, 6).block);
    const auto before = values (module);

    auto copy = module.clone();
    auto& clone = dynamic_cast<TuringMachineMidiModule&> (*copy);
    EXPECT_NE (values (module), before) << "the source morphed";
    EXPECT_EQ (values (clone), values (module));
    EXPECT_EQ (clone.getData().laneStartSteps, module.getData().laneStartSteps);
    EXPECT_EQ (clone.getData().lanePositions, clone.getData().laneStartSteps) << "the clone's lanes start at their starts";
    EXPECT_EQ (clone.getData().lanePositions[2], 3);
    EXPECT_EQ (clone.getData().cycleCount, 1);
}

TEST_F (TuringFixture, CloneResetCountsACycleThatMayMorphIt)
{
    module.restoreModuleData (blob().putInt (changesOffset, 16).putInt (lengthOffset, 16).block);
    auto copy = module.clone();
    auto& clone = dynamic_cast<TuringMachineMidiModule&> (*copy);
    EXPECT_NE (values (clone), values (module)) << "with a morph every cycle the clone's reset re-draws";
    EXPECT_EQ (clone.getData().cycleCount, 0);
}

TEST_F (TuringFixture, RuntimeRestoreTakesPositionsUnlockedValuesAndTheCycle)
{
    BlobWriter runtime (module.serializeModuleData());
    // With eight steps, 12 wraps to 4 and -1 to 7.
    runtime.putInt (positionOffset, 7).putInt (positionOffset + 4, 12).putInt (positionOffset + 8, -1).putInt (cycleOffset, 1);
    runtime.putDouble (stageOffset (2), 0.9).putInt (bottomOffset, -40);
    module.restoreRuntimeState (runtime.block);

    EXPECT_EQ (module.getData().lanePositions[0], 7);
    EXPECT_EQ (module.getData().lanePositions[1], 4) << "wrapped into the length";
    EXPECT_EQ (module.getData().lanePositions[2], 7);
    EXPECT_EQ (module.getData().cycleCount, 1);
    EXPECT_EQ (module.getData().stages[2].value, 0.9);
    EXPECT_EQ (module.getData().rangeBottom, -12) << "settings are not runtime";
}

TEST_F (TuringFixture, GeneratedNotesFollowTheStages)
{
    BlobWriter settings (module.serializeModuleData());
    // Four steps are two wraps of lane 0, well short of the eight cycles for a morph, so the
    // stages stay as set. A value of 0.5 gives 48 + 12 = 60, and 1.0 gives 72.
    settings.putInt (lengthOffset, 2).putInt (bottomOffset, 48).putInt (topOffset, 72).putInt (everyOffset, 8);
    settings.putDouble (stageOffset (0), 0.5).putDouble (stageOffset (1), 1.0);
    module.restoreModuleData (settings.block);

    EXPECT_EQ (generatedNotes (module, 0.05, 4), (std::vector<int> { 60, 72, 60, 72, 60 })) << "a note on each step, the last on the fourth step's end";
}
