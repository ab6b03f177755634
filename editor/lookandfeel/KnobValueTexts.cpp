/*
 * Turns control values into the short texts shown on them. The functions keep no state, and
 * frequency builds on roller.
 */
#include "editor/lookandfeel/KnobValueTexts.h"

#include <cstdio>

juce::String KnobValueTexts::wholeNumber (double value)
{
    return juce::String (juce::jmax (1, (int) value));
}

juce::String KnobValueTexts::percent (double value, double minimum, double maximum)
{
    const auto width = maximum - minimum;
    // The minimum sets only the width and is not subtracted: 5 in a range of -10 to 10 gives 25,
    // not 75. An empty or reversed range gives 0 instead of a division by zero.
    auto p = width > 0.0 ? value * 100.0 / width : 0.0;
    p = juce::jlimit (0.0, 100.0, p);

    if (p > 0.0 && p < 0.999)
        return juce::String (p, 1) + "%";

    return juce::String ((int) p) + "%";
}

juce::String KnobValueTexts::seconds (double value)
{
    return juce::String (value, 1) + "s";
}

juce::String KnobValueTexts::looperSeconds (double seconds)
{
    return juce::String (seconds, 2) + "s";
}

juce::String KnobValueTexts::syncedChoice (const juce::String& text)
{
    if (! text.containsChar ('('))
        return text;

    const auto cut = text.indexOf (" (");
    return cut > 0 ? text.substring (0, cut) : juce::String();
}

juce::String KnobValueTexts::layerNumber (int layerCount, int currentLayerIndex)
{
    if (layerCount <= 0)
        return "None";

    // With three layers, index 0 reads 3 and index 2 reads 1.
    return juce::String (layerCount - currentLayerIndex);
}

juce::String KnobValueTexts::pitch (int dialValue, int quantizedSemitone)
{
    juce::String prefix;

    if (dialValue >= 1)
        prefix = "+";
    else if (dialValue == 0)
        prefix = juce::String::charToString ((juce::juce_wchar) 0x00B1);

    // The sign follows the dial but the number is the quantized one, so dial 3 with semitone 2
    // reads "+2".
    return prefix + juce::String (quantizedSemitone);
}

juce::String KnobValueTexts::holdTime (bool infinite)
{
    return infinite ? juce::String ("Infinite") : juce::String();
}

juce::String KnobValueTexts::roller (float value)
{
    char text[32] = {};
    // Six significant digits also hide the float's widening error, so 0.1f reads 0.1.
    std::snprintf (text, sizeof (text), "%g", (double) value);
    return juce::String (text);
}

juce::String KnobValueTexts::frequency (float value)
{
    return roller (value) + " Hz";
}
