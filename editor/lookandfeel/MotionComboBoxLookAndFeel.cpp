#include "editor/lookandfeel/MotionComboBoxLookAndFeel.h"

juce::Font MotionComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return metrics.font20;
}
