#pragma once

#include <juce_core/juce_core.h>

#include "RelaxedAtomic.h"

/**
    The bounded random walk behind "Wander": every period samples the value moves one step up
    or down at random, and at a bound it always moves back inwards. It therefore never leaves
    [lower - step, upper + step].

    The audio thread advances it; the value may be read from any thread (the editor draws it).
*/
class WanderWalk
{
public:
    /** Seeds the generator randomly. */
    WanderWalk();

    /** Seeds the generator with a fixed value, so the walk is repeatable. */
    explicit WanderWalk (juce::int64 seed);

    void setSeed (juce::int64 seed) noexcept;

    //==============================================================================
    /** One sample: counts towards the period and moves once it is reached. */
    void step() noexcept;

    /** Advances by numSamples samples, i.e. performs numSamples steps. */
    void advance (int numSamples) noexcept;

    /** Sets the samples between moves. A walk already at or past the new period moves at once,
        so a speed-up takes effect without waiting out the rest of a long old period.
    */
    void setPeriod (int newPeriod) noexcept;

    /** Puts the value in the middle of its bounds. */
    void recentre() noexcept;

    double getValue() const noexcept { return value.load(); }
    double getLower() const noexcept { return lower; }
    double getUpper() const noexcept { return upper; }
    double getStep() const noexcept { return stepSize; }
    int getPeriod() const noexcept { return period; }
    int getCounter() const noexcept { return counter; }

    //==============================================================================
    /** Samples between moves for a "Wander speed" in percent (0 ... 100). The speed is shaped
        by a power of 0.075 so that most of the knob covers the slow end: at 48 kHz, 100 % gives
        4 samples, 50 % 1220 and 0.1 % 9706.
    */
    static int periodForSpeed (double speedPercent, double sampleRate) noexcept;

private:
    RelaxedAtomic<double> value { 0.5 };
    double lower = 0.0;
    double upper = 1.0;
    double stepSize = 0.01;
    int period = 0;
    int counter = 0;
    juce::Random random;

    JUCE_DECLARE_NON_COPYABLE (WanderWalk)
};
