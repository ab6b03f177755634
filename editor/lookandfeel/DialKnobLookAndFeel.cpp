/*
 * Paints a dial in three layers: a dark disc, a light wedge for the value, and a smaller dark disc
 * that hides the wedge's middle and leaves a ring. The order of the layers is what makes the arc.
 * Text is left to subclasses, which can draw it over the dial with drawDialText.
 */
#include "editor/lookandfeel/DialKnobLookAndFeel.h"

#include "editor/lookandfeel/LookDrawing.h"

void DialKnobLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>& tip, const juce::Rectangle<float>& body)
{
    LookDrawing::drawValueBubble (g, palette, tip, body);
}

// The slider's own start and end angles are ignored; the sweep comes from the LookDrawing
// constants.
void DialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                            float, float, juce::Slider& slider)
{
    drawDial (g, x, y, width, height, sliderPosition, slider);
}

void DialKnobLookAndFeel::drawDial (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition, juce::Slider& slider) const
{
    const auto r = LookDrawing::knobRadius (width, height);
    const auto centre = juce::Point<float> ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);

    g.setColour (palette[1]);
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre));

    // Position 0.5 ends half way round; position 0 is raised to 0.02, which lights 5.4 of the 270
    // degrees.
    const auto arc = LookDrawing::dialStartAngle + LookDrawing::dialSweep * juce::jmax (0.02f, sliderPosition);
    g.setColour (slider.isEnabled() ? palette[0] : palette[0].withAlpha ((juce::uint8) 0x80));
    LookDrawing::fillDialWedge (g, x, y, r, LookDrawing::dialStartAngle, arc);

    g.setColour (palette[1]);
    // The ring is 10 pixels wide. With a radius of 10 or less the inner disc vanishes and the full
    // wedge shows.
    const auto inner = juce::jmax (0.0f, r - 10.0f);
    g.fillEllipse (juce::Rectangle<float> (2.0f * inner, 2.0f * inner).withCentre (centre));
}

void DialKnobLookAndFeel::drawDialText (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> box, int lines,
                                        float minimumHorizontalScale) const
{
    g.setColour (palette[0]);
    g.setFont (g.getCurrentFont().withHeight (18.0f));
    g.drawFittedText (text, box, juce::Justification::centred, lines, minimumHorizontalScale);
}

juce::Rectangle<int> DialKnobLookAndFeel::innerBox (int x, int y, int width, int height)
{
    // A side under 16 pixels gives a size of 0, not a negative one.
    return { x + 8, y + 8, juce::jmax (0, width - 16), juce::jmax (0, height - 16) };
}
