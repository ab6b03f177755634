/*
 * Draws the dial, then the slider's own text for its value, shortened by KnobValueTexts, over it.
 */
#include "editor/lookandfeel/TextDialKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"

void TextDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                float, float, juce::Slider& slider)
{
    drawDial (g, x, y, width, height, sliderPosition, slider);
    // A knob under 32 pixels gets a box of size zero, not a negative one.
    const juce::Rectangle<int> box (x + 16, y + 16, juce::jmax (0, width - 32), juce::jmax (0, height - 32));
    drawDialText (g, KnobValueTexts::syncedChoice (slider.getTextFromValue (slider.getValue())), box, 3, 1.0f);
}
