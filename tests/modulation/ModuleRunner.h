#pragma once

#include "modulation/MidiModule.h"

#include <vector>

/** One MIDI event at an absolute sample time. */
struct TimedEvent
{
    juce::int64 time = 0;
    juce::MidiMessage message;
};

/**
    Drives a module as the sequencer host does: blocks of blockSize samples from time 0 until
    length, each block's buffer holding the input events that fall into it. Returns every event
    the blocks came back with, at absolute times, in order.
*/
inline std::vector<TimedEvent> runModule (MidiModule& module, const std::vector<TimedEvent>& input, juce::int64 length, int blockSize = 512,
                                          juce::int64 start = 0)
{
    std::vector<TimedEvent> output;

    for (auto time = start; time < length; time += blockSize)
    {
        juce::MidiBuffer buffer;

        for (const auto& e : input)
            if (e.time >= time && e.time < time + blockSize)
                buffer.addEvent (e.message, (int) (e.time - time));

        module.processMidi (buffer, blockSize, time, 0, false);

        for (const auto metadata : buffer)
            output.push_back ({ time + metadata.samplePosition, metadata.getMessage() });
    }

    return output;
}

inline std::vector<TimedEvent> noteOnsOf (const std::vector<TimedEvent>& events)
{
    std::vector<TimedEvent> result;

    for (const auto& e : events)
        if (e.message.isNoteOn())
            result.push_back (e);

    return result;
}

inline std::vector<TimedEvent> noteOffsOf (const std::vector<TimedEvent>& events)
{
    std::vector<TimedEvent> result;

    for (const auto& e : events)
        if (e.message.isNoteOff())
            result.push_back (e);

    return result;
}

inline juce::MidiMessage noteOnMessage (int channel, int note, int velocity = 90)
{
    return juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity);
}

inline juce::MidiMessage noteOffMessage (int channel, int note)
{
    return juce::MidiMessage::noteOff (channel, note);
}

inline juce::MemoryBlock blockOf (const std::vector<juce::uint8>& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}
