#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** One recorded layer of the buffer. It keeps its audio twice, in recorded order and reversed, so that
    the global reverse switch only changes which copy plays; the reversed copy is made the first time
    it is needed and then kept. It also keeps a coarse level curve for the buffer display.
*/
class Layer
{
public:
    explicit Layer (bool reversed);

    juce::AudioBuffer<float>& currentBuffer() noexcept { return currentIsReversed ? reversedBuffer : forwardBuffer; }
    const juce::AudioBuffer<float>& currentBuffer() const noexcept { return currentIsReversed ? reversedBuffer : forwardBuffer; }
    juce::AudioBuffer<float>& otherBuffer() noexcept { return currentIsReversed ? forwardBuffer : reversedBuffer; }

    bool playsReversedBuffer() const noexcept { return currentIsReversed; }

    /** Makes the buffer of the given direction the current one (the views only; no audio moves). */
    void selectDirection (bool reversed) noexcept { currentIsReversed = reversed; }

    /** The two buffers change places; the views keep their direction. Used for a layer that is being
        recorded, whose sized buffer must stay the one that is written. */
    void swapBuffers() noexcept;

    /** Sets the level curve's peak from its entries. */
    void updatePeakLevel() noexcept;

    juce::AudioBuffer<float> forwardBuffer, reversedBuffer;
    juce::Array<float> barLevels;
    float peakLevel = 0.0f;
    bool untouched = true;

    static constexpr int barCount = 56;

private:
    bool currentIsReversed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Layer)
};
