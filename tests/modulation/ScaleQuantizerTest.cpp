#include "modulation/ScaleQuantizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>

namespace
{
/** The fold by repeated steps of 12, as a plain reading of the rule: the reference for moderate
    pitches, where the loop is short.
*/
int loopSnap (double pitch, const juce::Array<int>& list)
{
    if (list.isEmpty())
        return juce::roundToInt (pitch);

    int k = 0;

    if (pitch < 0.0)
    {
        while (pitch < 0.0)
        {
            pitch += 12.0;
            --k;
        }
    }
    else
    {
        while (pitch >= 12.0)
        {
            pitch -= 12.0;
            ++k;
        }
    }

    auto best = 1000000.0;
    auto result = (int) pitch;

    for (auto e : list)
    {
        const auto d = std::abs (pitch - e);
        if (d < best)
        {
            best = d;
            result = e;
        }
    }

    return result + 12 * k;
}

const juce::Array<int> triad { 0, 4, 7 };
const juce::Array<int> chromatic { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };
} // namespace

TEST (ScaleQuantizer, SnapTable)
{
    const struct
    {
        double pitch;
        juce::Array<int> list;
        int expected;
    } cases[] = {
        { 13.4, triad, 12 },
        { -0.6, triad, -5 },
        { 2.5, {}, 2 },
        { 3.5, {}, 4 },
        { -2.5, {}, -2 },
        { 11.9, { 0 }, 0 },
        { 23.9, { 0 }, 12 },
        { 5.5, { 4, 7 }, 4 }, // a tie keeps the earlier entry
        { 5.5, { 7, 4 }, 7 },
        { 6.0, triad, 7 },
        { -12.0, triad, -12 },
        { -1e-20, triad, -5 }, // one step of 12 rounds to exactly 12.0: nearest entry 7, less an octave
        { 100.0, chromatic, 100 },
        { -100.0, chromatic, -100 },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (snapToScale (c.pitch, c.list), c.expected) << c.pitch;
        EXPECT_EQ (loopSnap (c.pitch, c.list), c.expected) << c.pitch;
    }
}

TEST (ScaleQuantizer, ConstantTimeFoldMatchesTheStepwiseFold)
{
    juce::Random random (1234);
    const juce::Array<int> lists[] = { triad, chromatic, { 0 }, { 11 }, { 2, 9 }, { -3, 15 } };

    for (int i = 0; i < 20000; ++i)
    {
        const auto magnitude = std::pow (10.0, random.nextDouble() * 5.0 - 2.0);
        auto pitch = (random.nextBool() ? 1.0 : -1.0) * magnitude * random.nextDouble();

        // Values just around multiples of 12, where a fold may round.
        if (i % 4 == 0)
            pitch = 12.0 * (random.nextInt (200) - 100) + (random.nextDouble() - 0.5) * 1e-12;

        const auto& list = lists[i % 6];
        ASSERT_EQ (snapToScale (pitch, list), loopSnap (pitch, list)) << std::setprecision (20) << pitch;
    }
}

TEST (ScaleQuantizer, BisectionOfASortedListMatchesTheFullSearch)
{
    juce::Random random (4321);

    for (int round = 0; round < 2000; ++round)
    {
        // Ascending lists, with repeats and entries outside one octave, as the tree may give them.
        juce::Array<int> list;
        const auto size = random.nextInt (20);

        for (int i = 0; i < size; ++i)
            list.add (random.nextInt (30) - 9);

        list.sort();

        for (int i = 0; i < 20; ++i)
        {
            auto pitch = (random.nextDouble() - 0.5) * 200.0;

            if (i % 3 == 0)
                pitch = std::round (pitch * 2.0) / 2.0; // halves, where ties fall

            ASSERT_EQ (snapToSortedScale (pitch, list), snapToScale (pitch, list)) << pitch << " with " << size << " entries";
        }
    }
}

TEST (ScaleQuantizer, HugeAndUndefinedPitchesAreClampedNotLooped)
{
    const auto inf = std::numeric_limits<double>::infinity();
    const auto nan = std::numeric_limits<double>::quiet_NaN();
    const auto limit = (int) pitchLimit;

    EXPECT_EQ (snapToScale (nan, triad), 0);
    EXPECT_EQ (snapToScale (nan, {}), 0);
    EXPECT_EQ (snapToScale (inf, chromatic), limit);
    EXPECT_EQ (snapToScale (-inf, chromatic), -limit);
    EXPECT_EQ (snapToScale (1e300, chromatic), limit);
    EXPECT_EQ (snapToScale (-1e300, {}), -limit);
    EXPECT_EQ (snapToScale (std::numeric_limits<double>::max(), triad), limit);

    // Within the limit the result is exact.
    EXPECT_EQ (snapToScale (pitchLimit - 0.4, chromatic), limit);
    EXPECT_EQ (quantizePitch (inf, 0, chromatic, 0), limit);
}

TEST (ScaleQuantizer, QuantizeAddsRootAndOctave)
{
    const struct
    {
        double pitch;
        int root;
        int octave;
        int expected;
    } cases[] = {
        { 5.0, 0, -1, 5 },
        { 5.0, 0, 0, 29 },
        { 5.0, 0, 1, 41 },
        { 5.0, 0, -2, -7 },
        { 5.0, 3, -1, 8 },
        { 0.0, 7, 0, 31 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (quantizePitch (c.pitch, c.root, chromatic, c.octave), c.expected) << c.root << " / " << c.octave;

    // With the chain's defaults (root 0, octave -1) it is a plain snap.
    for (double p = -30.0; p < 30.0; p += 0.37)
        EXPECT_EQ (quantizePitch (p, 0, triad, -1), snapToScale (p, triad)) << p;

    // Extreme roots and octaves do not overflow.
    EXPECT_EQ (quantizePitch (0.0, std::numeric_limits<int>::max(), chromatic, std::numeric_limits<int>::max()), (int) pitchLimit);
}
