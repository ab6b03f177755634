#pragma once

#include "editor/ControlPanel.h"
#include "editor/lookandfeel/LabelComboBoxLookAndFeel.h"
#include "editor/lookandfeel/MotionComboBoxLookAndFeel.h"
#include "editor/lookandfeel/PercentDialKnobLookAndFeel.h"
#include "editor/lookandfeel/SecondsDialKnobLookAndFeel.h"
#include "editor/lookandfeel/TextDialKnobLookAndFeel.h"

/** The "Traversal" page: fade time, spread, the movement range, the movement type and its speed or
    time. The range's start stays below its end by at least one step of the parameters. */
class MotionControlPanel : public ControlPanel,
                           public juce::Slider::Listener
{
public:
    MotionControlPanel (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);
    ~MotionControlPanel() override;

    void resized() override;
    void sliderValueChanged (juce::Slider* slider) override;

    /** Shows, hides and enables the speed and time controls for the movement type. */
    void refreshControls() override;

    /** The smallest distance between start and end: one step of the coarser of the two parameters. */
    double rangeGap() const;

    StandardKnob fadeTimeKnob;
    juce::Label fadeTimeLabel;
    std::unique_ptr<SliderAttachment> fadeTimeAttachment;
    StandardKnob spreadKnob;
    juce::Label spreadLabel;
    std::unique_ptr<SliderAttachment> spreadAttachment;
    StandardKnob startKnob;
    juce::Label startLabel;
    std::unique_ptr<SliderAttachment> startAttachment;
    StandardKnob endKnob;
    juce::Label endLabel;
    std::unique_ptr<SliderAttachment> endAttachment;
    StandardComboBox movementBox;
    juce::Label movementLabel;
    std::unique_ptr<ComboBoxAttachment> movementAttachment;
    StandardKnob speedKnob;
    juce::Label speedLabel;
    std::unique_ptr<SliderAttachment> speedAttachment;
    StandardKnob timeKnob;
    std::unique_ptr<SliderAttachment> timeAttachment;
    StandardKnob syncedTimeKnob;
    std::unique_ptr<SliderAttachment> syncedTimeAttachment;
    StandardComboBox timeUnitsBox;
    std::unique_ptr<ComboBoxAttachment> timeUnitsAttachment;

    SecondsDialKnobLookAndFeel secondsLook;
    PercentDialKnobLookAndFeel percentLook;
    MotionComboBoxLookAndFeel movementLook;
    TextDialKnobLookAndFeel syncedLook;
    LabelComboBoxLookAndFeel labelBoxLook;

private:
    void miniModeChanged (bool mini) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MotionControlPanel)
};
