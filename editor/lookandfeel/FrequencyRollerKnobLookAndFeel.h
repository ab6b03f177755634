#pragma once

#include "editor/lookandfeel/RollerKnobLookAndFeel.h"

/** A roller whose value is a frequency in hertz. */
class FrequencyRollerKnobLookAndFeel : public RollerKnobLookAndFeel
{
public:
    void drawRollerValue (juce::Graphics& g, int x, int y, int width, int height, float value) override;
};
