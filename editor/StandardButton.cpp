/*
 * Swaps the cursor as the pointer enters and leaves, then passes each event on so that the base
 * button's own hover handling still runs.
 */
#include "editor/StandardButton.h"

StandardButton::StandardButton()
    : juce::TextButton (juce::String())
{
}

void StandardButton::setHelpText (const juce::String& newHelpText)
{
    setTooltip (newHelpText);
}

void StandardButton::mouseEnter (const juce::MouseEvent& event)
{
    if (isEnabled())
        setMouseCursor (juce::MouseCursor::PointingHandCursor);

    juce::TextButton::mouseEnter (event);
}

void StandardButton::mouseExit (const juce::MouseEvent& event)
{
    // Reset without an enabled check: the button may have been disabled while the pointer was over
    // it.
    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::TextButton::mouseExit (event);
}
