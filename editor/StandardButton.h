#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A text button of the editor: a pointing hand while the pointer is over it, and a help text. */
class StandardButton : public juce::TextButton
{
public:
    StandardButton();

    void setHelpText (const juce::String& newHelpText);

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardButton)
};
