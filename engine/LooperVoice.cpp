#include "LooperVoice.h"

LooperVoice::LooperVoice() noexcept
{
    // A default smoother sits at 0, which would freeze a voice rendered before init().
    for (auto& smoother : rateSmoothers)
        smoother.setCurrentAndTargetValue (rate);
}

void LooperVoice::reset() noexcept
{
    *this = LooperVoice();
}

void LooperVoice::init (int newLooperIndex, double newRate, int rateRampLengthSamples) noexcept
{
    reset();

    looperIndex = newLooperIndex;
    rate = newRate;

    for (auto& smoother : rateSmoothers)
    {
        smoother.reset (juce::jmax (0, rateRampLengthSamples));
        smoother.setCurrentAndTargetValue (rate);
    }
}

bool LooperVoice::readsBackwards() const noexcept
{
    // Mode 1 always plays the audio forwards and mode 2 always reversed, whatever the global
    // direction: the voice reads its buffer backwards when that buffer runs the other way.
    return (reverseMode == 2 && ! reversedAtStart) || (reverseMode == 1 && reversedAtStart);
}

void LooperVoice::stop (int fadeSamples) noexcept
{
    released = true;

    if (stopFadeLeft < 0)
    {
        stopFadeLength = juce::jmax (1, fadeSamples);
        stopFadeLeft = stopFadeLength;
    }
}
