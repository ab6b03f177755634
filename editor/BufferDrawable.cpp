#include "editor/BufferDrawable.h"

#include <cmath>

BufferDrawable::BufferDrawable()
{
    levels.reserve (64);
    // The display is looked at, not clicked: clicks reach the main view below.
    setInterceptsMouseClicks (false, false);
    // The bars change only when a layer's levels, range or place in the stack do, while the curve
    // over them moves at every poll: the bars are drawn once into an image that each poll reuses.
    setBufferedToImage (true);
}

void BufferDrawable::setLevels (const float* barLevels, int count, float start, float end)
{
    levels.clear();
    auto peak = 0.0f;

    for (int i = 0; i < count; ++i)
        if (std::isfinite (barLevels[i]))
            peak = juce::jmax (peak, barLevels[i]);

    for (int i = 0; i < count; ++i)
        levels.push_back (peak > 0.0f && std::isfinite (barLevels[i]) ? barLevels[i] / peak : 0.0f);

    rangeStart = start;
    rangeEnd = end;
    repaint();
}

void BufferDrawable::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto s = w / (float) metrics.layoutWidth;
    const auto foreground = palette[0];

    if (! isCurrent)
    {
        const auto alpha = juce::jlimit (0, 255, juce::roundToInt (fillStrength * 0.25f * 255.0f));
        g.setGradientFill (juce::ColourGradient (foreground.withAlpha ((juce::uint8) alpha), 0.0f, 0.0f,
                                                 foreground.withAlpha ((juce::uint8) 0), 0.0f, h, false));
    }

    const auto n = (int) levels.size();
    auto x = 3.0f * s;

    for (int i = 0; i < n; ++i)
    {
        if (isCurrent)
        {
            auto colour = foreground.withAlpha ((juce::uint8) 0x80);
            const auto position = (float) i / (float) n;

            // Bars outside the movement range are dimmed.
            if (position < rangeStart || position > rangeEnd)
                colour = juce::Colour ((juce::uint8) (colour.getRed() * 0.71428573f), (juce::uint8) (colour.getGreen() * 0.71428573f),
                                       (juce::uint8) (colour.getBlue() * 0.71428573f), colour.getAlpha());

            g.setColour (colour);
        }

        const auto barHeight = juce::jmax ((float) metrics.barWidth, juce::jmin (h, h * levels[(size_t) i])) * s;
        g.fillRoundedRectangle (x, h - barHeight, (float) metrics.barWidth * s, barHeight, 4.0f * s);
        x += (float) (metrics.barGap + metrics.barWidth) * s;
    }
}
