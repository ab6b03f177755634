#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"

/** A rounded box with up and down chevrons and the value as text (the settings menus' rollers). */
class RollerKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    RollerKnobLookAndFeel() = default;

    void drawBubble (juce::Graphics& g, juce::BubbleComponent& bubble, const juce::Point<float>& tip, const juce::Rectangle<float>& body) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

    virtual void drawRollerValue (juce::Graphics& g, int x, int y, int width, int height, float value);

    float valueFontHeight = 16.0f;

protected:
    ColourPalette palette;
    LayoutMetrics metrics;
};
