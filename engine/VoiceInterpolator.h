#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/**
    Two-point linear resampler for one channel of a looper voice.

    It behaves like the framework's linear interpolator, with three differences that the
    voices need: the speed can follow a smoother sample by sample (so a pitch glide changes
    within a segment), the input can be read backwards, and the caller learns how far the
    read pointer moved, with its sign, so the voice can keep its buffer position.

    The state carries over between calls, so a slice rendered in many segments sounds the
    same as one rendered in a single call. As with the framework's interpolator the output
    lags the input by one sample: the first output sample of a fresh state is the (silent)
    older history sample.

    Safe on the audio thread: no allocation, no locks.
*/
class VoiceInterpolator
{
public:
    using RateSmoother = juce::SmoothedValue<double, juce::ValueSmoothingTypes::Linear>;

    VoiceInterpolator() = default;

    /** Back to the start state: silent history, a new input sample due at the first output. */
    void reset() noexcept;

    /** Renders numOutputSamples samples into output.

        @param rate                 input samples per output sample, used when useSmoother is false
        @param smoother             when useSmoother is set, advanced once per output sample and its
                                    value used as the rate of that sample
        @param useSmoother          selects the smoother instead of the constant rate
        @param backwards            reads input[0], input[-1], input[-2] ... instead of input[0], input[1] ...
        @param input                the first input sample to read
        @param output               destination, numOutputSamples long
        @param numOutputSamples     samples to render
        @param numInputSamplesAvailable  samples that may be read from input in the reading direction;
                                    beyond them the interpolator reads silence

        @returns the number of input samples the read pointer moved: positive forwards, negative
                 backwards. Silence read past the available samples counts as well.
    */
    int process (double rate,
                 RateSmoother& smoother,
                 bool useSmoother,
                 bool backwards,
                 const float* input,
                 float* output,
                 int numOutputSamples,
                 int numInputSamplesAvailable) noexcept;

private:
    // The older and the newer input sample the output lies between.
    float history[2] = { 0.0f, 0.0f };
    double subSamplePosition = 1.0;
};
