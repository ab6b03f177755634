#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"

class QuillMoraAudioProcessor;

/** The layer dial: counts the layers from the oldest (1) to the newest. */
class LayersDialKnobLookAndFeel : public DialKnobLookAndFeel
{
public:
    explicit LayersDialKnobLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

private:
    QuillMoraAudioProcessor* processor;
};
