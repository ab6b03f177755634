#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"

/** A dial showing its value as a percentage of its range width. */
class PercentDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;
};
