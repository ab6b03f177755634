/*
 * Registers the box as a listener on itself and its children, then lets entry and exit drive the
 * cursor, the hover flag and the tooltip. The tooltip is what the framework shows at the moment,
 * while helpText keeps the text to restore.
 */
#include "editor/StandardComboBox.h"

StandardComboBox::StandardComboBox()
    : juce::ComboBox (juce::String())
{
    // The true asks for events of nested children as well, which brings in the inner label.
    addMouseListener (this, true);
}

StandardComboBox::~StandardComboBox()
{
    removeMouseListener (this);
}

void StandardComboBox::setHelpText (const juce::String& newHelpText)
{
    helpText = newHelpText;
    setTooltip (newHelpText);
}

void StandardComboBox::mouseEnter (const juce::MouseEvent&)
{
    if (isEnabled())
    {
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
    }

    mouseOver = true;

    // A disabled box shows no help; the text comes back when the pointer leaves.
    if (! isEnabled())
        setTooltip (juce::String());
}

void StandardComboBox::mouseExit (const juce::MouseEvent&)
{
    setMouseCursor (juce::MouseCursor::NormalCursor);
    juce::Desktop::getInstance().getMainMouseSource().forceMouseCursorUpdate();
    mouseOver = false;
    setTooltip (helpText);
}
