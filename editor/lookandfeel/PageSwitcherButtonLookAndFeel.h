#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/lookandfeel/TextPlacement.h"

/** Page buttons and tabs: an underline (and a close cross) on the active one, a hover square on the
    others, and dimmed text while another page of the group is active. */
class PageSwitcherButtonLookAndFeel : public juce::LookAndFeel_V4,
                                      public PlacesText
{
public:
    PageSwitcherButtonLookAndFeel();

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    std::vector<TextPlacement> placeTexts (juce::Component& component) override;

private:
    TextPlacement placeButtonText (juce::TextButton& button) const;

    ColourPalette palette;
    LayoutMetrics metrics;

public:
    /** 0: no page of the group is active; 1: this button's page is; 2: another page is. */
    int lookState = 0;

private:
    // Keeps the hover square away from a button that was just clicked into the active state while the
    // pointer still rests on it.
    bool hoverLatched = false;

public:
    bool showCloseIcon = true;

private:
    juce::Image closeIcon;
};
