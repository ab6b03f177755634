/*
 * Paints a knob as a filled disc with a ring on it, the slider's position setting the ring's
 * radius instead of an angle. The disc goes first, since it would cover the ring. Both steps
 * centre on the given bounds and are separate, so a derived look can paint between them.
 */
#include "editor/lookandfeel/StandardKnobLookAndFeel.h"

#include "editor/lookandfeel/LookDrawing.h"

void StandardKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip, const juce::Rectangle<float>& body)
{
    LookDrawing::drawValueBubble (g, palette, tip, body);
}

void StandardKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                float, float, juce::Slider& slider)
{
    fillDisc (g, x, y, width, height);
    drawRing (g, x, y, width, height, sliderPosition, slider.isEnabled() ? palette[0] : palette[0].withAlpha ((juce::uint8) 0x80));
}

// With a knob radius of 40 the ring goes from 8 through 20 at the middle to 32. The knob radius
// has to exceed 16 for the ring to grow with the value.
float StandardKnobLookAndFeel::ringRadius (float knobRadius, float sliderPosition)
{
    return (knobRadius - 16.0f) * sliderPosition + 8.0f;
}

void StandardKnobLookAndFeel::fillDisc (juce::Graphics& g, int x, int y, int width, int height) const
{
    const auto r = LookDrawing::knobRadius (width, height);
    g.setColour (palette[1]);
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r)
                       .withCentre ({ (float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f }));
}

void StandardKnobLookAndFeel::drawRing (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition, juce::Colour colour) const
{
    const auto q = ringRadius (LookDrawing::knobRadius (width, height), sliderPosition);
    g.setColour (colour);
    g.drawEllipse (juce::Rectangle<float> (2.0f * q, 2.0f * q)
                       .withCentre ({ (float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f }),
                   2.0f);
}
