#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cmath>

/**
    What every module of a chain reads: the scale quantisation, the tempo and sample rate of the
    step clocks and the output channels of generated notes. The chain's manager owns it; modules
    hold a pointer.
*/
struct SequencerContext
{
    int rootNote = 0;
    int octave = -1; // with root 0 the quantisation adds no offset
    double tempoBpm = 70.0;
    double sampleRate = 48000.0;
    int scaleOption = 8;
    bool scaleSet = false;
    /** Ascending and without repeats (the chain's manager keeps them so): lookups bisect it. */
    juce::Array<int> quantizedPitches { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 };

    /** The lock under which the audio thread advances the modules' lanes and clocks (the
        sequencer host's); readers on other threads copy a module's record under it. Null for
        modules outside a chain, which only one thread uses.
    */
    juce::CriticalSection* hostLock = nullptr;

    /** MIDI channels of generated notes, 0 for no output. Generated and transposed notes go out on
        the first; a module whose first channel is 0 sends no notes of its own.
    */
    std::array<float, 4> outputChannels { 1.0f, 0.0f, 0.0f, 0.0f };

    /** The output channel rounded to an integer, 0 for an index outside 0-3 or a value that is
        not a number.
    */
    int getOutputChannel (int index) const noexcept
    {
        if (index < 0 || index >= (int) outputChannels.size())
            return 0;

        const auto value = outputChannels[(size_t) index];

        if (! (value > -1000.0f && value < 1000.0f))
            return 0;

        return (int) std::lround (value);
    }
};
