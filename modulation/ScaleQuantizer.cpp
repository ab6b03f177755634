#include "ScaleQuantizer.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
double limitPitch (double pitch) noexcept
{
    if (std::isnan (pitch))
        return 0.0;

    return juce::jlimit (-pitchLimit, pitchLimit, pitch);
}

int toInt (double value) noexcept
{
    constexpr auto lowest = (double) std::numeric_limits<int>::min();
    constexpr auto highest = (double) std::numeric_limits<int>::max();
    return (int) juce::jlimit (lowest, highest, value);
}

/** Folds into one octave as repeated steps of 12 would: the first count of added twelves that
    brings a negative pitch to 0 or above, or of subtracted twelves that brings a pitch below 12.
    Each of those steps is exact, so all of them give the same double as one step of 12 * m;
    the estimate from the division needs at most a correction or two.
*/
double foldIntoOctave (double pitch, double& octaves) noexcept
{
    if (pitch < 0.0)
    {
        auto added = std::ceil (-pitch / 12.0);

        while (pitch + 12.0 * added < 0.0)
            added += 1.0;

        while (added > 1.0 && pitch + 12.0 * (added - 1.0) >= 0.0)
            added -= 1.0;

        octaves = -added;
        return pitch + 12.0 * added;
    }

    auto taken = std::floor (pitch / 12.0);

    while (pitch - 12.0 * taken >= 12.0)
        taken += 1.0;

    while (taken > 0.0 && pitch - 12.0 * (taken - 1.0) < 12.0)
        taken -= 1.0;

    octaves = taken;
    return pitch - 12.0 * taken;
}

/** No entry nearer than this: the folded pitch is kept, cut to an integer. */
constexpr double farthestEntry = 1000000.0;

/** Nearest entry of the range, the earlier on a tie, as snapToScale defines it. */
template <typename Iterator>
double nearestEntry (double folded, Iterator begin, Iterator end) noexcept
{
    auto best = farthestEntry;
    auto result = std::trunc (folded);

    for (auto it = begin; it != end; ++it)
    {
        const auto distance = std::abs (folded - (double) *it);

        if (distance < best)
        {
            best = distance;
            result = (double) *it;
        }
    }

    return result;
}

template <typename Snap>
int snapWith (double pitch, const juce::Array<int>& pitchClasses, Snap&& nearest)
{
    pitch = limitPitch (pitch);

    if (pitchClasses.isEmpty())
        return juce::roundToInt (pitch);

    double octaves = 0.0;
    const auto folded = foldIntoOctave (pitch, octaves);
    return toInt (nearest (folded) + 12.0 * octaves);
}
} // namespace

int snapToScale (double pitch, const juce::Array<int>& pitchClasses)
{
    return snapWith (pitch, pitchClasses, [&] (double folded) { return nearestEntry (folded, pitchClasses.begin(), pitchClasses.end()); });
}

int snapToSortedScale (double pitch, const juce::Array<int>& ascendingPitchClasses)
{
    return snapWith (pitch, ascendingPitchClasses, [&] (double folded) {
        // In an ascending list the nearest entry is the last one below the pitch or the first one
        // at or above it; the earlier wins a tie, as in the full search.
        const auto* begin = ascendingPitchClasses.begin();
        const auto* end = ascendingPitchClasses.end();
        const auto* above = std::lower_bound (begin, end, folded, [] (int entry, double p) { return (double) entry < p; });
        const auto* from = above != begin ? above - 1 : above;
        const auto* to = above != end ? above + 1 : above;
        return nearestEntry (folded, from, to);
    });
}

int quantizePitch (double pitch, int rootNote, const juce::Array<int>& ascendingPitchClasses, int octave)
{
    auto base = (double) rootNote + 12.0 * (double) octave + 24.0;

    if (octave < 0)
        base -= 12.0;

    return snapToSortedScale (base + limitPitch (pitch), ascendingPitchClasses);
}
