#include "VoiceInterpolator.h"

#include <algorithm>
#include <cmath>

void VoiceInterpolator::reset() noexcept
{
    history[0] = 0.0f;
    history[1] = 0.0f;
    subSamplePosition = 1.0;
}

namespace
{
/** The resampling loop, specialised for the reading direction, for whether reads must be checked
    against the available samples, and for the source of the rate. */
template <bool backwards, bool checked, typename NextRate>
int resample (float& older, float& newer, double& position, const float* input, float* output,
              int numOutputSamples, int numInputSamplesAvailable, NextRate nextRate) noexcept
{
    int moved = 0;

    for (int i = 0; i < numOutputSamples; ++i)
    {
        while (position >= 1.0)
        {
            // Indexing instead of stepping a pointer: a backwards read must never form a pointer
            // before the start of the buffer once the available samples are used up.
            float sample;

            if constexpr (checked)
                sample = moved < numInputSamplesAvailable ? input[backwards ? -moved : moved] : 0.0f;
            else
                sample = input[backwards ? -moved : moved];

            older = newer;
            newer = sample;
            ++moved;
            position -= 1.0;
        }

        const auto fraction = (float) position;
        output[i] = (1.0f - fraction) * older + fraction * newer;
        position += nextRate();
    }

    return moved;
}
}

int VoiceInterpolator::process (double rate,
                                RateSmoother& smoother,
                                bool useSmoother,
                                bool backwards,
                                const float* input,
                                float* output,
                                int numOutputSamples,
                                int numInputSamplesAvailable) noexcept
{
    jassert (useSmoother || rate > 0.0);

    if (numOutputSamples <= 0)
        return 0;

    auto older = history[0];
    auto newer = history[1];
    auto position = subSamplePosition;

    // With a steady rate the reads of this call are known ahead: when they all lie within the
    // available samples, the loop can skip the per-read check.
    bool checked = true;

    if (! useSmoother)
    {
        const auto furthest = std::ceil (position + rate * (double) numOutputSamples) + 1.0;
        checked = furthest >= (double) numInputSamplesAvailable;
    }

    int moved = 0;

    if (! useSmoother && ! checked && rate == 1.0 && position == 1.0)
    {
        // Unpitched playback: each output is the input sample read one step earlier, exactly as the
        // loop below computes it (every fraction is 0), so the samples are copied.
        output[0] = newer;

        if (backwards)
            for (int i = 1; i < numOutputSamples; ++i)
                output[i] = input[1 - i];
        else
            std::copy (input, input + numOutputSamples - 1, output + 1);

        older = numOutputSamples > 1 ? input[backwards ? 2 - numOutputSamples : numOutputSamples - 2] : newer;
        newer = input[backwards ? 1 - numOutputSamples : numOutputSamples - 1];
        moved = numOutputSamples;
    }
    else
    {
        const auto run = [&] (auto nextRate) {
            if (backwards)
                return checked ? resample<true, true> (older, newer, position, input, output, numOutputSamples, numInputSamplesAvailable, nextRate)
                               : resample<true, false> (older, newer, position, input, output, numOutputSamples, numInputSamplesAvailable, nextRate);

            return checked ? resample<false, true> (older, newer, position, input, output, numOutputSamples, numInputSamplesAvailable, nextRate)
                           : resample<false, false> (older, newer, position, input, output, numOutputSamples, numInputSamplesAvailable, nextRate);
        };

        moved = useSmoother ? run ([&smoother] { return smoother.getNextValue(); })
                            : run ([rate] { return rate; });
    }

    history[0] = older;
    history[1] = newer;
    subSamplePosition = position;
    return backwards ? -moved : moved;
}
