#pragma once

#include "editor/lookandfeel/StandardKnobLookAndFeel.h"

class QuillMoraAudioProcessor;

/** The hold time knob: a standard knob that reads "Infinite" while the hold never ends. */
class HoldTimeKnobLookAndFeel : public StandardKnobLookAndFeel
{
public:
    explicit HoldTimeKnobLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

private:
    QuillMoraAudioProcessor* processor;
};
