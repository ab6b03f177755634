#include "TimingMidiModule.h"
#include "TimingMidiModuleHelpers.h"

#include "MidiSegment.h"

#include <algorithm>
#include <cmath>

using TimingMidiModuleDetail::queueCapacity;

namespace
{
using MidiModuleDetail::statusKind;
using MidiModuleDetail::dataByte;

} // namespace

//==============================================================================
void TimingMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;
    const int state = runState;

    outputBuffer.clear();

    // A stop ends what is owed first; the segment's own events are then handled as in any stopped
    // call, so that each note-on and its note-off take the same way.
    if (state == stopRequested || state == resetRequested)
        flushOwedNoteOffs (startSample, state);

    // Notes owed from before this segment end at its start, ahead of what this call sends there.
    flushReleaseNotes (outputBuffer, startSample);
    buildTimingQueue (buffer, numSamples, timeBase, startSample);

    const bool timed = progression.progressionType == Timed;
    int previous = startSample;

    // Entries may be sorted in behind the current one while walking: index, not iterator.
    for (size_t i = 0; i < queue.size(); ++i)
    {
        const auto entry = queue[i];
        const auto p = entry.time;

        if (timed && runState == running)
            advanceTimedSteps (p - previous, false);

        if (runState == running)
            advanceSwing (p - previous);

        previous = p;

        if (entry.kind == 2 || entry.kind == 3)
        {
            if (entry.slot < 0 || entry.slot >= numPendingNotes)
                continue;

            auto& record = pending[(size_t) entry.slot];

            if (! record.active || record.serial != entry.serial)
                continue;

            if (entry.kind == 2)
            {
                if (record.noteOnSent)
                    continue;

                const auto sentAt = sendAtOnce (record.note, p, end, timeBase, startSample);
                record.noteOnTime = timeBase + sentAt;

                // A note released before it went out still owes its delayed note-off; otherwise its
                // note-off will pass through when it comes.
                if (record.released)
                {
                    record.noteOnSent = true;
                }
                else
                {
                    record.active = false;
                    keepPassingNote (record.note, sentAt);
                }
            }
            else if (record.noteOnSent)
            {
                // Never ahead of its own note-on (sent later than planned when it was cut in).
                const auto position = (int) std::max ((juce::int64) p, record.noteOnTime - timeBase);
                outputBuffer.addEvent (makeNoteOff (record.note.emitted.channel, record.note.emitted.note), position);
                record.active = false;
            }

            continue;
        }

        if (entry.kind != 0)
            continue;

        const auto& message = entry.message;
        const auto kind = statusKind (message);

        if (kind == 0x90 && dataByte (message, 2) > 0)
        {
            scheduleNoteOn (message, p, timeBase, startSample, end);
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            const auto note = dataByte (message, 1);
            const auto channel = (message.getRawData()[0] & 0x0F) + 1;

            // The note-off of a note ended or dropped here before: passed on, it would end another
            // sounding note of its number. Checked in the walk, since notes are dropped in it too.
            if (takeEndedPassThrough (decodeMidiBytes (message)))
                continue;

            // Only a note of the same number and channel: another channel's note keeps its own.
            const auto match = std::find_if (pending.begin(), pending.end(), [note, channel] (const PendingNote& r) {
                return r.active && ! r.released && r.note.source.note == note && r.note.source.channel == channel;
            });

            if (match == pending.end())
            {
                outputBuffer.addEvent (message, p);
                forgetPassingNote (note, channel);
                continue;
            }

            match->released = true;
            match->noteOffPending = true;
            const auto offTime = timeBase + p + match->delay;
            match->noteOffOffset = (int) (offTime - match->absoluteTime);

            const auto offPosition = offTime - timeBase;

            if (offPosition > p && offPosition < end)
                insertEntry ({ (int) offPosition, 3, juce::MidiMessage(), (int) std::distance (pending.begin(), match), match->serial });
        }
        else
        {
            outputBuffer.addEvent (message, p);
        }
    }

    const auto rest = end - previous;

    if (timed && runState == running)
        advanceTimedSteps (rest, false);

    if (runState == running)
        advanceSwing (rest);

    // Everything this call sent, so that nothing placed on the segment's edge is lost.
    replaceSegmentEvents (buffer, outputBuffer, startSample, numSamples, keptEvents, true);
}

void TimingMidiModule::flushOwedNoteOffs (int startSample, int state)
{
    flushReleaseNotes (outputBuffer, startSample);

    for (auto& record : pending)
    {
        if (! record.active)
            continue;

        if (record.noteOnSent && record.noteOffPending)
        {
            sendNoteOff (*this, outputBuffer, startSample, record.note.emitted.channel, record.note.emitted.note);
            record.active = false;
        }
        else if (state == resetRequested)
        {
            // A note dropped before it went out: its note-off, still to come, is not passed on.
            if (! record.released)
                rememberEndedPassThrough (record.note.source);

            record.active = false;
        }
    }

    if (state == resetRequested)
        resetStepClock (true);

    runState = stopped;
}

void TimingMidiModule::buildTimingQueue (const juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample)
{
    buildEventList (buffer, numSamples, startSample);
    queue.clear();

    for (const auto& record : eventList)
        if (queue.size() < queueCapacity)
            queue.push_back ({ record.position, record.kind, record.message, -1 });

    const auto end = startSample + numSamples;
    const auto blockEnd = timeBase + end;

    for (int slot = 0; slot < numPendingNotes; ++slot)
    {
        const auto& record = pending[(size_t) slot];

        if (! record.active)
            continue;

        const auto onTime = record.absoluteTime + record.delay;

        if (! record.noteOnSent && onTime < blockEnd)
            insertEntry ({ (int) juce::jlimit ((juce::int64) startSample, (juce::int64) end, onTime - timeBase), 2, juce::MidiMessage(), slot, record.serial });

        const auto offTime = record.absoluteTime + record.noteOffOffset;

        if (record.noteOffPending && offTime < blockEnd)
            insertEntry ({ (int) juce::jlimit ((juce::int64) startSample, (juce::int64) end, offTime - timeBase), 3, juce::MidiMessage(), slot, record.serial });
    }
}

void TimingMidiModule::insertEntry (const TimingEvent& entry)
{
    if (queue.size() >= queueCapacity)
        return;

    // After every entry of the same time: a due note-on goes before its own note-off.
    const auto at = std::upper_bound (queue.begin(), queue.end(), entry.time,
                                      [] (int time, const TimingEvent& e) { return time < e.time; });
    queue.insert (at, entry);
}

void TimingMidiModule::advanceSwing (int numSamples)
{
    if (numSamples <= 0)
        return;

    swingClock += numSamples;
    const auto grid = getSwingGridSamples();

    if (! (grid >= 1.0))
    {
        swingClock = 0.0;
        return;
    }

    // Whole grid steps at once: a long block or a short grid cannot make this loop long.
    const auto steps = std::floor (swingClock / grid);

    if (steps >= 1.0)
    {
        swingClock -= steps * grid;

        if (std::fmod (steps, 2.0) != 0.0)
            swingPhase ^= 1;
    }
}

void TimingMidiModule::takeSoundingNotes (SoundingNotes& taken)
{
    MidiModule::takeSoundingNotes (taken);

    // Delayed notes that went out owe their note-off; those still waiting are not played.
    for (auto& record : pending)
    {
        if (record.active && record.noteOnSent && record.noteOffPending)
            taken.notes.push_back (record.note);
        else if (record.active && ! record.released)
            taken.inputNoteOffsToDrop.push_back (record.note.source); // never sent; its key is still down

        record.active = false;
    }
}
