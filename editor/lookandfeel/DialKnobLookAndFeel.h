#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"

/** A dark disc with a thin light arc that sweeps 270 degrees with the value; the subclasses add the
    value as text in the middle. */
class DialKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    DialKnobLookAndFeel() = default;

    void drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip, const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

protected:
    /** The disc and its arc; at least 2% of the sweep stays lit, so the minimum still shows. */
    void drawDial (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition, juce::Slider& slider) const;

    /** The value text in 18-pixel rows, fitted and centred. */
    void drawDialText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, int lines = 1,
                       float minimumHorizontalScale = 0.0f) const;

    /** The text box of most dials: the slider area less 8 pixels on every side. */
    static juce::Rectangle<int> innerBox (int x, int y, int width, int height);

    ColourPalette palette;
};
