/*
 * Turns one segment of a MIDI buffer into the module's own output. processMidi settles a pending
 * stop, then, outside adding mode, merges the segment's messages and timed steps into the sorted
 * eventList and walks it to start, change or end notes. What it sends gathers in outputBuffer and
 * joins the buffer only at the end, after the incoming events have been read and, unless originals
 * are kept, replaced. heldNotes carries sounding notes from one call to the next, and releaseNotes
 * those that still owe a note-off.
 */
#include "MidiModule.h"
#include "MidiModuleHelpers.h"

#include "MidiNoteInfo.h"
#include "MidiSegment.h"

#include <algorithm>

using MidiModuleDetail::sameNote;

//==============================================================================
juce::MidiMessage MidiModule::makeNoteOn (int channel, int note, int velocity)
{
    // Channels run from 1 to 16 outside and 0 to 15 in the status byte: channel 3 gives 0x92, and
    // channel 0 is clamped to 1. A velocity of 0 makes a message that MIDI receivers read as a
    // note-off.
    return juce::MidiMessage (0x90 | (juce::jlimit (1, 16, channel) - 1), note & 0x7F, juce::jlimit (0, 127, velocity));
}

juce::MidiMessage MidiModule::makeNoteOff (int channel, int note)
{
    return juce::MidiMessage (0x80 | (juce::jlimit (1, 16, channel) - 1), juce::jlimit (0, 127, note), 0);
}

// Each call takes one off soundingNoteCount, so it must answer exactly one note that was counted
// when it started. A position before the buffer is moved to 0.
void MidiModule::sendNoteOff (MidiModule& module, juce::MidiBuffer& out, int position, int channel, int note)
{
    out.addEvent (makeNoteOff (channel, note), std::max (0, position));
    --module.soundingNoteCount;
}

//==============================================================================
void MidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);

    // A stop ends the module's notes at the start of this segment; the segment itself is then
    // handled as by any stopped module, so that the notes it lets through or answers are known.
    if (const int state = runState; state == stopRequested || state == resetRequested)
        endNotesForStop (state == resetRequested);

    // This must come before the buffer is read into eventList or scanned for pass-throughs, so
    // that neither sees a note-off that was already answered.
    dropNoteOffsOfEndedPassThroughs (buffer, numSamples, startSample);
    // Notes ended by a stop wait in releaseNotes, not here, so clearing does not lose them.
    outputBuffer.clear();

    if (sequencerMode == addingMode)
        processAddingMode (buffer, numSamples, timeBase, startSample);
    else
        processNotesInEventList (buffer, numSamples, timeBase, startSample);

    // The event walk releases notes only up to its last record; this call covers the whole
    // segment, including the stretch after that record or a segment with no records.
    releaseDueNotes (numSamples, timeBase, startSample);

    // Kept originals stay in the buffer untouched. They are only recorded here, so that
    // releasePassThroughNotes can end them if the mode or the setting changes while keys are down.
    if (sequencerMode == generateMode && generateSettings.keepOriginalNotes)
    {
        for (const auto metadata : buffer)
        {
            if (metadata.samplePosition < startSample || metadata.samplePosition >= startSample + numSamples)
                continue;

            const auto message = metadata.getMessage();

            if (isSoundingNoteOn (message))
            {
                passThroughNotes.push_back (message);
            }
            else if (isNoteEnd (message))
            {
                const auto info = decodeMidiBytes (message);
                // Only the first match goes: after two note-ons of the same note, one note-off
                // leaves one entry, which still waits for its own.
                const auto match = std::find_if (passThroughNotes.begin(), passThroughNotes.end(),
                                                 [&info] (const juce::MidiMessage& m) { return sameNote (decodeMidiBytes (m), info); });

                if (match != passThroughNotes.end())
                    passThroughNotes.erase (match);
            }
        }
    }
    else
    {
        // The notes have to be recorded before the next call replaces the segment's events.
        if (sequencerMode == generateMode)
            holdBackSegmentNotes (buffer, numSamples, startSample);

        replaceSegmentEvents (buffer, emptyEvents, startSample, numSamples, keptSegmentEvents);
    }

    // Notes owed from before this segment end at its start, ahead of what this call sends there.
    flushReleaseNotes (buffer, startSample);

    // Everything this call sent, also a note-off placed before the segment, so none is lost.
    buffer.addEvents (outputBuffer, 0, -1, 0);

    // outputBuffer has already been merged, so these note-offs go straight into the buffer.
    if (endHeldNotes && sequencerMode == generateMode)
        endAllHeldNotes (buffer, numSamples, timeBase, startSample);
}

void MidiModule::holdBackSegmentNotes (const juce::MidiBuffer& buffer, int numSamples, int startSample)
{
    // The incoming notes that Generate mode replaces are answered here: their note-offs are not
    // passed on later, by this module in another mode or by one that replaces it.
    for (const auto metadata : buffer)
    {
        if (metadata.samplePosition < startSample || metadata.samplePosition >= startSample + numSamples)
            continue;

        const auto message = metadata.getMessage();

        if (isSoundingNoteOn (message))
            keepHeldBackNote (decodeMidiBytes (message));
        else if (isNoteEnd (message))
            releaseHeldBackNote (decodeMidiBytes (message));
    }
}

// Carries out what stopModule or stopAndResetModule only requested. Notes move to releaseNotes,
// which processMidi flushes at the start of the same segment.
void MidiModule::endNotesForStop (bool reset)
{
    // The branches' notes end with the module's own; a branch goes idle with the stop.
    for (auto& branch : addingBranches)
    {
        takeBranchNotes (branch);
        branch.active = false;

        // The stop request was handed to the clones too. Setting them to stopped settles it here,
        // so a clone does not carry it out again later.
        if (branch.clone != nullptr)
            branch.clone->runState = stopped;
    }

    endHeldNotesLater();

    // A plain stop leaves the lanes where they are; only a reset sends them back.
    if (reset)
        resetLanePositions();

    runState = stopped;
}

//==============================================================================
void MidiModule::buildEventList (const juce::MidiBuffer& buffer, int numSamples, int startSample)
{
    // Records of kind 0 carry a buffer message, those of kind 1 only mark a timed step and have an
    // empty message.
    eventList.clear();

    // The segment is [startSample, startSample + numSamples): an event on the end belongs to the
    // next segment, and handling it in both would send its note twice.
    for (const auto metadata : buffer)
    {
        if (metadata.samplePosition < startSample || metadata.samplePosition >= startSample + numSamples)
            continue;

        eventList.push_back ({ metadata.samplePosition, 0, metadata.getMessage() });
    }

    if (progression.progressionType != Timed || runState != running)
        return;

    for (auto offset : getStepOffsets (numSamples))
    {
        // Offsets count from the segment's start, eventList positions from the buffer's: offset 32
        // in a segment starting at 128 is position 160.
        const auto position = startSample + offset;
        const auto byPosition = [] (const EventRecord& record, int p) { return record.position < p; };
        const auto at = std::lower_bound (eventList.begin(), eventList.end(), position, byPosition);

        // An event already at this position serves as the step's stop in the walk, since the step
        // check there ignores the record's kind. With events at 100 and 200, a step at 200 adds
        // nothing and one at 150 goes between them.
        if (at != eventList.end() && at->position == position)
            continue;

        // The buffer's events arrive sorted and the offsets ascend: inserting in place keeps the
        // list sorted without a sort that could allocate.
        eventList.insert (at, { position, 1, juce::MidiMessage() });
    }
}

void MidiModule::processNotesInEventList (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample)
{
    buildEventList (buffer, numSamples, startSample);

    const bool generate = sequencerMode == generateMode;
    const bool modify = sequencerMode == modifyMode;
    const int firstOutput = context->getOutputChannel (0);
    // The walk advances time by the gap between records. With records at 100, 100 and 300 in a
    // 512-sample segment from 0, the gaps are 100, 0 and 200, and the call after the loop adds the
    // last 212.
    int previous = startSample;

    for (const auto& record : eventList)
    {
        const auto position = record.position;
        releaseDueNotes (position - previous, timeBase, previous);

        if (progression.progressionType == Timed && runState == running)
        {
            advanceTimedSteps (position - previous, false);

            if (generate && generateSettings.resetOnMidi && record.kind == 0 && isSoundingNoteOn (record.message))
            {
                endAllHeldNotes (outputBuffer, numSamples, timeBase, startSample);
                // The reset raises onStepBoundary, so the check below plays the first step at this
                // very note-on. The argument is true because processMidi holds the lock.
                resetStepClock (true);
            }

            if (onStepBoundary)
            {
                onStepBoundary = false;

                if (generate)
                {
                    // A negative maxSteps means no limit and is tested before the cast, which
                    // would turn it into a huge number. With maxSteps 4, steps play while
                    // stepsTaken is 0 to 3.
                    const bool withinLimit = maxSteps < 0 || stepsTaken < (juce::uint64) maxSteps;

                    if (withinLimit && isCurrentStepEnabled())
                        generateStepNote (outputBuffer, position, timeBase);
                }
                else if (modify)
                {
                    // Held notes follow the new lane value: each is ended and sent again.
                    const auto count = heldNotes.size();

                    // The count is read beforehand, so notes put back on heldNotes while the loop
                    // runs cannot prolong it.
                    for (size_t i = 0; i < count && ! heldNotes.empty(); ++i)
                    {
                        const auto ended = endHeldNote (outputBuffer, position, 0);
                        // Starting from the incoming note keeps changes from piling up: a 60 that
                        // was sounding as 63 is worked out from 60 again.
                        modifyNote (outputBuffer, ended.source, position, timeBase);
                    }
                }
            }
        }

        if (record.kind == 0)
        {
            const auto& message = record.message;
            auto info = decodeMidiBytes (message);
            info.samplePosition = timeBase + position;

            if (generate && progression.progressionType == NoteTriggered)
            {
                if (isSoundingNoteOn (message))
                {
                    const auto lanes = handleNoteOn (message);

                    if (lanes[0])
                    {
                        auto notePosition = position;

                        if (generateSettings.gateLengthType == 5 && ! heldNotes.empty())
                        {
                            // With gate type 5 the old note ends 16 samples ahead of the new one:
                            // for a trigger at 100, the position asked for is 84. At position 0
                            // there is no room before it, so the new note moves to 1 and stays
                            // behind the note-off.
                            endHeldNote (outputBuffer, noteOffPosition (heldNotes.front(), position - 16, timeBase, 0), 0);

                            if (position == 0)
                                notePosition = 1;
                        }

                        // Tested after the old note has ended, so a disabled step leaves silence
                        // under gate type 5.
                        if (isCurrentStepEnabled())
                            generateStepNote (outputBuffer, notePosition, timeBase);
                    }
                }
                else if (isNoteEnd (message) && generateSettings.gateLengthType == 4)
                {
                    // Only the channel decides whether a release counts, not the key, and a filter
                    // of 0 accepts any channel.
                    const auto filter = progression.laneChannel[0];

                    if (filter == 0 || filter == info.channel)
                    {
                        // Kept original notes already leave the note-off in place: a copy would end a second note.
                        if (heldNotes.empty())
                        {
                            if (! generateSettings.keepOriginalNotes)
                                outputBuffer.addEvent (message, position);
                        }
                        else
                        {
                            endHeldNote (outputBuffer, position, 0);
                        }
                    }
                }
            }
            else if (modify)
            {
                if (isSoundingNoteOn (message))
                {
                    if (progression.progressionType == NoteTriggered)
                        handleNoteOn (message);

                    // Only notes on the first output channel are transposed; an output channel of
                    // 0 matches none.
                    if (info.channel == firstOutput && firstOutput != 0)
                        modifyNote (outputBuffer, info, position, timeBase);
                    else
                        keepHeldBackNote (info); // not sent: its note-off is not either
                }
                else if (isNoteEnd (message))
                {
                    // The search compares the incoming note, not the one sent: if 60 went out as
                    // 64, the release of 60 still finds its entry.
                    const auto match = std::find_if (heldNotes.begin(), heldNotes.end(),
                                                     [&info] (const ActiveNote& n) { return sameNote (n.source, info); });

                    if (match != heldNotes.end())
                        endHeldNote (outputBuffer, position, (size_t) std::distance (heldNotes.begin(), match));
                    else if (! releaseHeldBackNote (info))
                        outputBuffer.addEvent (message, position);
                }
                else if ((midiStatusOf (message) & 0xF0) == 0xA0 && message.getRawDataSize() >= 3)
                {
                    const auto pressure = (int) message.getRawData()[2];

                    // Key pressure names a key, so it is sent again under the number that is
                    // actually sounding, once for each held note from that key.
                    for (const auto& held : heldNotes)
                        if (sameNote (held.source, info))
                            outputBuffer.addEvent (juce::MidiMessage::aftertouchChange (info.channel, held.emitted.note, pressure), position);
                }
            }
        }

        previous = position;
    }

    if (progression.progressionType == Timed && runState == running)
        advanceTimedSteps (startSample + numSamples - previous, false);
}
