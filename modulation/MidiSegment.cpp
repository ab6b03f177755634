/*
 * Swaps one time range of a MIDI buffer by copying the survivors out, emptying the buffer and
 * adding them back before the replacement.
 */
#include "MidiSegment.h"

void replaceSegmentEvents (juce::MidiBuffer& buffer, const juce::MidiBuffer& replacement, int startSample, int numSamples,
                           juce::MidiBuffer& scratch, bool wholeReplacement)
{
    // The end is exclusive: start 64 with 32 samples replaces 64 to 95, and an event at 96 stays.
    const auto end = startSample + numSamples;
    scratch.clear();

    for (const auto metadata : buffer)
        if (metadata.samplePosition < startSample || metadata.samplePosition >= end)
            scratch.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    // A plain clear keeps the storage.
    buffer.clear();

    for (const auto metadata : scratch)
        buffer.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);

    // Only wholeReplacement can bring in an event at a kept event's position; addEvent then places
    // it after the kept one.
    for (const auto metadata : replacement)
        if (wholeReplacement || (metadata.samplePosition >= startSample && metadata.samplePosition < end))
            buffer.addEvent (metadata.data, metadata.numBytes, metadata.samplePosition);
}
