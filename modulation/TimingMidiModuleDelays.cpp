#include "TimingMidiModule.h"

#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

using EngineMath::clampToInt;

namespace
{
// A cut note's note-off goes this far ahead of the note that replaces it.
constexpr int cutLead = 16;

// A note-on whose cut landed on the block start waits this long behind its note-off.
constexpr int cutGap = 8;

/** Milliseconds to whole samples at the rate; a rate that is not a usable number gives 0. */
int msToSamples (int ms, double sampleRate) noexcept
{
    return clampToInt (std::trunc ((double) ms * sampleRate / 1000.0), 0, 1 << 30);
}
} // namespace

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
