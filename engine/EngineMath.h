#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

/** Small numeric rules that several parts of the engine share. */
namespace EngineMath
{
/** Equal within double tolerance: both finite, and apart by at most the smallest normal double or by
    at most the larger magnitude times the double epsilon. */
inline bool nearlyEqual (double a, double b)
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return false;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= juce::jmax (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}

/** The loopers sit symmetrically round the first one: the odd count that covers `loopers`. */
inline int oddLooperCount (float loopers)
{
    return loopers <= 1.0f ? 1
         : loopers <= 3.0f ? 3
         : loopers <= 5.0f ? 5
                           : 7;
}

/** A value from outside (settings, host data) as an int within [lowest, highest], truncated toward
    zero; anything that is not a number is lowest.
*/
inline int clampToInt (double value, int lowest, int highest) noexcept
{
    if (! (value >= (double) lowest))
        return lowest;

    if (value > (double) highest)
        return highest;

    return (int) value;
}
} // namespace EngineMath
