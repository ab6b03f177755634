#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"

#include <vector>

/** One layer of the buffer display: a bar graph of the layer's levels. It copies the levels, so it
    never reads a layer while painting. */
class BufferDrawable : public juce::DrawableComposite
{
public:
    BufferDrawable();

    /** Takes the layer's bar levels, normalised to their peak, and the movement range as fractions
        of the buffer. */
    void setLevels (const float* barLevels, int count, float start, float end);

    void paint (juce::Graphics& g) override;

    ColourPalette palette;
    LayoutMetrics metrics;
    std::vector<float> levels;
    bool isCurrent = false;
    float fillStrength = 1.0f;
    float rangeStart = 0.0f;
    float rangeEnd = 1.0f;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BufferDrawable)
};
