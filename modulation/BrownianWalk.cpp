/*
 * Moves one lane of a random walk by one step, keeping all state between calls in the record that
 * is passed in. The value from before the step decides whether leaving the range is clamped or
 * sets off the boundary rule.
 */
#include "BrownianWalk.h"
#include "SharedRandom.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <limits>

namespace
{
// Settings may come from outside; sums are made wide and narrowed without overflow.
int narrow (juce::int64 value) noexcept
{
    constexpr auto lowest = (juce::int64) std::numeric_limits<int>::min();
    constexpr auto highest = (juce::int64) std::numeric_limits<int>::max();
    return (int) std::clamp (value, lowest, highest);
}
} // namespace

void brownianStep (BrownianData& data, int lane)
{
    if (lane < 0 || lane >= BrownianData::numLanes)
        return;

    const auto index = (size_t) lane;
    const auto value = (juce::int64) data.laneValues[index];
    const auto top = (juce::int64) data.rangeTop;
    const auto bottom = (juce::int64) data.rangeBottom;
    const auto up = (juce::int64) data.stepUp;
    const auto down = (juce::int64) data.stepDown;
    // A value on a bound counts as outside, so the walk stops at the edge before the boundary rule
    // applies: with the defaults, 5 + 4 is clamped to 7, and a step up from there reaches 11 and
    // goes to 0.
    const bool wasOutside = value <= bottom || value >= top;

    juce::int64 next;

    if (data.returning[index])
    {
        if (value > 0)
        {
            next = value - down;
            if (next <= 0)
                data.returning[index] = false;
        }
        else
        {
            next = value + up;
            if (next >= 0)
                data.returning[index] = false;
        }
    }
    else
    {
        const auto draw = SharedRandom::nextDouble();
        next = draw > data.probability ? value + up : value - down;
    }

    if (! wasOutside)
    {
        next = std::max (bottom, std::min (top, next));
    }
    else if (next < bottom || next > top)
    {
        if (data.boundaryMode == 0)
        {
            next = 0;
        }
        else if (data.boundaryMode == 1)
        {
            // From 7 with a step down of 1 the bounce lands on 6; the next calls give 5, 4 and so
            // on to 0, where the flag clears.
            next = next < bottom ? bottom + up : top - down;
            data.returning[index] = true;
        }
    }

    data.laneValues[index] = narrow (next);

    if (lane == 0)
    {
        // The rotation brings the oldest value to the back, where it is overwritten.
        std::rotate (data.history.begin(), data.history.begin() + 1, data.history.end());
        data.history.back() = data.laneValues[0];
        data.stepCount = narrow ((juce::int64) data.stepCount + 1);
    }
}
