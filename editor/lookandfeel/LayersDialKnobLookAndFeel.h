/*
 * Declares a dial whose text comes from the processor's layers, not from the slider's value, and
 * which therefore reports a state number of its own.
 */
#pragma once

#include "editor/lookandfeel/DialKnobLookAndFeel.h"
#include "editor/lookandfeel/ShowsProcessorState.h"

class QuillMoraAudioProcessor;

/** The layer dial: counts the layers from the oldest (1) to the newest. */
class LayersDialKnobLookAndFeel : public DialKnobLookAndFeel,
                                  public ShowsProcessorState
{
public:
    juce::int64 shownState (const juce::Component& control) override;
    explicit LayersDialKnobLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                           float startAngle, float endAngle, juce::Slider& slider) override;

private:
    /* Not owned and may be null; otherwise it has to outlive this look. */
    QuillMoraAudioProcessor* processor;
};
