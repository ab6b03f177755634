#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A host's play head that a test drives: it sets the tempo, the transport and the position
    between blocks, and the processor reads them in the next block as it would from a host. */
class TestPlayHead : public juce::AudioPlayHead
{
public:
    explicit TestPlayHead (double sampleRate = 48000.0, double bpm = 120.0);

    juce::Optional<PositionInfo> getPosition() const override;

    void setBpm (double newBpm) noexcept { bpm = newBpm; }
    /** The host stops reporting a tempo (the position still carries the transport). */
    void clearBpm() noexcept { bpm.reset(); }
    void setPlaying (bool shouldPlay) noexcept { playing = shouldPlay; }
    void setTimeInSamples (juce::int64 newTime) noexcept { timeInSamples = newTime; }
    /** The signature the position reports, whatever its numbers (4/4 until set). */
    void setTimeSignature (int numerator, int denominator) noexcept { timeSignature = { numerator, denominator }; }
    void setLooping (bool shouldLoop) noexcept { looping = shouldLoop; }
    /** The host gives no position at all, as before its first transport information. */
    void setProvidesPosition (bool shouldProvide) noexcept { providesPosition = shouldProvide; }

    /** Moves the position on by a processed block while the transport plays, as a host does. */
    void advance (int numSamples) noexcept;

    bool isPlaying() const noexcept { return playing; }
    juce::int64 getTimeInSamples() const noexcept { return timeInSamples; }

private:
    double sampleRate;
    juce::Optional<double> bpm;
    TimeSignature timeSignature {};
    bool playing = false;
    bool looping = false;
    bool providesPosition = true;
    juce::int64 timeInSamples = 0;
};
