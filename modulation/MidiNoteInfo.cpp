/*
 * Turns the raw bytes of a MIDI message into note records. The in-place decoder does the work; the
 * value-returning form and the ActiveNote constructor both go through it, so all agree on short
 * and system messages.
 */
#include "MidiNoteInfo.h"
#include "SharedRandom.h"

void decodeMidiBytes (const juce::MidiMessage& message, MidiNoteInfo& info)
{
    const auto* data = message.getRawData();
    const auto size = message.getRawDataSize();

    const auto status = size > 0 ? (int) data[0] : 0;
    const auto byte1 = size > 1 ? (int) data[1] : 0;
    const auto byte2 = size > 2 ? data[2] : (juce::uint8) 0;

    info.note = byte1;
    // Status 0x93 gives 3 + 1 = channel 4. From 0xF0 up the low nibble selects the system message,
    // not a channel.
    info.channel = status < 0xF0 ? (status & 0x0F) + 1 : 0;

    const auto kind = status & 0xF0;
    info.velocity = (kind == 0x80 || kind == 0x90) ? byte2 : (juce::uint8) 0;
}

MidiNoteInfo decodeMidiBytes (const juce::MidiMessage& message)
{
    MidiNoteInfo info;
    decodeMidiBytes (message, info);
    return info;
}

int ActiveNote::drawNoteId()
{
    return SharedRandom::nextInt (100000);
}

ActiveNote::ActiveNote()
    : noteId (drawNoteId())
{
}

ActiveNote::ActiveNote (const juce::MidiMessage& message)
    : ActiveNote()
{
    decodeMidiBytes (message, source);
    decodeMidiBytes (message, emitted);
}
