#include "editor/lookandfeel/MenuButtonLookAndFeel.h"

void MenuButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                  bool highlighted, bool down)
{
    const auto alpha = down ? 0x40 : (highlighted ? 0x33 : 0x1A);
    g.setColour (palette[0].withAlpha ((juce::uint8) alpha));
    g.fillRoundedRectangle (0.0f, 0.0f, (float) button.getWidth(), (float) button.getHeight(), 6.0f);

    const auto centre = (float) button.getHeight() * 0.5f;
    const auto half = (float) metrics.margin / 2.0f;
    g.setColour (palette[0]);
    g.drawLine (half, centre - half, half + 12.0f, centre, 2.0f);
    g.drawLine (half, centre + half, half + 12.0f, centre, 2.0f);
}

TextPlacement MenuButtonLookAndFeel::placeButtonText (juce::TextButton& button) const
{
    // The chevron takes the left edge up to margin / 2 + 12; the text keeps a gap of a quarter margin
    // from it, and as much on the right.
    const auto left = metrics.margin / 2 + 12 + metrics.margin / 4;
    const auto right = metrics.margin / 4;

    TextPlacement placed;
    placed.text = button.getButtonText();
    placed.font = metrics.font24;
    placed.area = { left, 0, juce::jmax (0, button.getWidth() - left - right), button.getHeight() };
    // The chevron's strokes, 2 wide, from margin / 2 to margin / 2 + 12.
    placed.signArea = { metrics.margin / 2 - 1, 0, 14, button.getHeight() };
    return placed.shrunkToFit();
}

void MenuButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (palette[0]);
    placeButtonText (button).draw (g);
}

std::vector<TextPlacement> MenuButtonLookAndFeel::placeTexts (juce::Component& component)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
        return { placeButtonText (*button) };

    return {};
}
