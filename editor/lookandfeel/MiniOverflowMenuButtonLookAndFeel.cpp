#include "editor/lookandfeel/MiniOverflowMenuButtonLookAndFeel.h"

juce::Font MiniOverflowMenuButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return metrics.font24;
}
