/*
 * Shows a vertical-drag cursor while an enabled knob is hovered and restores the normal one on
 * exit, passing both events on to the slider.
 */
#include "editor/StandardKnob.h"

StandardKnob::StandardKnob()
    : juce::Slider (juce::String())
{
}

void StandardKnob::setHelpText (const juce::String& newHelpText)
{
    setTooltip (newHelpText);
}

void StandardKnob::mouseEnter (const juce::MouseEvent& event)
{
    if (isEnabled())
        setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    juce::Slider::mouseEnter (event);
}

void StandardKnob::mouseExit (const juce::MouseEvent& event)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::Slider::mouseExit (event);
}
