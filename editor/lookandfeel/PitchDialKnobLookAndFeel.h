#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"
#include "editor/lookandfeel/ShowsProcessorState.h"

class QuillMoraAudioProcessor;

/** The pitch dial: its arc starts at 12 o'clock and runs clockwise for a higher pitch and
    counter-clockwise for a lower one; the text is the pitch the engine plays after quantization. */
class PitchDialKnobLookAndFeel : public DialKnobLookAndFeel,
                                 public ShowsProcessorState
{
public:
    juce::int64 shownState (const juce::Component& control) override;
    explicit PitchDialKnobLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

private:
    QuillMoraAudioProcessor* processor;
};
