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

void TimingMidiModule::scheduleNoteOn (const juce::MidiMessage& message, int position, juce::int64 timeBase, int startSample, int end)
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
                keepPassingNote (note, sendAtOnce (note, position, end, timeBase, startSample));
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
                keepPassingNote (note, sendAtOnce (note, position, end, timeBase, startSample));
                return;
            }

            delay = msToSamples (ms, context->sampleRate);
            break;
        }

        default:
            // An unknown mode plays nothing: the note-off goes with the note, as for a dropped one below.
            rememberEndedPassThrough (note.source);
            return;
    }

    const auto slot = storePendingNote (note, timeBase + position, delay);

    // A dropped note (no record was free) takes its note-off with it: passed on, that note-off
    // would end another sounding note of its number.
    if (slot < 0)
    {
        rememberEndedPassThrough (note.source);
        return;
    }

    if (delay > 0 && (juce::int64) position + delay < end)
        insertEntry ({ position + delay, 2, juce::MidiMessage(), slot, pending[(size_t) slot].serial });
}

int TimingMidiModule::sendAtOnce (const ActiveNote& note, int position, int end, juce::int64 timeBase, int startSample)
{
    const auto cut = cutSameNote (note.source.note, position, timeBase, startSample);
    auto at = position;

    if (cut >= 0 && cut <= startSample)
        at = std::min (position + cutGap, std::max (position, end - 1));

    // Behind the note-off of the note it cuts, whatever that note's own start allowed.
    at = std::max (at, cut);
    addNoteOn (note.emitted, at);
    return at;
}

void TimingMidiModule::keepPassingNote (const ActiveNote& note, int position)
{
    // Bounded: past the limit the oldest such note ends here, so that no note is left unowned.
    if (passThroughNotes.size() >= (size_t) maxPassingNotes)
    {
        const auto oldest = decodeMidiBytes (passThroughNotes.front());
        outputBuffer.addEvent (makeNoteOff (oldest.channel, oldest.note), position);
        rememberEndedPassThrough (oldest);
        passThroughNotes.erase (passThroughNotes.begin());
    }

    const auto& info = note.emitted;
    passThroughNotes.push_back (makeNoteOn (info.channel, info.note, std::min (127, (int) info.velocity)));
}

void TimingMidiModule::forgetPassingNote (int note, int channel)
{
    const auto match = std::find_if (passThroughNotes.begin(), passThroughNotes.end(), [note, channel] (const juce::MidiMessage& m) {
        const auto info = decodeMidiBytes (m);
        return info.note == note && info.channel == channel;
    });

    if (match != passThroughNotes.end())
        passThroughNotes.erase (match);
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
        record.serial = ++nextSerial;
        record.note = note;
        record.absoluteTime = absoluteTime;
        record.delay = delay;
        record.active = true;
        return slot;
    }

    return -1;
}

int TimingMidiModule::cutSameNote (int note, int position, juce::int64 timeBase, int startSample)
{
    int latest = -1;
    auto cutAt = position >= cutLead + 1 ? position - cutLead : 0;
    bool first = true;

    for (auto& record : pending)
    {
        if (! record.active || ! record.noteOnSent || ! record.noteOffPending || record.note.source.note != note)
            continue;

        if (! first)
            cutAt = std::max (0, cutAt - cutLead);

        first = false;

        // Within the segment (only its range is kept) and never ahead of the cut note's own
        // note-on, which may have gone out less than 16 samples ago.
        const auto sentAt = record.noteOnTime - timeBase;
        const auto at = (int) std::max ({ (juce::int64) cutAt, (juce::int64) startSample, sentAt });
        outputBuffer.addEvent (makeNoteOff (record.note.emitted.channel, record.note.emitted.note), at);
        record.active = false;
        latest = std::max (latest, at);
    }

    return latest;
}
