/*
 * Draws the link's text from a TextPlacement and hands out that same placement through
 * placeTexts(), so the reported and the drawn text cannot differ.
 */
#include "editor/LinkButton.h"

void LinkButton::setLinkFont (const juce::Font& font)
{
    linkFont = font;
    // Passing false stops the base class from deriving the font size from the button's height.
    setFont (font, false, getJustificationType());
    repaint();
}

TextPlacement LinkButton::placeText() const
{
    TextPlacement placed;
    placed.text = getButtonText();
    placed.font = linkFont;
    placed.area = getLocalBounds().reduced (1, 0);
    placed.justification = getJustificationType().getOnlyHorizontalFlags() | juce::Justification::verticallyCentred;
    return placed.shrunkToFit();
}

void LinkButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto colour = findColour (textColourId);

    if (isEnabled())
        g.setColour (highlighted ? colour.darker (down ? 1.3f : 0.4f) : colour);
    else
        g.setColour (colour.withMultipliedAlpha (0.4f));

    placeText().draw (g);
}

std::vector<TextPlacement> LinkButton::placeTexts (juce::Component& component)
{
    // The link answers for itself alone; another component gets an empty list.
    if (&component != this)
        return {};

    return { placeText() };
}
