#pragma once

#include "editor/ControlPanel.h"
#include "editor/lookandfeel/HoldTimeKnobLookAndFeel.h"
#include "editor/lookandfeel/MotionComboBoxLookAndFeel.h"
#include "editor/lookandfeel/OpenFileButtonLookAndFeel.h"
#include "editor/lookandfeel/RecordingButtonLookAndFeel.h"
#include "editor/lookandfeel/StandardKnobLookAndFeel.h"
#include "editor/lookandfeel/ThresholdKnobLookAndFeel.h"

/** The default page: recording, hold, looper size, blur and movement in one row of six slots. Which
    of the controls that share a slot show follows the parameters on every paint. */
class BasicControlPanel : public ControlPanel
{
public:
    BasicControlPanel (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~BasicControlPanel() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Shows, hides, enables and disables the shared-slot controls for the current parameters. */
    void refreshControls() override;

    /** The size knob's text: seconds once a buffer length is known, else the value as a percentage. */
    juce::String looperSizeText (double value) const;
    static juce::String looperSizeTextFor (double value, int bufferLengthSamples, double seconds);

    StandardKnob thresholdKnob;
    juce::Label thresholdLabel;
    std::unique_ptr<SliderAttachment> thresholdAttachment;
    StandardButton recordButton;
    juce::Label recordLabel;
    StandardButton openFileButton;
    juce::Label openFileLabel;
    StandardKnob holdTimeKnob;
    juce::Label holdTimeLabel;
    std::unique_ptr<SliderAttachment> holdTimeAttachment;
    StandardKnob sizeKnob;
    juce::Label sizeLabel;
    std::unique_ptr<SliderAttachment> sizeAttachment;
    StandardKnob syncedSizeKnob;
    std::unique_ptr<SliderAttachment> syncedSizeAttachment;
    StandardKnob blurKnob;
    juce::Label blurLabel;
    std::unique_ptr<SliderAttachment> blurAttachment;
    StandardComboBox movementBox;
    juce::Label movementLabel;
    std::unique_ptr<ComboBoxAttachment> movementAttachment;
    StandardKnob speedKnob;
    juce::Label speedLabel;
    std::unique_ptr<SliderAttachment> speedAttachment;
    StandardKnob timeKnob;
    juce::Label timeLabel;
    std::unique_ptr<SliderAttachment> timeAttachment;
    StandardKnob syncedTimeKnob;
    std::unique_ptr<SliderAttachment> syncedTimeAttachment;

    ThresholdKnobLookAndFeel thresholdLook;
    RecordingButtonLookAndFeel recordLook;
    OpenFileButtonLookAndFeel openFileLook;
    HoldTimeKnobLookAndFeel holdTimeLook;
    StandardKnobLookAndFeel knobLook;
    MotionComboBoxLookAndFeel movementLook;

    static const juce::String movementHelpText;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BasicControlPanel)
};
