/*
 * Builds a page of parameter-bound controls in six slots, two of which hold a pair of knobs in the
 * same place. The constructor binds the controls and ends with refreshControls, which reads the
 * current parameter values and shows one knob of each pair. resized places both knobs of a pair
 * whether they are visible or not, so switching between them needs no new layout.
 */
#include "editor/PlaybackControlPanel.h"

#include "editor/PanelWidgets.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace ids = ParameterIds;

const juce::String PlaybackControlPanel::randomSkipHelp =
    "Random skip increases the chance that a looper will be muted for its duration. At 0%, no skipping occurs. At 100%, loopers "
    "will always be skipped.";
// The same words as randomSkipHelp with a line break after the first sentence; miniModeChanged
// swaps the two.
const juce::String PlaybackControlPanel::randomSkipHelpMini =
    "Random skip increases the chance that a looper will be muted for its duration.\nAt 0%, no skipping occurs. At 100%, loopers "
    "will always be skipped.";
const juce::String PlaybackControlPanel::randomVolumeHelp =
    "Random volume increases the chance that a looper's volume can fluctuate. At 0%, the volume will always be the same. At 100%, "
    "the volume is totally random.";

PlaybackControlPanel::PlaybackControlPanel (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : ControlPanel (p, tree),
      pitchLook (&p),
      sizeLook (&p)
{
    // The returned attachment is kept in a member because it links knob and parameter only for as
    // long as it lives.
    amountAttachment = bindKnob (amountKnob, amountLook, ids::looperNum, "Amount sets the number of loopers currently playing.");
    addLabel (amountLabel, "Amount");

    // The two escaped bytes are the UTF-8 form of the plus-minus sign, hence the explicit
    // CharPointer_UTF8. The literal is split right after them because the following 2 would
    // otherwise be read as a further hex digit of the escape.
    pitchAttachment = bindKnob (pitchKnob, pitchLook, ids::semitone, juce::CharPointer_UTF8 ("Pitch controls the pitch of loopers in semitones \xc2\xb1"
                                                                                             "2 octaves."));
    pitchKnob.setTextValueSuffix (" semitones");
    addLabel (pitchLabel, "Pitch");

    // Neither size knob gets a label: sizeUnitsBox stands in the label row of their slot and names
    // the unit in use.
    sizeAttachment = bindKnob (sizeKnob, sizeLook, ids::looperSize, "Size sets the length of the loopers in seconds.");
    syncedSizeAttachment = bindKnob (syncedSizeKnob, syncedSizeLook, ids::looperSizeSynced,
                                     "Synced size sets the length of the loopers in tempo-synced musical increments.");
    sizeUnitsAttachment = bindBox (sizeUnitsBox, labelBoxLook, ids::clockedLooperSize, { "Size", "Synced size" },
                                   "This changes the units of time for the loopers.\nSize sets the length of the loopers in seconds.\n"
                                   "Synced size sets the length in tempo-synced musical increments.");

    blurAttachment = bindKnob (blurKnob, percentLook, ids::crossfadeAmount,
                               "Blur sets the amount of crossfading between loops from 0% to 50%. Above 50%, a reverb of increasing "
                               "size and depth is introduced.");
    addLabel (blurLabel, "Blur");
    driftAttachment = bindKnob (driftKnob, percentLook, ids::drift, "Drift adds randomness to looper size and position.");
    addLabel (driftLabel, "Drift");

    randomSkipAttachment = bindKnob (randomSkipKnob, percentLook, ids::randomSkip, randomSkipHelp);
    randomVolumeAttachment = bindKnob (randomVolumeKnob, percentLook, ids::randomVolume, randomVolumeHelp);
    // The items come from the same table whose first entry refreshControls compares with, so the
    // box and the visible knob agree.
    randomTypeAttachment = bindBox (randomTypeBox, labelBoxLook, ids::randomType, ParameterTable::randomModeLabels,
                                    "This sets the type of random fluctuations that can be applied to loopers.\n"
                                    "Random skip increases the chance that a looper be muted.\n"
                                    "Random volume adds a random fluctuate to looper volume.");

    refreshControls();
}

PlaybackControlPanel::~PlaybackControlPanel()
{
    // The looks are declared after the controls and are therefore destroyed first, and JUCE
    // expects no component to be using a look by then. The list type is spelled out because knobs
    // and boxes share only a base class.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &amountKnob, &pitchKnob, &sizeKnob, &syncedSizeKnob, &sizeUnitsBox,
                                                                        &blurKnob, &driftKnob, &randomSkipKnob, &randomVolumeKnob,
                                                                        &randomTypeBox })
        c->setLookAndFeel (nullptr);
}

void PlaybackControlPanel::refreshControls()
{
    // The raw value is a float, so the two units are split at the midpoint: 0 shows sizeKnob, 1
    // shows syncedSizeKnob.
    const auto synced = PanelWidgets::plainValue (*parameters, ids::clockedLooperSize) >= 0.5f;
    syncedSizeKnob.setVisible (synced);
    sizeKnob.setVisible (! synced);

    // Any text other than the table's first label, apart from case, shows the volume knob, so one
    // of the two is visible whatever the parameter holds.
    const auto skip = PanelWidgets::choiceText (*parameters, ids::randomType).equalsIgnoreCase (ParameterTable::randomModeLabels[0]);
    randomSkipKnob.setVisible (skip);
    randomVolumeKnob.setVisible (! skip);

    // The link's own state decides, so an editor opened while linked starts with the knob disabled;
    // the one-shot requests are only cleared.
    processor->disableLinkedControlRequest = false;
    processor->enableLinkedControlRequest = false;
    pitchKnob.setEnabled (! processor->linkActive.load());
}

void PlaybackControlPanel::resized()
{
    place (amountKnob, &amountLabel, 1);
    place (pitchKnob, &pitchLabel, 2);
    place (sizeKnob, nullptr, 3);
    place (syncedSizeKnob, nullptr, 3);
    place (blurKnob, &blurLabel, 4);
    place (driftKnob, &driftLabel, 5);
    place (randomSkipKnob, nullptr, 6);
    place (randomVolumeKnob, nullptr, 6);
    // Slot 3 starts at 272, so this box runs from 260 to 404; slot 6 starts at 656, so the next
    // one runs from 644 to 788.
    sizeUnitsBox.setBounds (labelRow().withX (PanelWidgets::slotX (3) - 12).withWidth (144));
    randomTypeBox.setBounds (labelRow().withX (PanelWidgets::slotX (6) - 12).withWidth (144));

    setLabelFonts ({ &amountLabel, &pitchLabel, &blurLabel, &driftLabel });
}

void PlaybackControlPanel::miniModeChanged (bool mini)
{
    // The look serves both boxes, so one call switches them together. Of the help texts only the
    // skip knob's changes here.
    labelBoxLook.setMiniMode (mini);
    randomSkipKnob.setHelpText (mini ? randomSkipHelpMini : randomSkipHelp);
}
