#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/ColourPalette.h"

/** Set-up steps that every control page repeats for its knobs, labels and choice texts. */
class PanelWidgets
{
public:
    /** Rotary, dragged both ways, no text box; the value popup over `owner` while dragging when asked. */
    static void setUpKnob (juce::Slider& knob, juce::Component& owner, bool popupOnDrag);

    /** Centred text in palette colour 0. */
    static void setUpLabel (juce::Label& label, const juce::String& text, const ColourPalette& palette);

    /** The text of a choice parameter's current value, or empty for another kind of parameter. */
    static juce::String choiceText (juce::AudioProcessorValueTreeState& parameters, const char* id);

    /** The plain value of a parameter. */
    static float plainValue (juce::AudioProcessorValueTreeState& parameters, const char* id);

    /** A slot's left edge: 16, 144, 272, 400, 528, 656 for slots 1 to 6. */
    static int slotX (int slot);

    /** Every label gets the font again on each layout; only a change repaints it. */
    static void setLabelFont (juce::Label& label, const juce::Font& font);
};
