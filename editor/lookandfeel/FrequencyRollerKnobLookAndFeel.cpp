/*
 * Draws a roller's value as one fitted, centred line: the number in short general form with its
 * unit after it.
 */
#include "editor/lookandfeel/FrequencyRollerKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"

void FrequencyRollerKnobLookAndFeel::drawRollerValue (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    g.setColour (palette[0]);
    g.setFont (g.getCurrentFont().withHeight (valueFontHeight));
    g.drawFittedText (KnobValueTexts::frequency (value), x, y, width, height, juce::Justification::centred, 1);
}
