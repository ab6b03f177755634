/*
 * Stateless helpers that give knobs and labels a common set-up and read parameters by id, with an
 * empty text or zero when the lookup finds nothing usable.
 */
#include "editor/PanelWidgets.h"

void PanelWidgets::setUpKnob (juce::Slider& knob, juce::Component& owner, bool popupOnDrag)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::NoTextBox, false, 90, 0);
    knob.setPopupDisplayEnabled (popupOnDrag, false, &owner, 2000);
}

void PanelWidgets::setUpLabel (juce::Label& label, const juce::String& text, const ColourPalette& palette)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centred);
    label.setColour (juce::Label::textColourId, palette[0]);
}

juce::String PanelWidgets::choiceText (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    // An unknown id gives a null pointer, which the cast passes through, so it ends in the same
    // empty text as a parameter of another kind.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameters.getParameter (id)))
        return choice->getCurrentChoiceName();

    return {};
}

float PanelWidgets::plainValue (juce::AudioProcessorValueTreeState& parameters, const char* id)
{
    if (auto* value = parameters.getRawParameterValue (id))
        return value->load();

    return 0.0f;
}

int PanelWidgets::slotX (int slot)
{
    // Slots count from 1 and repeat every 112 + 16 = 128, so slot 3 starts at 16 + 2 * 128 = 272.
    return 16 + (slot - 1) * (112 + 16);
}

void PanelWidgets::setLabelFont (juce::Label& label, const juce::Font& font)
{
    if (label.getFont() != font)
        label.setFont (font);
}
