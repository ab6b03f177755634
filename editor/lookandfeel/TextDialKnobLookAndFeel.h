#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"

/** A dial showing the tempo-synced choice without its bracketed note value, over up to three rows. */
class TextDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;
};
