#include "support/ProcessorFixture.h"

void ProcessorFixture::SetUp()
{
    userDataBase = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getNonexistentChildFile ("quillmora-test", "", false);
    ASSERT_TRUE (userDataBase.createDirectory());
}

void ProcessorFixture::TearDown()
{
    userDataBase.deleteRecursively();
}

QuillMoraAudioProcessor::Options ProcessorFixture::testOptions (const juce::File& base)
{
    QuillMoraAudioProcessor::Options options;
    options.versionCheckEnabled = false;
    options.linkEnabled = false;
    options.userDataBase = base;
    return options;
}

std::unique_ptr<QuillMoraAudioProcessor> ProcessorFixture::makeProcessor() const
{
    return std::make_unique<QuillMoraAudioProcessor> (testOptions (userDataBase));
}

void ProcessorFixture::setParameter (QuillMoraAudioProcessor& processor, const char* id, float plainValue)
{
    auto* parameter = processor.parameterTree.getParameter (id);
    ASSERT_NE (parameter, nullptr) << id;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

float ProcessorFixture::getParameter (QuillMoraAudioProcessor& processor, const char* id)
{
    return processor.parameterTree.getRawParameterValue (id)->load();
}

juce::String ProcessorFixture::getChoiceLabel (QuillMoraAudioProcessor& processor, const char* id)
{
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (processor.parameterTree.getParameter (id));
    return choice != nullptr ? choice->getCurrentChoiceName() : juce::String();
}

void ProcessorFixture::pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

void ProcessorFixture::process (QuillMoraAudioProcessor& processor, juce::int64 numSamples, int blockSize, const Signal& signal,
                                juce::int64& clock, juce::AudioBuffer<float>* lastOutput)
{
    const auto channels = juce::jmax (processor.getTotalNumInputChannels(), processor.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (channels, blockSize);
    juce::MidiBuffer midi;

    for (juce::int64 done = 0; done < numSamples;)
    {
        const auto count = (int) juce::jmin ((juce::int64) blockSize, numSamples - done);
        buffer.setSize (channels, count, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
                buffer.setSample (ch, i, signal (clock + i, ch));

        processor.processBlock (buffer, midi);
        clock += count;
        done += count;
    }

    if (lastOutput != nullptr)
        lastOutput->makeCopyOf (buffer);
}

void ProcessorFixture::processSilence (QuillMoraAudioProcessor& processor, int blockSize)
{
    juce::int64 clock = 0;
    process (processor, blockSize, blockSize, constant (0.0f), clock);
}

ProcessorFixture::Signal ProcessorFixture::sine (double frequency, float amplitude, double sampleRate)
{
    return [=] (juce::int64 sample, int) { return amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) sample / sampleRate); };
}

ProcessorFixture::Signal ProcessorFixture::constant (float value)
{
    return [value] (juce::int64, int) { return value; };
}
