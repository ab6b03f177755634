#pragma once

#include "MidiNoteInfo.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace MidiModuleDetail
{
inline float clampUnit (float x) noexcept
{
    return x >= 0.0f ? (x <= 1.0f ? x : 1.0f) : 0.0f;
}

/** The whole first byte of a message (0 for an empty one). */
inline int statusByte (const juce::MidiMessage& message) noexcept
{
    return message.getRawDataSize() > 0 ? (int) message.getRawData()[0] : 0;
}

/** The first byte without its channel: 0x80 note off, 0x90 note on, ... (0 for an empty message). */
inline int statusKind (const juce::MidiMessage& message) noexcept
{
    return statusByte (message) & 0xF0;
}

/** The byte at index, or 0 past the message's end. */
inline int dataByte (const juce::MidiMessage& message, int index) noexcept
{
    return message.getRawDataSize() > index ? (int) message.getRawData()[index] : 0;
}

/** The first byte of a message of the given kind on channel 1..16 (clamped). */
inline int statusFor (int kind, int channel) noexcept
{
    return kind + juce::jlimit (0, 15, channel - 1);
}

/** Factors from outside: not-a-number reads as 1, the rest is held to what a note can use. */
inline double readFactor (juce::InputStream& in)
{
    const auto value = in.readDouble();
    return std::isfinite (value) ? juce::jlimit (0.0, 16.0, value) : 1.0;
}

inline bool sameNote (const MidiNoteInfo& a, const MidiNoteInfo& b) noexcept
{
    return a.note == b.note && a.channel == b.channel;
}

/** Takes the first entry of the same note (number and channel) off a list; false when there is none. */
inline bool takeSameNote (std::vector<MidiNoteInfo>& list, const MidiNoteInfo& info)
{
    const auto match = std::find_if (list.begin(), list.end(), [&info] (const MidiNoteInfo& n) { return sameNote (n, info); });

    if (match == list.end())
        return false;

    list.erase (match);
    return true;
}
} // namespace MidiModuleDetail
