#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"

class QuillMoraAudioProcessor;

/** Darkens the main view while a file is dragged over it and says what dropping does. */
class FileDragOverlay : public juce::Component
{
public:
    FileDragOverlay (QuillMoraAudioProcessor& processor, const ColourPalette& palette, const LayoutMetrics& metrics);

    void paint (juce::Graphics& g) override;

private:
    QuillMoraAudioProcessor* processor;
    ColourPalette palette;
    LayoutMetrics metrics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileDragOverlay)
};
