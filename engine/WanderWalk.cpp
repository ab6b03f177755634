#include "WanderWalk.h"

#include <cmath>

namespace
{
// The exponent is a single-precision constant on purpose: the periods of the speed knob
// are defined by that value, not by the nearest double.
constexpr float speedCurveExponent = 0.075f;

// Fraction of a second between moves at the slowest and the fastest end of the curve.
constexpr double slowestFraction = 0.5;
constexpr double curveDepth = 0.4999;
}

WanderWalk::WanderWalk() = default;

WanderWalk::WanderWalk (juce::int64 seed)
    : random (seed)
{
}

void WanderWalk::setSeed (juce::int64 seed) noexcept
{
    random.setSeed (seed);
}

void WanderWalk::step() noexcept
{
    if (++counter < period)
        return;

    auto current = value.load();

    if (current <= lower)
        current += stepSize;
    else if (current >= upper)
        current -= stepSize;
    else if (random.nextBool())
        current += stepSize;
    else
        current -= stepSize;

    value.store (current);
    counter = 0;
}

void WanderWalk::advance (int numSamples) noexcept
{
    // Sample by sample, so a walk advanced in segments makes the same moves as one advanced in
    // whole blocks. A move is a compare and an add, far below the cost of rendering the voices.
    for (int i = 0; i < numSamples; ++i)
        step();
}

void WanderWalk::setPeriod (int newPeriod) noexcept
{
    period = newPeriod;

    if (counter >= period)
        step();
}

void WanderWalk::recentre() noexcept
{
    value.store (lower + (upper - lower) * 0.5);
}

int WanderWalk::periodForSpeed (double speedPercent, double sampleRate) noexcept
{
    if (! (sampleRate > 0.0 && std::isfinite (sampleRate)))
        return 0;

    // Written so that a NaN speed counts as 0 rather than reaching the integer conversion.
    const auto speed = speedPercent > 0.0 ? juce::jmin (1.0, speedPercent / 100.0) : 0.0;
    const auto shaped = std::pow (speed, (double) speedCurveExponent);

    return (int) ((slowestFraction - shaped * curveDepth) * sampleRate);
}
