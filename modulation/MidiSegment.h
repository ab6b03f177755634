#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Replaces the events of buffer in [startSample, startSample + numSamples) with the events of
    replacement in the same range (or all of them with wholeReplacement), keeping the events
    outside the range.

    The framework's ranged clear shrinks a buffer's storage, so that the next block grows it again
    on the audio thread; this keeps every storage it touches at its size. scratch is the caller's
    preallocated buffer for the kept events.
*/
void replaceSegmentEvents (juce::MidiBuffer& buffer, const juce::MidiBuffer& replacement, int startSample, int numSamples,
                           juce::MidiBuffer& scratch, bool wholeReplacement = false);
