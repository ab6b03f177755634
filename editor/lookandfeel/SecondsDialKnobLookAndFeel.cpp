/*
 * Draws the dial first and then, over it, the slider's value as text in seconds, placed in the box
 * that innerBox gives.
 */
#include "editor/lookandfeel/SecondsDialKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"

void SecondsDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                   float, float, juce::Slider& slider)
{
    drawDial (g, x, y, width, height, sliderPosition, slider);
    drawDialText (g, KnobValueTexts::seconds (slider.getValue()), innerBox (x, y, width, height));
}
