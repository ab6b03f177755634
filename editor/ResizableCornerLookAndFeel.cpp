/*
 * Draws parallel strokes from the bottom edge to the right edge, each starting 30% further along,
 * so they shorten towards the bottom-right corner.
 */
#include "editor/ResizableCornerLookAndFeel.h"

void ResizableCornerLookAndFeel::drawCornerResizer (juce::Graphics& g, int w, int h, bool, bool)
{
    const auto width = (float) w;
    const auto height = (float) h;
    const auto thickness = juce::jmin (width, height) * 0.075f;
    g.setColour (palette[0].withAlpha ((juce::uint8) 0x40));

    for (float i = 0.0f; i < 1.0f; i += 0.3f)
        g.drawLine (width * i, height + 1.0f, width + 1.0f, height * i, thickness);
}
