#pragma once

#include "editor/ControlPanel.h"
#include "editor/lookandfeel/LabelComboBoxLookAndFeel.h"
#include "editor/lookandfeel/LayersDialKnobLookAndFeel.h"
#include "editor/lookandfeel/OpenFileButtonLookAndFeel.h"
#include "editor/lookandfeel/PercentDialKnobLookAndFeel.h"
#include "editor/lookandfeel/RecordingButtonLookAndFeel.h"
#include "editor/lookandfeel/SecondsDialKnobLookAndFeel.h"
#include "editor/lookandfeel/StandardComboBoxLookAndFeel.h"
#include "editor/lookandfeel/TextDialKnobLookAndFeel.h"
#include "editor/lookandfeel/ThresholdKnobLookAndFeel.h"

/** The "Buffer" page: audio source, threshold or record or open file, buffer size, overdub type with
    its depth, and the layer that plays. */
class RecordingControlPanel : public ControlPanel
{
public:
    RecordingControlPanel (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~RecordingControlPanel() override;

    void resized() override;

    /** Shows, hides, enables and disables the controls for the parameters and the buffer's state. */
    void refreshControls() override;

    /** The layer knob's text for a value. */
    juce::String layerText (double value) const;
    /** "Layer: k" counted from the oldest, with "(Newest)" or "(Oldest)"; for index 0 = the newest. */
    static juce::String layerTextFor (int layerCount, int layerIndex);

    /** True while the pointer rests on the disabled audio source box (the main view shows why). */
    bool audioSourceHoveredWhileDisabled() const;

    StandardComboBox audioSourceBox;
    juce::Label audioSourceLabel;
    std::unique_ptr<ComboBoxAttachment> audioSourceAttachment;
    StandardKnob thresholdKnob;
    juce::Label thresholdLabel;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    StandardButton recordButton;
    juce::Label recordLabel;
    StandardButton openFileButton;
    juce::Label openFileLabel;
    StandardKnob bufferSizeKnob;
    std::unique_ptr<SliderAttachment> bufferSizeAttachment;
    StandardKnob syncedBufferSizeKnob;
    std::unique_ptr<SliderAttachment> syncedBufferSizeAttachment;
    StandardComboBox bufferUnitsBox;
    std::unique_ptr<ComboBoxAttachment> bufferUnitsAttachment;
    StandardKnob sidechainKnob;
    std::unique_ptr<SliderAttachment> sidechainAttachment;
    StandardKnob feedbackKnob;
    std::unique_ptr<SliderAttachment> feedbackAttachment;
    StandardComboBox overdubBox;
    std::unique_ptr<ComboBoxAttachment> overdubAttachment;
    StandardKnob layerKnob;
    juce::Label layerLabel;
    std::unique_ptr<SliderAttachment> layerAttachment;

    StandardComboBoxLookAndFeel audioSourceLook;
    ThresholdKnobLookAndFeel thresholdLook;
    RecordingButtonLookAndFeel recordLook;
    OpenFileButtonLookAndFeel openFileLook;
    SecondsDialKnobLookAndFeel secondsLook;
    TextDialKnobLookAndFeel syncedLook;
    PercentDialKnobLookAndFeel percentLook;
    LabelComboBoxLookAndFeel labelBoxLook;
    LayersDialKnobLookAndFeel layersLook;

private:
    void miniModeChanged (bool mini) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RecordingControlPanel)
};
