#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** A combo box of the editor: a pointing hand while the pointer is over it, and a help text that a
    disabled box does not show. It listens to its own inner label too, so that the pointer entering
    or leaving the label counts as entering or leaving the box. */
class StandardComboBox : public juce::ComboBox
{
public:
    StandardComboBox();
    ~StandardComboBox() override;

    void setHelpText (const juce::String& newHelpText);

    void mouseEnter (const juce::MouseEvent& event) override;
    void mouseExit (const juce::MouseEvent& event) override;

    /** Copy of the help text; the tooltip is restored from it when the pointer leaves. */
    juce::String helpText;
    /** True while the pointer is over the box or its label, enabled or not. */
    bool mouseOver = false;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardComboBox)
};
