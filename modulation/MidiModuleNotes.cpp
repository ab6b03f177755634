#include "MidiModule.h"
#include "SharedRandom.h"

#include "MidiNoteInfo.h"
#include "MidiSegment.h"
#include "NoteDivision.h"
#include "ScaleQuantizer.h"

#include <algorithm>
#include <cmath>

namespace
{
/** A value from settings that may hold anything, as an int within [lowest, highest]. */
int clampToInt (double value, int lowest, int highest) noexcept
{
    if (! (value >= (double) lowest))
        return lowest;

    if (value > (double) highest)
        return highest;

    return (int) value;
}

bool sameNote (const MidiNoteInfo& a, const MidiNoteInfo& b) noexcept
{
    return a.note == b.note && a.channel == b.channel;
}
} // namespace

//==============================================================================
juce::MidiMessage MidiModule::makeNoteOn (int channel, int note, int velocity)
{
    return juce::MidiMessage (0x90 | (juce::jlimit (1, 16, channel) - 1), note & 0x7F, juce::jlimit (0, 127, velocity));
}

juce::MidiMessage MidiModule::makeNoteOff (int channel, int note)
{
    return juce::MidiMessage (0x80 | (juce::jlimit (1, 16, channel) - 1), juce::jlimit (0, 127, note), 0);
}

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

    const int state = runState;

    if (state == stopRequested || state == resetRequested)
    {
        flushForStop (buffer, numSamples, timeBase, startSample, state);
        return;
    }

    outputBuffer.clear();

    if (sequencerMode == addingMode)
        processAddingMode (buffer, numSamples, timeBase, startSample);
    else
        processNotesInEventList (buffer, numSamples, timeBase, startSample);

    releaseDueNotes (numSamples, timeBase, startSample);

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
                const auto match = std::find_if (passThroughNotes.begin(), passThroughNotes.end(),
                                                 [&info] (const juce::MidiMessage& m) { return sameNote (decodeMidiBytes (m), info); });

                if (match != passThroughNotes.end())
                    passThroughNotes.erase (match);
            }
        }
    }
    else
    {
        replaceSegmentEvents (buffer, emptyEvents, startSample, numSamples, keptSegmentEvents);
    }

    // Everything this call sent, also a note-off placed before the segment, so none is lost.
    buffer.addEvents (outputBuffer, 0, -1, 0);

    for (const auto& note : releaseNotes)
    {
        buffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), startSample);
        --soundingNoteCount;
    }

    releaseNotes.clear();

    if (endHeldNotes && sequencerMode == generateMode)
        endAllHeldNotes (buffer, numSamples, timeBase, startSample);
}

void MidiModule::flushForStop (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, int state)
{
    for (const auto& note : heldNotes)
    {
        buffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), startSample);
        --soundingNoteCount;
    }

    heldNotes.clear();

    if (state == resetRequested)
        resetLanePositions();

    runState = stopped;

    for (const auto& note : releaseNotes)
    {
        buffer.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), startSample);
        --soundingNoteCount;
    }

    releaseNotes.clear();

    // Branch copies told to stop flush their own notes here: the parent's walk that runs them does
    // not happen while it is stopped.
    for (auto& branch : addingBranches)
    {
        if (branch.clone == nullptr)
            continue;

        const int cloneState = branch.clone->runState;

        if (cloneState == stopRequested || cloneState == resetRequested)
            branch.clone->processMidi (buffer, numSamples, timeBase, startSample, false);

        branch.active = false;
    }
}

//==============================================================================
void MidiModule::buildEventList (const juce::MidiBuffer& buffer, int numSamples, int startSample)
{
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
        const auto position = startSample + offset;
        const auto byPosition = [] (const EventRecord& record, int p) { return record.position < p; };
        const auto at = std::lower_bound (eventList.begin(), eventList.end(), position, byPosition);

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
                resetStepClock (true);
            }

            if (onStepBoundary)
            {
                onStepBoundary = false;

                if (generate)
                {
                    const bool withinLimit = maxSteps < 0 || stepsTaken < (juce::uint64) maxSteps;

                    if (withinLimit && isCurrentStepEnabled())
                        generateStepNote (outputBuffer, position, timeBase);
                }
                else if (modify)
                {
                    // Held notes follow the new lane value: each is ended and sent again.
                    const auto count = heldNotes.size();

                    for (size_t i = 0; i < count && ! heldNotes.empty(); ++i)
                    {
                        const auto ended = endHeldNote (outputBuffer, position, 0);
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
                            endHeldNote (outputBuffer, std::max (0, position - 16), 0);

                            if (position == 0)
                                notePosition = 1;
                        }

                        if (isCurrentStepEnabled())
                            generateStepNote (outputBuffer, notePosition, timeBase);
                    }
                }
                else if (isNoteEnd (message) && generateSettings.gateLengthType == 4)
                {
                    const auto filter = progression.laneChannel[0];

                    if (filter == 0 || filter == info.channel)
                    {
                        if (heldNotes.empty())
                            outputBuffer.addEvent (message, position);
                        else
                            endHeldNote (outputBuffer, position, 0);
                    }
                }
            }
            else if (modify)
            {
                if (isSoundingNoteOn (message))
                {
                    if (progression.progressionType == NoteTriggered)
                        handleNoteOn (message);

                    if (info.channel == firstOutput)
                        modifyNote (outputBuffer, info, position, timeBase);
                }
                else if (isNoteEnd (message))
                {
                    const auto match = std::find_if (heldNotes.begin(), heldNotes.end(),
                                                     [&info] (const ActiveNote& n) { return sameNote (n.source, info); });

                    if (match != heldNotes.end())
                        endHeldNote (outputBuffer, position, (size_t) std::distance (heldNotes.begin(), match));
                    else
                        outputBuffer.addEvent (message, position);
                }
                else if ((midiStatusOf (message) & 0xF0) == 0xA0 && message.getRawDataSize() >= 3)
                {
                    const auto pressure = (int) message.getRawData()[2];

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

//==============================================================================
void MidiModule::releasePassThroughNotes()
{
    for (const auto& message : passThroughNotes)
    {
        ActiveNote note;
        decodeMidiBytes (message, note.emitted);
        note.lengthFactor = 1.0;
        releaseNotes.push_back (note);
    }

    passThroughNotes.clear();
}

void MidiModule::emitNote (juce::MidiBuffer& out, ActiveNote note, int position, bool withSourceNote)
{
    if (context->getOutputChannel (0) == 0)
        return;

    position = std::max (0, position);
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

    const auto note = heldNotes[index];
    heldNotes.erase (heldNotes.begin() + (std::ptrdiff_t) index);

    out.addEvent (makeNoteOff (note.emitted.channel, note.emitted.note), std::max (0, position));
    --soundingNoteCount;
    return note;
}

void MidiModule::generateStepNote (juce::MidiBuffer& out, int position, juce::int64 timeBase)
{
    const auto firstOutput = context->getOutputChannel (0);

    if (firstOutput == 0)
        return;

    const auto base = velocityOverride.has_value() ? (double) *velocityOverride
                                                   : generateSettings.velocity * 127.0;
    const auto baseVelocity = clampToInt (std::trunc (base), 0, 1 << 20);
    const auto velocity = juce::jlimit (1, 127, clampToInt (std::trunc (getStepVelocityFactor() * baseVelocity), 0, 1 << 20));

    MidiNoteInfo info;
    info.note = getQuantizedLanePitch (0);
    info.samplePosition = timeBase + position;
    info.channel = channelOverride.value_or (firstOutput);
    info.velocity = (juce::uint8) velocity;

    const auto factor = getStepLengthFactor();

    ActiveNote note;
    note.source = info;
    note.emitted = info;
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

        if (progression.progressionType == Timed)
            length = std::min (length, stepLength - 16.0);

        // An undefined gate ends the note at once rather than never.
        if (! (length >= 0.0))
            length = 0.0;

        const auto elapsed = timeBase + startSample - note.emitted.samplePosition;

        if (elapsed < 0 || ! (length < (double) elapsed + numSamples))
        {
            ++i;
            continue;
        }

        const auto offset = std::ceil (length) - (double) elapsed;
        const auto position = (int) std::clamp ((double) startSample + offset, (double) startSample, (double) lastPosition);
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

//==============================================================================
void MidiModule::processAddingMode (const juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample)
{
    const auto end = startSample + numSamples;
    int cut = startSample;

    for (const auto metadata : buffer)
    {
        const auto position = metadata.samplePosition;

        if (position < startSample || position >= end)
            continue;

        runAddingBranches (outputBuffer, cut, position, timeBase);
        cut = position;

        const auto message = metadata.getMessage();

        if (isSoundingNoteOn (message))
        {
            ++soundingNoteCount;

            if (startAddingBranch (message))
            {
                outputBuffer.addEvent (message, position);
                passThroughNotes.push_back (message);
            }
        }
        else if (isNoteEnd (message))
        {
            --soundingNoteCount;
            const auto info = decodeMidiBytes (message);

            const auto match = std::find_if (passThroughNotes.begin(), passThroughNotes.end(),
                                             [&info] (const juce::MidiMessage& m) { return sameNote (decodeMidiBytes (m), info); });

            if (match != passThroughNotes.end())
            {
                passThroughNotes.erase (match);
                outputBuffer.addEvent (message, position);
            }

            if (addingSettings.addGated)
            {
                for (auto& branch : addingBranches)
                {
                    if (branch.clone == nullptr || ! sameNote (branch.source, info))
                        continue;

                    auto& copy = *branch.clone;
                    const juce::ScopedLock cloneLock (copy.lock);
                    copy.runState = resetRequested;

                    if (copy.sequencerMode == addingMode)
                        copy.stopAndResetModule();
                }
            }
        }
    }

    runAddingBranches (outputBuffer, cut, end, timeBase);
}

bool MidiModule::startAddingBranch (const juce::MidiMessage& noteOn)
{
    bool result = addingSettings.addKeepOriginal;

    if (SharedRandom::nextDouble() > addingSettings.addProbability)
        return result;

    auto free = std::find_if (addingBranches.begin(), addingBranches.end(),
                              [] (const AddingBranch& b) { return ! b.active; });

    if (free == addingBranches.end())
    {
        addingBranches.emplace_back();
        free = addingBranches.end() - 1;
    }

    free->clone = clone();

    if (free->clone == nullptr)
        return result;

    lastBranchIndex = (int) std::distance (addingBranches.begin(), free);
    free->active = true;
    free->source = decodeMidiBytes (noteOn);

    const auto& source = free->source;
    auto& copy = *free->clone;

    copy.restoreModuleData (serializeModuleData());
    copy.resetStepClock (false);

    if (addingSettings.addTransposed)
    {
        copy.fixedNote = source.note;
        copy.transposeFromNote = true;

        if (addingSettings.addKeepOriginal && copy.getFirstStepPitch() == 0)
            result = false;
    }
    else if (addingSettings.addKeepOriginal)
    {
        const auto& ctx = *context;

        // The incoming note is held back when the branch's first note would repeat it.
        if (quantizePitch (copy.getFirstStepPitch(), ctx.rootNote, ctx.quantizedPitches, ctx.octave) == source.note)
            result = false;
    }

    copy.channelOverride = source.channel;
    copy.velocityOverride = (int) source.velocity;
    copy.maxSteps = copy.getNumSteps();

    copy.setSequencerMode (generateMode, false, true);

    if (copy.isProgressionTypeAllowed (progression.progressionType))
        copy.setProgression (progression, true);

    copy.setGenerateSettings (GenerateSettings {});
    copy.runState = running;
    return result;
}

void MidiModule::runAddingBranches (juce::MidiBuffer& out, int from, int to, juce::int64 timeBase)
{
    for (auto& branch : addingBranches)
    {
        if (! branch.active || branch.clone == nullptr)
            continue;

        auto& copy = *branch.clone;
        copy.processMidi (out, to - from, timeBase, from, false);

        const bool stoppedNow = copy.runState == stopped;
        const bool finished = copy.maxSteps != -1
                           && copy.stepsTaken >= (juce::uint64) std::max (0, copy.maxSteps)
                           && copy.soundingNoteCount <= 0;

        if (stoppedNow || finished)
            branch.active = false;
    }
}
