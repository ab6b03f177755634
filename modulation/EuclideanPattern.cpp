/*
 * Spreads a number of hits as evenly as whole steps allow over a pattern; refused arguments change
 * nothing, and with the pattern disabled only the settings are stored.
 */
#include "EuclideanPattern.h"

#include <juce_core/juce_core.h>

#include <algorithm>

void euclideanPattern (RhythmData& data, int length, int hits, int rotation)
{
    if (length < 1 || length > RhythmData::maxSteps || hits < 1 || hits > length)
        return;

    data.patternLength = length;
    data.euclideanHits = hits;
    data.euclideanRotation = rotation;

    if (! data.euclideanEnabled)
        return;

    std::array<bool, RhythmData::maxSteps> pattern {};
    const int spacing = length / hits;
    const int remainder = length % hits;

    // The first gaps take one extra step each until the remainder is used up: 3 hits in 8 steps
    // fall on 0, 3 and 6.
    for (int k = 0; k < hits; ++k)
        pattern[(size_t) (k * spacing + std::min (k, remainder))] = true;

    // Wide arithmetic: any rotation, however large, lands inside the pattern.
    const auto shift = (juce::int64) rotation % length;

    for (int i = 0; i < length; ++i)
    {
        auto target = ((juce::int64) i + shift) % length;
        if (target < 0)
            target += length;

        data.steps[(size_t) target].on = pattern[(size_t) i];
    }
}
