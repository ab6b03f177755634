/*
 * Gates, delays and ends notes by the rhythm steps. In gate mode a note-on is passed or held back
 * at once; in the other modes it goes out at a step start, or waits in waitingNotes until
 * sendWaitingNotes moves it to soundingNotes. A sounding slot also has an entry in heldNotes and a
 * share in soundingNoteCount, so ending one updates all three. A slot length of 0 means the key is
 * still down, a positive one how long it was held. Old notes have to be ended before the waiting
 * ones are sent, or the new ones would be cut too.
 */
#include "RhythmMidiModule.h"
#include "RhythmMidiModuleHelpers.h"

#include "MidiNoteInfo.h"

#include <algorithm>

using RhythmMidiModuleDetail::stepLead;

//==============================================================================
void RhythmMidiModule::playStep (int position, juce::int64 timeBase)
{
    // With an input note to follow, the step replays that note, stamped with the step's time;
    // otherwise the step makes a note of its own.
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
    // With every slot taken the note is dropped silently, so callers ask hasFreeSoundingSlot
    // before they send.
    const auto free = std::find_if (soundingNotes.begin(), soundingNotes.end(), [] (const NoteSlot& s) { return ! s.active; });

    if (free == soundingNotes.end())
        return;

    *free = slot;
    free->active = true;
}

bool RhythmMidiModule::hasFreeSoundingSlot() const noexcept
{
    return std::any_of (soundingNotes.begin(), soundingNotes.end(), [] (const NoteSlot& s) { return ! s.active; });
}

void RhythmMidiModule::removeHeldNote (const ActiveNote& note)
{
    // Ids are drawn at random and may repeat: the note sent, its channel and start tell it apart.
    const auto match = std::find_if (heldNotes.begin(), heldNotes.end(), [&note] (const ActiveNote& n) {
        return n.noteId == note.noteId && n.emitted.note == note.emitted.note && n.emitted.channel == note.emitted.channel
            && n.emitted.samplePosition == note.emitted.samplePosition;
    });

    if (match != heldNotes.end())
        heldNotes.erase (match);
}

void RhythmMidiModule::endSoundingNotesAtStepStart (int position, juce::int64 timeBase)
{
    for (auto& slot : soundingNotes)
    {
        if (! slot.active)
            continue;

        // The emitted channel and number are used, since these may differ from those of the key. A
        // step at position 100 asks for the note-off at 84, 16 samples earlier.
        outputBuffer.addEvent (makeNoteOff (slot.note.emitted.channel, slot.note.emitted.note),
                               noteOffPosition (slot.note, position - stepLead, timeBase, 0));
        --soundingNoteCount;
        removeHeldNote (slot.note);
        slot.active = false;

        // Its key may still be down: that note-off is taken here.
        if (slot.length == 0)
            keepHeldBackNote (slot.note.source);
    }
}

void RhythmMidiModule::sendWaitingNotes (int position, juce::int64 timeBase)
{
    position = std::max (position, 0);

    for (auto& slot : waitingNotes)
    {
        if (! slot.active)
            continue;

        // Cleared whether or not the note goes out: a waiting note gets one try, at one step.
        slot.active = false;

        // A note is sent only while a sounding slot can keep it: that slot is what ends it.
        if (! hasFreeSoundingSlot())
            continue;

        // Sent once, as itself; it sounds from here for as long as its key was (or is) down.
        auto kept = slot;
        // Only the emitted time moves; the source time stays at the key press, so the held length
        // can still be measured from it.
        kept.note.emitted.samplePosition = timeBase + position;

        const auto before = heldNotes.size();
        emitNote (outputBuffer, kept.note, position, false);

        // An unchanged list means emitNote kept no note, so there is nothing to count or to end.
        if (heldNotes.size() == before)
            continue;

        // The note as emitNote kept it (channel and range applied), so its id finds it later.
        kept.note = heldNotes.back();
        ++soundingNoteCount;
        keepSoundingNote (kept);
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
            // The size of heldNotes tells afterwards whether modifyNote sent the note.
            const auto before = heldNotes.size();

            if (isStepOn())
                modifyNote (outputBuffer, info, position, timeBase);

            // Gated out: its note-off is taken here too, and not passed on by a module that follows.
            if (heldNotes.size() == before)
                keepHeldBackNote (info);
        }
        else if (isNoteEnd (message))
        {
            // Another channel's note of the same number is another note.
            const auto match = std::find_if (heldNotes.begin(), heldNotes.end(), [&info] (const ActiveNote& n) {
                return n.source.note == info.note && n.source.channel == info.channel;
            });

            if (match != heldNotes.end())
            {
                // Copied first, because erase makes the iterator invalid. The note-off then uses
                // what was sent, not what the key played.
                const auto note = *match;
                heldNotes.erase (match);
                outputBuffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), std::max (position, 0));
                --soundingNoteCount;
            }
            else
            {
                releaseHeldBackNote (info);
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

            // With no free slot the note is not sent, the list does not grow and the note is held
            // back below.
            if (hasFreeSoundingSlot())
                emitNote (outputBuffer, slot.note, position, false);

            if (heldNotes.size() > before)
            {
                slot.note = heldNotes.back();
                ++soundingNoteCount;
                keepSoundingNote (slot);
            }
            else
            {
                keepHeldBackNote (info); // not sent: its note-off is taken here
            }

            return;
        }

        // A forgotten note's key may still be down: its note-off is taken here.
        if (data.rhythmMode == holdLastMode)
        {
            for (auto& waiting : waitingNotes)
            {
                if (waiting.active && waiting.length == 0)
                    keepHeldBackNote (waiting.note.source);

                waiting.active = false;
            }
        }

        // In holdLastMode the slots were just emptied, so this test matters outside it: a second
        // press of a key that is already waiting is not queued again.
        const bool alreadyWaiting = std::any_of (waitingNotes.begin(), waitingNotes.end(), [&info] (const NoteSlot& s) {
            return s.active && s.note.source.note == info.note && s.note.source.channel == info.channel;
        });

        const auto free = std::find_if (waitingNotes.begin(), waitingNotes.end(), [] (const NoteSlot& s) { return ! s.active; });

        if (alreadyWaiting || free == waitingNotes.end())
        {
            keepHeldBackNote (info);
            return;
        }

        *free = slot;
        free->active = true;
    }
    else if (isNoteEnd (message))
    {
        const auto now = timeBase + position;
        const auto sameKey = [&info] (const NoteSlot& s) { return s.note.source.note == info.note && s.note.source.channel == info.channel; };
        bool matched = false;

        for (auto& sounding : soundingNotes)
        {
            if (sounding.active && sounding.length == 0 && sameKey (sounding))
            {
                // At least 1, because 0 stands for a key still down. A key pressed at 1000 and
                // released at 1600 gives 600. The note-off is not sent here: endPlayedOutNotes
                // sends it when the length has run out, unless a step start ends the note before
                // that.
                sounding.length = std::max ((juce::int64) 1, now - sounding.note.source.samplePosition);
                matched = true;
                break;
            }
        }

        // One key going up ends one note: the one played earliest.
        if (! matched)
        {
            for (auto& waiting : waitingNotes)
            {
                if (waiting.active && waiting.length == 0 && sameKey (waiting))
                {
                    waiting.length = std::max ((juce::int64) 1, now - waiting.note.source.samplePosition);
                    matched = true;
                    break;
                }
            }
        }

        // No slot is waiting for this key to go up, so the note-off is matched against the notes
        // held back earlier.
        if (! matched)
            releaseHeldBackNote (info);
    }
}

void RhythmMidiModule::endPlayedOutNotes (int numSamples, juce::int64 timeBase, int startSample)
{
    const auto segmentEnd = timeBase + startSample + numSamples;
    // The max keeps the last position from falling below the first when the segment is empty, as
    // jlimit needs.
    const auto lastPosition = startSample + std::max (0, numSamples - 1);

    for (auto& slot : soundingNotes)
    {
        if (! slot.active || slot.length <= 0)
            continue;

        // Counted from when the note went out, not from the key press: sent at 2000 with a held
        // length of 600, it ends at 2600.
        const auto endTime = slot.note.emitted.samplePosition + slot.length;

        // An end on segmentEnd itself belongs to the next segment, whose first sample it is.
        if (endTime >= segmentEnd)
            continue;

        // With timeBase 2560 and startSample 0, an end at 2600 gives position 40; an end already
        // past lands on startSample.
        const auto position = (int) juce::jlimit ((juce::int64) startSample, (juce::int64) lastPosition, endTime - timeBase);
        outputBuffer.addEvent (makeNoteOff (slot.note.emitted.channel, slot.note.emitted.note), position);
        --soundingNoteCount;
        removeHeldNote (slot.note);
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
            // Stopping at the capacity keeps push_back from allocating; notes beyond it are not
            // tracked.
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

// Empties both slot lists into the caller's vectors by appending, so what these already hold
// stays.
void RhythmMidiModule::handOverSlots (std::vector<ActiveNote>& ended, std::vector<MidiNoteInfo>& keysStillDown)
{
    // A sounding note is a held note too: it is taken here, once, and leaves the held list.
    for (auto& slot : soundingNotes)
    {
        if (! slot.active)
            continue;

        ended.push_back (slot.note);
        removeHeldNote (slot.note);
        --soundingNoteCount;

        if (slot.length == 0)
            keysStillDown.push_back (slot.note.source);

        slot.active = false;
    }

    // A waiting note was never sent: only the note-off of a key still down is owed to nobody.
    for (auto& slot : waitingNotes)
    {
        if (slot.active && slot.length == 0)
            keysStillDown.push_back (slot.note.source);

        slot.active = false;
    }
}

void RhythmMidiModule::takeSoundingNotes (SoundingNotes& taken)
{
    // Runs before the base call, which then no longer finds these notes in heldNotes.
    handOverSlots (taken.notes, taken.inputNoteOffsToDrop);
    MidiModule::takeSoundingNotes (taken);
}

void RhythmMidiModule::setSequencerMode (int mode, bool unused, bool silent)
{
    {
        const juce::ScopedLock sl (lock);

        if (mode != sequencerMode)
        {
            const auto before = releaseNotes.size();
            std::vector<MidiNoteInfo> keysStillDown;
            handOverSlots (releaseNotes, keysStillDown);
            // handOverSlots took these notes off the count, but they stay counted while they sit
            // in releaseNotes, so they are added back: with 2 entries there before and 3 sounding
            // notes, 5 - 2 = 3.
            soundingNoteCount += (int) (releaseNotes.size() - before);

            for (const auto& key : keysStillDown)
                rememberEndedPassThrough (key);
        }
    }

    MidiModule::setSequencerMode (mode, unused, silent);
}
