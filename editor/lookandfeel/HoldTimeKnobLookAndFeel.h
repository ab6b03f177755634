#pragma once

#include "editor/lookandfeel/StandardKnobLookAndFeel.h"
#include "editor/lookandfeel/ShowsProcessorState.h"

class QuillMoraAudioProcessor;

/** The hold time knob: a standard knob that reads "Infinite" while the hold never ends. */
class HoldTimeKnobLookAndFeel : public StandardKnobLookAndFeel,
                                public ShowsProcessorState
{
public:
    juce::int64 shownState (const juce::Component& control) override;
    explicit HoldTimeKnobLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

private:
    QuillMoraAudioProcessor* processor;
};
