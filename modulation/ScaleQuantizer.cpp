#include "ScaleQuantizer.h"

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
} // namespace

int snapToScale (double pitch, const juce::Array<int>& pitchClasses)
{
    pitch = limitPitch (pitch);

    if (pitchClasses.isEmpty())
        return juce::roundToInt (pitch);

    double octaves = 0.0;
    const auto folded = foldIntoOctave (pitch, octaves);

    auto best = 1000000.0;
    auto result = std::trunc (folded);

    for (auto entry : pitchClasses)
    {
        const auto distance = std::abs (folded - (double) entry);

        if (distance < best)
        {
            best = distance;
            result = (double) entry;
        }
    }

    return toInt (result + 12.0 * octaves);
}

int quantizePitch (double pitch, int rootNote, const juce::Array<int>& pitchClasses, int octave)
{
    auto base = (double) rootNote + 12.0 * (double) octave + 24.0;

    if (octave < 0)
        base -= 12.0;

    return snapToScale (base + limitPitch (pitch), pitchClasses);
}
