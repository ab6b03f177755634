#pragma once

/**
    Length of one of the 23 note divisions (0 = 1/64 bar ... 22 = 16 bars, four beats a bar):
    (60 / bpm) * 4 * unit * bars. With the sample rate as unit the result is in samples, with 1.0
    in seconds. A division outside 0-22 counts as one bar. The tempo is held within the range of
    TempoLengths::boundedBpm, so the length is finite for any tempo.
*/
double noteDivisionLength (int division, double bpm, double unit) noexcept;

/** The length in bars of a division, one bar for a division outside 0-22. */
double noteDivisionBars (int division) noexcept;
