#pragma once

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

/** The fixture of the tests that load the built VST3 module through the framework's hosting code,
    as a host does. */
class Vst3Host : public ::testing::Test
{
protected:
    void SetUp() override;
    std::unique_ptr<juce::AudioPluginInstance> createInstance();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& instance, const juce::String& name);

/** Processes `seconds` of a signal (silence when frequency is 0) and returns the output. */
juce::AudioBuffer<float> run (juce::AudioPluginInstance& instance, double seconds, double frequency, juce::int64& clock);

int zeroCrossings (const juce::AudioBuffer<float>& buffer, int start, int length);

/** Processes blocks of silence and runs the message loop, as a host does, until `done` holds; false
    when it did not within a time that only a lost change would take. */
bool processUntil (juce::AudioPluginInstance& instance, const std::function<bool()>& done);

/** Blocks of silence and the message loop, as a host runs them, for a stretch of wall time. */
void processFor (juce::AudioPluginInstance& instance, int milliseconds);

/** The normalised value of a choice's entry, as the host's automation writes it. */
float choiceValue (int index, int numChoices);

/** Our 39 parameters, without the wrapper's bypass. */
juce::Array<juce::AudioProcessorParameter*> ownParameters (juce::AudioPluginInstance& instance);

/** What a host learns from the plug-in besides the values it sets itself: dirty marks, gestures
    and value changes. */
struct HostObserver : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++valueChanges; }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++dirtyMarks;
    }

    int valueChanges = 0, gestures = 0, dirtyMarks = 0;
};
