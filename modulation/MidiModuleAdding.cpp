/*
 * Answers incoming note-ons with branches: each is a clone of this module that plays its own run
 * of steps, while the incoming note is passed on or held back. The block's events are taken in
 * order, and the branches run over the stretch before each one, so a branch starts at the position
 * of its note. Whether a note went into passThroughNotes or heldBackNotes decides if its note-off
 * is forwarded or swallowed. Branch slots are reused once idle, after the old clone's notes have
 * moved to releaseNotes.
 */
#include "MidiModule.h"
#include "MidiModuleHelpers.h"
#include "SharedRandom.h"

#include "MidiNoteInfo.h"
#include "ScaleQuantizer.h"

#include <algorithm>

using MidiModuleDetail::sameNote;

//==============================================================================
void MidiModule::processAddingMode (const juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample)
{
    const auto end = startSample + numSamples;
    int cut = startSample;

    for (const auto metadata : buffer)
    {
        const auto position = metadata.samplePosition;

        if (position < startSample || position >= end)
            continue;

        // The branches catch up before the event is handled, so it affects them only from its own
        // position on. In a 64-sample block with events at 10 and 30, the stretches are 0-10,
        // 10-30 and 30-64.
        runAddingBranches (outputBuffer, cut, position, timeBase);
        cut = position;

        const auto message = metadata.getMessage();

        if (isSoundingNoteOn (message))
        {
            // Counted even when the note is held back, because the note-off branch below lowers
            // the count in both cases.
            ++soundingNoteCount;

            if (startAddingBranch (message))
            {
                outputBuffer.addEvent (message, position);
                passThroughNotes.push_back (message);
            }
            else
            {
                keepHeldBackNote (decodeMidiBytes (message));
            }
        }
        else if (isNoteEnd (message))
        {
            --soundingNoteCount;
            const auto info = decodeMidiBytes (message);

            // One note-off takes out one entry, the first that matches, so a key passed on twice
            // needs two note-offs.
            const auto match = std::find_if (passThroughNotes.begin(), passThroughNotes.end(),
                                             [&info] (const juce::MidiMessage& m) { return sameNote (decodeMidiBytes (m), info); });

            if (match != passThroughNotes.end())
            {
                passThroughNotes.erase (match);
                outputBuffer.addEvent (message, position);
            }
            else
            {
                releaseHeldBackNote (info);
            }

            if (addingSettings.addGated)
            {
                for (auto& branch : addingBranches)
                {
                    if (branch.clone == nullptr || ! sameNote (branch.source, info))
                        continue;

                    auto& copy = *branch.clone;
                    const juce::ScopedLock cloneLock (copy.lock);
                    copy.runState = resetRequested;

                    if (copy.sequencerMode == addingMode)
                        copy.stopAndResetModule();
                }
            }
        }
    }

    runAddingBranches (outputBuffer, cut, end, timeBase);
}

void MidiModule::keepHeldBackNote (const MidiNoteInfo& info)
{
    // Bounded: the oldest goes first (its note-off is then dropped as any unknown one is here).
    if (heldBackNotes.size() >= (size_t) maxEndedPassThroughNotes)
        heldBackNotes.erase (heldBackNotes.begin());

    heldBackNotes.push_back (info);
}

bool MidiModule::releaseHeldBackNote (const MidiNoteInfo& info)
{
    return MidiModuleDetail::takeSameNote (heldBackNotes, info);
}

// Both lists have the same cap, so handing over a full heldBackNotes pushes out every entry that
// was waiting before.
void MidiModule::forgetHeldBackNotes()
{
    // Their note-offs are still to come, in another mode that would pass them on.
    for (const auto& info : heldBackNotes)
        rememberEndedPassThrough (info);

    heldBackNotes.clear();
}

// The result says whether the incoming note is to be passed on, not whether a branch started. It
// begins as addKeepOriginal and can only be turned to false, so a lost draw or a failed clone
// leaves the setting's answer.
bool MidiModule::startAddingBranch (const juce::MidiMessage& noteOn)
{
    bool result = addingSettings.addKeepOriginal;

    // With addProbability at 0.25, a draw of 0.6 starts no branch and a draw of 0.2 goes on.
    if (SharedRandom::nextDouble() > addingSettings.addProbability)
        return result;

    auto free = std::find_if (addingBranches.begin(), addingBranches.end(),
                              [] (const AddingBranch& b) { return ! b.active; });

    if (free == addingBranches.end())
    {
        addingBranches.emplace_back();
        // emplace_back may move the vector's storage, so the iterator has to be taken afresh.
        free = addingBranches.end() - 1;
    }

    // A branch that went idle has ended its notes; should one still sound, it is ended, not lost.
    takeBranchNotes (*free);
    free->clone = clone();

    // The slot stays inactive without a clone, so a later note can try it again.
    if (free->clone == nullptr)
        return result;

    lastBranchIndex = (int) std::distance (addingBranches.begin(), free);
    free->active = true;
    free->source = decodeMidiBytes (noteOn);

    const auto& source = free->source;
    auto& copy = *free->clone;

    // The restore comes first so that the values set below have the last word.
    copy.restoreModuleData (serializeModuleData());
    copy.resetStepClock (false);

    if (addingSettings.addTransposed)
    {
        // The clone's step pitches become distances from the incoming note. A first step of 0 adds
        // nothing to it, so the original is then held back rather than doubled.
        copy.fixedNote = source.note;
        copy.transposeFromNote = true;

        if (addingSettings.addKeepOriginal && copy.getFirstStepPitch() == 0)
            result = false;
    }
    else if (addingSettings.addKeepOriginal)
    {
        const auto& ctx = *context;

        // The incoming note is held back when the branch's first note would repeat it.
        if (quantizePitch (copy.getFirstStepPitch(), ctx.rootNote, ctx.quantizedPitches, ctx.octave) == source.note)
            result = false;
    }

    copy.channelOverride = source.channel;
    copy.velocityOverride = (int) source.velocity;
    copy.maxSteps = copy.getNumSteps();

    // releaseDueNotes applies gate lengths in generateMode only; in another mode it would leave
    // the clone's notes sounding.
    copy.setSequencerMode (generateMode, false, true);

    if (copy.isProgressionTypeAllowed (progression.progressionType))
        copy.setProgression (progression, true);

    copy.setGenerateSettings (GenerateSettings {});
    copy.runState = running;
    return result;
}

void MidiModule::runAddingBranches (juce::MidiBuffer& out, int from, int to, juce::int64 timeBase)
{
    for (auto& branch : addingBranches)
    {
        if (! branch.active || branch.clone == nullptr)
            continue;

        auto& copy = *branch.clone;
        // Two events on the same sample make this a stretch of length 0, which still reaches the
        // clone.
        copy.processMidi (out, to - from, timeBase, from, false);

        const bool stoppedNow = copy.runState == stopped;
        // A limit of -1 never finishes. Otherwise the last note must have ended too: with maxSteps
        // at 4 and one note sounding after step 4, the branch stays active so that its note-off
        // can still go out.
        const bool finished = copy.maxSteps != -1
                           && copy.stepsTaken >= (juce::uint64) std::max (0, copy.maxSteps)
                           && copy.soundingNoteCount <= 0;

        if (stoppedNow || finished)
            branch.active = false;
    }
}
