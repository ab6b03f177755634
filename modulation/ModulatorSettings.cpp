/*
 * Keeps one fixed-size byte area per payload kind and hands the areas out as copies. The
 * constructor writes default values at byte offsets; setPayload later overwrites a kind's bytes
 * whole and makes that kind current. Both directions ask payloadSize first: its 0 marks an unknown
 * kind, which must be turned away before the kind serves as an array index.
 */
#include "ModulatorSettings.h"
#include "SharedRandom.h"

#include <cstring>

namespace
{
// Indexed by kind - 1. No entry may exceed largestPayload, because the copies in and out run for
// these sizes over areas of that length.
constexpr int payloadSizes[ModulatorSettings::numKinds] = { 48, 32, 40, 152, 152, 36, 24 };

// The argument's type picks the width written, which is why the integers below are cast to int32.
// The caller keeps offset plus width inside the area; memcpy makes any offset valid, aligned or
// not.
template <typename Value>
void put (std::array<juce::uint8, ModulatorSettings::largestPayload>& area, int offset, Value value)
{
    // Stored little-endian, the order of the wire and of the machines this program runs on.
    static_assert (sizeof (Value) == 4 || sizeof (Value) == 8, "32- or 64-bit values only");

    if constexpr (sizeof (Value) == 4)
    {
        juce::uint32 bits;
        std::memcpy (&bits, &value, sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (area.data() + offset, &bits, sizeof (bits));
    }
    else
    {
        juce::uint64 bits;
        std::memcpy (&bits, &value, sizeof (bits));
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (area.data() + offset, &bits, sizeof (bits));
    }
}
} // namespace

ModulatorSettings::ModulatorSettings()
{
    // The areas start zeroed by their member initialiser, so offsets that no call below names stay
    // 0.
    auto& one = payloads[0];
    put (one, 8, 1.0);
    put (one, 16, 0.5);
    put (one, 24, 1.0);
    put (one, 32, 0.01);
    put (one, 44, (juce::int32) 0);

    auto& two = payloads[1];
    put (two, 20, (juce::int32) 1);
    put (two, 24, (juce::int32) 0);

    auto& three = payloads[2];
    put (three, 16, 1.0);
    put (three, 24, (juce::int32) 0);
    put (three, 28, (juce::int32) 1);
    put (three, 32, (juce::int32) 0);

    auto& four = payloads[3];
    put (four, 128, (juce::int32) 16);
    put (four, 132, (juce::int32) 4);
    put (four, 140, (juce::int32) 0);
    put (four, 144, (juce::int32) 1);

    auto& five = payloads[4];
    // Sixteen 8-byte values fill bytes 0 to 127, ending right before the integer at 128.
    for (int i = 0; i < 16; ++i)
        put (five, i * 8, SharedRandom::nextDouble());
    put (five, 128, (juce::int32) 16);
    put (five, 132, (juce::int32) 8);
    put (five, 140, (juce::int32) 1);
    put (five, 144, (juce::int32) 0);
    put (five, 148, (juce::int32) 1);

    auto& six = payloads[5];
    put (six, 16, (juce::int32) 16);
    put (six, 20, (juce::int32) 4);
    put (six, 28, (juce::int32) 0);
    put (six, 32, (juce::int32) 1);

    auto& seven = payloads[6];
    const double threshold = 0.5;
    put (seven, 8, threshold);
    // The first byte is drawn against the same threshold that is stored at offset 8: a draw of 0.3
    // gives 1, a draw of exactly 0.5 gives 0.
    seven[0] = SharedRandom::nextDouble() < threshold ? 1 : 0;
    put (seven, 16, (juce::int32) 0);
    put (seven, 20, (juce::int32) 1);
}

int ModulatorSettings::payloadSize (int payloadKind) noexcept
{
    if (payloadKind < 1 || payloadKind > numKinds)
        return 0;

    return payloadSizes[payloadKind - 1];
}

juce::MemoryBlock ModulatorSettings::getPayloadBlock() const
{
    return getPayloadBlock (kind);
}

juce::MemoryBlock ModulatorSettings::getPayloadBlock (int payloadKind) const
{
    const auto size = payloadSize (payloadKind);

    if (size == 0)
        return {};

    return juce::MemoryBlock (payloads[(size_t) payloadKind - 1].data(), (size_t) size);
}

bool ModulatorSettings::setPayload (int payloadKind, const void* data, size_t numBytes)
{
    const auto size = payloadSize (payloadKind);

    if (size == 0 || numBytes != (size_t) size || data == nullptr)
        return false;

    std::memcpy (payloads[(size_t) payloadKind - 1].data(), data, numBytes);
    kind = payloadKind;
    return true;
}
