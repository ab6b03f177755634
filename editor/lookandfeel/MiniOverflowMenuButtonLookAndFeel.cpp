/*
 * Gives the framework, the drawing and the placement report the same font. Drawing and reporting
 * build the placement with the same call, which keeps them in step; a component that is no
 * TextButton reports nothing.
 */
#include "editor/lookandfeel/MiniOverflowMenuButtonLookAndFeel.h"

juce::Font MiniOverflowMenuButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return metrics.font24;
}

void MiniOverflowMenuButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    g.setColour (TextDrawing::buttonTextColour (button));
    TextPlacement::forFrameworkButton (button, metrics.font24).draw (g);
}

std::vector<TextPlacement> MiniOverflowMenuButtonLookAndFeel::placeTexts (juce::Component& component)
{
    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
        return { TextPlacement::forFrameworkButton (*button, metrics.font24) };

    return {};
}
