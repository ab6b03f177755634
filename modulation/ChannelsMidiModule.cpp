/*
 * Answers note-ons by sending them again on the channels of the outputs in use, and note-offs by
 * ending the copies that were sent. Each copy is remembered in a slot beside its incoming note,
 * because a note-off alone does not tell which output was chosen. Random and round robin share one
 * set of slots; every-output and cascade have their own. processMidi gathers its events in
 * outputBuffer while it reads the incoming ones, then puts them in place of the segment's events.
 * It holds the lock throughout, as do the setters for the seed and the record.
 */
#include "ChannelsMidiModule.h"

#include "MidiModuleHelpers.h"

#include "MidiSegment.h"

#include <algorithm>

namespace
{
using MidiModuleDetail::statusKind;
using MidiModuleDetail::dataByte;
using MidiModuleDetail::statusFor;
// A pushed-on cascade note ends this far ahead of the note that pushes it.
constexpr int cascadeLead = 16;

} // namespace

ChannelsMidiModule::ChannelsMidiModule (SequencerContext* contextToUse, ChangeCallback callback)
    : MidiModule (contextToUse, std::move (callback), Static)
{
    // Both buffers get their room here, so that ordinary segments need no allocation during
    // processing.
    keptEvents.ensureSize (keptEventBytes);
    outputBuffer.ensureSize (keptEventBytes);
    writeState();
}

void ChannelsMidiModule::setRandomSeed (juce::int64 seed)
{
    const juce::ScopedLock sl (lock);
    random.setSeed (seed);
}

// The two parts are taken independently: a refused mode does not stop the channels from being set,
// and channels outside 0-16 are pulled to the nearest end.
void ChannelsMidiModule::setChannelsData (const ChannelsData& newData)
{
    const juce::ScopedLock sl (lock);

    if (newData.channelMode >= randomOutput && newData.channelMode <= cascade)
        data.channelMode = newData.channelMode;

    for (size_t i = 0; i < data.routeChannels.size(); ++i)
        data.routeChannels[i] = juce::jlimit (0, 16, newData.routeChannels[i]);
}

//==============================================================================
int ChannelsMidiModule::countOutputsInUse() const noexcept
{
    return (int) std::count_if (data.routeChannels.begin(), data.routeChannels.end(), [] (int c) { return c != 0; });
}

// Turns a 1-based place among the outputs in use into an output index. With channels 1, 0, 3, 0,
// 5, places 1, 2 and 3 give outputs 0, 2 and 4. A place past the last one gives 0, which is also a
// real index, so the count must be checked where the difference matters.
int ChannelsMidiModule::outputInUse (int i) const noexcept
{
    int seen = 0;

    for (int output = 0; output < numOutputs; ++output)
        if (data.routeChannels[(size_t) output] != 0 && ++seen == i)
            return output;

    return 0;
}

int ChannelsMidiModule::outputChannel (int output) const noexcept
{
    return data.routeChannels[(size_t) juce::jlimit (0, numOutputs - 1, output)];
}

// Sends the copy and returns its record. The source half keeps the incoming note and channel, by
// which the note-off is matched later; the emitted half differs only in channel and is what the
// note-off must be sent to.
ActiveNote ChannelsMidiModule::sendToOutput (const MidiNoteInfo& incoming, int position, int output)
{
    ActiveNote note;
    note.source = incoming;
    note.emitted = incoming;
    note.emitted.channel = outputChannel (output);

    outputBuffer.addEvent (juce::MidiMessage (statusFor (0x90, note.emitted.channel), incoming.note & 0x7F,
                                              std::min (127, (int) incoming.velocity)),
                           position);
    return note;
}

// Looks for a free slot before sending and answers false if there is none, which leaves the note
// for the caller to deal with.
bool ChannelsMidiModule::sendAndKeep (OutputNotes& notes, const MidiNoteInfo& incoming, int position, int output)
{
    const auto free = std::find_if (notes.begin(), notes.end(), [] (const HeldNote& h) { return ! h.active; });

    // A copy that no slot remembers would never get its note-off: it is not sent.
    if (free == notes.end())
        return false;

    *free = { sendToOutput (incoming, position, output), true };
    return true;
}

// Ends one copy per call, the one that started first. If note 60 was played at 1000 and again at
// 2000, the first note-off ends the copy from 1000 and the second the one from 2000. Answers false
// when nothing matches, so that the caller can look elsewhere.
bool ChannelsMidiModule::releaseMatching (OutputNotes& notes, const MidiNoteInfo& incoming, int position)
{
    HeldNote* earliest = nullptr;

    for (auto& held : notes)
    {
        if (! held.active || held.note.source.note != incoming.note || held.note.source.channel != incoming.channel)
            continue;

        if (earliest == nullptr || held.note.source.samplePosition < earliest->note.source.samplePosition)
            earliest = &held;
    }

    if (earliest == nullptr)
        return false;

    // The note-off uses the channel stored at the note-on, so it still reaches the sounding note
    // if the output's channel was changed in between.
    outputBuffer.addEvent (juce::MidiMessage (statusFor (0x80, earliest->note.emitted.channel), earliest->note.emitted.note & 0x7F, 0), position);
    earliest->active = false;
    return true;
}

// Unlike a note-off, pressure goes to every matching copy and leaves the slots as they are.
void ChannelsMidiModule::sendPressure (const OutputNotes& notes, const MidiNoteInfo& incoming, int pressure, int position)
{
    for (const auto& held : notes)
        if (held.active && held.note.source.note == incoming.note && held.note.source.channel == incoming.channel)
            outputBuffer.addEvent (juce::MidiMessage (statusFor (0xA0, held.note.emitted.channel), held.note.emitted.note & 0x7F, pressure & 0x7F), position);
}

// Ends the sounding notes, restarts each one output further on and puts the new note on the first
// output in use. With three outputs in use, the note on the third drops out, the second moves to
// the third and the first to the second.
void ChannelsMidiModule::cascadeNoteOn (const MidiNoteInfo& incoming, int position, int startSample)
{
    // Undoes the sum made in processMidi, which gives the absolute time of sample 0 of the buffer.
    const auto timeBase = incoming.samplePosition - position;

    // After a release the notes are silent but still active: they need no second note-off here,
    // yet the loop below moves them on and sounds them again.
    if (! cascadeReleased)
    {
        // Early, but within the segment (only its range is kept) and never ahead of the pushed
        // note's own note-on.
        for (const auto& held : cascadeNotes)
            if (held.active)
                outputBuffer.addEvent (juce::MidiMessage (statusFor (0x80, held.note.emitted.channel), held.note.emitted.note & 0x7F, 0),
                                       noteOffPosition (held.note, position - cascadeLead, timeBase, startSample));
    }

    const auto m = countOutputsInUse();

    // From the back, so that each note moves on by one output and none is moved twice.
    for (int i = m - 1; i >= 1; --i)
    {
        const auto from = outputInUse (i);
        const auto to = outputInUse (i + 1);
        auto moved = cascadeNotes[(size_t) from];
        moved.note.emitted.channel = outputChannel (to);
        // The moved note starts anew here, and the next early note-off must not come before this
        // start.
        moved.note.emitted.samplePosition = incoming.samplePosition;
        cascadeNotes[(size_t) to] = moved;
        // The slot is emptied even if the note moved was inactive; the one below it, or the new
        // note, fills it next.
        cascadeNotes[(size_t) from].active = false;

        if (moved.active)
            outputBuffer.addEvent (juce::MidiMessage (statusFor (0x90, moved.note.emitted.channel), moved.note.emitted.note & 0x7F,
                                                      std::min (127, (int) moved.note.emitted.velocity)),
                                   position);
    }

    // The loop has already moved this slot's note on, or, with a single output in use, its
    // note-off was sent above, so overwriting it loses nothing that sounds.
    const auto first = outputInUse (1);
    cascadeNotes[(size_t) first] = { sendToOutput (incoming, position, first), true };
    cascadeReleased = false;
}

// The first note-off of any key silences the whole cascade, and later ones do nothing until a new
// note-on clears the flag. The slots stay active, because the next note-on still pushes these
// notes along.
void ChannelsMidiModule::cascadeNoteOff (int position)
{
    if (cascadeReleased)
        return;

    for (const auto& held : cascadeNotes)
        if (held.active)
            outputBuffer.addEvent (juce::MidiMessage (statusFor (0x80, held.note.emitted.channel), held.note.emitted.note & 0x7F, 0), position);

    cascadeReleased = true;
}

//==============================================================================
void ChannelsMidiModule::processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool)
{
    const juce::ScopedLock sl (lock);

    startSample = std::max (0, startSample);
    numSamples = std::max (0, numSamples);
    const auto end = startSample + numSamples;
    // Read once, so that both comparisons below see the same request.
    const int state = runState;

    dropNoteOffsOfEndedPassThroughs (buffer, numSamples, startSample);
    outputBuffer.clear();

    // Notes owed from before this segment end at its start, ahead of what this call sends there.
    flushReleaseNotes (outputBuffer, startSample);

    // A stop ends the cascade's notes once; the segment is then handled as by a stopped module, so
    // that a note-on in it is answered and its note-off finds its note.
    if (state == stopRequested || state == resetRequested)
    {
        if (data.channelMode == cascade)
        {
            // Released notes had their note-offs when their key went up.
            for (auto& held : cascadeNotes)
            {
                if (held.active && ! cascadeReleased)
                    outputBuffer.addEvent (juce::MidiMessage (statusFor (0x80, held.note.emitted.channel), held.note.emitted.note & 0x7F, 0),
                                           startSample);

                held.active = false;
            }
        }

        // Only the cascade is emptied by a stop; copies made in the other modes keep their slots
        // and wait for their own note-offs.
        runState = stopped;
    }

    // Counted once per call: the lock keeps setChannelsData from changing the outputs during the
    // loop.
    const auto m = countOutputsInUse();

    for (const auto metadata : buffer)
    {
        const auto p = metadata.samplePosition;

        if (p < startSample || p >= end)
            continue;

        const auto message = metadata.getMessage();
        const auto kind = statusKind (message);
        auto info = decodeMidiBytes (message);
        info.samplePosition = timeBase + p;

        // A note-on with velocity 0 is a note-off by MIDI convention and goes to the branch below.
        if (kind == 0x90 && info.velocity > 0)
        {
            switch (data.channelMode)
            {
                case randomOutput:
                {
                    // nextInt gives 0 to m - 1 and needs a positive m, hence the test; adding 1
                    // makes it the 1-based place that outputInUse takes.
                    const auto output = m > 0 ? outputInUse (random.nextInt (m) + 1) : 0;

                    // A note that found no slot is handed to keepHeldBackNote. Its note-off later
                    // matches no slot either and goes to releaseHeldBackNote, so the two calls
                    // form a pair.
                    if (! sendAndKeep (heldByOutput[(size_t) output], info, p, output))
                        keepHeldBackNote (info);

                    break;
                }

                case roundRobin:
                {
                    // Outputs may have been switched off since the last note, leaving the counter
                    // past the end; resetLanePositions also puts it there on purpose.
                    if (roundRobinCounter >= m)
                        roundRobinCounter = 0;

                    const auto output = outputInUse (roundRobinCounter + 1);

                    if (! sendAndKeep (heldByOutput[(size_t) output], info, p, output))
                        keepHeldBackNote (info);

                    if (++roundRobinCounter >= m)
                        roundRobinCounter = 0;

                    break;
                }

                case everyOutput:
                {
                    bool kept = false;

                    for (int i = 1; i <= m; ++i)
                    {
                        const auto output = outputInUse (i);
                        // The send stands before the || so that it is not skipped once an earlier
                        // output has kept the note. One kept copy is enough for the note-off to be
                        // matched later.
                        kept = sendAndKeep (heldEveryOutput[(size_t) output], info, p, output) || kept;
                    }

                    if (! kept)
                        keepHeldBackNote (info);

                    break;
                }

                case cascade:
                    // Its note-off ends the cascade's notes, whichever output they moved to.
                    cascadeNoteOn (info, p, startSample);
                    keepHeldBackNote (info);
                    break;

                default:
                    break;
            }
        }
        else if (kind == 0x80 || kind == 0x90)
        {
            if (data.channelMode == randomOutput || data.channelMode == roundRobin)
            {
                // The earliest match over every output's notes.
                HeldNote* earliest = nullptr;
                // releaseMatching sees one output's slots only, so the output that holds the
                // oldest match has to be found first. If note 60 went to output 3 and then to
                // output 0, its first note-off must end the copy on output 3.
                OutputNotes* owner = nullptr;

                for (auto& notes : heldByOutput)
                {
                    for (auto& held : notes)
                    {
                        if (! held.active || held.note.source.note != info.note || held.note.source.channel != info.channel)
                            continue;

                        if (earliest == nullptr || held.note.source.samplePosition < earliest->note.source.samplePosition)
                        {
                            earliest = &held;
                            owner = &notes;
                        }
                    }
                }

                if (owner != nullptr)
                    releaseMatching (*owner, info, p);
                else
                    releaseHeldBackNote (info);
            }
            else if (data.channelMode == everyOutput)
            {
                bool matched = false;

                // Each output ends its own earliest copy; again the call comes before the || so
                // that no output is passed over.
                for (auto& notes : heldEveryOutput)
                    matched = releaseMatching (notes, info, p) || matched;

                if (! matched)
                    releaseHeldBackNote (info);
            }
            else if (data.channelMode == cascade)
            {
                cascadeNoteOff (p);
                releaseHeldBackNote (info);
            }
        }
        else if (kind == 0xA0)
        {
            const auto pressure = dataByte (message, 2);

            // In a cascade the pressure is sent on once, unchanged and on its incoming channel.
            if (data.channelMode == cascade)
                outputBuffer.addEvent (message, p);
            else if (data.channelMode == everyOutput)
                for (const auto& notes : heldEveryOutput)
                    sendPressure (notes, info, pressure, p);
            else
                for (const auto& notes : heldByOutput)
                    sendPressure (notes, info, pressure, p);
        }
    }

    // Everything this call sent, so that nothing placed on the segment's edge is lost.
    replaceSegmentEvents (buffer, outputBuffer, startSample, numSamples, keptEvents, true);
}

//==============================================================================
juce::MemoryBlock ChannelsMidiModule::serializeModuleData()
{
    // The mode and five channels at 4 bytes each make the 24 bytes of dataBytes.
    juce::MemoryOutputStream out;
    out.writeInt (data.channelMode);

    for (auto channel : data.routeChannels)
        out.writeInt (channel);

    return out.getMemoryBlock();
}

// A block too short for the mode, or with a mode outside 1-4, changes nothing at all, whereas
// setChannelsData would still take the channels.
void ChannelsMidiModule::restoreModuleData (const juce::MemoryBlock& block)
{
    juce::MemoryInputStream in (block, false);

    if (in.getNumBytesRemaining() < 4)
        return;

    const auto mode = in.readInt();

    if (mode < randomOutput || mode > cascade)
        return;

    data.channelMode = mode;

    // Past the end the stream reads 0: that output is off.
    for (auto& channel : data.routeChannels)
        channel = juce::jlimit (0, 16, in.readInt());
}

juce::Array<int> ChannelsMidiModule::getSupportedSequencerModes()
{
    return { modifyMode };
}

// The counter is set to the count rather than to 0; the next note-on finds it at the end and wraps
// to the first output in use.
void ChannelsMidiModule::resetLanePositions()
{
    if (data.channelMode == roundRobin)
        roundRobinCounter = countOutputsInUse();
}

// Only the context is handed on: the new module starts with default settings and empty slots, and
// the notes sounding here remain this module's to end.
std::unique_ptr<MidiModule> ChannelsMidiModule::clone()
{
    return std::make_unique<ChannelsMidiModule> (context);
}

// Hands the duty of ending the sounding notes to the caller and frees the slots, so that no later
// note-off ends them a second time.
void ChannelsMidiModule::takeSoundingNotes (SoundingNotes& taken)
{
    MidiModule::takeSoundingNotes (taken);

    for (auto* sets : { &heldByOutput, &heldEveryOutput })
    {
        for (auto& outputNotes : *sets)
        {
            for (auto& held : outputNotes)
            {
                if (held.active)
                {
                    taken.notes.push_back (held.note);

                    // Copies of one incoming note share its key: its note-off is dropped once.
                    const auto& source = held.note.source;
                    // With three outputs in every-output mode, one key gives three notes to end
                    // but a single incoming note-off to drop.
                    const auto known = std::any_of (taken.inputNoteOffsToDrop.begin(), taken.inputNoteOffsToDrop.end(), [&source] (const MidiNoteInfo& n) {
                        return n.note == source.note && n.channel == source.channel && n.samplePosition == source.samplePosition;
                    });

                    if (! known)
                        taken.inputNoteOffsToDrop.push_back (source);
                }

                held.active = false;
            }
        }
    }

    for (auto& held : cascadeNotes)
    {
        // Released cascade notes have had their note-offs and are only forgotten.
        if (held.active && ! cascadeReleased)
            taken.notes.push_back (held.note);

        held.active = false;
    }
}
