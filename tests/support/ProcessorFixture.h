#pragma once

#include <gtest/gtest.h>

#include "processor/QuillMoraAudioProcessor.h"

/** Runs a processor as a host would, with its per-user folder in a temporary place and without the
    version check and the link. */
class ProcessorFixture : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    static QuillMoraAudioProcessor::Options testOptions (const juce::File& base);
    std::unique_ptr<QuillMoraAudioProcessor> makeProcessor() const;
    UserConfigStore store() const { return UserConfigStore (userDataBase); }

    /** Sets a parameter to a plain (not normalised) value as the host does. */
    static void setParameter (QuillMoraAudioProcessor& processor, const char* id, float plainValue);
    static float getParameter (QuillMoraAudioProcessor& processor, const char* id);
    static juce::String getChoiceLabel (QuillMoraAudioProcessor& processor, const char* id);

    /** Runs the message loop for a while so that timers and async callbacks fire. */
    static void pumpMessages (int milliseconds);

    juce::File userDataBase;
};
