/*
 * Gives the control pages their shared steps: binding controls to parameters, placing them in
 * slots and keeping them current. Painting and polling both go through refreshControls, which each
 * page implements, so visibility follows the parameters on either path. The poll also compares
 * what a control's look reports with the value stored last time, and repaints just the controls
 * that differ. Binding helpers return the attachment to the caller, who has to keep it for the
 * control to stay tied to its parameter.
 */
#include "editor/ControlPanel.h"

#include "editor/PanelWidgets.h"
#include "editor/lookandfeel/ShowsProcessorState.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"

ControlPanel::ControlPanel (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : processor (&p),
      parameters (&tree)
{
}

void ControlPanel::paint (juce::Graphics&)
{
    refreshControls();
}

void ControlPanel::pollChanges()
{
    // Refreshing first settles which children are visible before the loop below skips the hidden
    // ones.
    refreshControls();

    for (auto* child : getChildren())
    {
        auto* look = dynamic_cast<ShowsProcessorState*> (&child->getLookAndFeel());

        if (look == nullptr || ! child->isVisible())
            continue;

        const auto state = look->shownState (*child);
        const auto known = shownStates.find (child);

        // A control without an entry yet counts as changed, so its first visible poll repaints it.
        // The map's keys are only compared, not dereferenced.
        if (known == shownStates.end() || known->second != state)
        {
            shownStates[child] = state;
            child->repaint();
        }
    }
}

void ControlPanel::setMiniMode (bool mini)
{
    // The flag is stored first because labelRow and setLabelFonts read it. Calling resized
    // directly redoes the layout even when the panel's bounds stay the same.
    miniMode = mini;
    miniModeChanged (mini);
    resized();
}

std::unique_ptr<ControlPanel::SliderAttachment> ControlPanel::bindKnob (StandardKnob& knob, juce::LookAndFeel& look, const char* id,
                                                                        const juce::String& help, bool popupOnDrag)
{
    // The knob does not own the look, which must stay alive for as long as it is set here.
    knob.setLookAndFeel (&look);
    PanelWidgets::setUpKnob (knob, *this, popupOnDrag);
    knob.getProperties().set ("paramId", juce::String (id));
    knob.setHelpText (help);
    addAndMakeVisible (knob);
    // The attachment listens to the knob, so it must be destroyed first; declaring it after its
    // knob in the page class ensures that.
    return std::make_unique<SliderAttachment> (*parameters, id, knob);
}

std::unique_ptr<ControlPanel::ComboBoxAttachment> ControlPanel::bindBox (StandardComboBox& box, juce::LookAndFeel& look, const char* id,
                                                                         const juce::StringArray& items, const juce::String& help)
{
    box.setLookAndFeel (&look);
    // Items go in before the attachment is made, because the attachment selects the parameter's
    // current choice at once. Numbering starts at 1 because id 0 means no selection.
    box.addItemList (items, 1);
    box.setHelpText (help);
    addAndMakeVisible (box);
    return std::make_unique<ComboBoxAttachment> (*parameters, id, box);
}

void ControlPanel::addLabel (juce::Label& label, const juce::String& text)
{
    PanelWidgets::setUpLabel (label, text, palette);
    addAndMakeVisible (label);
}

std::unique_ptr<ControlPanel::SliderAttachment> ControlPanel::bindThresholdKnob (StandardKnob& knob, juce::LookAndFeel& look)
{
    knob.setTextValueSuffix (" db");
    return bindKnob (knob, look, ParameterIds::thresholdVolume,
                     "Threshold is the volume that your input signal must reach to trigger recording.\n"
                     "Set this level right below the volume of the input you want to record.",
                     true);
}

void ControlPanel::addRecordButton (StandardButton& button, juce::LookAndFeel& look)
{
    button.setLookAndFeel (&look);
    button.getProperties().set ("paramId", juce::String (ParameterIds::externalRecord));
    button.setHelpText ("The record button starts and stops recording or overdubbing.");
    // No attachment is made here: the parameter id is only stored as a property, and a click
    // raises a request flag on the processor.
    button.onClick = [this] { processor->recordRequest = true; };
    addAndMakeVisible (button);
}

void ControlPanel::addOpenFileButton (StandardButton& button, juce::LookAndFeel& look)
{
    button.setButtonText ("Open file");
    button.setLookAndFeel (&look);
    button.setHelpText ("The open file button allows you to load an audio file.\n"
                        "Alternatively, you can drag and drop an audio file into the interface.");
    button.onClick = [this] { processor->chooseAudioFileToImport(); };
    addAndMakeVisible (button);
}

void ControlPanel::showAudioSourceControls (const juce::String& source, juce::Component& threshold, juce::Label& thresholdLabel,
                                            juce::Component& record, juce::Label& recordLabel, juce::Component& openFile,
                                            juce::Label& openFileLabel)
{
    const auto classic = source.equalsIgnoreCase (ParameterTable::classicRecording);
    const auto automatic = source.equalsIgnoreCase (ParameterTable::autoRecording);
    const auto fileImport = source.equalsIgnoreCase (ParameterTable::fileImport);

    // Without this test an unknown source would make all three flags false and hide all six
    // components.
    if (classic || automatic || fileImport)
    {
        record.setVisible (classic);
        recordLabel.setVisible (classic);
        threshold.setVisible (automatic);
        thresholdLabel.setVisible (automatic);
        openFile.setVisible (fileImport);
        openFileLabel.setVisible (fileImport);
    }
}

void ControlPanel::place (juce::Component& control, juce::Label* label, int slot)
{
    const auto x = PanelWidgets::slotX (slot);
    // A control that shares its slot and label with another can pass null for the label.
    control.setBounds (x, 0, 112, 112);

    if (label != nullptr)
        label->setBounds (labelRow().withX (x).withWidth (112));
}

juce::Rectangle<int> ControlPanel::labelRow() const
{
    // The compact editor's larger label font gets a row as high as the font, reaching up into the
    // gap under the knobs.
    const auto height = miniMode ? metrics.labelSize : metrics.textSize;
    // The height cancels out, so the bottom edge stays at panelBodyHeight + textSize in both
    // modes. With a textSize of 20 and a height of 24, the row would start 4 above
    // panelBodyHeight.
    return { 0, metrics.panelBodyHeight + metrics.textSize - height, metrics.layoutWidth, height };
}

void ControlPanel::setLabelFonts (std::initializer_list<juce::Label*> labels)
{
    const auto& font = miniMode ? metrics.font24 : metrics.font20;

    for (auto* label : labels)
        PanelWidgets::setLabelFont (*label, font);
}
