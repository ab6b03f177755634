#include <gtest/gtest.h>

#include "support/EditorFixture.h"

#include <algorithm>
#include <cmath>

namespace
{
class BufferDisplay : public EditorFixture
{
};

struct Expected
{
    juce::Rectangle<int> bounds;
    bool visible, isCurrent;
    float fillStrength;
};
} // namespace

TEST_F (BufferDisplay, LayersStackInPerspectiveWithTheCurrentOneInFront)
{
    struct Case
    {
        int count, current;
        float progress;
        bool recording;
        std::vector<Expected> layers;
    };

    // clang-format off
    const Case cases[] {
        { 1, 0, 1.0f, false, { { { 0, 102, 784, 72 }, true, true, 1.0f } } },
        { 5, 2, 1.0f, false,
          { { { -78, 174, 940, 86 }, true, false, 0.3f },
            { { -39, 141, 862, 79 }, true, false, 0.45f },
            { { 0, 102, 784, 72 }, true, true, 1.0f },
            { { 39, 75, 705, 64 }, true, false, 1.0f },
            { { 78, 51, 627, 57 }, true, false, 1.0f } } },
        { 6, 5, 1.0f, false,
          { { { -196, 327, 1176, 108 }, false, false, 0.0f },
            { { -156, 285, 1097, 100 }, true, false, 0.0f },
            { { -117, 246, 1019, 93 }, true, false, 0.15f },
            { { -78, 210, 940, 86 }, true, false, 0.3f },
            { { -39, 177, 862, 79 }, true, false, 0.45f },
            { { 0, 102, 784, 72 }, true, true, 1.0f } } },
        // Half-way through a pass the older layers have slid back half a step.
        { 3, 0, 0.5f, true,
          { { { 0, 102, 784, 72 }, true, true, 1.0f },
            { { 19, 73, 744, 68 }, true, false, 1.0f },
            { { 58, 48, 666, 61 }, true, false, 1.0f } } },
    };
    // clang-format on

    const LayoutMetrics metrics;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.count) + " layers, current " + juce::String (c.current));
        const auto placements = ResizableComponent::computeLayerPlacements (c.count, c.current, c.progress, c.recording, metrics);
        ASSERT_EQ (placements.size(), c.layers.size());

        for (size_t i = 0; i < placements.size(); ++i)
        {
            SCOPED_TRACE (i);
            EXPECT_EQ (placements[i].bounds, c.layers[i].bounds);
            EXPECT_EQ (placements[i].visible, c.layers[i].visible);
            EXPECT_EQ (placements[i].isCurrent, c.layers[i].isCurrent);
            EXPECT_NEAR (placements[i].fillStrength, c.layers[i].fillStrength, 1.0e-5f);
        }
    }
}

TEST_F (BufferDisplay, ActivityCurveWidensNormalisesAndSmoothsTheVoices)
{
    constexpr int length = 48000;

    struct Case
    {
        const char* name;
        std::vector<VoiceSnapshot> voices;
        int bufferLength;
        int expectedFirst, expectedLast; // the raw curve's stretch; -1 when empty
    };

    const Case cases[] {
        // 1 % of the buffer, widened to 7.5 % (3600 samples) around its centre 24240.
        { "one short voice", { { 24000, 480, 1.0f } }, length, (int) (22440.0 / length * 784), (int) (26040.0 / length * 784) },
        { "two voices", { { 0, 12000, 1.0f }, { 24000, 12000, 0.5f } }, length, 0, (int) (36000.0 / length * 784) },
        { "no voices", {}, length, -1, -1 },
        { "no buffer length", { { 0, 100, 1.0f } }, 0, -1, -1 },
        { "a buffer too short for halves", { { 0, 1, 1.0f } }, 5, 0, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LooperActivityCurve curve;
        curve.update (c.voices, c.bufferLength);

        auto largest = 0.0f;

        for (int x = 0; x < LooperActivityCurve::numSamples; ++x)
        {
            const auto value = curve.getTargetSample (x);
            ASSERT_TRUE (std::isfinite (value)) << x;
            EXPECT_GE (value, 0.0f);
            largest = juce::jmax (largest, value);
        }

        if (c.expectedLast < 0)
        {
            EXPECT_EQ (largest, 0.0f);
            continue;
        }

        EXPECT_EQ (curve.targetFirst, c.expectedFirst);
        EXPECT_EQ (curve.targetLast, c.expectedLast + 60);
        EXPECT_NEAR (largest, std::tanh (1.0f), 1.0e-5f) << "the smoothed curve peaks at tanh (1)";

        // Before smoothing, each value is tanh of its share of the peak.
        const auto& raw = curve.getRawCurve();
        ASSERT_EQ ((int) raw.size(), c.expectedLast - c.expectedFirst + 1);
        EXPECT_NEAR (*std::max_element (raw.begin(), raw.end()), std::tanh (1.0f), 1.0e-6f);
    }

    // A short voice's triangle peaks in its middle.
    LooperActivityCurve curve;
    curve.update ({ { 24000, 480, 1.0f } }, length);
    const auto& raw = curve.getRawCurve();
    const auto peakAt = (int) (std::max_element (raw.begin(), raw.end()) - raw.begin()) + curve.targetFirst;
    EXPECT_NEAR (peakAt, 24240.0 / length * 784, 1.0);
}

TEST_F (BufferDisplay, CurveMorphsOverSixTicksAndSinksWhenTheVoicesStop)
{
    LooperActivityCurve curve;
    curve.update ({ { 0, 48000, 1.0f } }, 48000);
    curve.activityTicks = 6;
    ASSERT_TRUE (curve.swapIfDue());

    const auto heightAt = [&curve] (int ticks) {
        curve.activityTicks = ticks;
        curve.buildPath (-1);
        EXPECT_FALSE (curve.activityPath.isEmpty()) << "drawn as lines, not loose points";
        return 174.0f - curve.activityPath.getBounds().getY();
    };

    // Shown is the voice's curve, the target is empty (the voices stopped): the curve sinks.
    const auto full = heightAt (0);
    const auto half = heightAt (3);
    EXPECT_GT (full, 100.0f);
    EXPECT_NEAR (half, full / 2.0f, 3.0f);

    curve.activityTicks = 6;
    ASSERT_TRUE (curve.swapIfDue());
    EXPECT_LT (heightAt (0), 1.0f);
}

TEST_F (BufferDisplay, SnapshotsShowTheLayersAndTheActivityCurve)
{
    // Empty, at both ends of the scale range.
    auto empty = makePreparedProcessor();
    auto emptyEditor = makeEditor (*empty);
    ASSERT_EQ (emptyEditor->getWidth(), 784);
    const auto emptyFull = snapshot (*emptyEditor, "editor-empty-scale-1.png");
    emptyEditor->setSize (392, 290);
    const auto emptyHalf = snapshot (*emptyEditor, "editor-empty-scale-0.5.png");
    EXPECT_EQ (emptyFull.getWidth(), 784);
    EXPECT_EQ (emptyHalf.getWidth(), 392);

    // Three recorded layers, playing; the voices' places are drawn from a fixed seed, so that the
    // curve's highest column is the same in every run.
    auto processor = makeRecorder (512, 1.0f);
    processor->seedRandomGenerators (5);

    for (int pass = 0; pass < 3; ++pass)
        recordPass (*processor, 512, sine (220.0 + 110.0 * pass, 0.5f));

    ASSERT_EQ (processor->layers.size(), 3);
    juce::int64 clock = 0;
    process (*processor, 48000, 512, sine (220.0, 0.0f), clock);
    ASSERT_TRUE (settle (*processor));
    ASSERT_EQ (processor->playbackState.load(), 1) << "playing";

    auto editor = makeEditor (*processor);
    auto& view = editor->getMainView();
    // The test gives the poll's ticks itself: the view's own timer would add more of them whenever a
    // wait runs the message loop, and move the curve on by a number of ticks that no test can know.
    view.stopTimer();
    ASSERT_EQ (view.getLayerDrawables().size(), 3u);

    // The newest layer is the current one: in front, at the baseline, its bars scaled to its peak.
    const auto& front = *view.getLayerDrawables().front();
    EXPECT_TRUE (front.isCurrent);
    EXPECT_EQ (front.getBounds(), juce::Rectangle<int> (0, 102, 784, 72));
    ASSERT_EQ ((int) front.levels.size(), QuillMoraAudioProcessor::barCount);
    EXPECT_FLOAT_EQ (*std::max_element (front.levels.begin(), front.levels.end()), 1.0f);
    EXPECT_FALSE (view.getLayerDrawables()[1]->isCurrent);

    // Ticks as the timer gives them, with audio running between them: after the first update the
    // curve morphs towards the voices.
    for (int tick = 0; tick < 9; ++tick)
    {
        process (*processor, 4000, 512, sine (220.0, 0.0f), clock);
        view.timerCallback();
    }

    ASSERT_TRUE (settle (*processor));
    editor->setSize (784, 580);
    const auto full = snapshot (*editor, "editor-three-layers-scale-1.png");
    editor->setSize (392, 290);
    const auto half = snapshot (*editor, "editor-three-layers-scale-0.5.png");
    EXPECT_EQ (half.getWidth(), 392);

    // The front layer's bars: bar 0 spans x 3 to 11 and rises at least 8 pixels from the baseline 174.
    const juce::Rectangle<int> firstBar (4, 168, 6, 5);
    EXPECT_GT (meanBrightness (full, firstBar), meanBrightness (emptyFull, firstBar) + 20.0f) << "the bars are drawn";
    const juce::Rectangle<int> gap (12, 168, 4, 5);
    EXPECT_LT (meanBrightness (full, gap), meanBrightness (full, firstBar)) << "with gaps between them";

    // The curve: at its highest column, the stroke lies where the morph puts it.
    const auto& curve = view.getActivityCurve();
    ASSERT_TRUE (curve.curveVisible);
    auto bestX = -1;
    auto bestHeight = 0.0f;
    const auto t = (float) curve.activityTicks / (float) curve.activityPeriodTicks;

    for (int x = 30; x < 754; ++x)
    {
        const auto mixed = curve.getShownSample (x + 23) * (1.0f - t) + curve.getTargetSample (x + 23) * t;

        if (mixed > bestHeight)
        {
            bestHeight = mixed;
            bestX = x;
        }
    }

    ASSERT_GT (bestHeight, 0.1f) << "the voices give a curve";
    const auto y = (int) (174.0f - 158.0f * bestHeight);
    // The stroke is antialiased and the voices' places vary from run to run: where the computed height
    // falls between two pixel rows the stroke covers each only in part, so the brightest of the rows
    // next to it counts.
    auto onCurve = 0.0f;

    for (int row = y - 1; row <= y + 1; ++row)
        onCurve = juce::jmax (onCurve, meanBrightness (full, { bestX - 1, row, 3, 1 }));

    const juce::Rectangle<int> wellAbove (bestX - 1, juce::jmax (0, y - 30), 3, 3);
    EXPECT_GT (onCurve, 190.0f) << "the stroke is drawn at (" << bestX << ", " << y << ")";
    EXPECT_GT (onCurve, meanBrightness (full, wellAbove) + 40.0f);
}

TEST_F (BufferDisplay, ARunningPassIsInFrontOfTheOlderLayers)
{
    auto processor = makeRecorder (512, 1.0f);
    recordPass (*processor, 512, sine (220.0, 0.5f));
    ASSERT_EQ (processor->layers.size(), 1);

    auto editor = makeEditor (*processor);
    auto& view = editor->getMainView();
    ASSERT_EQ (view.getLayerDrawables().size(), 1u);

    // Half of an overdub pass: its layer starts with the bar levels of the layer it builds on.
    setParameter (*processor, ParameterIds::externalRecord, 1.0f);
    juce::int64 clock = 0;
    process (*processor, 24000, 512, sine (330.0, 0.5f), clock);
    ASSERT_TRUE (processor->waitForWorkerIdle());
    ASSERT_EQ (processor->recordState.load(), 2);

    for (int tick = 0; tick < 3; ++tick)
        view.timerCallback();

    const auto& drawables = view.getLayerDrawables();
    ASSERT_EQ (drawables.size(), 2u);
    EXPECT_TRUE (drawables[0]->isCurrent) << "the layer being recorded is in front";
    EXPECT_FALSE (drawables[1]->isCurrent);
    EXPECT_EQ (drawables[0]->getBounds(), juce::Rectangle<int> (0, 102, 784, 72));
    EXPECT_EQ (drawables[1]->getBounds(), juce::Rectangle<int> (39, 75, 705, 64)) << "one step back";

    const auto image = snapshot (*editor, "editor-recording-scale-1.png");

    // The recording head: a line in the accent colour somewhere across the display.
    const auto x = (int) (784.0 * processor->recordHead.load() / processor->bufferLengthSamples.load());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    auto found = false;

    for (int dx = -1; dx <= 1 && ! found; ++dx)
    {
        const auto c = pixels.getPixelColour (juce::jlimit (0, 783, x + dx), 20);
        found = c.getRed() > c.getGreen() + 30 && c.getRed() > c.getBlue() + 30;
    }

    EXPECT_TRUE (found) << "recording head near x " << x;
}
