/*
 * Checks a module that holds one fixed whole-number pitch for each of seven lanes. Pitches arrive
 * either as a binary block through restoreModuleData or one at a time as normalised parameters,
 * are limited on the way in, and are read back per lane and as a quantised note. gtest builds a
 * new fixture for each test, so no test sees another's pitches.
 */
#include "ModuleTestSupport.h"

#include "modulation/PitchShifterMidiModule.h"

#include <gtest/gtest.h>

#include <limits>

TEST (PitchFromNormalised, MapsTheUnitRangeOntoWholePitches)
{
    // Type 1 spans -12 to 12 and the other types shown span -24 to 24. For type 1, 0.25 gives 0.25
    // * 24 = 6, less 12 is -6. Inputs outside 0 to 1 land on the nearer end, and NaN gives the low
    // end.
    const struct
    {
        float x;
        int transposeType;
        int pitch;
    } cases[] = {
        { 0.5f, 1, 0 },
        { 0.5f, 0, 0 },
        { 1.0f, 0, 24 },
        { 0.0f, 1, -12 },
        { 0.0f, 0, -24 },
        { 1.0f, 1, 12 },
        { 0.51f, 0, 0 },  // 24.48 + 0.5 truncates to 24
        { 0.52f, 0, 1 },  // 24.96 + 0.5 truncates to 25
        { 0.25f, 1, -6 }, // other transpose types count as semitones:
        { 0.25f, 5, -12 },
        { 2.0f, 0, 24 },
        { -1.0f, 1, -12 },
        { std::numeric_limits<float>::quiet_NaN(), 0, -24 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (pitchFromNormalised (c.x, c.transposeType), c.pitch) << c.x << " type " << c.transposeType;
}

namespace
{
juce::MemoryBlock pitchBlock (std::initializer_list<int> pitches)
{
    // The block starts zeroed at its full size, so a shorter list would leave the remaining lanes
    // at pitch 0. Seven ints of four bytes fill it exactly.
    BlobWriter writer (juce::MemoryBlock (PitchShifterData::blobBytes, true));
    size_t offset = 0;

    for (auto pitch : pitches)
    {
        writer.putInt (offset, pitch);
        offset += 4;
    }

    return writer.block;
}

struct PitchShifterFixture : public ::testing::Test
{
    // Declared before the module, which takes this address and a callback that writes to notices,
    // so both exist before it is built and outlive it.
    SequencerContext context;
    int notices = 0;
    PitchShifterMidiModule module { &context, [this] (const juce::String&, const juce::String&) { ++notices; } };
};
} // namespace

TEST_F (PitchShifterFixture, DefaultsAreStaticGenerateWithZeroPitches)
{
    EXPECT_EQ (module.progression.progressionType, (int) Static);
    EXPECT_EQ (module.getSupportedSequencerModes(), juce::Array<int> { 1 });
    EXPECT_EQ (lanePitches (module), std::vector<double> (7, 0.0));

    for (int type = 0; type <= 3; ++type)
        EXPECT_EQ (module.isProgressionTypeAllowed (type), type == Static) << type;
}

TEST_F (PitchShifterFixture, ABlockOfExactlyTwentyEightBytesSetsTheLanes)
{
    module.restoreModuleData (pitchBlock ({ 3, -5, 0, 12, 7, -24, 24 }));
    const std::vector<double> expected { 3, -5, 0, 12, 7, -24, 24 };
    EXPECT_EQ (lanePitches (module), expected);

    // These blocks hold only zeros, so accepting either size would wipe the pitches set above and
    // show up in the comparison.
    for (size_t size : { (size_t) 27, (size_t) 29 })
    {
        juce::MemoryBlock other (size, true);
        module.restoreModuleData (other);
        EXPECT_EQ (lanePitches (module), expected) << size;
    }

    // The runtime restore takes nothing.
    module.restoreRuntimeState (pitchBlock ({ 1, 1, 1, 1, 1, 1, 1 }));
    EXPECT_EQ (lanePitches (module), expected);
}

TEST_F (PitchShifterFixture, HostilePitchesAreHeldWithinTheLimit)
{
    module.restoreModuleData (pitchBlock ({ std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 1025, -1025, 1024, 0, 0 }));
    const std::vector<double> expected { 1024, -1024, 1024, -1024, 1024, 0, 0 };
    EXPECT_EQ (lanePitches (module), expected);
}

TEST_F (PitchShifterFixture, LanesOutsideTheSevenAnswerZero)
{
    // Every real lane holds 5, so an index that wrapped or was clamped to a neighbour would answer
    // 5 instead of 0.
    module.restoreModuleData (pitchBlock ({ 5, 5, 5, 5, 5, 5, 5 }));

    for (int lane : { -1, 7, 100 })
        EXPECT_EQ (module.getLanePitch (lane), 0.0) << lane;
}

TEST_F (PitchShifterFixture, ParametersSetOnePitchEachWithoutNotice)
{
    const auto list = module.getParameterList (true);
    ASSERT_EQ (list.size(), (size_t) 7);

    for (int i = 0; i < 7; ++i)
    {
        EXPECT_EQ (list[(size_t) i].first, i);
        EXPECT_EQ (list[(size_t) i].second, "Pitch " + juce::String (i + 1));
    }

    EXPECT_EQ (module.getParameterList (false), list);

    module.setParameter (2, 1.0f, 0);
    module.setParameter (6, 0.0f, 1);
    module.setParameter (7, 1.0f, 0);
    module.setParameter (-1, 1.0f, 0);
    // Ids 7 and -1 match no lane and leave the pitches alone. The outer parentheses keep the macro
    // from splitting the braced list at its commas.
    EXPECT_EQ (lanePitches (module), (std::vector<double> { 0, 0, 24, 0, 0, 0, -12 }));
    EXPECT_EQ (notices, 0);

    // Static: stepping and resets change nothing.
    stepAllLanes (module);
    module.resetLanePositions();
    EXPECT_EQ (module.getLanePitch (2), 24.0);
}

TEST_F (PitchShifterFixture, TheLanePitchReachesTheQuantisedNote)
{
    context.octave = 0; // lane pitch 0 is note 24 (root 0, octave 0)
    module.setParameter (0, 1.0f, 0);
    module.setParameter (1, 0.0f, 0);
    EXPECT_EQ (module.getQuantizedLanePitch (0), 24 + 24);
    EXPECT_EQ (module.getQuantizedLanePitch (1), 24 - 24);
}

TEST_F (PitchShifterFixture, CloneStartsFromDefaults)
{
    // Pitches other than zero go in first; otherwise a clone that copied them would look the same
    // as one with defaults.
    module.restoreModuleData (pitchBlock ({ 3, -5, 0, 12, 7, -24, 24 }));
    auto copy = module.clone();
    EXPECT_EQ (lanePitches (*copy), std::vector<double> (7, 0.0));
    EXPECT_EQ (copy->progression.progressionType, (int) Static);
}
