/*
 * Paints a rotary slider as a flat box with an up and a down chevron at the right and the value as
 * text. The slider position and angles are ignored, so only the text shows a change of value. The
 * outline path serves both the fill and the stroke, and the chevrons reuse the stroke's colour.
 */
#include "editor/lookandfeel/RollerKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"
#include "editor/lookandfeel/LookDrawing.h"

namespace
{
const juce::Colour rollerEdge (0xFF8E989B);
}

void RollerKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip, const juce::Rectangle<float>& body)
{
    LookDrawing::drawValueBubble (g, palette, tip, body);
}

void RollerKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float,
                                              float, float, juce::Slider& slider)
{
    // The half-pixel inset keeps the 1 pixel stroke inside the bounds: at x 0 and width 50 the
    // path runs from 0.5 to 49.5 and the stroke covers 0 to 50.
    const juce::Rectangle<float> box ((float) x + 0.5f, (float) y + 0.5f,
                                      juce::jmax (0.0f, (float) width - 1.0f), juce::jmax (0.0f, (float) height - 1.0f));
    juce::Path outline;
    outline.addRoundedRectangle (box, 6.0f);

    g.setColour (palette[1]);
    g.fillPath (outline);
    g.setColour (rollerEdge);
    g.strokePath (outline, juce::PathStrokeType (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    const auto right = (float) (x + width);
    const auto middle = (float) (y + height / 2);
    g.drawLine (right - 6.0f, middle - 2.0f, right - 10.0f, middle - 6.0f, 1.0f);
    g.drawLine (right - 10.0f, middle - 6.0f, right - 14.0f, middle - 2.0f, 1.0f);
    g.drawLine (right - 6.0f, middle + 2.0f, right - 10.0f, middle + 6.0f, 1.0f);
    g.drawLine (right - 10.0f, middle + 6.0f, right - 14.0f, middle + 2.0f, 1.0f);

    drawRollerValue (g, x, y, width, height, (float) slider.getValue());
}

// Centres the value on the whole box, not on the room left of the chevrons, and keeps it to one
// line.
void RollerKnobLookAndFeel::drawRollerValue (juce::Graphics& g, int x, int y, int width, int height, float value)
{
    g.setColour (palette[0]);
    g.setFont (g.getCurrentFont().withHeight (valueFontHeight));
    g.drawFittedText (KnobValueTexts::roller (value), x, y, width, height, juce::Justification::centred, 1);
}
