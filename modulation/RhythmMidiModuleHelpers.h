#pragma once

namespace RhythmMidiModuleDetail
{
// Notes cut at a step start end this far ahead of it, as the base's step notes do.
inline constexpr int stepLead = 16;
} // namespace RhythmMidiModuleDetail
