/*
 * Draws the standard knob and, while the processor's hold flag is set, lays a centred word over
 * it. Drawing and shownState read the same flag in the same way, and in both a null processor
 * counts as a hold that ends.
 */
#include "editor/lookandfeel/HoldTimeKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"
#include "processor/QuillMoraAudioProcessor.h"

HoldTimeKnobLookAndFeel::HoldTimeKnobLookAndFeel (QuillMoraAudioProcessor* p)
    : processor (p)
{
}

void HoldTimeKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                float startAngle, float endAngle, juce::Slider& slider)
{
    StandardKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPosition, startAngle, endAngle, slider);

    const auto text = KnobValueTexts::holdTime (processor != nullptr && processor->holdInfinite.load());

    if (text.isEmpty())
        return;

    g.setColour (palette[0]);
    g.setFont (g.getCurrentFont().withHeight (18.0f));
    // The 8 pixel inset applies on each side; a knob under 16 pixels wide or high gets a
    // zero-sized box, never a negative one.
    g.drawFittedText (text, x + 8, y + 8, juce::jmax (0, width - 16), juce::jmax (0, height - 16), juce::Justification::centred, 1);
}

juce::int64 HoldTimeKnobLookAndFeel::shownState (const juce::Component&)
{
    return processor != nullptr && processor->holdInfinite.load() ? 1 : 0;
}
