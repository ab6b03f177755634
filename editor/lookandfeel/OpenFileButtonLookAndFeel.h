#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/lookandfeel/TextPlacement.h"

/** The open-file button: the record button's shape with an upload sign. */
class OpenFileButtonLookAndFeel : public juce::LookAndFeel_V4,
                                  public PlacesText
{
public:
    OpenFileButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** None: the button shows a sign in place of its text. */
    std::vector<TextPlacement> placeTexts (juce::Component&) override { return {}; }
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    ColourPalette palette;
    LayoutMetrics metrics;
    juce::Image openFileIcon;
};
