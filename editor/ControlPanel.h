#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/StandardButton.h"
#include "editor/StandardComboBox.h"
#include "editor/StandardKnob.h"

#include <map>

class QuillMoraAudioProcessor;

/** What the four control pages share: the processor and parameters they show, the six-slot row they
    lay out, and the steps that bind a control to its parameter. Every paint refreshes the controls. */
class ControlPanel : public juce::Component
{
public:
    ControlPanel (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameters);

    void paint (juce::Graphics& g) override;

    void setMiniMode (bool mini);

    /** Shows, hides, enables and disables the controls for the current parameters. */
    virtual void refreshControls() = 0;

    /** The poll's step for a shown page: refreshes the controls (each repaints itself when it
        changes) and repaints the controls whose look shows processor state that changed. */
    void pollChanges();

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ComboBoxAttachment = juce::AudioProcessorValueTreeState::ComboBoxAttachment;

    QuillMoraAudioProcessor* processor;
    juce::AudioProcessorValueTreeState* parameters;
    ColourPalette palette;
    LayoutMetrics metrics;

    /** The row of the labels under the knobs, across the whole panel. */
    juce::Rectangle<int> labelRow() const;

    bool miniMode = false;

protected:
    /** Called by setMiniMode before the new layout. */
    virtual void miniModeChanged (bool) {}

    /** Look, knob style, the parameter id the host menu asks for, help text; shown and attached to `id`. */
    std::unique_ptr<SliderAttachment> bindKnob (StandardKnob& knob, juce::LookAndFeel& look, const char* id, const juce::String& help,
                                                bool popupOnDrag = false);

    /** Look, items numbered from 1, help text; shown and attached to `id`. */
    std::unique_ptr<ComboBoxAttachment> bindBox (StandardComboBox& box, juce::LookAndFeel& look, const char* id,
                                                 const juce::StringArray& items, const juce::String& help);

    void addLabel (juce::Label& label, const juce::String& text);

    /** The audio source's three controls for its slot: the threshold knob, the record and the open-file buttons. */
    std::unique_ptr<SliderAttachment> bindThresholdKnob (StandardKnob& knob, juce::LookAndFeel& look);
    void addRecordButton (StandardButton& button, juce::LookAndFeel& look);
    void addOpenFileButton (StandardButton& button, juce::LookAndFeel& look);

    /** Shows the control (and label) of the chosen audio source; another source leaves all as they are. */
    static void showAudioSourceControls (const juce::String& source, juce::Component& threshold, juce::Label& thresholdLabel,
                                         juce::Component& record, juce::Label& recordLabel, juce::Component& openFile,
                                         juce::Label& openFileLabel);

    /** A control 112 square at the top of its slot, its label (if any) below it. */
    void place (juce::Component& control, juce::Label* label, int slot);

    /** The label font for the current size. */
    void setLabelFonts (std::initializer_list<juce::Label*> labels);

private:
    // What each control's look showed at the last poll.
    std::map<juce::Component*, juce::int64> shownStates;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ControlPanel)
};
