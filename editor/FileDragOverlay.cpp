/*
 * Paints a translucent cover with one centred line of text, chosen on each paint by whether the
 * processor is loading a file.
 */
#include "editor/FileDragOverlay.h"
#include "processor/QuillMoraAudioProcessor.h"

FileDragOverlay::FileDragOverlay (QuillMoraAudioProcessor& p, const ColourPalette& colours, const LayoutMetrics& layout)
    : processor (&p),
      palette (colours),
      metrics (layout)
{
}

void FileDragOverlay::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x33));
    g.setColour (palette[0]);
    g.setFont (metrics.font20);
    // The text's top lies at 174 - 158 / 2 = 95, half the visualiser's height above its baseline.
    g.drawFittedText (processor->fileLoading ? "Loading file..." : "Drop to load file",
                      0, metrics.visualiserBaseline - metrics.visualiserHeight / 2, metrics.layoutWidth, metrics.textSize,
                      juce::Justification::centred, 1);
}
