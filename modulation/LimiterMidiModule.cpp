/*
 * Rebuilds one segment of a MIDI buffer so that note-ons outside the range leave changed or not at
 * all, while each later note-off or key pressure follows the note that really went out.
 * processMidi writes the result into outputBuffer and finally puts it in place of the segment's
 * events. The held table links the two ends of a note: a note-on fills a slot, findHeldNote looks
 * it up and the note-off frees it. Because the slot stores the outgoing number, changing the mode
 * or range affects later note-ons only.
 */
#include "LimiterMidiModule.h"

#include "MidiModuleHelpers.h"

#include "MidiSegment.h"

#include <algorithm>
#include <cmath>

namespace
{
using MidiModuleDetail::statusKind;
using MidiModuleDetail::dataByte;
using MidiModuleDetail::statusFor;

/** Range ends from outside may be any int: kept far enough from the limits that octave arithmetic cannot overflow. */
int clampRangeEnd (int value) noexcept
{
    return juce::jlimit (-(1 << 20), 1 << 20, value);
}

/** A note number from outside, truncated; anything that is not a number is 0. */
int truncatedNote (float x) noexcept
{
    const auto value = (double) x;

    // NaN fails both comparisons of the limit below and would reach the int cast, whose result is
    // then undefined.
    if (std::isnan (value))
        return 0;

    // Limited before the cast, since converting a double beyond the int range is undefined. 60.9
    // gives 60 and -0.5 gives 0.
    return (int) std::trunc (juce::jlimit (-1048576.0, 1048576.0, value));
}
} // namespace

LimiterMidiModule::LimiterMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Static)
{
    keptEvents.ensureSize (keptEventBytes);
    outputBuffer.ensureSize (keptEventBytes);
    writeState();
}

void LimiterMidiModule::setLimiterData (const LimiterData& newData)
{
    // Held over all three fields, so that a block never runs with the new bottom and the old top.
    const juce::ScopedLock sl (lock);

    if (newData.limitMode >= foldMode && newData.limitMode <= passMode)
        data.limitMode = newData.limitMode;

    data.rangeBottom = clampRangeEnd (newData.rangeBottom);
    data.rangeTop = clampRangeEnd (newData.rangeTop);
}

// Fold mode moves a note by the fewest whole octaves that bring it back past the end it crossed.
// The caller tests the range first: drop mode answers nothing for every note, even one inside.
std::optional<int> LimiterMidiModule::limitNote (int note, const LimiterData& settings) noexcept
{
    const auto bottom = settings.rangeBottom;
    const auto top = settings.rangeTop;

    switch (settings.limitMode)
    {
        case foldMode:
            if (note > top)
            {
                // Division rounded up. With top 60, note 75 gives (15 + 11) / 12 = 2 octaves and
                // lands on 51, while 72 gives 23 / 12 = 1 and lands on 60 itself.
                const auto k = (note - top + 11) / 12;
                const auto folded = note - 12 * k;
                // A range narrower than an octave can be jumped over: in 60-64, note 70 folds to
                // 58, below the bottom, so it becomes 64.
                return folded < bottom ? top : folded;
            }

            if (note < bottom)
            {
                const auto k = (bottom - note + 11) / 12;
                const auto folded = note + 12 * k;
                // The same from below: in 60-64, note 58 folds to 70 and becomes 60.
                return folded > top ? bottom : folded;
            }

            return note;

        case dropMode:
            return std::nullopt;

        case clampMode:
            return note < bottom ? bottom : (note > top ? top : note);

        default:
            return note;
    }
}

//==============================================================================
void LimiterMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;

    // Has to come before the loop: a note-off left in the buffer here would match no held note and
    // be passed on.
    dropNoteOffsOfEndedPassThroughs (buffer, numSamples, startSample);
    outputBuffer.clear();

    // Notes owed from before this segment end at its start, ahead of what this call sends there.
    flushReleaseNotes (outputBuffer, startSample);

    for (const auto metadata : buffer)
    {
        const auto p = metadata.samplePosition;

        if (p < startSample || p >= end)
            continue;

        const auto message = metadata.getMessage();
        const auto kind = statusKind (message);
        const auto n = dataByte (message, 1);

        // A note-on with velocity 0 is a note-off by the MIDI standard and goes to the next
        // branch.
        if (kind == 0x90 && dataByte (message, 2) > 0)
        {
            if (n >= data.rangeBottom && n <= data.rangeTop)
            {
                outputBuffer.addEvent (message, p);

                // Remembered as well (when a slot is free), so that a replaced limiter can end it.
                const auto free = std::find_if (held.begin(), held.end(), [] (const HeldNote& h) { return ! h.active; });

                // With the table full the note still sounds. Its note-off then finds no slot and
                // passes unchanged, which ends it correctly.
                if (free != held.end())
                {
                    *free = HeldNote();
                    free->note = ActiveNote (message);
                    // Counted from timeBase, not from the block, so that findHeldNote can compare
                    // notes started in different blocks.
                    free->note.source.samplePosition = timeBase + p;
                    free->note.emitted.samplePosition = timeBase + p;
                    free->passedUnchanged = true;
                    free->active = true;
                }

                continue;
            }

            HeldNote record;
            record.note = ActiveNote (message);
            record.note.source.samplePosition = timeBase + p;
            record.note.emitted.samplePosition = timeBase + p;
            record.active = true;

            const auto outgoing = limitNote (n, data);
            // Dropped notes take a slot too, so that their note-off is recognised and swallowed.
            record.dropped = ! outgoing.has_value();

            if (! record.dropped)
                record.note.emitted.note = *outgoing;

            const auto free = std::find_if (held.begin(), held.end(), [] (const HeldNote& h) { return ! h.active; });

            // A changed note that no slot remembers would never get its note-off.
            if (free == held.end())
                continue;

            *free = record;

            if (! record.dropped)
                outputBuffer.addEvent (juce::MidiMessage (statusFor (0x90, record.note.emitted.channel), record.note.emitted.note & 0x7F,
                                                          std::min (127, (int) record.note.emitted.velocity)),
                                       p);
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            auto* match = findHeldNote (n, decodeMidiBytes (message).channel);

            // No slot answers for this note, so its note-off goes out as it came.
            if (match == nullptr)
            {
                outputBuffer.addEvent (message, p);
                continue;
            }

            match->active = false;

            // The note-off goes to the number stored at note-on, not one computed from the present
            // range, which may have changed since. A dropped note sends nothing.
            if (match->passedUnchanged)
                outputBuffer.addEvent (message, p);
            else if (! match->dropped)
                outputBuffer.addEvent (juce::MidiMessage (statusFor (0x80, match->note.emitted.channel), match->note.emitted.note & 0x7F, 0), p);
        }
        else if (kind == 0xA0)
        {
            // Pressure follows the note as it was sent and leaves the slot in use, since the key
            // is still down.
            auto* match = findHeldNote (n, decodeMidiBytes (message).channel);

            if (match == nullptr || match->passedUnchanged)
                outputBuffer.addEvent (message, p);
            else if (! match->dropped)
                outputBuffer.addEvent (juce::MidiMessage (statusFor (0xA0, match->note.emitted.channel), match->note.emitted.note & 0x7F,
                                                          dataByte (message, 2) & 0x7F),
                                       p);
        }
    }

    replaceSegmentEvents (buffer, outputBuffer, startSample, numSamples, keptEvents);
}

void LimiterMidiModule::takeSoundingNotes (SoundingNotes& taken)
{
    MidiModule::takeSoundingNotes (taken);

    for (auto& h : held)
    {
        if (! h.active)
            continue;

        // A dropped note never sounded, so no note-off is owed for it.
        if (! h.dropped)
            taken.notes.push_back (h.note);

        // Added for dropped notes as well: their keys are still down, and the taker would
        // otherwise pass on note-offs without a note.
        taken.inputNoteOffsToDrop.push_back (h.note.source);

        h.active = false;
    }
}

// Picks the note that started first, so repeated note-ons of one key end in the order they came.
// Slots are reused, so their order in the array says nothing about age.
LimiterMidiModule::HeldNote* LimiterMidiModule::findHeldNote (int note, int channel)
{
    HeldNote* earliest = nullptr;

    // Another channel's note of the same number is another note: its own note-off ends it.
    for (auto& h : held)
        if (h.active && h.note.source.note == note && h.note.source.channel == channel
            && (earliest == nullptr || h.note.source.samplePosition < earliest->note.source.samplePosition))
            earliest = &h;

    return earliest;
}

//==============================================================================
juce::MemoryBlock LimiterMidiModule::serializeModuleData()
{
    // Three int32 values, 12 bytes, in the order restoreModuleData reads them.
    juce::MemoryOutputStream out;
    out.writeInt (data.limitMode);
    out.writeInt (data.rangeBottom);
    out.writeInt (data.rangeTop);
    return out.getMemoryBlock();
}

void LimiterMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);

    const bool whole = in.getNumBytesRemaining() >= 4;
    const auto mode = in.readInt();

    // An unknown mode keeps the present one, but the range is still replaced: an empty block
    // leaves the mode alone and sets both ends to 0.
    if (whole && mode >= foldMode && mode <= passMode)
        data.limitMode = mode;

    // Past the end the stream reads 0.
    data.rangeBottom = clampRangeEnd (in.readInt());
    data.rangeTop = clampRangeEnd (in.readInt());
}

juce::Array<int> LimiterMidiModule::getSupportedSequencerModes()
{
    return { addingMode };
}

MidiModule::ParameterList LimiterMidiModule::getParameterList (bool)
{
    return { { 0, "Range bottom" }, { 1, "Range top" } };
}

// x is the note number itself, not a normalised value. The ids are those of getParameterList;
// others are ignored.
void LimiterMidiModule::setParameter (int id, float x, int)
{
    if (id == 0)
        data.rangeBottom = truncatedNote (x);
    else if (id == 1)
        data.rangeTop = truncatedNote (x);
}

std::unique_ptr<MidiModule> LimiterMidiModule::clone()
{
    // The copy shares the context but starts with the default mode and range, no held notes and no
    // callback.
    return std::make_unique<LimiterMidiModule> (context);
}
