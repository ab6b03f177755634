/*
 * Paints a page button according to lookState, which is set from outside: an underline with an
 * optional cross for 1, a hover box otherwise. Painting also keeps state, as hoverLatched carries
 * the pointer's presence from an inactive paint into later active ones. One object therefore has
 * to serve one button, or their hover states would mix.
 */
#include "editor/lookandfeel/PageSwitcherButtonLookAndFeel.h"

#include "editor/lookandfeel/IconImages.h"
#include "editor/lookandfeel/LookDrawing.h"

PageSwitcherButtonLookAndFeel::PageSwitcherButtonLookAndFeel()
    : closeIcon (IconImages::closeIcon())
{
}

void PageSwitcherButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                          bool highlighted, bool down)
{
    const auto width = button.getWidth();
    const auto height = button.getHeight();
    const auto innerWidth = (float) juce::jmax (0, width - 9);
    const auto innerHeight = (float) juce::jmax (0, height - 9);

    if (lookState == 1)
    {
        g.setColour (palette[0].withAlpha ((juce::uint8) 0xBF));
        g.drawLine (4.5f, innerHeight + 4.5f, innerWidth + 4.5f, innerHeight + 4.5f, 1.0f);

        // Leaves before the latch is touched, so without a cross it keeps its last value.
        if (! showCloseIcon)
            return;

        // Sets the cross as far from the right edge as from the top: at 120 by 40, top is 8 and
        // right is 112, so the icon spans 88 to 112.
        const auto top = height / 2 - 12;
        const auto right = width - top;

        if (! highlighted && ! down)
        {
            // The pointer has left, so the next hover may show the square.
            hoverLatched = false;
        }
        else if (! hoverLatched)
        {
            g.setColour (palette[0].withAlpha ((juce::uint8) 0x20));
            g.fillRoundedRectangle ((float) (right - 25), (float) (top - 1), 26.0f, 26.0f, 4.0f);
        }

        g.setColour (palette[0]);
        LookDrawing::drawIcon (g, closeIcon, juce::Rectangle<int> (right - 24, top, 24, 24).toFloat());
        return;
    }

    auto fill = palette[0].withAlpha ((juce::uint8) 0);

    if (highlighted || down)
    {
        hoverLatched = true;
        fill = palette[0].withAlpha ((juce::uint8) (down ? 0x33 : 0x1A));
    }
    else
    {
        hoverLatched = false;
    }

    g.setColour (fill);
    g.fillRoundedRectangle (4.5f, 4.5f, innerWidth, innerHeight, 6.0f);
}

TextPlacement PageSwitcherButtonLookAndFeel::placeButtonText (juce::TextButton& button) const
{
    TextPlacement placed;
    placed.text = button.getButtonText();
    placed.font = juce::Font (28.0f, juce::Font::plain);
    placed.area = button.getLocalBounds();
    return placed;
}

void PageSwitcherButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    // The float overload takes a proportion from 0 to 1, unlike the byte values used for the
    // background.
    g.setColour (palette[0].withAlpha (lookState == 2 ? 0.5f : 1.0f));
    placeButtonText (button).draw (g);
}

std::vector<TextPlacement> PageSwitcherButtonLookAndFeel::placeTexts (juce::Component& component)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
        return { placeButtonText (*button) };

    return {};
}
