#pragma once

#include <juce_core/juce_core.h>

#include "RelaxedAtomic.h"

/**
    The periodic ramp behind the "Forward", "Backward" and "Ping-pong" movement types: a
    counter runs through one period and the position (0 ... 1) follows it as a rising ramp,
    a falling ramp or a triangle.

    A period below 2 samples has no ramp to run: the counter stays at 0 and the position stays
    where the shape starts (0 for forward and ping-pong, 1 for backward), so a zero movement
    time or a broken tempo can never produce a division by zero.

    The audio thread advances it; the position may be read from any thread (the editor draws it).
*/
class MovementRamp
{
public:
    enum Shape
    {
        forward = 0,
        backward = 1,
        pingPong = 2
    };

    MovementRamp() = default;

    /** Selects the shape (see Shape) and recomputes the position for the current counter. */
    void setShape (int newShape) noexcept;

    /** Sets the samples of one cycle. A counter beyond the new period starts over at 0;
        otherwise the ramp continues where it is.
    */
    void setPeriod (int newPeriod) noexcept;

    /** Advances the counter by numSamples samples, wrapping at the period. */
    void advance (int numSamples) noexcept;

    /** Back to the beginning of the cycle. */
    void restart() noexcept;

    double getPosition() const noexcept { return position.load(); }
    int getShape() const noexcept { return shape; }
    int getPeriod() const noexcept { return period; }
    int getCounter() const noexcept { return counter; }

    //==============================================================================
    /** The position of a shape at a counter value within a period. */
    static double positionFor (int rampShape, int sampleCounter, int periodLength) noexcept;

    /** Period of a free-running movement time in seconds. */
    static int periodForTime (double seconds, double sampleRate) noexcept;

    /** Number of synced movement times; their indices follow the labels from
        "One beat (quarter note)" (0) to "Thirty two bars" (16).
    */
    static constexpr int numSyncedTimes = 17;

    /** Length of a synced time in bars (a quarter note is 0.25). Out-of-range indices are clamped. */
    static double syncedTimeFactor (int syncedIndex) noexcept;

    /** Period of a synced movement time: the samples of one 4/4 bar, truncated, times the factor of
        the time, truncated. The tempo is followed within TempoLengths' range; 0, a negative
        tempo or one that is not a number counts as 120 bpm, the tempo used when the host reports
        none.
    */
    static int periodForSyncedTime (int syncedIndex, double bpm, double sampleRate) noexcept;

    /** Maps a movement value (0 ... 1) into the movement range. The range may be turned round
        (start above end); the mapping follows it.
    */
    static double mapIntoRange (double value, double rangeStart, double rangeEnd) noexcept;

private:
    void updatePosition() noexcept;

    RelaxedAtomic<double> position { 0.0 };
    int counter = 0;
    int period = 0;
    int shape = forward;

    JUCE_DECLARE_NON_COPYABLE (MovementRamp)
};
