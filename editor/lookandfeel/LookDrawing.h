#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"

/** Drawing steps that several looks share: the knob radius, the dial's lit wedge and the value bubble. */
class LookDrawing
{
public:
    /** The smaller half side, each half taken as a whole number first. */
    static float knobRadius (int width, int height);

    /** Where the dial arc starts (7:30) and how far it sweeps (to 4:30), clockwise from 12 o'clock. */
    static constexpr float dialStartAngle = 3.926991f;
    static constexpr float dialSweep = 4.7123895f;

    /** Fills the wedge that, once the inner disc covers it, shows as the dial's arc. */
    static void fillDialWedge (juce::Graphics& g, int x, int y, float radius, float fromAngle, float toAngle);

    /** The value popup's speech bubble shared by the dials, knobs and rollers. */
    static void drawValueBubble (juce::Graphics& g, const ColourPalette& palette, juce::Point<float> tip, juce::Rectangle<float> body);

    /** Keeps the arrow of a small bubble within a fifth of its body. */
    static float bubbleArrowBaseWidth (juce::Rectangle<float> body);

    /** Draws an image into an area, scaled down to fit but never up, centred, tinted with the current colour. */
    static void drawIcon (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area);
};
