#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "VoiceInterpolator.h"

#include <array>

/**
    One playing slice of a looper: where it reads, how long it lasts, how loud and how fast.

    A plain record that the processor fills when a slice starts and the renderer advances
    block by block. It holds no heap memory, so voices can live in storage prepared ahead of
    time and be reused with init() on the audio thread; copying one (as the editor does for
    its activity display) is a plain member-wise copy.
*/
struct LooperVoice
{
    static constexpr int numInterpolators = 4;

    using RateSmoother = VoiceInterpolator::RateSmoother;

    LooperVoice() noexcept;

    /** Returns every field to its initial value, as a newly constructed voice. */
    void reset() noexcept;

    /** Prepares the voice for a new slice: resets it, then sets the looper, the rate and
        the four rate smoothers (current = target = rate, nothing pending, glides of
        rateRampLengthSamples samples from now on).
    */
    void init (int newLooperIndex, double newRate, int rateRampLengthSamples) noexcept;

    /** True when this voice's own reverse mode (1: audio always forwards, 2: always reversed)
        makes it read its buffer from the end towards the start. The modes only apply while the
        instance link is active; the renderer checks that.
    */
    bool readsBackwards() const noexcept;

    /** Ends the voice's chain and fades it out over `fadeSamples` output samples from now, unless
        it is fading out already. */
    void stop (int fadeSamples) noexcept;

    //==============================================================================
    int looperIndex = 1;          // 1 ... 7
    double position = 0.0;        // read position in samples in the layer buffer
    int blockOffset = 0;          // where in the current block the voice begins; 0 once it rendered
    int outputLength = 0;         // output samples the slice lasts
    int outputDone = 0;           // output samples rendered so far
    int anchor = 0;               // slice start before drift; reference for the loopers placed after it
    int span = 0;                 // slice length before drift
    int start = 0;                // first sample of the slice
    int length = 0;               // samples of the slice
    int fadeLength = 0;           // fade at each end of the slice, in samples
    float gain = 0.0f;            // looper gain including random volume
    float lastGain = 0.0f;        // gain at the end of the last rendered segment
    bool finished = false;        // done; removed at the end of the block
    bool released = false;        // starts no successor
    int stopFadeLeft = -1;        // while stopping: output samples until silence; -1 when not stopping
    int stopFadeLength = 0;       // length of that fade-out
    bool reversedAtStart = false; // reads the reversed buffer
    double rate = 1.0;            // playback rate (pitch ratio)
    int layerIndex = 0;           // committed layer read
    bool readsRecordingLayer = false;
    bool muted = false;  // renders nothing, but still runs, hands over and ends
    int reverseMode = 0; // 0 follows the global direction; 1 and 2 per looper (link only)

    // Channels 0 and 1, then a second pair used while the voice crossfades to another layer.
    std::array<VoiceInterpolator, numInterpolators> interpolators;
    std::array<RateSmoother, numInterpolators> rateSmoothers;
};
