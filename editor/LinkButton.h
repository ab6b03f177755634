#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/lookandfeel/TextPlacement.h"

/** A link in the settings menu: the framework's hyperlink button, drawn in a font of its own on one
    line in its box. It carries no address; its owner opens one on click. */
class LinkButton : public juce::HyperlinkButton,
                   public PlacesText
{
public:
    LinkButton() = default;

    /** The font the link is drawn in, whatever the box's height. */
    void setLinkFont (const juce::Font& font);

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    std::vector<TextPlacement> placeTexts (juce::Component& component) override;

private:
    TextPlacement placeText() const;

    juce::Font linkFont;
};
