#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A rotary knob of the editor: an up-down cursor while the pointer is over it, and a help text. */
class StandardKnob : public juce::Slider
{
public:
    StandardKnob();

    void setHelpText (const juce::String& newHelpText);

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardKnob)
};
