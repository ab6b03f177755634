#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/ResizableComponent.h"
#include "editor/ResizableCornerLookAndFeel.h"

#include <array>

class QuillMoraAudioProcessor;

/** The plug-in's editor window. It shows the main view, always laid out at 784 x 580, through a scale
    transform, and only ever rests at one of five scales: a size the user drags to is snapped to the
    nearest step, which is stored in the settings file. */
class QuillMoraAudioProcessorEditor : public juce::AudioProcessorEditor
{
public:
    QuillMoraAudioProcessorEditor (QuillMoraAudioProcessor& processor, juce::AudioProcessorValueTreeState& parameterTree, double scale);
    ~QuillMoraAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    int getControlParameterIndex (juce::Component& component) override;

    static constexpr std::array<double, 5> windowScaleSteps { 0.5, 0.75, 1.0, 1.5, 2.0 };

    /** The step the editor starts at for a stored scale: the nearest step to the value clamped into
        0.5 ... 2; 1 for a value that is not a number. */
    static double startingScale (double storedScale);

    /** The step nearest to a window size, as the snapping chooses it. */
    static double nearestScaleStep (int width, int height, const LayoutMetrics& metrics);

    /** The size the window rests at for a scale: the layout's size times the scale, truncated. */
    static juce::Rectangle<int> restingBounds (double scale, const LayoutMetrics& metrics);

    ResizableComponent& getMainView() noexcept { return mainView; }
    juce::ResizableCornerComponent& getCornerResizer() noexcept { return cornerResizer; }
    juce::ComponentBoundsConstrainer& getConstrainer() noexcept { return constrainer; }

private:
    QuillMoraAudioProcessor& audioProcessor;
    juce::AudioProcessorValueTreeState& parameters;
    ColourPalette palette;
    LayoutMetrics metrics;
    ResizableComponent mainView;
    juce::AffineTransform viewTransform;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent cornerResizer { this, &constrainer };
    ResizableCornerLookAndFeel cornerLook;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillMoraAudioProcessorEditor)
};
