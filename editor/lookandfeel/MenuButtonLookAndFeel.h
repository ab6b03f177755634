#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/lookandfeel/TextPlacement.h"

/** Settings menu rows: a faint rounded box with a right-pointing chevron, the text centred in the
    room to the right of the chevron. */
class MenuButtonLookAndFeel : public juce::LookAndFeel_V4,
                              public PlacesText
{
public:
    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    std::vector<TextPlacement> placeTexts (juce::Component& component) override;

private:
    TextPlacement placeButtonText (juce::TextButton& button) const;

    ColourPalette palette;
    LayoutMetrics metrics;
};
