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
