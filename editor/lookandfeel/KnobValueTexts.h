#pragma once

#include <juce_core/juce_core.h>

/** The texts that the dials, knobs and rollers show for a value: pure functions, so that each rule is
    checked without drawing. */
class KnobValueTexts
{
public:
    /** The value truncated toward zero, never below 1. */
    static juce::String wholeNumber (double value);

    /** The raw value as a share of the range width, 0..100, with one decimal only below 1. */
    static juce::String percent (double value, double minimum, double maximum);

    /** Seconds with exactly one decimal and "s". */
    static juce::String seconds (double value);

    /** Looper seconds with exactly two decimals and "s". */
    static juce::String looperSeconds (double seconds);

    /** A tempo-synced choice without its bracketed note: "One bar (whole note)" gives "One bar"; a
        text with "(" but no " (" after its start gives nothing. */
    static juce::String syncedChoice (const juce::String& text);

    /** Layers are counted from the oldest (1) to the newest; "None" without layers. */
    static juce::String layerNumber (int layerCount, int currentLayerIndex);

    /** The played pitch with the dial's sign: "+" from 1 up, "±" at 0, a negative number's own minus. */
    static juce::String pitch (int dialValue, int quantizedSemitone);

    /** "Infinite" while the hold is infinite, nothing otherwise. */
    static juce::String holdTime (bool infinite);

    /** The shortest general form with at most six significant digits (5, 0.25, 1.23457e+06). */
    static juce::String roller (float value);

    /** A roller value followed by " Hz". */
    static juce::String frequency (float value);
};
