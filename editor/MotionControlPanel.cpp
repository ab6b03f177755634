/*
 * Binds the motion parameters to knobs and boxes and keeps dependent controls consistent. The
 * sixth slot is shared: refreshControls() picks which of three knobs shows there from the movement
 * mode and the time units, while resized() places them on top of one another. The start and end
 * knobs report to sliderValueChanged(), which keeps them at least rangeGap() apart by pushing the
 * other knob.
 */
#include "editor/MotionControlPanel.h"

#include "editor/BasicControlPanel.h"
#include "editor/PanelWidgets.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "processor/QuillMoraAudioProcessor.h"

namespace ids = ParameterIds;

MotionControlPanel::MotionControlPanel (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree)
    : ControlPanel (p, tree)
{
    fadeTimeAttachment = bindKnob (fadeTimeKnob, secondsLook, ids::fadeTime,
                                   "Fade time is how long playback will fade in and out for, when starting playback or pausing.");
    fadeTimeKnob.setTextValueSuffix (" seconds");
    addLabel (fadeTimeLabel, "Fade time");

    spreadAttachment = bindKnob (spreadKnob, percentLook, ids::spread,
                                 "Spread controls the relative distance between active loopers. The higher the percentage, the "
                                 "more the loopers are spread out.");
    addLabel (spreadLabel, "Spread");

    startAttachment = bindKnob (startKnob, percentLook, ids::motionStart, "Start sets the start position of the loopers' movement.");
    startKnob.setTextValueSuffix ("%");
    // Start and end are the two knobs that limit each other, so they alone are listened to.
    startKnob.addListener (this);
    addLabel (startLabel, "Start position");

    endAttachment = bindKnob (endKnob, percentLook, ids::motionEnd, "End sets the end position of the loopers' movement.");
    endKnob.setTextValueSuffix ("%");
    endKnob.addListener (this);
    addLabel (endLabel, "End position");

    movementAttachment = bindBox (movementBox, movementLook, ids::motionMode, ParameterTable::movementTypeLabels,
                                  BasicControlPanel::movementHelpText);
    addLabel (movementLabel, "Movement");

    speedAttachment = bindKnob (speedKnob, percentLook, ids::wowSpeed, "Speed adjusts the rate of change for the random movement.");
    addLabel (speedLabel, "Speed");
    timeAttachment = bindKnob (timeKnob, secondsLook, ids::lfoUnsyncedSpeed,
                               "Time adjusts how fast the loopers will cycle through the buffer in seconds.");
    syncedTimeAttachment = bindKnob (syncedTimeKnob, syncedLook, ids::lfoSyncedSpeed,
                                     "Synced time adjusts how fast the loopers will cycle through the buffer in tempo-synced "
                                     "musical increments.");

    timeUnitsAttachment = bindBox (timeUnitsBox, labelBoxLook, ids::clockedLfoSpeed, { "Time", "Synced time" },
                                   "This changes the units for the linear movement in seconds or tempo-synced musical increments.");

    // Needs the boxes and attachments above; without it the knobs in the shared slot would show
    // together at first.
    refreshControls();
}

// Takes off the listeners and looks while both sides still exist; a control given a look in the
// constructor must be listed here too.
MotionControlPanel::~MotionControlPanel()
{
    startKnob.removeListener (this);
    endKnob.removeListener (this);

    for (juce::Component* c : std::initializer_list<juce::Component*> { &fadeTimeKnob, &spreadKnob, &startKnob, &endKnob, &movementBox,
                                                                        &speedKnob, &timeKnob, &syncedTimeKnob, &timeUnitsBox })
        c->setLookAndFeel (nullptr);
}

void MotionControlPanel::refreshControls()
{
    const auto mode = PanelWidgets::choiceText (*parameters, ids::motionMode);
    const auto& labels = ParameterTable::movementTypeLabels;
    // The mode is compared by its label, not by a number, so these indices depend on the order of
    // movementTypeLabels: entries 0, 4 and 5 use the speed knob, the others a cycle time.
    const auto free = mode.equalsIgnoreCase (labels[0]) || mode.equalsIgnoreCase (labels[5]) || mode.equalsIgnoreCase (labels[4]);
    // The parameter is a two-way switch read as a number, so 0.5 separates seconds from synced
    // time.
    const auto synced = PanelWidgets::plainValue (*parameters, ids::clockedLfoSpeed) >= 0.5f;

    speedKnob.setVisible (free);
    speedLabel.setVisible (free);
    // The knob shows for three modes but can be turned only while the box's selected id is 1; in
    // the other two it stays visible and disabled.
    speedKnob.setEnabled (movementBox.getSelectedId() == 1);

    // For any mode and unit exactly one of the three knobs is visible. The units box and the speed
    // label alternate in the same way above them.
    timeKnob.setVisible (! free && ! synced);
    syncedTimeKnob.setVisible (! free && synced);
    timeUnitsBox.setVisible (! free);
}

double MotionControlPanel::rangeGap() const
{
    // Both parameters snap to whole steps: a smaller gap would let start and end land on one value.
    const auto startStep = (double) parameters->getParameterRange (ids::motionStart).interval;
    const auto endStep = (double) parameters->getParameterRange (ids::motionEnd).interval;
    // Two steps of 1 give a gap of 1; if neither range has a step, 0.01 still keeps the values
    // apart.
    return juce::jmax (0.01, startStep, endStep);
}

// The knob being moved wins and the other gives way. With a gap of 1, moving start to 70 while end
// is at 50 sends end to 71; moving end to 30 while start is at 40 sends start to 29. The
// comparisons are strict, so a pair exactly one gap apart is left alone and the two knobs do not
// keep pushing each other. The notification is asynchronous, so the other knob's callback does not
// run inside this one.
void MotionControlPanel::sliderValueChanged (juce::Slider* slider)
{
    const auto gap = rangeGap();

    if (slider == &startKnob && startKnob.getValue() + gap > endKnob.getValue())
        endKnob.setValue (startKnob.getValue() + gap, juce::sendNotificationAsync);
    else if (slider == &endKnob && startKnob.getValue() > endKnob.getValue() - gap)
        startKnob.setValue (endKnob.getValue() - gap, juce::sendNotificationAsync);
}

void MotionControlPanel::resized()
{
    place (fadeTimeKnob, &fadeTimeLabel, 1);
    place (spreadKnob, &spreadLabel, 2);
    place (startKnob, &startLabel, 3);
    place (endKnob, &endLabel, 4);
    place (movementBox, &movementLabel, 5);
    place (speedKnob, &speedLabel, 6);
    // No label is passed for the two time knobs, because the units box stands in the label row of
    // this slot.
    place (timeKnob, nullptr, 6);
    place (syncedTimeKnob, nullptr, 6);
    // Starts 12 units left of the slot and is 144 wide, replacing the speed label when that is
    // hidden.
    timeUnitsBox.setBounds (labelRow().withX (PanelWidgets::slotX (6) - 12).withWidth (144));

    setLabelFonts ({ &fadeTimeLabel, &spreadLabel, &startLabel, &endLabel, &movementLabel, &speedLabel });
}

void MotionControlPanel::miniModeChanged (bool mini)
{
    // The units box is the control here that uses this look.
    labelBoxLook.setMiniMode (mini);
}
