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

void MenuButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setFont (metrics.font24);
    g.setColour (palette[0]);
    g.drawFittedText (button.getButtonText(), 0, 0, button.getWidth(), button.getHeight(), juce::Justification::centred, 1);
}
