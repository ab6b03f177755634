#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/LayoutMetrics.h"

/** The compact settings menu's buttons: the framework's drawing with the larger label font. */
class MiniOverflowMenuButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

private:
    LayoutMetrics metrics;
};
