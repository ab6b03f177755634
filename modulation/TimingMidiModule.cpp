#include "TimingMidiModule.h"

#include "MidiSegment.h"

#include "NoteDivision.h"

#include <algorithm>
#include <cmath>

namespace
{
// Room for a busy block's events, so that keeping them never allocates.
constexpr size_t keptEventBytes = 4096;

// Room for a busy block's events plus every pending note's two entries, so the walk never grows it.
constexpr size_t queueCapacity = 256;

// A cut note's note-off goes this far ahead of the note that replaces it.
constexpr int cutLead = 16;

// A note-on whose cut landed on the block start waits this long behind its note-off.
constexpr int cutGap = 8;

int statusKind (const juce::MidiMessage& message) noexcept
{
    return message.getRawDataSize() > 0 ? (message.getRawData()[0] & 0xF0) : 0;
}

int dataByte (const juce::MidiMessage& message, int index) noexcept
{
    return message.getRawDataSize() > index ? (int) message.getRawData()[index] : 0;
}

/** A value from outside as an int within [lowest, highest]; anything that is not a number is lowest. */
int clampToInt (double value, int lowest, int highest) noexcept
{
    if (! (value >= (double) lowest))
        return lowest;

    if (value > (double) highest)
        return highest;

    return (int) value;
}

double clampSwing (double value) noexcept
{
    return value >= 0.0 ? std::min (value, TimingMidiModule::maxSwingAmount) : 0.0;
}

int swingDivision (int grid) noexcept
{
    return grid == 1 ? 6 : (grid == 3 ? 1 : 3);
}

/** Milliseconds to whole samples at the rate; a rate that is not a usable number gives 0. */
int msToSamples (int ms, double sampleRate) noexcept
{
    return clampToInt (std::trunc ((double) ms * sampleRate / 1000.0), 0, 1 << 30);
}
} // namespace

TimingMidiModule::TimingMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Static)
{
    keptEvents.ensureSize (keptEventBytes);
    outputBuffer.ensureSize (keptEventBytes);
    queue.reserve (queueCapacity);
    writeState();
}

void TimingMidiModule::setRandomSeed (juce::int64 seed)
{
    const juce::ScopedLock sl (lock);
    random.setSeed (seed);
}

void TimingMidiModule::setTimingData (const TimingData& newData)
{
    const juce::ScopedLock sl (lock);
    data.timingMode = newData.timingMode >= 1 && newData.timingMode <= 3 ? newData.timingMode : data.timingMode;
    data.swingGrid = newData.swingGrid >= 1 && newData.swingGrid <= 3 ? newData.swingGrid : data.swingGrid;
    data.swingAmount = clampSwing (newData.swingAmount);
    data.humanizeMs = juce::jlimit (0, maxHumanizeMs, newData.humanizeMs);
    data.numSteps = juce::jlimit (1, maxDelaySteps, newData.numSteps);

    for (size_t i = 0; i < data.stepDelaysMs.size(); ++i)
        data.stepDelaysMs[i] = juce::jlimit (0, maxStepDelayMs, newData.stepDelaysMs[i]);
}

double TimingMidiModule::getSwingGridSamples() const
{
    const auto& ctx = *context;
    return noteDivisionLength (swingDivision (data.swingGrid), ctx.tempoBpm, ctx.sampleRate);
}

//==============================================================================
void TimingMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;
    const int state = runState;

    if (state == stopRequested || state == resetRequested)
    {
        flushOwedNoteOffs (buffer, startSample, state);
        return;
    }

    outputBuffer.clear();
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

            if (! record.active)
                continue;

            if (entry.kind == 2)
            {
                if (record.noteOnSent)
                    continue;

                sendAtOnce (record.note, p, end);

                // A note released before it went out still owes its delayed note-off; otherwise its
                // note-off will pass through when it comes.
                if (record.released)
                    record.noteOnSent = true;
                else
                    record.active = false;
            }
            else
            {
                outputBuffer.addEvent (makeNoteOff (record.note.emitted.channel, record.note.emitted.note), p);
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
            scheduleNoteOn (message, p, timeBase, end);
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            const auto note = dataByte (message, 1);
            const auto match = std::find_if (pending.begin(), pending.end(), [note] (const PendingNote& r)
                                             { return r.active && ! r.released && r.note.source.note == note; });

            if (match == pending.end())
            {
                outputBuffer.addEvent (message, p);
                continue;
            }

            match->released = true;
            match->noteOffPending = true;
            const auto offTime = timeBase + p + match->delay;
            match->noteOffOffset = (int) (offTime - match->absoluteTime);

            const auto offPosition = offTime - timeBase;

            if (offPosition > p && offPosition < end)
                insertEntry ({ (int) offPosition, 3, juce::MidiMessage(), (int) std::distance (pending.begin(), match) });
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

    replaceSegmentEvents (buffer, outputBuffer, startSample, numSamples, keptEvents);
}

void TimingMidiModule::flushOwedNoteOffs (juce::MidiBuffer& buffer, int startSample, int state)
{
    for (auto& record : pending)
    {
        if (! record.active)
            continue;

        if (record.noteOnSent && record.noteOffPending)
        {
            sendNoteOff (*this, buffer, startSample, record.note.emitted.channel, record.note.emitted.note);
            record.active = false;
        }
        else if (state == resetRequested)
        {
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
            insertEntry ({ (int) juce::jlimit ((juce::int64) startSample, (juce::int64) end, onTime - timeBase), 2, juce::MidiMessage(), slot });

        const auto offTime = record.absoluteTime + record.noteOffOffset;

        if (record.noteOffPending && offTime < blockEnd)
            insertEntry ({ (int) juce::jlimit ((juce::int64) startSample, (juce::int64) end, offTime - timeBase), 3, juce::MidiMessage(), slot });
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

void TimingMidiModule::scheduleNoteOn (const juce::MidiMessage& message, int position, juce::int64 timeBase, int end)
{
    ActiveNote note (message);
    note.source.samplePosition = timeBase + position;
    note.emitted.samplePosition = timeBase + position;

    int delay = 0;

    switch (data.timingMode)
    {
        case swingMode:
            if (swingPhase == 0)
            {
                sendAtOnce (note, position, end);
                return;
            }

            delay = clampToInt (std::trunc (getSwingGridSamples() * data.swingAmount), 0, 1 << 30);
            break;

        case humanizeMode:
        {
            const auto k = data.humanizeMs > 0 ? random.nextInt (data.humanizeMs) : 0;
            delay = msToSamples (k, context->sampleRate);
            break;
        }

        case stepDelayMode:
        {
            if (progression.progressionType == NoteTriggered && restartPending)
                advanceLane (0);

            if (currentStep >= data.numSteps || currentStep > maxDelaySteps - 1)
                currentStep = 0;

            const auto ms = data.stepDelaysMs[(size_t) juce::jlimit (0, maxDelaySteps - 1, currentStep)];

            if (ms == 0)
            {
                sendAtOnce (note, position, end);
                return;
            }

            delay = msToSamples (ms, context->sampleRate);
            break;
        }

        default:
            return;
    }

    const auto slot = storePendingNote (note, timeBase + position, delay);

    if (slot >= 0 && delay > 0 && (juce::int64) position + delay < end)
        insertEntry ({ position + delay, 2, juce::MidiMessage(), slot });
}

void TimingMidiModule::sendAtOnce (const ActiveNote& note, int position, int end)
{
    const bool cutAtStart = cutSameNote (note.source.note, position);
    const auto at = cutAtStart ? std::min (position + cutGap, std::max (position, end - 1)) : position;
    addNoteOn (note.emitted, at);
}

void TimingMidiModule::addNoteOn (const MidiNoteInfo& info, int position)
{
    const auto status = 0x90 + juce::jlimit (0, 15, info.channel - 1);
    outputBuffer.addEvent (juce::MidiMessage (status, info.note & 0x7F, std::min (127, (int) info.velocity)), position);
}

int TimingMidiModule::storePendingNote (const ActiveNote& note, juce::int64 absoluteTime, int delay)
{
    for (int slot = 0; slot < numPendingNotes; ++slot)
    {
        auto& record = pending[(size_t) slot];

        if (record.active)
            continue;

        record = PendingNote();
        record.note = note;
        record.absoluteTime = absoluteTime;
        record.delay = delay;
        record.active = true;
        return slot;
    }

    return -1;
}

bool TimingMidiModule::cutSameNote (int note, int position)
{
    bool reachedStart = false;
    auto cutAt = position >= cutLead + 1 ? position - cutLead : 0;
    bool first = true;

    for (auto& record : pending)
    {
        if (! record.active || ! record.noteOnSent || ! record.noteOffPending || record.note.source.note != note)
            continue;

        if (! first)
            cutAt = std::max (0, cutAt - cutLead);

        first = false;
        outputBuffer.addEvent (makeNoteOff (record.note.emitted.channel, record.note.emitted.note), cutAt);
        record.active = false;

        if (cutAt == 0)
            reachedStart = true;
    }

    return reachedStart;
}

//==============================================================================
bool TimingMidiModule::isProgressionTypeAllowed (int type)
{
    if (data.timingMode == stepDelayMode)
        return type == Timed || type == NoteTriggered;

    return type == Static;
}

juce::MemoryBlock TimingMidiModule::serializeModuleData()
{
    juce::MemoryOutputStream out;
    out.writeInt (data.timingMode);
    out.writeInt (data.swingGrid);
    out.writeDouble (data.swingAmount);
    out.writeInt (data.humanizeMs);
    out.writeInt (data.numSteps);

    for (auto ms : data.stepDelaysMs)
        out.writeInt (ms);

    return out.getMemoryBlock();
}

void TimingMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);

    const auto readChoice = [&in] (int& field)
    {
        const bool whole = in.getNumBytesRemaining() >= 4;
        const auto value = in.readInt();

        if (whole && value >= 1 && value <= 3)
            field = value;
    };

    readChoice (data.timingMode);
    readChoice (data.swingGrid);

    // Past the end the stream reads 0; every value is kept within its range.
    data.swingAmount = clampSwing (in.readDouble());
    data.humanizeMs = juce::jlimit (0, maxHumanizeMs, in.readInt());
    data.numSteps = juce::jlimit (1, maxDelaySteps, in.readInt());

    for (auto& ms : data.stepDelaysMs)
        ms = juce::jlimit (0, maxStepDelayMs, in.readInt());

    if (currentStep >= data.numSteps)
        currentStep = 0;
}

juce::Array<int> TimingMidiModule::getSupportedSequencerModes()
{
    return { modifyMode };
}

MidiModule::ParameterList TimingMidiModule::getParameterList (bool)
{
    ParameterList list { { 0, "Swing" }, { 1, "Humanize" } };

    for (int i = 0; i < maxDelaySteps; ++i)
        list.push_back ({ i + 2, "Step " + juce::String (i + 1) + " delay" });

    return list;
}

void TimingMidiModule::setParameter (int id, float x, int)
{
    const juce::ScopedLock sl (lock);
    const auto value = (double) x;

    if (id == 0)
        data.swingAmount = clampSwing (0.8 * value);
    else if (id == 1)
        data.humanizeMs = clampToInt (std::trunc (500.0 * value), 0, maxHumanizeMs);
    else if (id >= 2 && id < 2 + maxDelaySteps)
        data.stepDelaysMs[(size_t) (id - 2)] = clampToInt (std::trunc (250.0 * value), 0, maxStepDelayMs);
}

void TimingMidiModule::advanceLane (int lane)
{
    if (lane != 0)
        return;

    if (++currentStep >= data.numSteps)
        currentStep = 0;
}

void TimingMidiModule::resetLanePositions()
{
    swingPhase = 0;
    swingClock = 0.0;
    currentStep = 0;
}

std::unique_ptr<MidiModule> TimingMidiModule::clone()
{
    return std::make_unique<TimingMidiModule> (context);
}
