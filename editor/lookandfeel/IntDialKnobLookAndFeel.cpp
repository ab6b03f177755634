/*
 * Draws the dial first and then, over it in the inner box, the value cut to a whole number of at
 * least 1.
 */
#include "editor/lookandfeel/IntDialKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"

void IntDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                               float, float, juce::Slider& slider)
{
    drawDial (g, x, y, width, height, sliderPosition, slider);
    drawDialText (g, KnobValueTexts::wholeNumber (slider.getValue()), innerBox (x, y, width, height));
}
