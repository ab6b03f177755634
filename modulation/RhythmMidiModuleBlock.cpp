/*
 * Runs the pattern over one segment of a MIDI block, under the lock throughout. Note-offs still
 * owed and a pending stop or reset come first; then one of three paths handles the events: timed
 * generating, note-triggered generating or modifying. They collect what they send in outputBuffer,
 * which is merged into the caller's buffer near the end. In the timed paths the clock moves by the
 * distance from one event to the next, with previous marking how far it has come.
 */
#include "RhythmMidiModule.h"
#include "RhythmMidiModuleHelpers.h"

#include "MidiNoteInfo.h"
#include "MidiSegment.h"

#include <algorithm>

using RhythmMidiModuleDetail::stepLead;

//==============================================================================
void RhythmMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;

    dropNoteOffsOfEndedPassThroughs (buffer, numSamples, startSample);
    // Events left from the last call would otherwise be sent again.
    outputBuffer.clear();

    // Notes owed from before this segment end at its start, ahead of what this call sends there.
    flushReleaseNotes (outputBuffer, startSample);

    const int state = runState;
    const bool generate = sequencerMode == generateMode;
    const bool modify = sequencerMode == modifyMode;

    if (state == stopRequested || state == resetRequested)
    {
        // At the segment's start: a held note may have begun in an earlier segment of this block.
        for (const auto& note : heldNotes)
        {
            outputBuffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), startSample);
            --soundingNoteCount;

            // A gated note answers a key that may still be down: its note-off is taken here.
            if (modify && data.rhythmMode == gateMode)
                keepHeldBackNote (note.source);
        }

        heldNotes.clear();

        // Their notes were ended with the held ones; notes still waiting are not played after a stop.
        // Keys still down of the notes that answered them: their note-offs are taken here.
        for (auto* slots : { &soundingNotes, &waitingNotes })
        {
            for (auto& slot : *slots)
            {
                // A length above 0 means the key is already up, so no note-off is still to come
                // for it.
                if (modify && slot.active && slot.length == 0)
                    keepHeldBackNote (slot.note.source);

                slot.active = false;
            }
        }

        // Stop and reset both end in the stopped state; a reset also sets the step clock back.
        if (state == resetRequested)
            resetStepClock (true);

        runState = stopped;
    }

    const bool timed = progression.progressionType == Timed;
    int previous = startSample;

    if (generate && timed && runState == running)
    {
        buildEventList (buffer, numSamples, startSample);

        for (const auto& record : eventList)
        {
            const auto p = record.position;
            // The gap since the last event is settled before anything starts at p: due notes end,
            // then the clock moves. Events at 100 and 164 give a gap of 64 samples.
            releaseDueNotes (p - previous, timeBase, previous);

            const bool noteOn = record.kind == 0 && isSoundingNoteOn (record.message);

            if (noteOn)
            {
                // Stored ahead of the boundary check, so a step that starts on the same sample
                // already finds this note. The position is made absolute with timeBase, as p
                // counts from the start of the block.
                lastInputNote = decodeMidiBytes (record.message);
                lastInputNote.samplePosition = timeBase + p;
                hasLastInputNote = true;
            }

            advanceTimedSteps (p - previous, false);

            if (generateSettings.resetOnMidi && noteOn)
            {
                // The held notes end before the clock is reset, and so before a step can start at
                // p.
                endAllHeldNotes (outputBuffer, numSamples, timeBase, startSample);
                resetStepClock (true);
            }

            if (onStepBoundary)
            {
                // Cleared even when the step is off, so one boundary is answered once.
                onStepBoundary = false;

                if (isStepOn())
                    playStep (p, timeBase);
            }

            previous = p;
        }
    }
    else if (generate && progression.progressionType == NoteTriggered)
    {
        // This path does not ask for runState: incoming notes step the pattern while the clock is
        // stopped too. The buffer can be iterated directly because output goes to outputBuffer
        // until the loop is over.
        for (const auto metadata : buffer)
        {
            const auto p = metadata.samplePosition;

            if (p < startSample || p >= end)
                continue;

            const auto message = metadata.getMessage();

            if (isSoundingNoteOn (message))
            {
                lastInputNote = decodeMidiBytes (message);
                lastInputNote.samplePosition = timeBase + p;
                hasLastInputNote = true;

                const auto lanes = handleNoteOn (message);

                // Lane 0 alone moves the pattern, so a note that does not trigger it plays
                // nothing.
                if (! lanes[0])
                    continue;

                auto notePosition = p;

                if (generateSettings.gateLengthType == 5 && ! heldNotes.empty())
                {
                    // The held note is ended stepLead samples ahead of the new one. At p = 0 the
                    // block has no earlier sample, so the new note moves to 1 to stay behind the
                    // note-off.
                    endHeldNote (outputBuffer, noteOffPosition (heldNotes.front(), p - stepLead, timeBase, 0), 0);

                    if (p == 0)
                        notePosition = 1;
                }

                if (isStepOn())
                    playStep (notePosition, timeBase);
            }
            else if (isNoteEnd (message) && generateSettings.gateLengthType == 4)
            {
                const auto filter = progression.laneChannel[0];
                const auto channel = decodeMidiBytes (message).channel;

                // A filter of 0 accepts any channel; with 3, a note end on channel 2 is ignored.
                // The note number is not compared.
                if ((filter == 0 || filter == channel) && ! heldNotes.empty())
                    endHeldNote (outputBuffer, p, 0);
            }
        }
    }
    else if (modify)
    {
        buildEventList (buffer, numSamples, startSample);
        const bool holding = data.rhythmMode == holdLastMode || data.rhythmMode == holdEveryMode;

        for (const auto& record : eventList)
        {
            const auto p = record.position;
            bool stepStart = false;

            if (timed && runState == running)
            {
                advanceTimedSteps (p - previous, false);

                if (onStepBoundary)
                {
                    onStepBoundary = false;
                    stepStart = true;

                    // Old notes end before waiting ones are sent: MidiBuffer keeps events of equal
                    // position in the order added, so a repeated pitch gets its note-off before
                    // its note-on. This also runs on steps that are off, while waiting notes stay
                    // back until one that is on.
                    if (holding)
                        endSoundingNotesAtStepStart (p, timeBase);

                    if (isStepOn())
                        sendWaitingNotes (p, timeBase);
                }
            }

            previous = p;

            // Other kinds of record serve here just to bring the clock to their position.
            if (record.kind != 0)
                continue;

            const auto& message = record.message;

            if (progression.progressionType == NoteTriggered && isSoundingNoteOn (message))
            {
                // The pattern moves before the note itself is handled below, so the note meets the
                // step it has triggered.
                const auto lanes = handleNoteOn (message);

                if (lanes[0] && isStepOn())
                    sendWaitingNotes (p, timeBase);
            }

            // Statuses below 0xA0 are note-offs and note-ons, which the pattern handles; pressure,
            // controllers and the rest pass unchanged.
            if (midiStatusOf (message) < 0xA0)
                handleModifyNote (message, p, timeBase, stepStart);
            else
                outputBuffer.addEvent (message, p);
        }
    }

    // Covers the rest of the segment: with the last event at 100 and the end at 512, 412 samples.
    // The note-triggered generating path leaves previous at the start, so its whole segment is
    // settled here.
    releaseDueNotes (end - previous, timeBase, previous);

    if (timed && runState == running)
        advanceTimedSteps (end - previous, false);

    if (modify && data.rhythmMode != gateMode)
        endPlayedOutNotes (numSamples, timeBase, startSample);

    // Everything this call sent, also a note-off placed before the segment, so none is lost.
    if (generate && generateSettings.keepOriginalNotes)
    {
        // Runs before the module's own notes are added, so it sees just the notes that came in.
        trackPassThrough (buffer, numSamples, startSample);
        buffer.addEvents (outputBuffer, 0, -1, 0);
    }
    else
    {
        // Has to read the incoming notes before replaceSegmentEvents takes them out of the
        // segment.
        if (generate)
            holdBackSegmentNotes (buffer, numSamples, startSample);

        replaceSegmentEvents (buffer, outputBuffer, startSample, numSamples, keptEvents, true);
    }

    if (endHeldNotes && generate)
        endAllHeldNotes (buffer, numSamples, timeBase, startSample);
}
