/*
 * Paints the shared dial and then lays the layer number over it, both read from the processor at
 * paint time. A null processor gives a count and index of 0.
 */
#include "editor/lookandfeel/LayersDialKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"
#include "processor/QuillMoraAudioProcessor.h"

LayersDialKnobLookAndFeel::LayersDialKnobLookAndFeel (QuillMoraAudioProcessor* p)
    : processor (p)
{
}

void LayersDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                  float, float, juce::Slider& slider)
{
    drawDial (g, x, y, width, height, sliderPosition, slider);
    const auto count = processor != nullptr ? processor->layers.size() : 0;
    const auto index = processor != nullptr ? processor->currentLayerIndex.load() : 0;
    drawDialText (g, KnobValueTexts::layerNumber (count, index), innerBox (x, y, width, height));
}

juce::int64 LayersDialKnobLookAndFeel::shownState (const juce::Component&)
{
    if (processor == nullptr)
        return 0;

    // Packs both numbers into one, so a change in either changes the result: 3 layers at index 1
    // give 196609.
    return (juce::int64) processor->layers.size() * 65536 + processor->currentLayerIndex.load();
}
