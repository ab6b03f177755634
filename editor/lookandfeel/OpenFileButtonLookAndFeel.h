#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"

/** The open-file button: the record button's shape with an upload sign. */
class OpenFileButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    OpenFileButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    ColourPalette palette;
    LayoutMetrics metrics;
    juce::Image openFileIcon;
};
