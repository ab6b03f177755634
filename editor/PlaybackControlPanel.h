/*
 * Declares a page that owns its controls, their parameter attachments and the looks that draw
 * them, all as direct members. Two overrides adapt it after construction: refreshControls follows
 * parameter and link state, and miniModeChanged follows the editor's size mode.
 */
#pragma once

#include "editor/ControlPanel.h"
#include "editor/lookandfeel/IntDialKnobLookAndFeel.h"
#include "editor/lookandfeel/LabelComboBoxLookAndFeel.h"
#include "editor/lookandfeel/LooperSecondsDialKnobLookAndFeel.h"
#include "editor/lookandfeel/PercentDialKnobLookAndFeel.h"
#include "editor/lookandfeel/PitchDialKnobLookAndFeel.h"
#include "editor/lookandfeel/TextDialKnobLookAndFeel.h"

/** The "Loopers" page: looper amount, pitch, size, blur, drift and random fluctuation. */
class PlaybackControlPanel : public ControlPanel
{
public:
    PlaybackControlPanel (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~PlaybackControlPanel() override;

    void resized() override;

    /** Shows and hides the shared-slot knobs; the pitch knob is disabled while the companion is linked. */
    void refreshControls() override;

    StandardKnob amountKnob;
    juce::Label amountLabel;
    /* Each attachment is declared after its control. Members are destroyed in reverse order, so
       the attachment can still unregister from a living control; keep this order when adding a
       pair. */
    std::unique_ptr<SliderAttachment> amountAttachment;
    StandardKnob pitchKnob;
    juce::Label pitchLabel;
    std::unique_ptr<SliderAttachment> pitchAttachment;
    StandardKnob sizeKnob;
    std::unique_ptr<SliderAttachment> sizeAttachment;
    StandardKnob syncedSizeKnob;
    std::unique_ptr<SliderAttachment> syncedSizeAttachment;
    StandardComboBox sizeUnitsBox;
    std::unique_ptr<ComboBoxAttachment> sizeUnitsAttachment;
    StandardKnob blurKnob;
    juce::Label blurLabel;
    std::unique_ptr<SliderAttachment> blurAttachment;
    StandardKnob driftKnob;
    juce::Label driftLabel;
    std::unique_ptr<SliderAttachment> driftAttachment;
    StandardKnob randomSkipKnob;
    std::unique_ptr<SliderAttachment> randomSkipAttachment;
    StandardKnob randomVolumeKnob;
    std::unique_ptr<SliderAttachment> randomVolumeAttachment;
    StandardComboBox randomTypeBox;
    std::unique_ptr<ComboBoxAttachment> randomTypeAttachment;

    /* Being declared after the controls, the looks are destroyed before them, which is why the
       destructor has to detach them first. */
    IntDialKnobLookAndFeel amountLook;
    PitchDialKnobLookAndFeel pitchLook;
    LooperSecondsDialKnobLookAndFeel sizeLook;
    TextDialKnobLookAndFeel syncedSizeLook;
    /* Shared by the blur, drift, random skip and random volume knobs, so any state set on it shows
       in all four. */
    PercentDialKnobLookAndFeel percentLook;
    LabelComboBoxLookAndFeel labelBoxLook;

    static const juce::String randomSkipHelp, randomSkipHelpMini, randomVolumeHelp;

private:
    void miniModeChanged (bool mini) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PlaybackControlPanel)
};
