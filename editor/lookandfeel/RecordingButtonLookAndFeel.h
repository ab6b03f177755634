#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include "editor/lookandfeel/ShowsProcessorState.h"

#include "editor/ColourPalette.h"
#include "editor/LayoutMetrics.h"
#include "editor/lookandfeel/TextPlacement.h"

class QuillMoraAudioProcessor;

/** The record button: pulses a quarter of the way towards the accent colour while recording, one
    pulse per 48 paints, and shows a stop sign instead of the tape loop meanwhile. */
class RecordingButtonLookAndFeel : public juce::LookAndFeel_V4,
                                   public PlacesText,
                                   public ShowsProcessorState
{
public:
    juce::int64 shownState (const juce::Component& control) override;
    explicit RecordingButtonLookAndFeel (QuillMoraAudioProcessor* processor);

    void drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** None: the button shows a sign in place of its text. */
    std::vector<TextPlacement> placeTexts (juce::Component&) override { return {}; }
    void drawButtonText (juce::Graphics& g, juce::TextButton& button, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    /** How far towards the accent colour a pulse step lies: 0 at 0, 0.25 at 24, back to 0 at 48. */
    static float pulseProportion (int step);

    static constexpr int pulseLength = 48;

private:
    ColourPalette palette;
    LayoutMetrics metrics;
    QuillMoraAudioProcessor* processor;
    int pulseStep = 0;
    juce::int64 recordingPolls = 0;
    juce::Image recordIcon, stopIcon;
};
