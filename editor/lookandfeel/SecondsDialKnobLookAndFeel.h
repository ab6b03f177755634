#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"

/** A dial showing its value in seconds with one decimal. */
class SecondsDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;
};
