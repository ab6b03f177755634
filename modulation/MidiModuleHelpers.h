#pragma once

#include "MidiNoteInfo.h"

namespace MidiModuleDetail
{
inline bool sameNote (const MidiNoteInfo& a, const MidiNoteInfo& b) noexcept
{
    return a.note == b.note && a.channel == b.channel;
}
} // namespace MidiModuleDetail
