#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A note as the modules see it. */
struct MidiNoteInfo
{
    int note = 0;
    juce::int64 samplePosition = 0; // block start plus offset
    int channel = 0;                // 1-16, or 0 for a system message
    juce::uint8 velocity = 0;
};

/**
    The note, channel and velocity of a message: note = data byte 1; channel = low nibble of the
    status + 1 below 0xF0, else 0; velocity = data byte 2 for note-on and note-off, else 0. A data
    byte the message does not have reads as 0. The sample position is left as it is.
*/
MidiNoteInfo decodeMidiBytes (const juce::MidiMessage& message);

/** Same as above, into an existing record (keeping its sample position). */
void decodeMidiBytes (const juce::MidiMessage& message, MidiNoteInfo& info);

/** The status byte, or 0 for an empty message. */
inline int midiStatusOf (const juce::MidiMessage& message) noexcept
{
    return message.getRawDataSize() > 0 ? (int) message.getRawData()[0] : 0;
}

/** A note-on with a velocity above 0. */
inline bool isSoundingNoteOn (const juce::MidiMessage& message) noexcept
{
    const auto* data = message.getRawData();
    return message.getRawDataSize() >= 3 && (data[0] & 0xF0) == 0x90 && data[2] > 0;
}

/** A note-off, or a note-on with velocity 0 (or cut short). */
inline bool isNoteEnd (const juce::MidiMessage& message) noexcept
{
    const auto* data = message.getRawData();
    const auto kind = midiStatusOf (message) & 0xF0;
    return kind == 0x80 || (kind == 0x90 && (message.getRawDataSize() < 3 || data[2] == 0));
}

/** One note a module has sent and has to end later. */
struct ActiveNote
{
    /** Zero notes, length factor 1.0 and a fresh id. */
    ActiveNote();

    /** As above, with both halves decoded from the message. */
    explicit ActiveNote (const juce::MidiMessage& message);

    MidiNoteInfo source;       // the note that caused it
    MidiNoteInfo emitted;      // the note sent
    double lengthFactor = 1.0; // the step's factor that scales the gate
    int noteId = 0;            // 0-99,999, drawn from the shared generator

    static int drawNoteId();
};
