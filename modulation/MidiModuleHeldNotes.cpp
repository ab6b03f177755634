#include "MidiModule.h"

#include "MidiNoteInfo.h"
#include "NoteDivision.h"
#include "engine/EngineMath.h"

#include <algorithm>
#include <cmath>

using EngineMath::clampToInt;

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
