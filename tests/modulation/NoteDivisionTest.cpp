/*
 * Pins the lengths of note divisions: the share of a bar that each index from 0 to 22 gives, and
 * the length that share comes to at a tempo, in whatever unit the third argument counts per
 * second.
 */
#include "modulation/NoteDivision.h"

#include <gtest/gtest.h>

TEST (NoteDivision, LengthsAtATempoAndRate)
{
    const struct
    {
        int division;
        double bpm;
        double unit;
        double expected;
    } cases[] = {
        { 9, 120.0, 48000.0, 24000.0 },
        { 23, 120.0, 48000.0, 96000.0 }, // outside the table: one bar
        { -1, 120.0, 48000.0, 96000.0 },
        { 14, 120.0, 48000.0, 96000.0 },
        { 0, 120.0, 48000.0, 1500.0 },
        { 22, 120.0, 48000.0, 1536000.0 },
        { 11, 60.0, 1.0, 4.0 / 3.0 }, // seconds
        { 4, 70.0, 44100.0, 60.0 / 70.0 * 4.0 * 44100.0 * 3.0 / 32.0 },
    };

    // At 120 BPM a four-beat bar lasts 2 s, or 96000 samples at 48000, so division 9, a quarter
    // bar, gives 24000.
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (noteDivisionLength (c.division, c.bpm, c.unit), c.expected) << c.division;
}

TEST (NoteDivision, BarsOfEveryDivision)
{
    const double bars[] = { 1.0 / 64, 1.0 / 32, 1.0 / 24, 1.0 / 16, 3.0 / 32, 1.0 / 12, 1.0 / 8, 3.0 / 16,
                            1.0 / 6, 1.0 / 4, 3.0 / 8, 1.0 / 3, 1.0 / 2, 3.0 / 4, 1.0, 3.0 / 2,
                            2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0 };

    for (int d = 0; d < 23; ++d)
        EXPECT_EQ (noteDivisionBars (d), bars[d]) << d;

    EXPECT_EQ (noteDivisionBars (23), 1.0);
    EXPECT_EQ (noteDivisionBars (-100), 1.0);
}
