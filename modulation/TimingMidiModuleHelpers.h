#pragma once

#include <cstddef>

namespace TimingMidiModuleDetail
{
// Room for a busy block's events plus every pending note's two entries, so the walk never grows it.
inline constexpr std::size_t queueCapacity = 256;
} // namespace TimingMidiModuleDetail
