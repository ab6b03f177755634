#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"

/** The look of the editor's corner resizer: four faint diagonal lines. */
class ResizableCornerLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging) override;

    ColourPalette palette;
};
