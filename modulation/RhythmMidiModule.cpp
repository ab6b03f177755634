#include "RhythmMidiModule.h"
#include "SharedRandom.h"

#include "MidiNoteInfo.h"
#include "MidiSegment.h"

#include <algorithm>
#include <cmath>

namespace
{
// Room for a busy block's events, so that keeping them never allocates.
constexpr size_t keptEventBytes = 4096;

// Notes cut at a step start end this far ahead of it, as the base's step notes do.
constexpr int stepLead = 16;

/** trunc of a value from outside as an int within [lowest, highest]; anything that is not a number is lowest. */
int truncToInt (float value, int lowest, int highest) noexcept
{
    if (! (value >= (float) lowest))
        return lowest;

    if (value > (float) highest)
        return highest;

    return (int) value;
}

/** A factor from outside: one that is not finite would make the note's gate or velocity undefined. */
double finiteFactor (double value) noexcept
{
    return std::isfinite (value) ? value : 1.0;
}

void writeZeros (juce::MemoryOutputStream& out, size_t count)
{
    out.writeRepeatedByte (0, count);
}
} // namespace

RhythmMidiModule::RhythmMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Timed)
{
    keptEvents.ensureSize (keptEventBytes);
    outputBuffer.ensureSize (keptEventBytes);
    euclideanPattern (data, 8, 3, 0);
    writeState();
}

//==============================================================================
bool RhythmMidiModule::isStepOn() const noexcept
{
    const auto position = data.stepPosition;
    return position >= 0 && position < RhythmData::maxSteps && data.steps[(size_t) position].on;
}

double RhythmMidiModule::getStepLengthFactor()
{
    const auto position = data.stepPosition;
    return position >= 0 && position < RhythmData::maxSteps ? data.steps[(size_t) position].lengthFactor : 0.0;
}

double RhythmMidiModule::getStepVelocityFactor()
{
    const auto position = data.stepPosition;
    return position >= 0 && position < RhythmData::maxSteps ? data.steps[(size_t) position].velocityFactor : 0.0;
}

bool RhythmMidiModule::isProgressionTypeAllowed (int type)
{
    return type == Timed || type == NoteTriggered;
}

juce::Array<int> RhythmMidiModule::getSupportedSequencerModes()
{
    return { generateMode, modifyMode };
}

//==============================================================================
void RhythmMidiModule::setRhythmStep (int index, bool on)
{
    if (index < 0 || index >= data.patternLength || index >= RhythmData::maxSteps)
        return;

    data.steps[(size_t) index].on = on;
    data.euclideanEnabled = false;
}

void RhythmMidiModule::setEuclideanFill (int hits, int rotation)
{
    euclideanPattern (data, getNumSteps(), hits, rotation);
}

void RhythmMidiModule::setRhythmMode (int mode)
{
    if (mode >= gateMode && mode <= holdEveryMode)
        data.rhythmMode = mode;
}

void RhythmMidiModule::setChanges (bool enabled, int changesPerMorph, int morphEvery)
{
    data.changesEnabled = enabled;
    data.changesPerMorph = juce::jlimit (0, RhythmData::maxSteps, changesPerMorph);
    data.morphEvery = juce::jlimit (1, 8, morphEvery);
}

void RhythmMidiModule::setStepLocked (int index, bool locked)
{
    if (index >= 0 && index < RhythmData::maxSteps)
        data.stepLocked[(size_t) index] = locked;
}

void RhythmMidiModule::setFollowInputNote (bool follow)
{
    data.followInputNote = follow;
}

//==============================================================================
MidiModule::ParameterList RhythmMidiModule::getParameterList (bool includeGenerate)
{
    auto list = stepParameters (includeGenerate);

    list.push_back ({ 35, "Sequence length" });
    list.push_back ({ 36, "Euclid steps" });
    list.push_back ({ 37, "Euclid rotation" });
    list.push_back ({ 38, "Number of changes" });
    list.push_back ({ 39, "Frequency of changes" });

    for (int i = 0; i < RhythmData::maxSteps; ++i)
        list.push_back ({ i + 3, "Step " + juce::String (i + 1) + " note on" });

    return list;
}

void RhythmMidiModule::setParameter (int id, float x, int)
{
    const auto length = getNumSteps();

    if (id == 0)
    {
        setGateLengthNormalised (x);
    }
    else if (id == 1)
    {
        const juce::ScopedLock sl (lock);
        generateSettings.velocity = (double) x;
    }
    else if (id == 2)
    {
        setStepSpeedNormalised (x);
    }
    else if (id >= 3 && id <= 34)
    {
        setRhythmStep (id - 3, x >= 0.5f);
    }
    else if (id == 35)
    {
        const auto scaled = 31.0f * x + 1.0f;
        const auto n = std::isnan (scaled) ? 1 : juce::jlimit (1, RhythmData::maxSteps, juce::roundToInt (juce::jlimit (0.0f, 64.0f, scaled)));
        data.patternLength = n;
        data.stepPosition = data.stepPosition >= 0 ? data.stepPosition % n : 0;

        if (data.euclideanEnabled)
        {
            data.euclideanHits = std::min (data.euclideanHits, n);
            data.euclideanRotation = std::min (data.euclideanRotation, n - 1);
            euclideanPattern (data, n, data.euclideanHits, data.euclideanRotation);
        }
    }
    else if (id == 36)
    {
        const auto hits = juce::jlimit (1, std::max (1, length), truncToInt ((float) (length - 1) * x + 1.0f, 1, RhythmData::maxSteps));
        setEuclideanFill (hits, data.euclideanRotation);
    }
    else if (id == 37)
    {
        const auto rotation = juce::jlimit (0, std::max (0, length - 1), truncToInt ((float) (length - 1) * x, 0, RhythmData::maxSteps));
        setEuclideanFill (data.euclideanHits, rotation);
    }
    else if (id == 38)
    {
        data.changesPerMorph = truncToInt ((float) length * x + 0.5f, 0, RhythmData::maxSteps);
    }
    else if (id == 39)
    {
        data.morphEvery = truncToInt (7.0f * x + 0.5f, 0, 7) + 1;
    }
}

//==============================================================================
void RhythmMidiModule::countCycle()
{
    if (! data.changesEnabled)
        return;

    if (++cycleCount >= data.morphEvery)
    {
        randomizeSteps();
        cycleCount = 0;
    }
}

void RhythmMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;

    if (++data.stepPosition >= data.patternLength)
    {
        data.stepPosition = 0;
        countCycle();
    }
}

void RhythmMidiModule::resetLanePositions()
{
    data.stepPosition = 0;
    countCycle();
}

void RhythmMidiModule::randomizeSteps()
{
    if (getNumSteps() < 1)
        return;

    int count = 0;

    for (int i = 0; i < std::min (data.patternLength, RhythmData::maxSteps); ++i)
        if (! data.stepLocked[(size_t) i])
            candidates[(size_t) count++] = i;

    if (count == 0 || data.changesPerMorph <= 0)
        return;

    for (int flips = 0; flips < data.changesPerMorph && count > 0; ++flips)
    {
        const auto k = SharedRandom::nextInt (count);
        auto& step = data.steps[(size_t) candidates[(size_t) k]];
        step.on = ! step.on;
        data.euclideanEnabled = false;

        // Each step flips at most once per change.
        std::swap (candidates[(size_t) k], candidates[(size_t) (count - 1)]);
        --count;
    }
}

std::unique_ptr<MidiModule> RhythmMidiModule::clone()
{
    return std::make_unique<RhythmMidiModule> (context);
}

//==============================================================================
juce::MemoryBlock RhythmMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out;

    for (const auto& step : data.steps)
    {
        out.writeBool (step.on);
        writeZeros (out, 7);
        out.writeDouble (step.lengthFactor);
        out.writeDouble (step.velocityFactor);
    }

    out.writeInt (data.stepPosition);
    out.writeInt (data.patternLength);
    out.writeBool (data.euclideanEnabled);
    writeZeros (out, 3);
    out.writeInt (data.euclideanHits);
    out.writeInt (data.euclideanRotation);
    writeZeros (out, 4);

    out.writeInt (data.rhythmMode);
    out.writeBool (data.changesEnabled);
    out.writeInt (data.changesPerMorph);
    out.writeInt (data.morphEvery);

    for (auto locked : data.stepLocked)
        out.writeBool (locked);

    out.writeBool (data.followInputNote);
    return out.getMemoryBlock();
}

void RhythmMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    if (block.getSize() < (size_t) binaryBytes)
        return;

    juce::MemoryInputStream in (block, false);

    for (auto& step : data.steps)
    {
        step.on = in.readBool();
        in.skipNextBytes (7);
        step.lengthFactor = finiteFactor (in.readDouble());
        step.velocityFactor = finiteFactor (in.readDouble());
    }

    in.readInt(); // the step position is runtime state

    // The length indexes the steps: it is kept within them.
    data.patternLength = juce::jlimit (1, RhythmData::maxSteps, in.readInt());
    data.euclideanEnabled = in.readBool();
    in.skipNextBytes (3);
    data.euclideanHits = juce::jlimit (1, RhythmData::maxSteps, in.readInt());
    data.euclideanRotation = juce::jlimit (0, RhythmData::maxSteps - 1, in.readInt());
    in.skipNextBytes (4);

    if (data.stepPosition < 0 || data.stepPosition >= data.patternLength)
        data.stepPosition = 0;

    if (in.getNumBytesRemaining() < 4)
        return;

    const auto mode = in.readInt();

    if (mode < gateMode || mode > holdEveryMode)
        return;

    data.rhythmMode = mode;

    // Each later field only while the block still holds it whole.
    if (in.getNumBytesRemaining() < 1)
        return;

    data.changesEnabled = in.readBool();

    if (in.getNumBytesRemaining() < 4)
        return;

    data.changesPerMorph = juce::jlimit (0, RhythmData::maxSteps, in.readInt());

    if (in.getNumBytesRemaining() < 4)
        return;

    data.morphEvery = juce::jlimit (1, 8, in.readInt());

    for (auto& locked : data.stepLocked)
    {
        if (in.getNumBytesRemaining() < 1)
            return;

        locked = in.readBool();
    }

    if (in.getNumBytesRemaining() >= 1)
        data.followInputNote = in.readBool();
}

void RhythmMidiModule::restoreRuntimeState (const juce::MemoryBlock& block)
{
    // Only the bare record carries a position to take; the module's own blob does not move the step.
    if (block.getSize() != (size_t) binaryBytes)
        return;

    juce::MemoryInputStream in (block, false);
    in.setPosition (768);
    const auto position = in.readInt();
    data.stepPosition = position >= 0 && position < data.patternLength ? position : 0;
}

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

        const bool alreadyWaiting = std::any_of (waitingNotes.begin(), waitingNotes.end(), [&info] (const NoteSlot& s)
                                                 { return s.active && s.note.source.note == info.note && s.note.source.channel == info.channel; });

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
            const auto match = std::find_if (passThroughNotes.begin(), passThroughNotes.end(), [&info] (const juce::MidiMessage& m)
                                             {
                                                 const auto other = decodeMidiBytes (m);
                                                 return other.note == info.note && other.channel == info.channel;
                                             });

            if (match != passThroughNotes.end())
                passThroughNotes.erase (match);
        }
    }
}

//==============================================================================
void RhythmMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;

    outputBuffer.clear();

    const int state = runState;

    if (state == stopRequested || state == resetRequested)
    {
        for (const auto& note : heldNotes)
        {
            outputBuffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), 0);
            --soundingNoteCount;
        }

        heldNotes.clear();

        // Their notes were ended with the held ones; notes still waiting are not played after a stop.
        for (auto& slot : soundingNotes)
            slot.active = false;

        for (auto& slot : waitingNotes)
            slot.active = false;

        if (state == resetRequested)
            resetStepClock (true);

        runState = stopped;
    }

    const bool generate = sequencerMode == generateMode;
    const bool modify = sequencerMode == modifyMode;
    const bool timed = progression.progressionType == Timed;
    int previous = startSample;

    if (generate && timed && runState == running)
    {
        buildEventList (buffer, numSamples, startSample);

        for (const auto& record : eventList)
        {
            const auto p = record.position;
            releaseDueNotes (p - previous, timeBase, previous);

            const bool noteOn = record.kind == 0 && isSoundingNoteOn (record.message);

            if (noteOn)
            {
                lastInputNote = decodeMidiBytes (record.message);
                lastInputNote.samplePosition = timeBase + p;
                hasLastInputNote = true;
            }

            advanceTimedSteps (p - previous, false);

            if (generateSettings.resetOnMidi && noteOn)
            {
                endAllHeldNotes (outputBuffer, numSamples, timeBase, startSample);
                resetStepClock (true);
            }

            if (onStepBoundary)
            {
                onStepBoundary = false;

                if (isStepOn())
                    playStep (p, timeBase);
            }

            previous = p;
        }
    }
    else if (generate && progression.progressionType == NoteTriggered)
    {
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

                if (! lanes[0])
                    continue;

                auto notePosition = p;

                if (generateSettings.gateLengthType == 5 && ! heldNotes.empty())
                {
                    endHeldNote (outputBuffer, std::max (p - stepLead, 0), 0);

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

                    if (holding)
                        endSoundingNotesAtStepStart (p);

                    if (isStepOn())
                        sendWaitingNotes (p, timeBase, true);
                }
            }

            previous = p;

            if (record.kind != 0)
                continue;

            const auto& message = record.message;

            if (progression.progressionType == NoteTriggered && isSoundingNoteOn (message))
            {
                const auto lanes = handleNoteOn (message);

                if (lanes[0] && isStepOn())
                    sendWaitingNotes (p, timeBase, false);
            }

            if (midiStatusOf (message) < 0xA0)
                handleModifyNote (message, p, timeBase, stepStart);
            else
                outputBuffer.addEvent (message, p);
        }
    }

    releaseDueNotes (end - previous, timeBase, previous);

    if (timed && runState == running)
        advanceTimedSteps (end - previous, false);

    if (modify && data.rhythmMode != gateMode)
        endPlayedOutNotes (numSamples, timeBase, startSample);

    // Everything this call sent, also a note-off placed before the segment, so none is lost.
    if (generate && generateSettings.keepOriginalNotes)
    {
        trackPassThrough (buffer, numSamples, startSample);
        buffer.addEvents (outputBuffer, 0, -1, 0);
    }
    else
    {
        replaceSegmentEvents (buffer, outputBuffer, startSample, numSamples, keptEvents, true);
    }

    for (const auto& note : releaseNotes)
    {
        buffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), startSample);
        --soundingNoteCount;
    }

    releaseNotes.clear();

    if (endHeldNotes && generate)
        endAllHeldNotes (buffer, numSamples, timeBase, startSample);
}
