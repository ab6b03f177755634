/*
 * Paints the input level as a disc between the knob's own disc and its ring, reading level and
 * recording state from the processor at each paint. shownState derives its key from the same two
 * values and the same radius rule, so anything else drawn from the processor has to enter the key
 * too.
 */
#include "editor/lookandfeel/ThresholdKnobLookAndFeel.h"

#include "editor/lookandfeel/LookDrawing.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

// The processor is not owned and may be null, which draws no level disc; otherwise it must outlive
// this look.
ThresholdKnobLookAndFeel::ThresholdKnobLookAndFeel (QuillMoraAudioProcessor* p)
    : processor (p)
{
}

float ThresholdKnobLookAndFeel::levelRadius (float knobRadius, float level)
{
    auto decibels = -100.0f;

    // Zero, negative and non-finite levels count as silence and never reach the logarithm.
    if (level > 0.0f && std::isfinite (level))
        decibels = juce::jmax (20.0f * std::log10 (level), -100.0f);

    decibels = juce::jmin (decibels, 0.0f);

    if (decibels + 60.0f <= 0.0f)
        return 0.0f;

    // With a knob radius of 40, a level of 0.1 is -20 dB and gives 24; levels above 1 stop at 32.
    return 8.0f + (knobRadius - 16.0f) * (decibels + 60.0f) / 60.0f;
}

void ThresholdKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                 float, float, juce::Slider&)
{
    fillDisc (g, x, y, width, height);

    const auto recording = processor != nullptr && processor->recordState.load() != 0;
    const auto levelColour = recording ? palette[2].withAlpha ((juce::uint8) 0xBF)
                                       : juce::Colour (0xFF808080).withAlpha ((juce::uint8) 0x4C);
    const auto radius = levelRadius (LookDrawing::knobRadius (width, height), processor != nullptr ? processor->inputLevel.load() : 0.0f);

    if (radius > 0.0f)
    {
        g.setColour (levelColour);
        g.fillEllipse (juce::Rectangle<float> (2.0f * radius, 2.0f * radius)
                           .withCentre ({ (float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f }));
    }

    // The ring is never dimmed: a disabled threshold knob looks like an enabled one.
    drawRing (g, x, y, width, height, sliderPosition, palette[0]);
}

juce::int64 ThresholdKnobLookAndFeel::shownState (const juce::Component& control)
{
    if (processor == nullptr)
        return 0;

    // The level disc in eighths of a pixel, and whether it shows the recording colour.
    const auto radius = levelRadius (LookDrawing::knobRadius (control.getWidth(), control.getHeight()), processor->inputLevel.load());
    // Doubling leaves the lowest bit free for the recording flag: radius 24 gives 384, or 385
    // while recording.
    return (juce::int64) juce::roundToInt (radius * 8.0f) * 2 + (processor->recordState.load() != 0 ? 1 : 0);
}
