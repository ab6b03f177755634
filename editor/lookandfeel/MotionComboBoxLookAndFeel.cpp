/*
 * Offers fitToItems the smaller font and the room before the chevron.
 */
#include "editor/lookandfeel/MotionComboBoxLookAndFeel.h"

juce::Font MotionComboBoxLookAndFeel::getComboBoxFont (juce::ComboBox& box)
{
    return fitToItems (box, metrics.font20, roomBeforeChevron (box));
}
