#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"

/** A dial showing its value as a whole number, never below 1 (the looper amount). */
class IntDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;
};
