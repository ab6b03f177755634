#pragma once

#include "modulation/MidiModule.h"

#include <map>
#include <set>
#include <string>
#include <utility>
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

/** How many note-ons (or note-offs) of each note number an event list holds at one time. */
inline std::map<int, int> noteCountsAt (const std::vector<TimedEvent>& events, juce::int64 time)
{
    std::map<int, int> counts;

    for (const auto& e : events)
        if (e.time == time)
            ++counts[e.message.getNoteNumber()];

    return counts;
}

/**
    How the note-ons and note-offs of a stream pair up: per channel and note number, in stream
    order, each note-off ends one sounding note-on of its own. Counting (not collecting note
    numbers in a set) is what tells a note sent twice and ended once, or a note-off that comes
    before its note-on.
*/
struct NotePairing
{
    int strayNoteOffs = 0; // note-offs while no note-on of theirs sounded, beyond the excused ones
    int notesLeftOn = 0;
    std::string firstProblem;

    bool isClean() const noexcept { return strayNoteOffs == 0 && notesLeftOn == 0; }
};

/**
    Pairs the note-ons and note-offs of events (in their order). An excused note-off may come with
    nothing sounding: a module passes the incoming note-offs it has no note for unchanged, so those
    of the input (same time, channel and number) are excused, each once.
*/
inline NotePairing pairNotes (const std::vector<TimedEvent>& events, const std::vector<TimedEvent>& excusedNoteOffs = {})
{
    const auto keyOf = [] (const juce::MidiMessage& m) { return m.getChannel() * 128 + m.getNoteNumber(); };

    std::multiset<std::pair<juce::int64, int>> excused;

    for (const auto& e : excusedNoteOffs)
        if (e.message.isNoteOff())
            excused.insert ({ e.time, keyOf (e.message) });

    NotePairing result;
    std::map<int, int> sounding;

    for (const auto& e : events)
    {
        const auto key = keyOf (e.message);

        if (e.message.isNoteOn())
        {
            ++sounding[key];
        }
        else if (e.message.isNoteOff())
        {
            if (sounding[key] > 0)
            {
                --sounding[key];
                continue;
            }

            const auto match = excused.find ({ e.time, key });

            if (match != excused.end())
            {
                excused.erase (match);
                continue;
            }

            ++result.strayNoteOffs;

            if (result.firstProblem.empty())
                result.firstProblem = "note-off of " + std::to_string (e.message.getNoteNumber()) + " on channel "
                                    + std::to_string (e.message.getChannel()) + " at " + std::to_string (e.time)
                                    + " with no note-on of it sounding";
        }
    }

    for (const auto& [key, count] : sounding)
    {
        if (count <= 0)
            continue;

        result.notesLeftOn += count;

        if (result.firstProblem.empty())
            result.firstProblem = std::to_string (count) + " note-on(s) of " + std::to_string (key % 128) + " on channel "
                                + std::to_string (key / 128) + " never ended";
    }

    return result;
}
