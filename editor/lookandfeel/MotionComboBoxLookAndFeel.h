#pragma once

#include "editor/lookandfeel/StandardComboBoxLookAndFeel.h"

/** The movement selector: the standard combo look with the smaller text font. */
class MotionComboBoxLookAndFeel : public StandardComboBoxLookAndFeel
{
public:
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
};
