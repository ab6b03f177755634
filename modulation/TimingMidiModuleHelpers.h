#pragma once

#include <cstddef>

namespace TimingMidiModuleDetail
{
// Room for a busy block's events plus every pending note's two entries, so the walk never grows it.
inline constexpr std::size_t queueCapacity = 256;

/** A value from outside as an int within [lowest, highest]; anything that is not a number is lowest. */
inline int clampToInt (double value, int lowest, int highest) noexcept
{
    if (! (value >= (double) lowest))
        return lowest;

    if (value > (double) highest)
        return highest;

    return (int) value;
}
} // namespace TimingMidiModuleDetail
