/*
 * Checks the texts that KnobValueTexts makes from raw knob values, comparing each result with an
 * exact string. The tests mainly walk small tables of inputs and expected texts, and stream the
 * input on a mismatch so that a failing row can be told from its neighbours. The functions are
 * called directly with plain numbers, without a slider or an editor.
 */
#include <gtest/gtest.h>

#include "editor/lookandfeel/KnobValueTexts.h"

namespace
{
// Built from the code point, so the expected text does not depend on the encoding this source file
// is read with.
const juce::String plusMinus = juce::String::charToString ((juce::juce_wchar) 0x00B1);

struct NumberCase
{
    double value;
    const char* expected;
};

struct PercentCase
{
    double value, minimum, maximum;
    const char* expected;
};
} // namespace

TEST (KnobValueTexts, WholeNumbersAreTruncatedAndNeverBelowOne)
{
    // Only the first entry names its type. The list's element type is deduced from it, and the
    // bare braces after it are then converted.
    for (const auto& c : { NumberCase { 0.0, "1" }, { 0.9, "1" }, { 1.0, "1" }, { 7.6, "7" }, { 3.99, "3" }, { -2.0, "1" } })
        EXPECT_EQ (KnobValueTexts::wholeNumber (c.value), c.expected) << c.value;
}

TEST (KnobValueTexts, PercentDividesTheRawValueByTheRangeWidth)
{
    // clang-format off
    for (const auto& c : { PercentCase { 50.0, 0.0, 100.0, "50%" }, { 0.5, 0.0, 100.0, "0.5%" }, { 0.0, 0.0, 100.0, "0%" },
                           { 1.0, 1.0, 100.0, "1%" }, { 100.0, 1.0, 100.0, "100%" }, { 0.99, 0.0, 100.0, "1.0%" },
                           { 0.999, 0.0, 100.0, "0%" }, { 99.7, 0.0, 100.0, "99%" }, { 150.0, 0.0, 100.0, "100%" },
                           { -5.0, 0.0, 100.0, "0%" }, { 5.0, 0.0, 10.0, "50%" } })
        // clang-format on
        EXPECT_EQ (KnobValueTexts::percent (c.value, c.minimum, c.maximum), c.expected) << c.value << " of " << c.minimum << ".." << c.maximum;
}

TEST (KnobValueTexts, SecondsKeepTheirFixedDecimals)
{
    for (const auto& c : { NumberCase { 10.0, "10.0s" }, { 0.05, "0.1s" }, { 2.5, "2.5s" }, { 60.0, "60.0s" } })
        EXPECT_EQ (KnobValueTexts::seconds (c.value), c.expected) << c.value;

    for (const auto& c : { NumberCase { 2.5, "2.50s" }, { 0.0, "0.00s" }, { 1.234, "1.23s" } })
        EXPECT_EQ (KnobValueTexts::looperSeconds (c.value), c.expected) << c.value;
}

// The cut falls one character before the bracket, to take the space with it. That is why "x(y)"
// gives an empty text.
TEST (KnobValueTexts, SyncedChoicesLoseTheirBracketedNote)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        { "One bar (whole note)", "One bar" },
        { "Two bars", "Two bars" },
        { "Quarter note (1/4 bar)", "Quarter note" },
        { "x(y)", "" },
        { " (only)", "" },
        { "", "" }
    };

    for (const auto& c : cases)
        EXPECT_EQ (KnobValueTexts::syncedChoice (c.text), c.expected) << c.text;
}

// The number is count minus index: with 5 layers, index 1 shows 4. A count of zero has its own
// word.
TEST (KnobValueTexts, LayersCountFromTheOldest)
{
    const struct
    {
        int count, index;
        const char* expected;
    } cases[] = { { 0, 0, "None" }, { 3, 0, "3" }, { 3, 2, "1" }, { 1, 0, "1" }, { 5, 1, "4" } };

    for (const auto& c : cases)
        EXPECT_EQ (KnobValueTexts::layerNumber (c.count, c.index), c.expected) << c.count << "/" << c.index;
}

// The dial picks the prefix and the played pitch the digits, so 3 played as 0 reads "+0". A
// negative dial adds no prefix, as a played -24 brings its own minus.
TEST (KnobValueTexts, PitchSignFollowsTheDialAndTheNumberThePlayedPitch)
{
    const struct
    {
        int dial, played;
        juce::String expected;
    } cases[] = { { 0, 0, plusMinus + "0" }, { 12, 12, "+12" }, { -24, -24, "-24" }, { 3, 0, "+0" }, { -3, 0, "0" }, { 1, 1, "+1" } };

    for (const auto& c : cases)
        EXPECT_EQ (KnobValueTexts::pitch (c.dial, c.played), c.expected) << c.dial;
}

TEST (KnobValueTexts, HoldTimeAndRollers)
{
    EXPECT_EQ (KnobValueTexts::holdTime (true), "Infinite");
    EXPECT_EQ (KnobValueTexts::holdTime (false), "");

    // Six significant digits are kept, so 1234567 turns to exponent form.
    for (const auto& c : { NumberCase { 5.0, "5" }, { 0.25, "0.25" }, { 1234567.0, "1.23457e+06" }, { 10.0, "10" } })
        EXPECT_EQ (KnobValueTexts::roller ((float) c.value), c.expected) << c.value;

    EXPECT_EQ (KnobValueTexts::frequency (15000.0f), "15000 Hz");
    EXPECT_EQ (KnobValueTexts::frequency (440.0f), "440 Hz");
}
