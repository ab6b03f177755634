/*
 * Derives seconds and quarter notes afresh from one sample count, which advance() moves only while
 * the transport plays.
 */
#include "support/TestPlayHead.h"

TestPlayHead::TestPlayHead (double rate, double initialBpm)
    : sampleRate (rate), bpm (initialBpm)
{
}

juce::Optional<juce::AudioPlayHead::PositionInfo> TestPlayHead::getPosition() const
{
    if (! providesPosition)
        return {};

    PositionInfo info;
    // A new tempo applies back to sample 0, so the quarter-note position jumps: at 48 kHz, sample
    // 48000 is 2.0 at 120 BPM but 1.0 at 60.
    info.setBpm (bpm);
    info.setIsPlaying (playing);
    info.setTimeInSamples (timeInSamples);
    info.setTimeInSeconds ((double) timeInSamples / sampleRate);
    info.setTimeSignature (timeSignature);
    info.setIsLooping (looping);

    // Quarter notes since the start of the timeline, when the tempo is known.
    if (bpm.hasValue())
        info.setPpqPosition ((double) timeInSamples / sampleRate * *bpm / 60.0);

    return info;
}

void TestPlayHead::advance (int numSamples) noexcept
{
    if (playing)
        timeInSamples += numSamples;
}
