#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"

/** A dark disc with a light ring whose radius grows with the value. */
class StandardKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    StandardKnobLookAndFeel() = default;

    void drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip, const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

    /** The ring's radius: 8 at the minimum, r - 8 at the maximum. */
    static float ringRadius (float knobRadius, float sliderPosition);

protected:
    void fillDisc (juce::Graphics& g, int x, int y, int width, int height) const;
    void drawRing (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition, juce::Colour colour) const;

    ColourPalette palette;
};
