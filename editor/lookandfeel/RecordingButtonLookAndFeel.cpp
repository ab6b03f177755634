/*
 * Paints the record button, with a pulse driven by calls instead of a clock. While recording,
 * shownState returns a new number at each call and each background paint moves pulseStep on by
 * one, so the pulse's speed follows the paint rate.
 */
#include "editor/lookandfeel/RecordingButtonLookAndFeel.h"

#include "editor/lookandfeel/IconImages.h"
#include "editor/lookandfeel/LookDrawing.h"
#include "processor/QuillMoraAudioProcessor.h"

RecordingButtonLookAndFeel::RecordingButtonLookAndFeel (QuillMoraAudioProcessor* p)
    : processor (p),
      recordIcon (IconImages::recordIcon()),
      stopIcon (IconImages::stopIcon())
{
}

float RecordingButtonLookAndFeel::pulseProportion (int step)
{
    if (step <= 0 || step >= pulseLength)
        return 0.0f;

    if (step < pulseLength / 2)
        return (float) step / 96.0f;

    return 0.25f - (float) (step - pulseLength / 2) / 96.0f;
}

void RecordingButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                       bool highlighted, bool down)
{
    const juce::Rectangle<float> shape (8.0f, 8.0f, (float) juce::jmax (0, button.getWidth() - 16), (float) juce::jmax (0, button.getHeight() - 16));

    auto colour = palette[1];

    if (processor != nullptr && processor->recordState.load() != 0)
    {
        // Counts before use: the first recording paint shows step 1, and 47 is followed by 0.
        if (++pulseStep >= pulseLength)
            pulseStep = 0;

        colour = palette[1].interpolatedWith (palette[6], pulseProportion (pulseStep));
    }
    else
    {
        // Lets the next recording start its pulse from the plain colour.
        pulseStep = 0;
    }

    // Pressing replaces the pulse colour, while hovering brightens it; the step advances either
    // way.
    if (down)
        colour = palette[1].darker (0.1f);
    else if (highlighted)
        colour = colour.brighter (0.0125f);

    g.setColour (colour);
    g.fillRoundedRectangle (shape, (float) metrics.margin);
}

void RecordingButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto recording = processor != nullptr && processor->recordState.load() != 0;
    g.setColour (palette[0]);
    LookDrawing::drawIcon (g, recording ? stopIcon : recordIcon,
                           juce::Rectangle<int> (button.getWidth() / 2 - 18, button.getHeight() / 2 - 18, 36, 36).toFloat());
}

// Has a side effect: each call while recording counts up from 1, so the result differs from the
// idle 0 at once.
juce::int64 RecordingButtonLookAndFeel::shownState (const juce::Component&)
{
    // While recording, every paint is a step of the pulse.
    if (processor != nullptr && processor->recordState.load() != 0)
        return ++recordingPolls;

    recordingPolls = 0;
    return 0;
}
