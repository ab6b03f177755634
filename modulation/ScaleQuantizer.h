#pragma once

#include <juce_core/juce_core.h>

/**
    Snaps a pitch in semitones to the nearest of a list of pitch classes within its octave. The
    pitch is folded into 0 <= p < 12 counting octaves, the nearest entry of the list wins (the
    earlier one on a tie; the search does not wrap, so 11.9 with {0} gives 0), and the octaves
    are added back. An empty list rounds the pitch to the nearest integer, halves to even.

    Any finite pitch is folded in constant time; pitches beyond +-pitchLimit are taken as the
    limit and one that is not a number as 0. The list is only read, so the audio thread can
    pass the context's list without copying it.
*/
int snapToScale (double pitch, const juce::Array<int>& pitchClasses);

/**
    snapToScale for a list in ascending order, found by bisection: the same result in a time that
    hardly grows with the list. The chain keeps its pitch classes sorted for this.
*/
int snapToSortedScale (double pitch, const juce::Array<int>& ascendingPitchClasses);

/**
    snapToSortedScale of (base + pitch), base = rootNote + 12 * octave + 24, less 12 more for a
    negative octave: octave -1 gives base rootNote, octave 0 rootNote + 24. The list is ascending.
*/
int quantizePitch (double pitch, int rootNote, const juce::Array<int>& ascendingPitchClasses, int octave);

/** Pitches are kept within this many semitones of 0, far beyond any note, so that callers
    may add offsets to a result without overflowing.
*/
constexpr double pitchLimit = 16777216.0;
