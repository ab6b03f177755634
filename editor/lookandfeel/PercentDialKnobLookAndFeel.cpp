/*
 * Draws the shared dial and then a text built from the slider's value and both ends of its range,
 * so everything specific to this dial comes from the slider.
 */
#include "editor/lookandfeel/PercentDialKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"

void PercentDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                   float, float, juce::Slider& slider)
{
    drawDial (g, x, y, width, height, sliderPosition, slider);
    drawDialText (g, KnobValueTexts::percent (slider.getValue(), slider.getMinimum(), slider.getMaximum()),
                  innerBox (x, y, width, height));
}
