/*
 * Keeps the record of sounding notes and writes their note-offs. Notes the module emits stay in
 * heldNotes until their gate runs out or they are ended together, while notes to be ended from
 * outside that path wait in releaseNotes for the next flush. When an incoming note is ended early,
 * its own note-off is still to come and is remembered so that it can be dropped. soundingNoteCount
 * has to follow every move: whoever gives notes away lowers it, and whoever takes them raises it.
 */
#include "MidiModule.h"
#include "MidiModuleHelpers.h"

#include "MidiNoteInfo.h"
#include "NoteDivision.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

using EngineMath::clampToInt;

//==============================================================================
void MidiModule::releasePassThroughNotes()
{
    // The note-off goes out with the next flushReleaseNotes, which also lowers soundingNoteCount,
    // so the count is left alone here. The key's own note-off comes later and could cut short a
    // newer note of the same pitch, hence the reminder.
    for (const auto& message : passThroughNotes)
    {
        ActiveNote note;
        decodeMidiBytes (message, note.emitted);
        note.lengthFactor = 1.0;
        releaseNotes.push_back (note);
        rememberEndedPassThrough (note.emitted);
    }

    passThroughNotes.clear();
}

void MidiModule::rememberEndedPassThrough (const MidiNoteInfo& info)
{
    // Bounded: a note-off that never comes must not make the list grow; the oldest goes first.
    if (endedPassThroughNotes.size() >= (size_t) maxEndedPassThroughNotes)
        endedPassThroughNotes.erase (endedPassThroughNotes.begin());

    endedPassThroughNotes.push_back (info);
}

bool MidiModule::takeEndedPassThrough (const MidiNoteInfo& info)
{
    return MidiModuleDetail::takeSameNote (endedPassThroughNotes, info);
}

void MidiModule::dropNoteOffsOfEndedPassThroughs (juce::MidiBuffer& buffer, int numSamples, int startSample)
{
    if (endedPassThroughNotes.empty())
        return;

    const auto end = startSample + std::max (0, numSamples);
    bool dropped = false;
    // After an earlier swap this scratch buffer holds the events of the buffer it was exchanged
    // with.
    keptAfterDrop.clear();

    for (const auto metadata : buffer)
    {
        if (metadata.samplePosition >= startSample && metadata.samplePosition < end)
        {
            const auto message = metadata.getMessage();

            // The order matters: takeEndedPassThrough uses up an entry, so it may be asked only
            // about note ends.
            if (isNoteEnd (message) && takeEndedPassThrough (decodeMidiBytes (message)))
            {
                dropped = true;
                continue;
            }
        }

        // Events outside the stretch are copied too, because the swap below replaces the whole
        // buffer.
        keptAfterDrop.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
    }

    if (dropped)
        buffer.swapWith (keptAfterDrop);
}

// Leaves soundingNoteCount alone: the note must be counted elsewhere, as generateStepNote does,
// since endHeldNote will lower the count.
void MidiModule::emitNote (juce::MidiBuffer& out, ActiveNote note, int position, bool withSourceNote)
{
    if (context->getOutputChannel (0) == 0)
        return;

    position = std::max (0, position);
    // The limits are applied to the stored note before it is kept, so that its note-off later
    // carries the same channel and pitch as its note-on.
    note.emitted.note = juce::jlimit (0, 127, note.emitted.note);
    note.emitted.velocity = (juce::uint8) std::min (127, (int) note.emitted.velocity);
    note.emitted.channel = juce::jlimit (1, 16, channelOverride.value_or (note.emitted.channel));

    heldNotes.push_back (note);
    out.addEvent (makeNoteOn (note.emitted.channel, note.emitted.note, note.emitted.velocity), position);

    if (withSourceNote)
        out.addEvent (makeNoteOn (note.source.channel, note.source.note, note.source.velocity), position);
}

ActiveNote MidiModule::endHeldNote (juce::MidiBuffer& out, int position, size_t index)
{
    if (index >= heldNotes.size())
        return {};

    // A copy, because the erase would leave a reference dangling. An index past the end has
    // already returned an empty note without writing anything.
    const auto note = heldNotes[index];
    heldNotes.erase (heldNotes.begin() + (std::ptrdiff_t) index);

    out.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), std::max (0, position));
    --soundingNoteCount;
    return note;
}

void MidiModule::generateStepNote (juce::MidiBuffer& out, int position, juce::int64 timeBase)
{
    const auto firstOutput = context->getOutputChannel (0);

    // Tested before the count is raised: emitNote refuses the note on the same condition, and the
    // count would stay one too high.
    if (firstOutput == 0)
        return;

    const auto base = velocityOverride.has_value() ? (double) *velocityOverride
                                                   : generateSettings.velocity * 127.0;
    const auto baseVelocity = clampToInt (std::trunc (base), 0, 1 << 20);
    // A setting of 0.8 gives 101.6, cut to 101; a step factor of 0.5 then gives 50. The floor is 1
    // because a note-on with velocity 0 means note-off in MIDI.
    const auto velocity = juce::jlimit (1, 127, clampToInt (std::trunc (getStepVelocityFactor() * baseVelocity), 0, 1 << 20));

    MidiNoteInfo info;
    info.note = getQuantizedLanePitch (0);
    // Stored as an absolute sample position, so that the note's age can be measured across blocks.
    info.samplePosition = timeBase + position;
    info.channel = channelOverride.value_or (firstOutput);
    info.velocity = (juce::uint8) velocity;

    const auto factor = getStepLengthFactor();

    ActiveNote note;
    note.source = info;
    note.emitted = info;
    // The factor is kept between 0.01 and 2; a NaN fails the comparison and becomes 0.01.
    note.lengthFactor = factor >= 0.01 ? std::min (factor, 2.0) : 0.01;

    ++soundingNoteCount;
    emitNote (out, note, position, false);
}

void MidiModule::modifyNote (juce::MidiBuffer& out, MidiNoteInfo source, int position, juce::int64 timeBase)
{
    const auto firstOutput = context->getOutputChannel (0);

    if (firstOutput == 0)
        return;

    ActiveNote note;
    // The incoming note is kept beside the emitted one, as takeSoundingNotes needs it to know
    // which note-off to drop.
    note.source = source;
    note.emitted.note = transposeNote (source.note);
    note.emitted.samplePosition = timeBase + position;
    note.emitted.channel = channelOverride.value_or (firstOutput);
    note.emitted.velocity = source.velocity;
    note.lengthFactor = 1.0;

    emitNote (out, note, position, false);
}

void MidiModule::releaseDueNotes (int numSamples, juce::int64 timeBase, int startSample)
{
    const auto type = generateSettings.gateLengthType;

    // Any other gate type ends no notes here.
    if (sequencerMode != generateMode || type < 1 || type > 3)
        return;

    const auto& ctx = *context;
    const auto stepLength = getStepLengthSamples();

    double gate = 0.0;

    if (type == 1)
        gate = stepLength * generateSettings.gateRelativeLength;
    else if (type == 2)
        gate = ctx.sampleRate * generateSettings.gateSecondsLength;
    else
        gate = noteDivisionLength (generateSettings.gateSyncedLength, ctx.tempoBpm, ctx.sampleRate);

    const auto lastPosition = startSample + std::max (0, numSamples - 1);

    for (size_t i = 0; i < heldNotes.size();)
    {
        const auto& note = heldNotes[i];
        auto length = gate * note.lengthFactor;

        // A timed note ends at least 16 samples before a full step has passed, so a repeated pitch
        // gets its note-off before the next note-on. With a step of 6000 samples the longest note
        // is 5984.
        if (progression.progressionType == Timed)
            length = std::min (length, stepLength - 16.0);

        // An undefined gate ends the note at once rather than never.
        if (! (length >= 0.0))
            length = 0.0;

        // Age of the note at the start of the stretch. A note from 1000 with length 5984 is due at
        // 6984: in a 512-sample stretch starting at 6656 its age is 5656, and as 5984 < 6168 it
        // ends here, at offset 328. A negative age leaves the note for a later call.
        const auto elapsed = timeBase + startSample - note.emitted.samplePosition;

        if (elapsed < 0 || ! (length < (double) elapsed + numSamples))
        {
            ++i;
            continue;
        }

        const auto offset = std::ceil (length) - (double) elapsed;
        // An overdue note has a negative offset and ends on the first sample of the stretch.
        const auto position = (int) std::clamp ((double) startSample + offset, (double) startSample, (double) lastPosition);
        // This erases entry i, so the next note moves into its place and i must not be raised.
        endHeldNote (outputBuffer, position, i);
    }
}

void MidiModule::endAllHeldNotes (juce::MidiBuffer& out, int numSamples, juce::int64 timeBase, int startSample)
{
    const auto stretchStart = timeBase + startSample;
    const auto stretchEnd = stretchStart + numSamples;
    const auto lastPosition = startSample + std::max (0, numSamples - 1);

    for (const auto& note : heldNotes)
    {
        const auto start = note.emitted.samplePosition;
        // Older notes end 16 samples before the end of the stretch, such as at 496 of 512, which
        // leaves a gap before the next one. A stretch of fewer than 17 samples ends them on its
        // first sample.
        int position;

        // A note that started in this stretch ends one sample after it; never before its start.
        if (start >= stretchStart && start < stretchEnd)
            position = (int) std::min ((juce::int64) lastPosition, start - timeBase + 1);
        else
            position = numSamples >= 17 ? startSample + numSamples - 16 : startSample;

        out.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), std::max (0, position));
        --soundingNoteCount;
    }

    heldNotes.clear();
}

int MidiModule::noteOffPosition (const ActiveNote& note, int position, juce::int64 timeBase, int earliest)
{
    // Negative for a note from an earlier block, so it then has no effect on the maximum. For a
    // note that starts at 40 in this block, a requested position of 10 becomes 40, which keeps the
    // note-off from preceding its note-on.
    const auto started = note.emitted.samplePosition - timeBase;
    return (int) std::max ({ (juce::int64) position, (juce::int64) std::max (0, earliest), started });
}

//==============================================================================
void MidiModule::flushReleaseNotes (juce::MidiBuffer& out, int position)
{
    for (const auto& note : releaseNotes)
    {
        out.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), std::max (0, position));
        --soundingNoteCount;
    }

    releaseNotes.clear();
}

// Appends to the caller's list and gives up the notes without writing note-offs. The receiver must
// end them and add them to its own count. Branches are emptied the same way, down through their
// own branches.
void MidiModule::takeGeneratedNotes (std::vector<ActiveNote>& notes)
{
    // Has to come before the lists are cleared, since it reads their sizes.
    soundingNoteCount -= (int) (heldNotes.size() + releaseNotes.size());
    notes.insert (notes.end(), heldNotes.begin(), heldNotes.end());
    notes.insert (notes.end(), releaseNotes.begin(), releaseNotes.end());
    heldNotes.clear();
    releaseNotes.clear();

    // A branch copy's pass-through list holds the notes of the module that runs it, not its own.
    for (auto& branch : addingBranches)
    {
        if (branch.clone == nullptr)
            continue;

        const juce::ScopedLock cloneLock (branch.clone->lock);
        branch.clone->takeGeneratedNotes (notes);
    }
}

void MidiModule::takeBranchNotes (AddingBranch& branch)
{
    if (branch.clone == nullptr)
        return;

    // releaseNotes may already hold counted notes, so only the growth is added: from 2 to 5
    // entries raises the count by 3.
    const auto before = releaseNotes.size();
    {
        const juce::ScopedLock cloneLock (branch.clone->lock);
        branch.clone->takeGeneratedNotes (releaseNotes);
    }
    soundingNoteCount += (int) (releaseNotes.size() - before);
}

// Splits what is owed in two: notes that still need a note-off, and incoming notes whose own
// note-off must be dropped when it arrives. takeOverNotesOf holds this module's lock around the
// call.
void MidiModule::takeSoundingNotes (SoundingNotes& taken)
{
    // Modify mode's notes answer incoming notes whose keys are still down.
    if (sequencerMode == modifyMode)
        for (const auto& note : heldNotes)
            taken.inputNoteOffsToDrop.push_back (note.source);

    // Empties heldNotes, so the sources above must be collected first.
    takeGeneratedNotes (taken.notes);

    for (const auto& message : passThroughNotes)
    {
        ActiveNote note;
        decodeMidiBytes (message, note.emitted);
        taken.notes.push_back (note);
        // The taker ends the note itself, so the key's later note-off has nothing left to end.
        taken.inputNoteOffsToDrop.push_back (note.emitted);
    }

    passThroughNotes.clear();

    // Incoming notes that Adding mode answered with a branch only: their keys are still down.
    taken.inputNoteOffsToDrop.insert (taken.inputNoteOffsToDrop.end(), heldBackNotes.begin(), heldBackNotes.end());
    heldBackNotes.clear();

    // Still waiting for note-offs of notes this module ended: the taker drops them instead.
    taken.inputNoteOffsToDrop.insert (taken.inputNoteOffsToDrop.end(), endedPassThroughNotes.begin(), endedPassThroughNotes.end());
    endedPassThroughNotes.clear();
}

void MidiModule::takeOverNotesOf (MidiModule& replaced)
{
    // The debts travel in a local object so that the two locks are held one after the other, never
    // together; two modules taking over from each other cannot deadlock.
    SoundingNotes owed;
    {
        const juce::ScopedLock sl (replaced.lock);
        replaced.takeSoundingNotes (owed);
    }

    const juce::ScopedLock sl (lock);
    releaseNotes.insert (releaseNotes.end(), owed.notes.begin(), owed.notes.end());
    // Matches the lowering that flushReleaseNotes does for each of these notes.
    soundingNoteCount += (int) owed.notes.size();

    for (const auto& info : owed.inputNoteOffsToDrop)
        rememberEndedPassThrough (info);
}
