#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "processor/UntrustedXml.h"
#include "processor/UpdateChecker.h"

namespace
{
    juce::Array<juce::File> corpus (const char* target)
    {
        auto files = juce::File (QUILLMORA_FUZZ_CORPUS).getChildFile (target).findChildFiles (juce::File::findFiles, false);
        files.sort();
        return files;
    }

    juce::MemoryBlock contents (const juce::File& file)
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }
}

// Every seed and every input that once hung, overran or overflowed a reader is replayed here.
TEST (FuzzCorpusReplay, XmlReaderAcceptsOnlyTheWellFormedSeeds)
{
    const juce::StringArray wellFormed { "settings.xml", "nested-text.xml" };
    const auto files = corpus ("UntrustedXmlFuzzer");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = contents (file);
        EXPECT_EQ (UntrustedXml::parse (data.getData(), data.getSize()) != nullptr, wellFormed.contains (file.getFileName()));
    }
}

TEST (FuzzCorpusReplay, VersionDocumentsBeyondTheParsersLimitsAreRefused)
{
    const juce::StringArray refused { "long-number.json", "long-exponent.json", "minus-before-string.json" };
    const auto files = corpus ("VersionDocumentFuzzer");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = contents (file);
        const auto text = juce::String::createStringFromData (data.getData(), (int) data.getSize());
        EXPECT_EQ (UpdateChecker::parseVersionDocument (text, "1.1.3").has_value(), ! refused.contains (file.getFileName()));
    }
}
