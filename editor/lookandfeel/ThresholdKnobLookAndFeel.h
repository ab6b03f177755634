#pragma once

#include "editor/lookandfeel/StandardKnobLookAndFeel.h"
#include "editor/lookandfeel/ShowsProcessorState.h"

class QuillMoraAudioProcessor;

/** The threshold knob: the ring is the threshold and a disc under it the live input level, on one
    scale (-60 dB at radius 8, 0 dB at r - 8), so the disc touches the ring when the input reaches it. */
class ThresholdKnobLookAndFeel : public StandardKnobLookAndFeel,
                                 public ShowsProcessorState
{
public:
    juce::int64 shownState (const juce::Component& control) override;
    explicit ThresholdKnobLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

    /** The level disc's radius for an RMS level; 0 at -60 dB and below. */
    static float levelRadius (float knobRadius, float level);

private:
    QuillMoraAudioProcessor* processor;
};
