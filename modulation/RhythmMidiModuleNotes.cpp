#include "RhythmMidiModule.h"
#include "RhythmMidiModuleHelpers.h"

#include "MidiNoteInfo.h"

#include <algorithm>

using RhythmMidiModuleDetail::stepLead;

//==============================================================================
void RhythmMidiModule::playStep (int position, juce::int64 timeBase)
{
    if (data.followInputNote && hasLastInputNote)
    {
        ActiveNote note;
        note.source = lastInputNote;
        note.source.samplePosition = timeBase + position;
        note.emitted = note.source;
        note.lengthFactor = 1.0;
        ++soundingNoteCount;
        emitNote (outputBuffer, note, position, false);
        return;
    }

    generateStepNote (outputBuffer, position, timeBase);
}

void RhythmMidiModule::keepSoundingNote (const NoteSlot& slot)
{
    const auto free = std::find_if (soundingNotes.begin(), soundingNotes.end(), [] (const NoteSlot& s) { return ! s.active; });

    if (free == soundingNotes.end())
        return;

    *free = slot;
    free->active = true;
}

void RhythmMidiModule::removeHeldNote (int noteId)
{
    const auto match = std::find_if (heldNotes.begin(), heldNotes.end(), [noteId] (const ActiveNote& n) { return n.noteId == noteId; });

    if (match != heldNotes.end())
        heldNotes.erase (match);
}

void RhythmMidiModule::endSoundingNotesAtStepStart (int position)
{
    for (auto& slot : soundingNotes)
    {
        if (! slot.active)
            continue;

        outputBuffer.addEvent (makeNoteOff (slot.note.emitted.channel, slot.note.emitted.note), std::max (position - stepLead, 0));
        --soundingNoteCount;
        removeHeldNote (slot.note.noteId);
        slot.active = false;
    }
}

void RhythmMidiModule::sendWaitingNotes (int position, juce::int64 timeBase, bool keepSounding)
{
    for (auto& slot : waitingNotes)
    {
        if (! slot.active)
            continue;

        if (keepSounding)
            slot.note.emitted.samplePosition = timeBase;

        const auto before = heldNotes.size();
        emitNote (outputBuffer, slot.note, std::max (position, 0), timeBase != 0);

        if (keepSounding)
        {
            // The note as emitNote kept it (channel and range applied), so its id finds it later.
            auto kept = slot;

            if (heldNotes.size() > before)
                kept.note = heldNotes.back();

            keepSoundingNote (kept);
        }

        slot.active = false;
    }
}

void RhythmMidiModule::handleModifyNote (const juce::MidiMessage& message, int position, juce::int64 timeBase, bool stepStart)
{
    auto info = decodeMidiBytes (message);
    info.samplePosition = timeBase + position;

    if (data.rhythmMode == gateMode)
    {
        if (isSoundingNoteOn (message))
        {
            if (isStepOn())
                modifyNote (outputBuffer, info, position, timeBase);
        }
        else if (isNoteEnd (message))
        {
            const auto match = std::find_if (heldNotes.begin(), heldNotes.end(), [&info] (const ActiveNote& n) { return n.source.note == info.note; });

            if (match != heldNotes.end())
            {
                const auto note = *match;
                heldNotes.erase (match);
                outputBuffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), std::max (position, 0));
                --soundingNoteCount;
            }
        }

        return;
    }

    if (isSoundingNoteOn (message))
    {
        NoteSlot slot;
        slot.note = ActiveNote (message);
        slot.note.source.samplePosition = timeBase + position;
        slot.note.emitted.samplePosition = timeBase + position;

        if (stepStart && isStepOn())
        {
            const auto before = heldNotes.size();
            emitNote (outputBuffer, slot.note, position, false);

            if (heldNotes.size() > before)
                slot.note = heldNotes.back();

            keepSoundingNote (slot);
            return;
        }

        if (data.rhythmMode == holdLastMode)
            for (auto& waiting : waitingNotes)
                waiting.active = false;

        const bool alreadyWaiting = std::any_of (waitingNotes.begin(), waitingNotes.end(), [&info] (const NoteSlot& s) {
            return s.active && s.note.source.note == info.note && s.note.source.channel == info.channel;
        });

        if (alreadyWaiting)
            return;

        const auto free = std::find_if (waitingNotes.begin(), waitingNotes.end(), [] (const NoteSlot& s) { return ! s.active; });

        if (free != waitingNotes.end())
        {
            *free = slot;
            free->active = true;
        }
    }
    else if (isNoteEnd (message))
    {
        const auto now = timeBase + position;

        for (auto& sounding : soundingNotes)
        {
            if (sounding.active && sounding.length == 0 && sounding.note.source.note == info.note)
            {
                sounding.length = std::max ((juce::int64) 1, now - sounding.note.source.samplePosition);
                break;
            }
        }

        for (auto& waiting : waitingNotes)
        {
            if (waiting.active && waiting.length == 0 && waiting.note.source.note == info.note)
            {
                waiting.length = std::max ((juce::int64) 1, now - waiting.note.source.samplePosition);
                break;
            }
        }
    }
}

void RhythmMidiModule::endPlayedOutNotes (int numSamples, juce::int64 timeBase, int startSample)
{
    const auto segmentEnd = timeBase + startSample + numSamples;
    const auto lastPosition = startSample + std::max (0, numSamples - 1);

    for (auto& slot : soundingNotes)
    {
        if (! slot.active || slot.length <= 0)
            continue;

        const auto endTime = slot.note.emitted.samplePosition + slot.length;

        if (endTime >= segmentEnd)
            continue;

        const auto position = (int) juce::jlimit ((juce::int64) startSample, (juce::int64) lastPosition, endTime - timeBase);
        outputBuffer.addEvent (makeNoteOff (slot.note.emitted.channel, slot.note.emitted.note), position);
        --soundingNoteCount;
        removeHeldNote (slot.note.noteId);
        slot.active = false;
    }
}

void RhythmMidiModule::trackPassThrough (const juce::MidiBuffer& buffer, int numSamples, int startSample)
{
    for (const auto metadata : buffer)
    {
        if (metadata.samplePosition < startSample || metadata.samplePosition >= startSample + numSamples)
            continue;

        const auto message = metadata.getMessage();

        if (isSoundingNoteOn (message))
        {
            if (passThroughNotes.size() < passThroughNotes.capacity())
                passThroughNotes.push_back (message);
        }
        else if (isNoteEnd (message))
        {
            const auto info = decodeMidiBytes (message);
            const auto match = std::find_if (passThroughNotes.begin(), passThroughNotes.end(), [&info] (const juce::MidiMessage& m) {
                const auto other = decodeMidiBytes (m);
                return other.note == info.note && other.channel == info.channel;
            });

            if (match != passThroughNotes.end())
                passThroughNotes.erase (match);
        }
    }
}
