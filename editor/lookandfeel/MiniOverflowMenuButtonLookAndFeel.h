#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/LayoutMetrics.h"
#include "editor/lookandfeel/TextPlacement.h"

/** The compact settings menu's buttons: the framework's drawing with the larger label font. */
class MiniOverflowMenuButtonLookAndFeel : public juce::LookAndFeel_V4,
                                          public PlacesText
{
public:
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    std::vector<TextPlacement> placeTexts (juce::Component& component) override;

private:
    LayoutMetrics metrics;
};
