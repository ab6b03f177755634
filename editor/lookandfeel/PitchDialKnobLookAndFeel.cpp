/*
 * Builds its own dial because the arc grows from the top: a full disc, a wedge over it, then a
 * smaller disc that hides the wedge's middle. That order is what leaves a ring.
 */
#include "editor/lookandfeel/PitchDialKnobLookAndFeel.h"

#include "editor/lookandfeel/KnobValueTexts.h"
#include "editor/lookandfeel/LookDrawing.h"
#include "processor/QuillMoraAudioProcessor.h"

PitchDialKnobLookAndFeel::PitchDialKnobLookAndFeel (QuillMoraAudioProcessor* p)
    : processor (p)
{
}

void PitchDialKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPosition,
                                                 float, float, juce::Slider& slider)
{
    const auto v = (int) slider.getValue();
    const auto r = LookDrawing::knobRadius (width, height);
    const auto centre = juce::Point<float> ((float) x + (float) width * 0.5f, (float) y + (float) height * 0.5f);

    g.setColour (palette[1]);
    g.fillEllipse (juce::Rectangle<float> (2.0f * r, 2.0f * r).withCentre (centre));

    g.setColour (slider.isEnabled() ? palette[0] : palette[0].withAlpha ((juce::uint8) 0x80));

    // Two pi, not 0, stands for 12 o'clock so that both angles lie on the same turn. Position 0.75
    // ends at about 7.46, 67.5 degrees clockwise of the top; 0.25 ends as far the other way. Zero
    // gets a short mark at the top instead of an empty wedge.
    if (v != 0)
        LookDrawing::fillDialWedge (g, x, y, r, juce::MathConstants<float>::twoPi,
                                    LookDrawing::dialStartAngle + LookDrawing::dialSweep * sliderPosition);
    else
        LookDrawing::fillDialWedge (g, x, y, r, -0.05f, 0.05f);

    g.setColour (palette[1]);
    // The wedge reaches r - 8, so 2 pixels of it stay visible.
    const auto inner = juce::jmax (0.0f, r - 10.0f);
    g.fillEllipse (juce::Rectangle<float> (2.0f * inner, 2.0f * inner).withCentre (centre));

    // Without a processor the slider's own value counts as the played one.
    const auto played = processor != nullptr ? processor->quantizedSemitone.load() : v;
    drawDialText (g, KnobValueTexts::pitch (v, played), innerBox (x, y, width, height));
}

juce::int64 PitchDialKnobLookAndFeel::shownState (const juce::Component&)
{
    return processor != nullptr ? processor->quantizedSemitone.load() : 0;
}
