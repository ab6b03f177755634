#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The parameter table: IDs, names, ranges, skews, defaults and choice labels of all 39 parameters,
    in the order in which hosts list them, and the choice labels that the engine compares as texts.
*/
class ParameterTable
{
public:
    static constexpr int parameterCount = 39;
    static constexpr int versionHint = 1;

    /** The top of the low-pass range and its default. */
    static constexpr float maxLowpassFrequency = 15000.0f;

    /** The "Looper size" range, shared by the parameter and the file import. */
    static juce::NormalisableRange<float> looperSizeRange();

    /** All 39 parameters in host order, "Threshold (db)" first and "CLEAR" last. */
    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // Choice labels. The engine reads the current label of "Audio source" and "Overdub type" and
    // compares it with these texts, never the index.
    static const juce::String autoRecording, classicRecording, fileImport;
    static const juce::String feedback, sustain, none;

    static const juce::StringArray audioSourceLabels;    // "Audio source"
    static const juce::StringArray overdubTypeLabels;    // "Overdub type"
    static const juce::StringArray movementTypeLabels;   // "Movement type"
    static const juce::StringArray randomModeLabels;     // "Random mode"
    static const juce::StringArray quantizationLabels;   // "Quantization"
    static const juce::StringArray syncedMovementLabels; // the 17 synced movement times
    static const juce::StringArray syncedBufferLabels;   // the first 16 of them
    static const juce::StringArray syncedLooperLabels;   // the 15 synced looper sizes
};
