/*
 * Looks up a note division's length in bars and scales it by tempo and unit.
 */
#include "NoteDivision.h"

#include "engine/TempoLengths.h"

namespace
{
// The division number is the position in this table, so reordering changes what stored numbers
// mean; the assertion below catches only a changed count.
constexpr double divisionBars[] = {
    1.0 / 64.0, 1.0 / 32.0, 1.0 / 24.0, 1.0 / 16.0, 3.0 / 32.0, 1.0 / 12.0, 1.0 / 8.0, 3.0 / 16.0,
    1.0 / 6.0, 1.0 / 4.0, 3.0 / 8.0, 1.0 / 3.0, 1.0 / 2.0, 3.0 / 4.0, 1.0, 3.0 / 2.0,
    2.0, 3.0, 4.0, 6.0, 8.0, 12.0, 16.0
};

constexpr int numDivisions = (int) (sizeof (divisionBars) / sizeof (divisionBars[0]));
static_assert (numDivisions == 23, "23 note divisions");
} // namespace

double noteDivisionBars (int division) noexcept
{
    if (division < 0 || division >= numDivisions)
        return 1.0;

    return divisionBars[division];
}

double noteDivisionLength (int division, double bpm, double unit) noexcept
{
    // Division 9 at 120 bpm with unit 1.0: 0.5 * 4 * 0.25 = 0.5 seconds.
    return (60.0 / TempoLengths::boundedBpm (bpm)) * TempoLengths::beatsPerBar * unit * noteDivisionBars (division);
}
