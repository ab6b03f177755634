#pragma once

#include <array>

/** One step of the rhythm module's pattern. */
struct RhythmStep
{
    bool on = false;
    double lengthFactor = 1.0;
    double velocityFactor = 1.0;
};

/** The record of the rhythm module: its pattern, the Euclidean fill and the change settings. */
struct RhythmData
{
    static constexpr int maxSteps = 32;

    std::array<RhythmStep, maxSteps> steps {};
    int stepPosition = 0;
    int patternLength = 8; // steps in use, 1-32
    bool euclideanEnabled = true;
    int euclideanHits = 3;
    int euclideanRotation = 0;
    int rhythmMode = 1;
    bool changesEnabled = false;
    int changesPerMorph = 1;
    int morphEvery = 1;
    std::array<bool, maxSteps> stepLocked {};
    bool followInputNote = false;
};

/**
    Stores the Euclidean settings and, while the fill is enabled, spreads the hits evenly over the
    first length steps (hit k at k * (length / hits) + min (k, length % hits)), rotated by rotation
    steps. Nothing happens for a length outside 1-32 or hits outside 1-length; steps beyond the
    length keep their flags.
*/
void euclideanPattern (RhythmData& data, int length, int hits, int rotation);
