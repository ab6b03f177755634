/*
 * Decides for each note-on, by the chance of the current step, whether it passes, and makes the
 * note's later messages follow that decision. processMidi works on one segment under the lock: it
 * settles notes left from before, walks the events while collecting the survivors in outputBuffer,
 * and puts those in place of the segment. Slots remember held notes by number and channel until
 * their note-offs arrive. In Timed progression the step clock advances between events; in
 * NoteTriggered each note-on is handed to handleNoteOn.
 */
#include "ProbabilityMidiModule.h"

#include "MidiModuleHelpers.h"

#include "MidiSegment.h"

#include <algorithm>
#include <cmath>

namespace
{
using MidiModuleDetail::statusKind;
using MidiModuleDetail::dataByte;
/** A chance from outside: anything that is not a number counts as never. */
double clampChance (double value) noexcept
{
    // Not a number fails the comparison and gives 0; 1.7 gives 1 and -0.2 gives 0.
    return value >= 0.0 ? std::min (value, 1.0) : 0.0;
}

int channelOf (const juce::MidiMessage& message) noexcept
{
    // The low four bits of the status byte count from 0, so 0x93 is channel 4. An empty message
    // counts as channel 1.
    return message.getRawDataSize() > 0 ? (message.getRawData()[0] & 0x0F) + 1 : 1;
}
} // namespace

ProbabilityMidiModule::ProbabilityMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    // Storage is reserved up front so that processMidi need not allocate while the events fit in
    // it.
    keptEvents.ensureSize (keptEventBytes);
    outputBuffer.ensureSize (keptEventBytes);
    writeState();
}

void ProbabilityMidiModule::setRandomSeed (juce::int64 seed)
{
    // processMidi draws from the same generator under this lock.
    const juce::ScopedLock sl (lock);
    random.setSeed (seed);
}

//==============================================================================
void ProbabilityMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;

    // The reset ends in stopped, so the timed clock does not advance in this segment.
    if (runState == resetRequested)
    {
        resetStepClock (true);
        runState = stopped;
    }

    dropNoteOffsOfEndedPassThroughs (buffer, numSamples, startSample);
    outputBuffer.clear();

    // Notes owed from before this segment end at its start, ahead of what this call sends there.
    flushReleaseNotes (outputBuffer, startSample);

    const bool timed = progression.progressionType == Timed;
    // The clock moves in pieces that add up to the segment: with events at 100 and 250 in a
    // segment of 512 from 0, it advances by 100, 150 and finally 262.
    int previous = startSample;

    for (const auto metadata : buffer)
    {
        const auto p = metadata.samplePosition;

        if (p < startSample || p >= end)
            continue;

        // Before the event is handled, so a note is judged by the step in force at its own
        // position.
        if (timed && runState == running)
            advanceTimedSteps (p - previous, false);

        previous = p;

        const auto message = metadata.getMessage();
        const auto kind = statusKind (message);
        const auto note = dataByte (message, 1);
        const auto velocity = dataByte (message, 2);

        if (kind == 0x90 && velocity > 0)
        {
            // Comes before currentStep is read, so a step change made by this note already counts
            // for it.
            if (progression.progressionType == NoteTriggered)
                handleNoteOn (message);

            const auto step = juce::jlimit (0, maxProbabilitySteps - 1, currentStep);
            // The draw is at least 0 and below 1, so a chance of 1 passes every note that finds a
            // free slot, while 0.25 passes draws up to 0.25.
            const auto u = random.nextDouble();
            const auto free = std::find_if (slots.begin(), slots.end(), [] (const HeldNoteSlot& s) { return ! s.active; });

            // A note-on that no slot remembers could never pass its note-off: it is dropped too.
            const bool passed = data.stepProbabilities[(size_t) step] >= u && free != slots.end();

            if (passed)
                outputBuffer.addEvent (message, p);

            // A note that was not passed takes a slot too, so that its note-off is recognised and
            // dropped.
            if (free != slots.end())
                *free = { note, channelOf (message), passed, true };
            else
                keepHeldBackNote (decodeMidiBytes (message));
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            // A note-on with velocity 0 also lands here as a note-off. It closes one slot only, so
            // two overlapping notes of the same number and channel need two note-offs.
            if (auto* slot = findSlot (note, channelOf (message)))
            {
                if (slot->passed)
                    outputBuffer.addEvent (message, p);

                slot->active = false;
            }
            else
            {
                releaseHeldBackNote (decodeMidiBytes (message));
            }
        }
        else if (kind == 0xA0)
        {
            // Key pressure follows its note and is dropped if the note was, or if no slot knows
            // it.
            if (auto* slot = findSlot (note, channelOf (message)); slot != nullptr && slot->passed)
                outputBuffer.addEvent (message, p);
        }
        else
        {
            // Everything that belongs to no single note, such as controllers and pitch bend,
            // passes regardless of chance.
            outputBuffer.addEvent (message, p);
        }
    }

    if (timed && runState == running)
        advanceTimedSteps (end - previous, false);

    replaceSegmentEvents (buffer, outputBuffer, startSample, numSamples, keptEvents);
}

void ProbabilityMidiModule::takeSoundingNotes (SoundingNotes& taken)
{
    MidiModule::takeSoundingNotes (taken);

    // The note-ons that passed sound until their note-offs, which this module will not see now.
    for (auto& slot : slots)
    {
        if (! slot.active)
            continue;

        ActiveNote ended;
        ended.emitted.channel = slot.channel;
        ended.emitted.note = slot.note;

        if (slot.passed)
            taken.notes.push_back (ended);

        // Listed for dropped notes as well: their note-offs are still to come from the input and
        // must not get through.
        taken.inputNoteOffsToDrop.push_back (ended.emitted);

        // Freed so that the same note cannot be reported a second time.
        slot.active = false;
    }
}

ProbabilityMidiModule::HeldNoteSlot* ProbabilityMidiModule::findSlot (int note, int channel)
{
    // The note-off of one channel's note must not decide about the same number on another.
    for (auto& slot : slots)
        if (slot.active && slot.note == note && slot.channel == channel)
            return &slot;

    return nullptr;
}

//==============================================================================
bool ProbabilityMidiModule::isProgressionTypeAllowed (int type)
{
    return type == Timed || type == NoteTriggered;
}

int ProbabilityMidiModule::getNumSteps()
{
    return data.numSteps;
}

juce::MemoryBlock ProbabilityMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out;
    out.writeInt (data.numSteps);

    // The whole table is written, not only the steps in use, so the block's size does not depend
    // on numSteps.
    for (auto probability : data.stepProbabilities)
        out.writeDouble (probability);

    return out.getMemoryBlock();
}

void ProbabilityMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);

    // A block of a single double sets the first chance and reduces the sequence to one step; the
    // other chances keep their values.
    if (block.getSize() == sizeof (double))
    {
        data.stepProbabilities[0] = clampChance (in.readDouble());
        data.numSteps = 1;
    }
    else if (block.getSize() == (size_t) dataBytes)
    {
        // The step count indexes the table: it is kept within it.
        data.numSteps = juce::jlimit (1, maxProbabilitySteps, in.readInt());

        for (auto& probability : data.stepProbabilities)
            probability = clampChance (in.readDouble());
    }
    else
    {
        return;
    }

    // The restored sequence may be shorter: at step 6 with a new count of 4, playback goes on from
    // step 0.
    if (currentStep >= data.numSteps)
        currentStep = 0;
}

juce::Array<int> ProbabilityMidiModule::getSupportedSequencerModes()
{
    return { modifyMode };
}

MidiModule::ParameterList ProbabilityMidiModule::getParameterList (bool)
{
    ParameterList list;

    for (int i = 0; i < maxProbabilitySteps; ++i)
        list.push_back ({ i, "Probability " + juce::String (i + 1) });

    return list;
}

void ProbabilityMidiModule::setParameter (int id, float x, int)
{
    // Covers the whole table, so steps beyond numSteps can be set before they are in use.
    if (id < 0 || id >= maxProbabilitySteps)
        return;

    data.stepProbabilities[(size_t) id] = clampChance ((double) x);
}

void ProbabilityMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;

    // With 4 steps the index goes 2, 3, 0, so it stays below numSteps.
    if (++currentStep >= data.numSteps)
        currentStep = 0;
}

void ProbabilityMidiModule::resetLanePositions()
{
    currentStep = 0;
}

std::unique_ptr<MidiModule> ProbabilityMidiModule::clone()
{
    // Only the context is passed on: chances, position and held notes are not copied.
    return std::make_unique<ProbabilityMidiModule> (context);
}
