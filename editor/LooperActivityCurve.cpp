/*
 * Turns voice positions into a smoothed curve and blends it into a drawable path. update() fills
 * the target, swapIfDue() copies it to the shown curve and empties it, and buildPath() mixes the
 * two by activityTicks / activityPeriodTicks. The ticks are only reset here, so the owner has to
 * count them up. Each curve carries a first and last index that tell buildPath() which stretch is
 * worth drawing.
 */
#include "editor/LooperActivityCurve.h"

#include <cmath>

LooperActivityCurve::LooperActivityCurve()
    : activityShown (1, numSamples),
      activityTarget (1, numSamples)
{
    activityShown.clear();
    activityTarget.clear();
    activityCurve.reserve ((size_t) numSamples + 1);

    activitySmoother.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    activitySmoother.setResonance (1.0f / juce::MathConstants<float>::sqrt2);
    // A nominal rate of 2 * 784 = 1568 with a cutoff of 15.68 puts the cutoff at a hundredth of
    // the rate. The block size covers the whole curve, which is filtered in one call.
    activitySmoother.prepare ({ 2.0 * metrics.layoutWidth, (juce::uint32) numSamples, 1 });
    activitySmoother.setCutoffFrequency ((float) metrics.layoutWidth * 0.02f);
}

void LooperActivityCurve::clearTarget (int first, int last)
{
    activityTarget.clear();
    targetFirst = first;
    targetLast = last;
}

void LooperActivityCurve::update (const std::vector<VoiceSnapshot>& snapshots, int bufferLength)
{
    const auto lastIndex = numSamples - 1;
    activityCurve.clear();

    // No buffer length yet (nothing prepared or recorded): no voice has a place to be drawn at.
    if (bufferLength <= 0)
    {
        clearTarget (0, 0);
        return;
    }

    const auto length = (double) bufferLength;
    // For a buffer of 100000 samples the minimum is 7500, about 59 units on screen.
    const auto minimumWidth = (int) (length * 0.075);
    widened.assign (snapshots.begin(), snapshots.end());
    // Starting from opposite ends leaves first above last when there are no voices, so the loops
    // below do nothing and the target stays flat.
    auto lo = bufferLength;
    auto hi = 0;

    for (auto& voice : widened)
    {
        if (voice.length < minimumWidth)
        {
            // Grows the voice evenly about its centre: start 50000 and length 2500 become 47500
            // and 7500. Near the buffer's start it is held at 0 instead.
            voice.start = juce::jmax (0, voice.start - (minimumWidth - voice.length) / 2);
            voice.length = minimumWidth;
        }

        lo = juce::jmin (lo, voice.start);
        hi = juce::jmax (hi, voice.start + voice.length);
    }

    const auto width = (double) metrics.layoutWidth;
    const auto first = juce::jlimit (0, lastIndex, (int) ((double) lo / length * width));
    const auto last = juce::jlimit (0, lastIndex, (int) ((double) hi / length * width));
    auto peak = 0.0f;

    for (int x = first; x <= last; ++x)
    {
        const auto p = (float) x * (float) bufferLength / (float) metrics.layoutWidth;
        auto value = 0.0f;

        for (const auto& voice : widened)
        {
            const auto half = voice.length / 2;

            // A voice too short to have two halves has no triangle (and would divide by zero).
            if (half <= 0 || ! ((float) voice.start < p && p < (float) (voice.start + voice.length)))
                continue;

            const auto q = p - (float) voice.start;

            // Rises to the full gain at the middle and falls back: with half = 3750, both q = 1875
            // and q = 5625 add half the gain.
            if (q < (float) half)
                value += voice.gain * q / (float) half;
            else
                value += (1.0f - (q - (float) half) / (float) half) * voice.gain;
        }

        activityCurve.push_back (value);
        peak = juce::jmax (peak, value);
    }

    // Relative to the peak, so the highest point becomes tanh(1), about 0.76; a silent curve stays
    // at zero instead of dividing by zero.
    for (auto& value : activityCurve)
        value = (value != 0.0f && peak != 0.0f && std::isfinite (value / peak)) ? std::tanh (value / peak) : 0.0f;

    activityTarget.clear();
    auto* target = activityTarget.getWritePointer (0);

    // Samples from layoutWidth on stay zero, which gives the smoother's tail room to die away.
    for (int x = first; x <= juce::jmin (last, metrics.layoutWidth - 1); ++x)
        target[x] = activityCurve[(size_t) (x - first)];

    // Clears the filter's memory, or the end of the previous curve would leak into the left of
    // this one.
    activitySmoother.reset();
    juce::dsp::AudioBlock<float> block (activityTarget);
    activitySmoother.process (juce::dsp::ProcessContextReplacing<float> (block));

    auto largest = 0.0f;

    for (int i = 0; i < numSamples; ++i)
    {
        // The low-pass can swing slightly below zero, which would draw under the baseline.
        target[i] = juce::jmax (0.0f, target[i]);
        largest = juce::jmax (largest, target[i]);
    }

    // Smoothing lowers the peaks; this lifts the highest back to tanh(1), about 120 units above
    // the baseline.
    if (largest > 0.0f)
        juce::FloatVectorOperations::multiply (target, std::tanh (1.0f) / largest, numSamples);

    targetFirst = first;
    // The extra 60 samples take in the tail that the smoother drags behind the last voice.
    targetLast = last + 60 < 0 ? 0 : juce::jmin (lastIndex, last + 60);
}

bool LooperActivityCurve::swapIfDue()
{
    if (activityTicks < activityPeriodTicks)
        return false;

    activityShown.makeCopyOf (activityTarget, true);
    shownFirst = targetFirst;
    shownLast = targetLast;
    clearTarget (0, metrics.layoutWidth);
    activityTicks = 0;
    return true;
}

int LooperActivityCurve::buildPath (int playheadX)
{
    const auto t = (float) activityTicks / (float) activityPeriodTicks;
    const auto lo = juce::jmin (shownFirst, targetFirst);
    const auto hi = juce::jmax (shownLast, targetLast);
    const auto i0 = lo >= 21 ? lo - 20 : 0;
    // The loop reads smootherLag ahead, so it stops by 884 - 23 = 861; the last read is then index
    // 883.
    const auto end = hi < i0 ? i0 : juce::jmin (numSamples - smootherLag, hi);
    const auto y0 = (float) metrics.visualiserBaseline;
    const auto* shown = activityShown.getReadPointer (0);
    const auto* target = activityTarget.getReadPointer (0);
    auto playheadY = metrics.visualiserBaseline;

    activityPath.clear();
    // The framework's path counts as empty until it has a line, so whether it started is kept here.
    auto started = false;

    if (i0 >= 1)
    {
        activityPath.startNewSubPath (0.0f, y0);
        activityPath.lineTo ((float) i0, y0);
        started = true;
    }

    for (int x = i0; x < end; ++x)
    {
        // Reading 23 samples ahead cancels the smoother's delay. At 3 ticks of 6, t is 0.5 and
        // both curves count equally.
        const auto mixed = juce::jmax (shown[x + smootherLag], 0.0f) * (1.0f - t) + juce::jmax (target[x + smootherLag], 0.0f) * t;
        const auto y = y0 - (float) metrics.visualiserHeight * mixed;

        if (x == playheadX)
            playheadY = (int) y;

        if (started)
            activityPath.lineTo ((float) x, y);
        else
            activityPath.startNewSubPath ((float) x, juce::jmax (y, 0.0f));

        started = true;
    }

    if (end < metrics.layoutWidth)
    {
        if (! started)
            activityPath.startNewSubPath ((float) end, y0);

        activityPath.lineTo ((float) end, y0);
        activityPath.lineTo ((float) metrics.layoutWidth, y0);
    }

    return playheadY;
}
