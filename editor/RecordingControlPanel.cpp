/*
 * Builds the controls that set up the buffer and its recording, ties them to the parameter tree,
 * and keeps their visibility and enablement in line with parameters and processor state. The
 * constructor creates the controls and bindings first and then calls refreshControls(), which
 * reads the current choices and the processor's state. resized() stacks alternative controls in
 * the same slot, so it depends on refreshControls() to decide which of them shows. The layer knob
 * takes its text from layerText(), which asks the processor how many layers there are.
 */
#include "editor/RecordingControlPanel.h"

#include "editor/PanelWidgets.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace ids = ParameterIds;

RecordingControlPanel::RecordingControlPanel (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : ControlPanel (p, tree),
      thresholdLook (&p),
      recordLook (&p),
      layersLook (&p)
{
    audioSourceAttachment = bindBox (audioSourceBox, audioSourceLook, ids::recordingMode, ParameterTable::audioSourceLabels,
                                     "The audio source selector allows you to determine how audio is loaded into the buffer.\n"
                                     "Auto recording automatically begins recording when the input passes the threshold.\n"
                                     "Classic recording allows you to manually start and stop recording. Audio will be overdubbed "
                                     "indefinitely until you stop recording.\n"
                                     "File import allows you to load or drop an audio file into Quillmora.");
    addLabel (audioSourceLabel, "Audio source");

    thresholdAttachment = bindThresholdKnob (thresholdKnob, thresholdLook);
    addLabel (thresholdLabel, "Threshold");

    recordButton.setButtonText ("Record");
    addRecordButton (recordButton, recordLook);
    addLabel (recordLabel, "Record");

    addOpenFileButton (openFileButton, openFileLook);
    addLabel (openFileLabel, "Import file");

    bufferSizeAttachment = bindKnob (bufferSizeKnob, secondsLook, ids::bufferLengthSeconds,
                                     "Size sets the length of the buffer in seconds.\nThis cannot be changed after a recording is made.");
    bufferSizeKnob.setTextValueSuffix (" seconds");
    syncedBufferSizeAttachment = bindKnob (syncedBufferSizeKnob, syncedLook, ids::bufferLengthSynced,
                                           "Synced size sets the length of the buffer in tempo-synced musical increments.\n"
                                           "This cannot be changed after a recording is made.");

    bufferUnitsAttachment = bindBox (bufferUnitsBox, labelBoxLook, ids::clockedBufferLength, { "Size", "Synced size" },
                                     "This changes the units of time for the buffer.\nSize sets the length of the buffer in seconds.\n"
                                     "Synced size sets the length in tempo-synced musical increments.\n"
                                     "Neither of these modes can be changed after a recording is made.");

    sidechainAttachment = bindKnob (sidechainKnob, percentLook, ids::duckingOverdubDepth,
                                    "In Sidechain mode, newly recorded audio will overlay and compress any existing audio. The "
                                    "compressor ratios range from 1:1 to 1:10.");
    feedbackAttachment = bindKnob (feedbackKnob, percentLook, ids::fixedFeedbackOverdubDepth,
                                   "In Feedback mode, existing audio will be fed back into a new recording at a percentage from 0% "
                                   "(no feedback) to 100% (complete feedback), and new audio will be recorded on top.");

    // Listed in the parameter's choice order ("Feedback", "Sustain", "None"), under the names users see.
    overdubBox.setLookAndFeel (&labelBoxLook);
    // The attachment selects by an item's position in the list, not by its id, so the order of
    // these calls must follow the parameter's choices. The ids 2, 1 and 3 only have to be distinct
    // and not zero.
    overdubBox.addItem ("Feedback", 2);
    overdubBox.addItem ("Sidechain", 1);
    overdubBox.addItem ("No overdub", 3);
    overdubBox.setHelpText ("This changes if and how overdubbing functions when a new recording is made.\n"
                            "In Feedback mode, existing audio will be fed back into a new recording.\n"
                            "In Sidechain mode, newly recorded audio will overlay and compress any existing audio.");
    addAndMakeVisible (overdubBox);
    // Created after the items are added, because the attachment selects the current choice at once
    // and can only select an item that is already in the box.
    overdubAttachment = std::make_unique<ComboBoxAttachment> (*parameters, ids::overdubbingMode, overdubBox);

    layerAttachment = bindKnob (layerKnob, layersLook, ids::layer, "Layer determines which recording is used for audio playback.");
    // The attachment installs the parameter's own text; ours replaces it.
    layerKnob.textFromValueFunction = [this] (double value) { return layerText (value); };
    addLabel (layerLabel, "Layer");

    refreshControls();
}

RecordingControlPanel::~RecordingControlPanel()
{
    // The looks are declared after the widgets in the class and so are destroyed before them.
    // Detaching them here keeps a widget from still using a look when that look goes away. A new
    // control with its own look belongs in this list too.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &audioSourceBox, &thresholdKnob, &recordButton, &openFileButton,
                                                                        &bufferSizeKnob, &syncedBufferSizeKnob, &bufferUnitsBox,
                                                                        &sidechainKnob, &feedbackKnob, &overdubBox, &layerKnob })
        c->setLookAndFeel (nullptr);
}

// Recomputes everything from the current state, so it can be called again at any time. The one
// thing it carries over is which overdub knob was last shown while overdubbing is off.
void RecordingControlPanel::refreshControls()
{
    const auto source = PanelWidgets::choiceText (*parameters, ids::recordingMode);
    const auto fileImport = source.equalsIgnoreCase (ParameterTable::fileImport);
    showAudioSourceControls (source, thresholdKnob, thresholdLabel, recordButton, recordLabel, openFileButton, openFileLabel);

    recordButton.setEnabled (! processor->stopAtPassEnd);

    const auto overdub = PanelWidgets::choiceText (*parameters, ids::overdubbingMode);
    auto sidechainOn = false;
    auto feedbackOn = false;

    // With no overdubbing, both flags stay false and the visibility is left as it was: going from
    // Sustain to None keeps the sidechain knob in its slot, but disabled.
    if (! overdub.equalsIgnoreCase (ParameterTable::none))
    {
        // The parameter's "Sustain" choice is the one users see as "Sidechain". Every other choice
        // that reaches this point counts as feedback.
        const auto sustain = overdub.equalsIgnoreCase (ParameterTable::sustain);
        sidechainKnob.setVisible (sustain);
        feedbackKnob.setVisible (! sustain);
        sidechainOn = sustain;
        feedbackOn = ! sustain;
    }

    overdubBox.setEnabled (! fileImport);
    sidechainKnob.setEnabled (sidechainOn && ! fileImport);
    feedbackKnob.setEnabled (feedbackOn && ! fileImport);

    const auto recordState = processor->recordState.load();
    const auto contentMode = processor->contentMode.load();
    // The size can change only while nothing is recorded and no recording runs, as the help texts
    // tell the user. One flag drives all three controls, so the units cannot be switched while the
    // length is locked.
    const auto bufferEditable = ! fileImport && recordState == 0 && contentMode == 0;
    bufferSizeKnob.setEnabled (bufferEditable);
    syncedBufferSizeKnob.setEnabled (bufferEditable);
    bufferUnitsBox.setEnabled (bufferEditable);

    // A contentMode of 1 locks the box only when file import is the chosen source; under the other
    // sources the box stays usable with that same content. A file that is still loading locks it
    // in every case.
    audioSourceBox.setEnabled (! (processor->fileLoading.load() || (fileImport && contentMode == 1)));

    // The choice is 0 for "Size" or 1 for "Synced size", so 0.5 separates the two. The knobs share
    // slot 4, and exactly one is visible afterwards.
    const auto synced = PanelWidgets::plainValue (*parameters, ids::clockedBufferLength) >= 0.5f;
    syncedBufferSizeKnob.setVisible (synced);
    bufferSizeKnob.setVisible (! synced);

    // With a single layer there is nothing to choose between, so the knob needs at least two.
    layerKnob.setEnabled (contentMode != 0 && recordState == 0 && ! fileImport && processor->layers.size() > 1);
}

void RecordingControlPanel::resized()
{
    audioSourceBox.setBounds (16, 0, 240, 112);
    audioSourceLabel.setBounds (labelRow().withX (16).withWidth (240));
    place (thresholdKnob, &thresholdLabel, 3);
    place (recordButton, &recordLabel, 3);
    place (openFileButton, &openFileLabel, 3);
    // Slots 4 and 5 get no label here, since the units box and the overdub box sit in the label
    // row above them and serve as their captions.
    place (bufferSizeKnob, nullptr, 4);
    place (syncedBufferSizeKnob, nullptr, 4);
    place (sidechainKnob, nullptr, 5);
    place (feedbackKnob, nullptr, 5);
    place (layerKnob, &layerLabel, 6);
    // Slots 4 and 5 are 128 apart: the two boxes meet at 524 instead of overlapping by 16.
    bufferUnitsBox.setBounds (labelRow().withX (PanelWidgets::slotX (4) - 12).withWidth (136));
    // Starts where the units box ends: with slot 4 at 400, that box runs from 388 to 524, and slot
    // 5 at 528 less 4 is 524 as well.
    overdubBox.setBounds (labelRow().withX (PanelWidgets::slotX (5) - 4).withWidth (136));

    setLabelFonts ({ &audioSourceLabel, &thresholdLabel, &recordLabel, &openFileLabel, &layerLabel });
}

void RecordingControlPanel::miniModeChanged (bool mini)
{
    // The units box and the overdub box share this one look, so a single call covers both.
    labelBoxLook.setMiniMode (mini);
}

juce::String RecordingControlPanel::layerTextFor (int layerCount, int layerIndex)
{
    if (layerCount <= 0)
        return "No layers recorded";

    // Index 0 is the newest layer, while the number shown counts from the oldest. With three
    // layers, indices 0, 1 and 2 give "Layer: 3 (Newest)", "Layer: 2" and "Layer: 1 (Oldest)". A
    // single layer reads "Layer: 1 (Newest)", because the newest is tested first.
    const auto k = layerCount - layerIndex;
    auto text = "Layer: " + juce::String (k);

    if (layerIndex == 0)
        text << " (Newest)";
    else if (k == 1)
        text << " (Oldest)";

    return text;
}

juce::String RecordingControlPanel::layerText (double value) const
{
    const auto count = processor->layers.size();

    // Answered before the knob's value is turned into an index, as there is no layer for it to
    // point to.
    if (count == 0)
        return layerTextFor (0, 0);

    return layerTextFor (count, processor->layerIndexFromParameter ((float) value));
}

bool RecordingControlPanel::audioSourceHoveredWhileDisabled() const
{
    return audioSourceBox.mouseOver && ! audioSourceBox.isEnabled();
}
