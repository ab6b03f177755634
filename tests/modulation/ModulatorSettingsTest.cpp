/*
 * Checks ModulatorSettings as a set of fixed-size byte payloads for the kinds 1 to 7, of which at
 * most one is current. setPayload stores the bytes and makes their kind current only if kind,
 * pointer and size all fit; getPayloadBlock returns the kind asked for or, without an argument,
 * the current one. The helpers read fields at little-endian byte offsets, so the tests fix the
 * layout as well as the values.
 */
#include "modulation/ModulatorSettings.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
double doubleAt (const juce::MemoryBlock& block, size_t offset)
{
    // The bits arrive in host order and memcpy turns them into a double without an aliasing cast.
    // Nothing checks the range: offset + 8 must not exceed the block size.
    const auto bits = juce::ByteOrder::littleEndianInt64 (static_cast<const char*> (block.getData()) + offset);
    double value;
    std::memcpy (&value, &bits, sizeof (value));
    return value;
}

int intAt (const juce::MemoryBlock& block, size_t offset)
{
    return (int) juce::ByteOrder::littleEndianInt (static_cast<const char*> (block.getData()) + offset);
}

juce::MemoryBlock filled (size_t size, juce::uint8 value)
{
    juce::MemoryBlock block (size);
    if (size > 0)
        block.fillWith (value);
    return block;
}
} // namespace

TEST (ModulatorSettings, PayloadSizesPerKind)
{
    // A size is the sum of its fields: kind 1 has five doubles and two ints, 5 * 8 + 2 * 4 = 48.
    // Kind 4 has 16 doubles and 24 bytes after them, 152. Kinds 0 and 8 have no payload.
    const int expected[] = { 0, 48, 32, 40, 152, 152, 36, 24, 0 };

    for (int kind = 0; kind <= 8; ++kind)
    {
        EXPECT_EQ (ModulatorSettings::payloadSize (kind), expected[kind]) << kind;
        EXPECT_EQ (ModulatorSettings().getPayloadBlock (kind).getSize(), (size_t) expected[kind]) << kind;
    }

    EXPECT_EQ (ModulatorSettings::payloadSize (-1), 0);
}

TEST (ModulatorSettings, NothingIsCurrentAtFirst)
{
    ModulatorSettings settings;
    EXPECT_EQ (settings.getKind(), 0);
    EXPECT_EQ (settings.getPayloadBlock().getSize(), (size_t) 0);
}

TEST (ModulatorSettings, DefaultBytes)
{
    ModulatorSettings settings;

    const auto one = settings.getPayloadBlock (1);
    EXPECT_EQ (doubleAt (one, 0), 0.0);
    EXPECT_EQ (doubleAt (one, 8), 1.0);
    EXPECT_EQ (doubleAt (one, 16), 0.5);
    EXPECT_EQ (doubleAt (one, 24), 1.0);
    EXPECT_EQ (doubleAt (one, 32), 0.01);
    EXPECT_EQ (intAt (one, 40), 0);
    EXPECT_EQ (intAt (one, 44), 0);

    const auto two = settings.getPayloadBlock (2);
    EXPECT_EQ (intAt (two, 20), 1);
    EXPECT_EQ (intAt (two, 24), 0);

    const auto three = settings.getPayloadBlock (3);
    EXPECT_EQ (doubleAt (three, 16), 1.0);
    EXPECT_EQ (intAt (three, 28), 1);

    const auto four = settings.getPayloadBlock (4);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ (doubleAt (four, i * 8), 0.0);
    EXPECT_EQ (intAt (four, 128), 16);
    EXPECT_EQ (intAt (four, 132), 4);
    EXPECT_EQ (intAt (four, 136), 0);
    EXPECT_EQ (intAt (four, 140), 0);
    EXPECT_EQ (intAt (four, 144), 1);

    const auto five = settings.getPayloadBlock (5);
    // These 16 defaults are random, so only their range can be checked.
    for (size_t i = 0; i < 16; ++i)
    {
        EXPECT_GE (doubleAt (five, i * 8), 0.0);
        EXPECT_LT (doubleAt (five, i * 8), 1.0);
    }
    EXPECT_EQ (intAt (five, 128), 16);
    EXPECT_EQ (intAt (five, 132), 8);
    EXPECT_EQ (intAt (five, 140), 1);
    EXPECT_EQ (intAt (five, 144), 0);
    EXPECT_EQ (intAt (five, 148), 1);

    const auto six = settings.getPayloadBlock (6);
    EXPECT_EQ (intAt (six, 16), 16);
    EXPECT_EQ (intAt (six, 20), 4);
    EXPECT_EQ (intAt (six, 32), 1);

    const auto seven = settings.getPayloadBlock (7);
    // This default may be 0 or 1, so only the upper bound is tested.
    EXPECT_LE (static_cast<const juce::uint8*> (seven.getData())[0], 1);
    EXPECT_EQ (doubleAt (seven, 8), 0.5);
    EXPECT_EQ (intAt (seven, 16), 0);
    EXPECT_EQ (intAt (seven, 20), 1);
}

TEST (ModulatorSettings, RandomDefaultsDifferBetweenBlocks)
{
    ModulatorSettings a, b;
    EXPECT_NE (a.getPayloadBlock (5), b.getPayloadBlock (5));
}

TEST (ModulatorSettings, PayloadsAreTakenOnlyAtTheirExactSize)
{
    for (int kind = 1; kind <= ModulatorSettings::numKinds; ++kind)
    {
        const auto size = (size_t) ModulatorSettings::payloadSize (kind);

        // For kind 7, with its 24 bytes, these are 23, 25, 0 and 153, the last being one more than
        // the largest payload.
        for (auto wrong : { size - 1, size + 1, (size_t) 0, (size_t) 152 + 1 })
        {
            ModulatorSettings settings;
            // Taken from the object itself, since the random defaults of kind 5 cannot be written
            // down here. Each wrong size gets a new object, so its kind must still be 0 after the
            // refusal.
            const auto before = settings.getPayloadBlock (kind);
            const auto bytes = filled (wrong, 0xAB);
            EXPECT_FALSE (settings.setPayload (kind, bytes.getData(), bytes.getSize())) << kind << " / " << wrong;
            EXPECT_EQ (settings.getKind(), 0);
            EXPECT_EQ (settings.getPayloadBlock (kind), before);
        }

        ModulatorSettings settings;
        // The byte depends on the kind, 0x11 for kind 1 and 0x12 for kind 2, which keeps the
        // payloads distinct.
        const auto bytes = filled (size, (juce::uint8) (0x10 + kind));
        EXPECT_TRUE (settings.setPayload (kind, bytes.getData(), bytes.getSize()));
        EXPECT_EQ (settings.getKind(), kind);
        EXPECT_EQ (settings.getPayloadBlock(), bytes);
    }

    ModulatorSettings settings;
    const auto bytes = filled (48, 1);
    EXPECT_FALSE (settings.setPayload (0, bytes.getData(), bytes.getSize()));
    EXPECT_FALSE (settings.setPayload (8, bytes.getData(), bytes.getSize()));
    // 48 is the right size for kind 1, so the null pointer alone causes this refusal.
    EXPECT_FALSE (settings.setPayload (1, nullptr, 48));
}

TEST (ModulatorSettings, SettingOneKindKeepsTheOthers)
{
    ModulatorSettings settings;
    const auto fiveBefore = settings.getPayloadBlock (5);
    const auto four = filled (152, 0x44);

    ASSERT_TRUE (settings.setPayload (4, four.getData(), four.getSize()));
    EXPECT_EQ (settings.getPayloadBlock (5), fiveBefore);

    const auto two = filled (32, 0x22);
    ASSERT_TRUE (settings.setPayload (2, two.getData(), two.getSize()));
    EXPECT_EQ (settings.getKind(), 2);
    // Kind 4 is no longer current but keeps its bytes: changing the current kind resets nothing.
    EXPECT_EQ (settings.getPayloadBlock (4), four);
    EXPECT_EQ (settings.getPayloadBlock(), two);
}
