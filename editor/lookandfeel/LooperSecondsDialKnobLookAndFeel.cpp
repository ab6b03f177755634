/*
 * Draws the shared dial from the slider position but takes the text from the processor's looper
 * size, so the number can differ from what the knob is set to. Without a processor the seconds and
 * the state are 0.
 */
#include "editor/lookandfeel/LooperSecondsDialKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

LooperSecondsDialKnobLookAndFeel::LooperSecondsDialKnobLookAndFeel (QuillMoraAudioProcessor* p)
    : processor (p)
{
}

void LooperSecondsDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                         float, float, juce::Slider& slider)
{
    drawDial (g, x, y, width, height, sliderPosition, slider);
    const auto seconds = processor != nullptr ? processor->getLooperSizeSeconds() : 0.0;
    drawDialText (g, KnobValueTexts::looperSeconds (seconds), innerBox (x, y, width, height));
}

// Rounds to whole milliseconds: 2.3451 and 2.3454 seconds both give 2345 and count as unchanged.
juce::int64 LooperSecondsDialKnobLookAndFeel::shownState (const juce::Component&)
{
    // The text shows hundredths of a second at most.
    return processor != nullptr ? (juce::int64) std::llround (processor->getLooperSizeSeconds() * 1000.0) : 0;
}
