#include "MovementRamp.h"
#include "TempoLengths.h"

#include <cmath>
#include <limits>

namespace
{
constexpr double syncedFactors[MovementRamp::numSyncedTimes] = {
    0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, 12.0, 16.0, 32.0
};

// A period of several hours is as good as a frozen ramp; clamping keeps absurd inputs (a time of
// days at a high rate) out of the undefined range of the integer conversion.
int toPeriod (double samples) noexcept
{
    return TempoLengths::toSamples (samples, std::numeric_limits<int>::max());
}
}

void MovementRamp::setShape (int newShape) noexcept
{
    shape = newShape;
    updatePosition();
}

void MovementRamp::setPeriod (int newPeriod) noexcept
{
    period = newPeriod;

    if (counter > period)
    {
        counter = 0;
        updatePosition();
    }
}

void MovementRamp::advance (int numSamples) noexcept
{
    if (numSamples <= 0)
        return;

    if (period < 2)
    {
        counter = 0;
        updatePosition();
        return;
    }

    // A counter left exactly at the period by setPeriod wraps with the first sample.
    juce::int64 remaining = numSamples;

    if (counter >= period)
    {
        counter = 0;
        --remaining;
    }

    counter = (int) (((juce::int64) counter + remaining) % period);
    updatePosition();
}

void MovementRamp::restart() noexcept
{
    counter = 0;
    updatePosition();
}

void MovementRamp::updatePosition() noexcept
{
    position.store (positionFor (shape, counter, period));
}

double MovementRamp::positionFor (int rampShape, int sampleCounter, int periodLength) noexcept
{
    // Below two samples there is no ramp (and a ping-pong half period of 0): stay at the start.
    if (periodLength < 2)
        return rampShape == backward ? 1.0 : 0.0;

    if (rampShape == pingPong)
    {
        const auto half = periodLength / 2;

        if (sampleCounter > half)
            return 1.0 - (double) (sampleCounter - half) / (double) half;

        return (double) sampleCounter / (double) half;
    }

    if (rampShape == backward)
        return 1.0 - (double) sampleCounter / (double) periodLength;

    return (double) sampleCounter / (double) periodLength;
}

int MovementRamp::periodForTime (double seconds, double sampleRate) noexcept
{
    return toPeriod (seconds * sampleRate);
}

double MovementRamp::syncedTimeFactor (int syncedIndex) noexcept
{
    return syncedFactors[juce::jlimit (0, numSyncedTimes - 1, syncedIndex)];
}

int MovementRamp::periodForSyncedTime (int syncedIndex, double bpm, double sampleRate) noexcept
{
    const auto bar = toPeriod (TempoLengths::barSamples (bpm, sampleRate));

    return toPeriod ((double) bar * syncedTimeFactor (syncedIndex));
}

double MovementRamp::mapIntoRange (double value, double rangeStart, double rangeEnd) noexcept
{
    return rangeStart + (rangeEnd - rangeStart) * value;
}
