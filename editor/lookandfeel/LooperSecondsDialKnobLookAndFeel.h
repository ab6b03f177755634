#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"
#include "editor/lookandfeel/ShowsProcessorState.h"

class QuillMoraAudioProcessor;

/** The looper size dial: shows the looper length that the engine plays, in seconds. */
class LooperSecondsDialKnobLookAndFeel : public DialKnobLookAndFeel,
                                         public ShowsProcessorState
{
public:
    juce::int64 shownState (const juce::Component& control) override;
    explicit LooperSecondsDialKnobLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

private:
    QuillMoraAudioProcessor* processor;
};
