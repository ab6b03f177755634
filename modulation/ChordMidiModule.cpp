/*
 * Adds harmony notes to the incoming notes of a segment and ends them together with the note that
 * caused them. Each note-on fills a slot with the pitches actually sent, and its note-off and
 * pressure are answered from that slot, not worked out again, so a change of scale or harmony in
 * between leaves no note sounding. The additions collect in outputBuffer and join the incoming
 * events only after the loop, because the loop is still reading those.
 */
#include "ChordMidiModule.h"

#include "MidiModuleHelpers.h"

#include "ScaleQuantizer.h"

#include <algorithm>

namespace
{
using MidiModuleDetail::statusByte;
using MidiModuleDetail::dataByte;
// Semitones for the seven degrees of an octave. The halves lie between two neighbouring semitones
// and leave the choice to snapToScale: a harmony of 2 above note 60 asks for 63.5.
constexpr double degreeSemitones[] = { 0.0, 1.5, 3.5, 5.5, 7.0, 8.5, 10.5 };

/** The channel bits of the status; a message without a channel counts as channel 1. */
int channelBits (int status) noexcept
{
    return status < 0xF0 ? (status & 0x0F) : 0;
}

/** An interval from outside, kept within the harmony range so that the pitch stays a note. */
int clampInterval (int interval) noexcept
{
    return juce::jlimit (-ChordMidiModule::maxInterval, ChordMidiModule::maxInterval, interval);
}
} // namespace

ChordMidiModule::ChordMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Static)
{
    // These come before writeState, so that the state written holds the two default harmonies.
    harmonies[0] = { 2, true };
    harmonies[1] = { 4, true };
    writeState();
}

// The remainder of a negative number is negative in C++, so it is lifted into 0-6 before it serves
// as an index, and the octaves are counted from there. Interval 9 gives index 2 and one octave,
// 15.5; interval -1 gives index 6 and octave -1, which is -12 + 10.5 = -1.5.
double ChordMidiModule::degreesToSemitones (int interval) noexcept
{
    auto index = interval % 7;

    if (index < 0)
        index += 7;

    const auto octaves = (interval - index) / 7;
    return 12.0 * octaves + degreeSemitones[index];
}

//==============================================================================
void ChordMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    // A negative count would make addEvents at the end take every event instead of none.
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;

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
        const auto status = statusByte (message);
        // System messages give 0xF0 here and match none of the branches.
        const auto kind = status & 0xF0;
        const auto note = dataByte (message, 1);
        const auto value = dataByte (message, 2);
        const auto bits = channelBits (status);

        if (kind == 0x90 && value > 0)
        {
            // With all 25 slots taken the played note still passes, since the incoming events are
            // left in the buffer; it just gets no harmonies.
            const auto free = std::find_if (slots.begin(), slots.end(), [] (const ChordNoteSlot& s) { return ! s.active; });

            // Harmonies that no slot remembers would never get their note-offs: none are sent.
            if (free == slots.end())
                continue;

            ChordNoteSlot chord;
            chord.channelBits = bits;
            chord.playedNote = note;

            for (const auto& harmony : harmonies)
            {
                if (! harmony.enabled)
                    continue;

                const auto pitch = degreesToSemitones (clampInterval (harmony.interval)) + note;
                const auto snapped = snapToScale (pitch, context->quantizedPitches) & 0x7F;
                const auto sentEnd = chord.harmonyNotes.begin() + chord.numHarmonyNotes;

                // Two harmonies on one note sound it once.
                if (std::find (chord.harmonyNotes.begin(), sentEnd, snapped) != sentEnd)
                    continue;

                chord.harmonyNotes[(size_t) chord.numHarmonyNotes++] = snapped;
                outputBuffer.addEvent (juce::MidiMessage (0x90 | bits, snapped, std::min (127, value)), p);
            }

            *free = chord;
            // A note without an enabled harmony takes a slot too, because takeSoundingNotes has to
            // know that the played note sounds.
            free->active = true;
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            // No slot means that the note got no harmonies here, and its note-off simply passes.
            if (auto* slot = findSlot (note, bits))
            {
                for (int i = 0; i < slot->numHarmonyNotes; ++i)
                    outputBuffer.addEvent (juce::MidiMessage (0x80 | bits, slot->harmonyNotes[(size_t) i], std::min (127, value)), p);

                slot->active = false;
            }
        }
        else if (kind == 0xA0)
        {
            if (auto* slot = findSlot (note, bits))
                for (int i = 0; i < slot->numHarmonyNotes; ++i)
                    outputBuffer.addEvent (juce::MidiMessage (0xA0 | bits, slot->harmonyNotes[(size_t) i], value & 0x7F), p);
        }
    }

    buffer.addEvents (outputBuffer, startSample, numSamples, 0);
}

// Gives the caller every note that sounds because of a slot, the played one included, and empties
// the slot so that a later note-off finds nothing to end.
void ChordMidiModule::takeSoundingNotes (SoundingNotes& taken)
{
    MidiModule::takeSoundingNotes (taken);

    for (auto& slot : slots)
    {
        if (! slot.active)
            continue;

        for (int i = 0; i < slot.numHarmonyNotes; ++i)
        {
            ActiveNote note;
            // Channel bits run from 0 to 15, channels from 1 to 16.
            note.emitted.channel = slot.channelBits + 1;
            note.emitted.note = slot.harmonyNotes[(size_t) i];
            taken.notes.push_back (note);
        }

        // The played note itself went through unchanged: it ends here too, and its note-off is dropped.
        ActiveNote played;
        played.emitted.channel = slot.channelBits + 1;
        played.emitted.note = slot.playedNote;
        taken.notes.push_back (played);
        taken.inputNoteOffsToDrop.push_back (played.emitted);

        slot.active = false;
    }
}

ChordMidiModule::ChordNoteSlot* ChordMidiModule::findSlot (int note, int bits)
{
    // Another channel's note of the same number keeps its harmonies, which sound on its channel.
    for (auto& slot : slots)
        if (slot.active && slot.playedNote == note && slot.channelBits == bits)
            return &slot;

    return nullptr;
}

//==============================================================================
juce::MemoryBlock ChordMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out;

    // Five pairs of a 4-byte interval and a 1-byte switch make the 25 bytes of dataBytes.
    for (const auto& harmony : harmonies)
    {
        out.writeInt (harmony.interval);
        out.writeBool (harmony.enabled);
    }

    return out.getMemoryBlock();
}

// An empty block therefore turns every harmony off, the two defaults included.
void ChordMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);

    // Past the end the stream reads 0 and false.
    for (auto& harmony : harmonies)
    {
        harmony.interval = clampInterval (in.readInt());
        harmony.enabled = in.readBool();
    }
}

juce::Array<int> ChordMidiModule::getSupportedSequencerModes()
{
    return { addingMode };
}

MidiModule::ParameterList ChordMidiModule::getParameterList (bool)
{
    ParameterList list;

    for (int i = 0; i < numHarmonies; ++i)
        list.push_back ({ i, "Harmony " + juce::String (i + 1) });

    return list;
}

void ChordMidiModule::setParameter (int id, float x, int)
{
    if (id < 0 || id >= numHarmonies)
        return;

    // Maps 0-1 onto 29 steps, rounded to the nearest: 0 gives -14, 0.75 gives 21 and so interval
    // 7, and 1 gives 14. Limiting comes before the cast, as a value too large for int must not be
    // converted; a NaN fails the comparison and gives 0.
    const auto scaled = 28.0 * (double) x + 0.5;
    const auto v = scaled >= 0.0 ? (int) std::min (scaled, 28.0) : 0;
    harmonies[(size_t) id].interval = v - maxInterval;
    // The middle step, interval 0, stands for off, so the one parameter sets both the interval and
    // the switch.
    harmonies[(size_t) id].enabled = v != maxInterval;
}

std::unique_ptr<MidiModule> ChordMidiModule::clone()
{
    return std::make_unique<ChordMidiModule> (context);
}
