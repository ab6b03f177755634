#pragma once

#include <juce_dsp/juce_dsp.h>

#include "editor/LayoutMetrics.h"
#include "editor/VoiceSnapshot.h"

#include <vector>

/** The curve drawn over the buffer display that shows where the looper voices play. Every few ticks
    the playing voices are turned into a new target curve (each voice a triangle, widened to a
    minimum width, summed, bent by tanh and smoothed); between two updates the drawn curve morphs from
    the shown curve to the target. */
class LooperActivityCurve
{
public:
    LooperActivityCurve();

    /** Builds the next target curve from the voices for a buffer of `bufferLength` samples. */
    void update (const std::vector<VoiceSnapshot>& snapshots, int bufferLength);

    /** Makes the target the shown curve and starts a new, empty target; true when it was due. */
    bool swapIfDue();

    /** Builds the drawn path for the current morph position; returns the playhead's height (the
        baseline when the playhead lies outside the drawn stretch). */
    int buildPath (int playheadX);

    /** Samples of the shown and target curves: layoutWidth + 100. */
    static constexpr int numSamples = 884;
    /** How far the smoother lags behind the voices, in samples. */
    static constexpr int smootherLag = 23;

    float getTargetSample (int index) const { return activityTarget.getSample (0, index); }
    float getShownSample (int index) const { return activityShown.getSample (0, index); }
    const std::vector<float>& getRawCurve() const noexcept { return activityCurve; }

    LayoutMetrics metrics;
    juce::AudioBuffer<float> activityShown, activityTarget;
    int shownFirst = 0, shownLast = 1, targetFirst = 0, targetLast = 1;
    int activityTicks = 0;
    int activityPeriodTicks = 6;
    juce::Path activityPath;
    bool curveVisible = false;

private:
    void clearTarget (int first, int last);

    juce::dsp::StateVariableTPTFilter<float> activitySmoother;
    std::vector<float> activityCurve;
    std::vector<VoiceSnapshot> widened;
};
