/*
 * Stateless geometry and painting steps. The wedge and the icon use the colour the caller has
 * already set, while the bubble sets its own.
 */
#include "editor/lookandfeel/LookDrawing.h"

float LookDrawing::knobRadius (int width, int height)
{
    // Whole-number halves: 45 by 60 gives 22, not 22.5.
    return (float) juce::jmin (width / 2, height / 2);
}

void LookDrawing::fillDialWedge (juce::Graphics& g, int x, int y, float radius, float fromAngle, float toAngle)
{
    // Stays 8 pixels inside the dial's edge: radius 30 gives a square of side 44. A radius below 8
    // gives side 0 instead of a negative one.
    const auto side = juce::jmax (0.0f, 2.0f * (radius - 8.0f));
    juce::Path wedge;
    wedge.addPieSegment ((float) x + 8.0f, (float) y + 8.0f, side, side, fromAngle, toAngle, 0.0f);
    g.fillPath (wedge);
}

float LookDrawing::bubbleArrowBaseWidth (juce::Rectangle<float> body)
{
    // A body of 60 by 30 gives the smallest of 15, 12 and 6, so 6.
    return juce::jmin (15.0f, body.getWidth() * 0.2f, body.getHeight() * 0.2f);
}

void LookDrawing::drawValueBubble (juce::Graphics& g, const ColourPalette& palette, juce::Point<float> tip, juce::Rectangle<float> body)
{
    const juce::Rectangle<float> tipArea (tip.x, tip.y, 1.0f, 1.0f);
    const auto maximumArea = body.isEmpty() ? tipArea : body.getUnion (tipArea);

    juce::Path bubble;
    bubble.addBubble (body.reduced (0.5f), maximumArea, tip, 5.0f, bubbleArrowBaseWidth (body));

    g.setColour (palette[1].withAlpha ((juce::uint8) 0xCC));
    g.fillPath (bubble);
}

void LookDrawing::drawIcon (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area)
{
    if (! image.isValid())
        return;

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, area, juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize, true);
}
