/*
 * Applies changes of mode, progression, gate and run state to a module that may be sounding.
 * Changes that would orphan notes first move them to lists that processMidi works off, since no
 * MIDI buffer is at hand here. Stopping likewise only leaves a request in runState. The setters
 * that take the lock share it with processMidi, and the last functions map 0..1 control values
 * onto the settings.
 */
#include "MidiModule.h"

#include "MidiModuleHelpers.h"

#include <cmath>

namespace
{
using MidiModuleDetail::clampUnit;
/** A normalised value from outside, with anything that is not a number taken as 0. */
} // namespace

//==============================================================================
void MidiModule::setSequencerMode (int mode, bool, bool silent)
{
    {
        // The inner block ends the lock before notifyChange runs.
        const juce::ScopedLock sl (lock);

        if (mode != sequencerMode)
        {
            // Must run while sequencerMode still holds the old mode, because endHeldNotesLater
            // treats notes of modifyMode differently.
            endNotesForModeChange();

            if (mode == addingMode)
            {
                while ((int) addingBranches.size() < maxAddingBranches)
                {
                    AddingBranch branch;
                    branch.clone = clone();
                    addingBranches.push_back (std::move (branch));
                }

                progression.progressionType = Timed;
            }
            else
            {
                // The branches' notes are ended with the module's own, not dropped with them.
                for (auto& branch : addingBranches)
                    takeBranchNotes (branch);

                addingBranches.clear();
                // Keeps the index from pointing at a branch that was just removed.
                lastBranchIndex = 0;
            }
        }
        else if (mode == addingMode)
        {
            progression.progressionType = Timed;
        }

        sequencerMode = mode;
    }

    if (! silent)
        notifyChange ("sequencer mode");
}

void MidiModule::setTransposeType (int type, bool, bool silent)
{
    {
        const juce::ScopedLock sl (lock);
        transposeType = type;
    }

    if (! silent)
        notifyChange ("transpose settings");
}

void MidiModule::setGenerateSettings (const GenerateSettings& settings)
{
    const juce::ScopedLock sl (lock);

    // Both comparisons need the old settings, so they come before the assignment. Once originals
    // are no longer kept, their note-offs are taken out of the buffer, so the notes must be ended
    // here.
    if (generateSettings.keepOriginalNotes && ! settings.keepOriginalNotes)
        releasePassThroughNotes();

    // Kept originals pass every note-off: those of notes answered before must not.
    if (! generateSettings.keepOriginalNotes && settings.keepOriginalNotes)
        forgetHeldBackNotes();

    generateSettings = settings;
    applyGateRule();
}

void MidiModule::setProgression (const ModulatorProgression& newProgression, bool silent)
{
    const juce::ScopedLock sl (lock);

    // A type the module does not allow leaves the whole old progression in place, but the notice
    // is still sent.
    if (isProgressionTypeAllowed (newProgression.progressionType))
    {
        progression = newProgression;
        applyGateRule();
    }

    if (! silent)
        notifyChangeDeferred ("sequencer progression");
}

// Types 4 and 5 end a note on an incoming note-off or trigger, which only NoteTriggered handles,
// so Timed replaces them with 1. The way back is not symmetrical: type 5 becomes 1 under Timed and
// then 4 under NoteTriggered. Types 2 and 3 suit both.
void MidiModule::applyGateRule()
{
    auto& type = generateSettings.gateLengthType;

    if (progression.progressionType == Timed && (type == 4 || type == 5))
        type = 1;
    else if (progression.progressionType == NoteTriggered && type == 1)
        type = 4;
}

void MidiModule::endNotesForModeChange()
{
    endHeldNotesLater();
    releasePassThroughNotes();

    // The next mode may pass on what this one answered.
    forgetHeldBackNotes();
}

// The notes wait in releaseNotes until the next processMidi sends their note-offs at the start of
// its segment.
void MidiModule::endHeldNotesLater()
{
    for (auto& note : heldNotes)
    {
        releaseNotes.push_back (note);

        // A transposed note answers an incoming note whose key is still down: its note-off must
        // not be passed on later, where it would end a note a second time.
        if (sequencerMode == modifyMode)
            rememberEndedPassThrough (note.source);
    }

    heldNotes.clear();
}

void MidiModule::startModule()
{
    const juce::ScopedLock sl (lock);
    // Clock and lanes are not touched, so the sequence goes on from where they stand.
    runState = running;
}

void MidiModule::stopModule()
{
    const juce::ScopedLock sl (lock);
    // Only a request: the next processMidi ends the notes and then sets stopped.
    runState = stopRequested;

    if (sequencerMode == addingMode)
        for (auto& branch : addingBranches)
            if (branch.clone != nullptr)
                branch.clone->stopModule();
}

void MidiModule::stopAndResetModule()
{
    const juce::ScopedLock sl (lock);
    runState = resetRequested;

    if (sequencerMode == addingMode)
        for (auto& branch : addingBranches)
            if (branch.clone != nullptr)
                branch.clone->stopAndResetModule();
}

void MidiModule::resetStepClock (bool lockHeld)
{
    if (! lockHeld)
    {
        const juce::ScopedLock sl (lock);
        resetStepClock (true);
        return;
    }

    resetLanePositions();
    restartPending = true;
    stepClock = 0.0;
    // Gives the module its full maxSteps allowance again.
    stepsTaken = 0;
    // Makes the first step due at once instead of one step length later.
    onStepBoundary = true;
}

void MidiModule::setGateLengthNormalised (float x)
{
    switch (generateSettings.gateLengthType)
    {
        case 1: generateSettings.gateRelativeLength = x; break;
        // Maps 0..1 to 0.01..60 seconds, so the length is never zero within that range.
        case 2: generateSettings.gateSecondsLength = x * 59.99 + 0.01; break;
        // Adding 0.5 before truncating rounds to the nearest of 0..21: 0.1 gives 2.6 and so 2,
        // while 1 gives 21.5 and so 21. clampUnit turns a NaN into 0, which keeps the cast
        // defined.
        case 3: generateSettings.gateSyncedLength = (int) std::trunc (clampUnit (x) * 21.0f + 0.5f); break;
        default: break;
    }
}

void MidiModule::setStepSpeedNormalised (float x)
{
    if (progression.synced)
        progression.syncedDivision = (int) std::trunc (clampUnit (x) * 21.0f + 0.5f);
    else
        progression.stepSeconds = x * 59.99 + 0.01;
}

// The ids are those setStepParameter switches on and stay fixed when entries are left out: a Timed
// module outside generateMode lists only id 2.
MidiModule::ParameterList MidiModule::stepParameters (bool includeGenerate) const
{
    ParameterList list;

    if (includeGenerate && sequencerMode == generateMode)
    {
        list.emplace_back (0, "Note length");
        list.emplace_back (1, "Velocity");
    }

    if (progression.progressionType == Timed)
        list.emplace_back (2, "Sequence speed");

    return list;
}

bool MidiModule::setStepParameter (int id, float x)
{
    switch (id)
    {
        case 0: setGateLengthNormalised (x); return true;
        case 1: generateSettings.velocity = clampUnit (x); return true;
        case 2: setStepSpeedNormalised (x); return true;
        default: return false;
    }
}
