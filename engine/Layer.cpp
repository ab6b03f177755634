#include "engine/Layer.h"

Layer::Layer (bool reversed) : currentIsReversed (reversed)
{
    // The recording pass appends bar levels on the audio thread: have room for all of them.
    barLevels.ensureStorageAllocated (barCount);
}

void Layer::swapBuffers() noexcept
{
    std::swap (forwardBuffer, reversedBuffer);
}

void Layer::updatePeakLevel() noexcept
{
    peakLevel = 0.0f;
    for (auto level : barLevels)
        peakLevel = juce::jmax (peakLevel, level);
}
