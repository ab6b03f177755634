#include "editor/QuillMoraAudioProcessorEditor.h"
#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

QuillMoraAudioProcessorEditor::QuillMoraAudioProcessorEditor (QuillMoraAudioProcessor& p, juce::AudioProcessorValueTreeState& tree,
                                                              double scale)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      parameters (tree),
      mainView (p, tree)
{
    // The stored scale comes from a file: a value that is not a number or lies outside the steps
    // would give a window of no size (or an undefined one), so it starts at a step instead.
    const auto rest = restingBounds (startingScale (scale), metrics);
    setSize (rest.getWidth(), rest.getHeight());

    constrainer.setSizeLimits (metrics.layoutWidth / 2, metrics.layoutHeight / 2, metrics.layoutWidth * 2, metrics.layoutHeight * 2);
    constrainer.setFixedAspectRatio ((double) metrics.layoutWidth / (double) metrics.layoutHeight);

    cornerResizer.setLookAndFeel (&cornerLook);
    addAndMakeVisible (cornerResizer);
    cornerResizer.toFront (false);

    addAndMakeVisible (mainView);
    mainView.toBehind (&cornerResizer);
}

QuillMoraAudioProcessorEditor::~QuillMoraAudioProcessorEditor()
{
    cornerResizer.setLookAndFeel (nullptr);
}

double QuillMoraAudioProcessorEditor::startingScale (double storedScale)
{
    if (std::isnan (storedScale))
        return 1.0;

    const auto clamped = juce::jlimit (windowScaleSteps.front(), windowScaleSteps.back(), storedScale);
    auto best = windowScaleSteps.front();

    for (auto step : windowScaleSteps)
        if (std::abs (clamped - step) < std::abs (clamped - best))
            best = step;

    return best;
}

double QuillMoraAudioProcessorEditor::nearestScaleStep (int width, int height, const LayoutMetrics& m)
{
    const auto v = (double) m.layoutWidth;
    const auto u = (double) m.layoutHeight;
    auto best = 0.5;
    auto d = std::abs ((double) width - v * 0.5);

    // The best width distance so far is compared with this step's height distance too, so a size
    // must be nearer in both directions to move to a later step; ties keep the earlier one.
    for (auto s : windowScaleSteps)
    {
        const auto e = std::abs ((double) width - v * s);

        if (d > e && d > std::abs ((double) height - u * s))
        {
            best = s;
            d = e;
        }
    }

    return best;
}

juce::Rectangle<int> QuillMoraAudioProcessorEditor::restingBounds (double scale, const LayoutMetrics& m)
{
    return { (int) (m.layoutWidth * scale), (int) (m.layoutHeight * scale) };
}

void QuillMoraAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette[1]);
}

void QuillMoraAudioProcessorEditor::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto best = nearestScaleStep (w, h, metrics);
    const auto snapped = restingBounds (best, metrics);
    const auto snappedWidth = snapped.getWidth();
    const auto snappedHeight = snapped.getHeight();

    if (snappedWidth == w && snappedHeight == h)
    {
        const auto k = juce::jmin ((float) w / (float) metrics.baseWidth, (float) h / (float) metrics.baseHeight);
        mainView.setMiniMode ((float) metrics.baseWidth * k <= 500.0f);
        mainView.setTransform (viewTransform.scaled (k));
        mainView.resized();
    }
    else
    {
        setBounds (getX(), getY(), snappedWidth, snappedHeight);
    }

    // Also a size that lands exactly on a step (the smallest one is where the size limit stops a
    // drag) is remembered; the settings file is only written when the scale changed.
    audioProcessor.storeWindowScale (best);

    cornerResizer.setBounds (getWidth() - metrics.margin, getHeight() - metrics.margin, metrics.margin, metrics.margin);
}

int QuillMoraAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    const auto& processorParameters = audioProcessor.getParameters();

    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
    {
        const auto* id = c->getProperties().getVarPointer (ResizableComponent::paramIdProperty);

        if (id == nullptr)
            continue;

        auto* parameter = parameters.getParameter (id->toString());

        if (parameter == nullptr)
            return -1;

        const auto index = processorParameters.indexOf (parameter);

        if (index >= 0)
            return index;
    }

    return -1;
}
