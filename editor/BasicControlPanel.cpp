/*
 * Builds a row of six control columns, ties the controls to the parameters and shows those that
 * fit the current modes. Some columns hold several controls in the same place, so the layout alone
 * does not decide what is seen: refreshControls switches their visibility from the recording mode,
 * the two sync switches and the selected movement. The constructor binds everything first and then
 * calls it once. The size knob's text is worked out from the processor's buffer and sample rate
 * rather than from the parameter alone.
 */
#include "editor/BasicControlPanel.h"

#include "editor/PanelWidgets.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace ids = ParameterIds;

const juce::String BasicControlPanel::movementHelpText =
    juce::String ("Movement controls how the loopers' positions will change over time (i.e., how the loopers move around the buffer).\n"
                  "In Wander mode, the loopers will randomly move forward and backward.\n"
                  "In Forward mode, the loopers will move forward linearly.\n"
                  "In Backward mode, the loopers will move backward linearly.\n"
                  "In Ping-pong mode, the loopers will move forward and backward linearly.")
    + "\nIn Mouse click mode, the loopers will be controlled by clicking the visualizer."
    + "\nIn External mode, the loopers will be modulated or automated via the \"EXTERNAL MOTION\" parameter.";

BasicControlPanel::BasicControlPanel (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : ControlPanel (p, tree),
      thresholdLook (&p),
      recordLook (&p),
      holdTimeLook (&p)
{
    // Returns the attachment for the caller to store in a member: the knob follows its parameter
    // only as long as that object lives.
    auto bindPopupKnob = [this] (StandardKnob& knob, juce::LookAndFeel& look, const char* id, const juce::String& suffix, const juce::String& help) {
        knob.setTextValueSuffix (suffix);
        return bindKnob (knob, look, id, help, true);
    };

    thresholdAttachment = bindThresholdKnob (thresholdKnob, thresholdLook);
    addLabel (thresholdLabel, "Threshold");

    addRecordButton (recordButton, recordLook);
    addLabel (recordLabel, "Record");

    addOpenFileButton (openFileButton, openFileLook);
    addLabel (openFileLabel, "Import file");

    holdTimeAttachment = bindPopupKnob (holdTimeKnob, holdTimeLook, ids::holdTime, " seconds",
                                        "Hold time is how long playback will occur until pausing automatically. Sound will fade out as "
                                        "determined by the Fade Time control in the Traversal section. At maximum value, playback will be "
                                        "held indefinitely.");
    addLabel (holdTimeLabel, "Hold time");

    // The suffix stays empty because looperSizeText puts the unit into the text itself, either "%"
    // or " seconds".
    sizeAttachment = bindPopupKnob (sizeKnob, knobLook, ids::looperSize, {}, "Size sets the length of the loopers in seconds.");
    // The attachment installs the parameter's own text; ours replaces it.
    sizeKnob.textFromValueFunction = [this] (double value) { return looperSizeText (value); };
    addLabel (sizeLabel, "Size");
    syncedSizeAttachment = bindPopupKnob (syncedSizeKnob, knobLook, ids::looperSizeSynced, {},
                                          "Size sets the length of the loopers in tempo-synced musical increments.");

    blurAttachment = bindPopupKnob (blurKnob, knobLook, ids::crossfadeAmount, "%",
                                    "Blur sets the amount of crossfading between loops from 0% to 50%. Above 50%, a reverb of increasing "
                                    "size and depth is introduced.");
    addLabel (blurLabel, "Blur");

    movementBox.setLookAndFeel (&movementLook);
    // Item IDs count from 1 in the order of the label table, and refreshControls tests those
    // numbers, so reordering the table changes which controls appear. The items must be in the box
    // before the attachment below is made, since it selects one of them from the parameter's
    // value.
    movementBox.addItemList (ParameterTable::movementTypeLabels, 1);
    movementBox.setSelectedId (1, juce::dontSendNotification);
    movementBox.setHelpText (movementHelpText);
    addAndMakeVisible (movementBox);
    movementAttachment = std::make_unique<ComboBoxAttachment> (*parameters, ids::motionMode, movementBox);
    addLabel (movementLabel, "Movement");

    speedAttachment = bindPopupKnob (speedKnob, knobLook, ids::wowSpeed, "%", "Speed adjusts the rate of change for the random movement.");
    addLabel (speedLabel, "Speed");
    timeAttachment = bindPopupKnob (timeKnob, knobLook, ids::lfoUnsyncedSpeed, " seconds",
                                    "Time adjusts how fast the loopers will cycle through the buffer in seconds.");
    addLabel (timeLabel, "Time");
    syncedTimeAttachment = bindPopupKnob (syncedTimeKnob, knobLook, ids::lfoSyncedSpeed, {},
                                          "Synced time adjusts how fast the loopers will cycle through the buffer in tempo-synced "
                                          "musical increments.");

    // Has to come last: it reads the box's selected item, which the movement attachment has by now
    // set from the parameter.
    refreshControls();
}

BasicControlPanel::~BasicControlPanel()
{
    // A component must not be left pointing at a look-and-feel that has been destroyed. Clearing
    // the pointers here, before any member goes, makes the declaration order of knobs and looks
    // irrelevant. A new control with a look of its own belongs in this list too.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &thresholdKnob, &recordButton, &openFileButton, &holdTimeKnob,
                                                                        &sizeKnob, &syncedSizeKnob, &blurKnob, &movementBox,
                                                                        &speedKnob, &timeKnob, &syncedTimeKnob })
        c->setLookAndFeel (nullptr);
}

void BasicControlPanel::paint (juce::Graphics& g)
{
    // The two divider lines are drawn before the base class paints, so whatever it draws lies on
    // top of them.
    g.setColour (palette[0]);
    g.drawLine (264.0f, 0.0f, 264.0f, 112.0f);
    g.drawLine (520.0f, 0.0f, 520.0f, 112.0f);

    ControlPanel::paint (g);
}

void BasicControlPanel::refreshControls()
{
    showAudioSourceControls (PanelWidgets::choiceText (*parameters, ids::recordingMode), thresholdKnob, thresholdLabel, recordButton,
                             recordLabel, openFileButton, openFileLabel);

    // The button cannot be clicked while stopAtPassEnd is set, and comes back at the first refresh
    // after it is cleared.
    recordButton.setEnabled (! processor->stopAtPassEnd);

    const auto synced = PanelWidgets::plainValue (*parameters, ids::clockedLooperSize) >= 0.5f;
    sizeKnob.setVisible (! synced);
    syncedSizeKnob.setVisible (synced);

    const auto item = movementBox.getSelectedId();
    // Column 6 holds either the speed knob or one of the two time knobs. IDs 1, 5 and 6 take the
    // speed knob, but it can be turned only for ID 1 and is shown disabled for the other two. With
    // ID 3 and the synced LFO speed on, free is false, so the speed knob and its label hide and
    // syncedTimeKnob appears.
    const auto free = item == 1 || item == 5 || item == 6;
    speedKnob.setVisible (free);
    speedLabel.setVisible (free);
    speedKnob.setEnabled (item == 1);

    const auto syncedTime = PanelWidgets::plainValue (*parameters, ids::clockedLfoSpeed) >= 0.5f;
    // The label depends on the movement alone because both time knobs share it.
    timeLabel.setVisible (! free);
    timeKnob.setVisible (! free && ! syncedTime);
    syncedTimeKnob.setVisible (! free && syncedTime);
}

void BasicControlPanel::resized()
{
    // Controls given the same column number are alternatives, and refreshControls chooses among
    // them. The synced knobs pass no label since the label of their unsynced twin, placed in the
    // same column, serves both.
    place (thresholdKnob, &thresholdLabel, 1);
    place (recordButton, &recordLabel, 1);
    place (openFileButton, &openFileLabel, 1);
    place (holdTimeKnob, &holdTimeLabel, 2);
    place (sizeKnob, &sizeLabel, 3);
    place (syncedSizeKnob, nullptr, 3);
    place (blurKnob, &blurLabel, 4);
    place (movementBox, &movementLabel, 5);
    place (speedKnob, &speedLabel, 6);
    place (timeKnob, &timeLabel, 6);
    place (syncedTimeKnob, nullptr, 6);

    setLabelFonts ({ &thresholdLabel, &recordLabel, &openFileLabel, &holdTimeLabel, &sizeLabel, &blurLabel, &movementLabel, &speedLabel,
                     &timeLabel });
}

juce::String BasicControlPanel::looperSizeTextFor (double value, int bufferLengthSamples, double seconds)
{
    // Without a buffer or a computed length there is no duration to show, so the raw value appears
    // as a percentage: 40 gives "40%". Otherwise value is ignored and 1.5 seconds give "1.50
    // seconds".
    if (juce::approximatelyEqual (seconds, 0.0) || bufferLengthSamples == 0)
        return juce::String (value, 0) + "%";

    return juce::String (seconds, 2) + " seconds";
}

juce::String BasicControlPanel::looperSizeText (double value) const
{
    // Read once, so that the length used for the calculation and the one that selects the text's
    // form come from the same moment.
    const auto stored = processor->bufferLengthSamples.load();
    const auto bufferLength = stored > 0 ? stored : processor->getBufferLengthSamples();
    const auto rate = processor->currentSampleRate.load();
    // A sample rate of 0 must not be divided by; the resulting 0 seconds leads to the percentage
    // form. At 48000 Hz, a looper of 24000 samples gives 0.5 and the text "0.50 seconds".
    const auto seconds = rate > 0.0 ? (double) processor->getLooperSizeSamples (processor->pitchRatio.load(), bufferLength) / rate : 0.0;

    // Passes stored, not the fallback length: while no buffer length is stored the text remains a
    // percentage, even if the fallback gave a usable number of seconds.
    return looperSizeTextFor (value, stored, seconds);
}
