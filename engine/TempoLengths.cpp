/*
 * Turns tempo and sample rate into lengths held in double; the conversion to int is left to
 * toSamples, which longestBufferSamples also goes through.
 */
#include "TempoLengths.h"

#include "EngineMath.h"

#include <cmath>
#include <limits>

double TempoLengths::boundedBpm (double bpm) noexcept
{
    // NaN fails every comparison, so the clamp below would let it through.
    if (std::isnan (bpm))
        return defaultBpm;

    return juce::jlimit (lowestBpm, highestBpm, bpm);
}

double TempoLengths::barSamples (double followedBpm, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0) || ! std::isfinite (sampleRate))
        return 0.0;

    const auto bpm = followedBpm > 0.0 ? boundedBpm (followedBpm) : defaultBpm;
    // At 120 BPM and 48000 Hz: 0.5 * 4 * 48000 = 96000.
    return 60.0 / bpm * beatsPerBar * sampleRate;
}

int TempoLengths::longestBufferSamples (double sampleRate) noexcept
{
    return toSamples (longestBufferSeconds * sampleRate, std::numeric_limits<int>::max());
}

int TempoLengths::toSamples (double length, int limit) noexcept
{
    return EngineMath::clampToInt (length, 0, juce::jmax (0, limit));
}
