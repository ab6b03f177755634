#include "VoiceInterpolator.h"

void VoiceInterpolator::reset() noexcept
{
    history[0] = 0.0f;
    history[1] = 0.0f;
    subSamplePosition = 1.0;
    olderIndex = 0;
}

void VoiceInterpolator::push (float sample) noexcept
{
    // The slot of the older sample takes the new one, and the former newer sample becomes the older.
    history[olderIndex] = sample;
    olderIndex = 1 - olderIndex;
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

    auto position = subSamplePosition;
    int moved = 0;

    for (int i = 0; i < numOutputSamples; ++i)
    {
        while (position >= 1.0)
        {
            // Indexing instead of stepping a pointer: a backwards read must never form a pointer
            // before the start of the buffer once the available samples are used up.
            const auto sample = moved < numInputSamplesAvailable ? input[backwards ? -moved : moved]
                                                                 : 0.0f;
            push (sample);
            ++moved;
            position -= 1.0;
        }

        const auto fraction = (float) position;
        output[i] = (1.0f - fraction) * history[olderIndex] + fraction * history[1 - olderIndex];

        position += useSmoother ? smoother.getNextValue() : rate;
    }

    subSamplePosition = position;
    return backwards ? -moved : moved;
}
