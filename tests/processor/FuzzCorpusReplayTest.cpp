/*
 * Runs stored fuzz inputs through the XML reader, the version parser, state loading, audio import
 * and transport handling, and asserts an outcome for each. All tests but one walk the files of a
 * corpus folder under SCOPED_TRACE, so that a failure names its input; where acceptance is checked
 * there, the file name decides what is expected. The processor tests call prepareToPlay before
 * they feed any data. Two of them build a processor for each file, while the linked state and
 * import tests share one.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "fuzz/LinkedStateRoundTrip.h"
#include "modulation/ModuleStateText.h"
#include "storage/UntrustedXml.h"
#include "services/UpdateChecker.h"
#include "support/FuzzCorpus.h"
#include "support/HostTransportScript.h"
#include "support/ProcessorFixture.h"

#include <cmath>

// Every seed and every input that once hung, overran or overflowed a reader is replayed here.
TEST (FuzzCorpusReplay, XmlReaderAcceptsOnlyTheWellFormedSeeds)
{
    // The large shapes ("large-*") are well-formed too.
    const juce::StringArray wellFormed { "settings.xml", "nested-text.xml" };
    const auto files = FuzzCorpus::files ("UntrustedXmlFuzzer");
    // With no files the loop would pass without checking anything, so an empty list is a failure.
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = FuzzCorpus::contents (file);
        // A file that is neither listed nor named "large-" must be refused, so a new well-formed
        // seed needs an entry in the list or that prefix.
        const auto accepted = wellFormed.contains (file.getFileName()) || file.getFileName().startsWith ("large-");
        EXPECT_EQ (UntrustedXml::parse (data.getData(), data.getSize()) != nullptr, accepted);
    }
}

TEST (FuzzCorpusReplay, VersionDocumentsBeyondTheParsersLimitsAreRefused)
{
    // Here the list holds the exceptions: a document that is not named must parse.
    const juce::StringArray refused { "long-number.json", "long-exponent.json", "minus-before-string.json", "byte-order-mark-only.json" };
    const auto files = FuzzCorpus::files ("VersionDocumentFuzzer");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = FuzzCorpus::contents (file);
        const auto text = UpdateChecker::textFromBody (data.getData(), data.getSize());
        EXPECT_EQ (UpdateChecker::parseVersionDocument (text, "1.1.3").has_value(), ! refused.contains (file.getFileName()));
    }
}

using FuzzCorpusReplayState = ProcessorFixture;

TEST_F (FuzzCorpusReplayState, EveryStateBlobLoadsOrIsRefusedAndTheOutputStaysFinite)
{
    const auto files = FuzzCorpus::files ("StateBlobFuzzer");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // A new processor for each file keeps the parameters set by one blob out of the checks on
        // the next.
        auto processor = makeProcessor();
        processor->prepareToPlay (48000.0, 512);
        // Set before the load, so that the checks below can tell that a refused value or state
        // left them alone.
        setParameter (*processor, ParameterIds::dryVolume, 37.0f);
        setParameter (*processor, ParameterIds::fadeTime, 0.25f);

        const auto data = FuzzCorpus::contents (file);
        processor->setStateInformation (data.getData(), (int) data.getSize());

        juce::int64 clock = 0;
        juce::AudioBuffer<float> output;
        process (*processor, 1024, 512, sine (440.0, 0.5f), clock, &output);

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
        {
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                // ASSERT ends the whole test at the first bad sample instead of reporting
                // thousands; the files after it are then not replayed.
                ASSERT_TRUE (std::isfinite (output.getSample (ch, i)));
            }
        }

        // A value with an exponent beyond any double, in a PARAM or in an element of another tag
        // that names the parameter all the same, leaves it as it was.
        if (file.getFileName().contains ("long-exponent-value"))
        {
            EXPECT_FLOAT_EQ (getParameter (*processor, ParameterIds::fadeTime), 0.25f);
        }

        // A state whose text the reader refuses leaves the parameters as they were.
        if (file.getFileName() == "xmldocument-hang.bin")
        {
            EXPECT_FLOAT_EQ (getParameter (*processor, ParameterIds::dryVolume), 37.0f);
        }
    }
}

TEST_F (FuzzCorpusReplayState, EveryLinkedStateAppliesSavesAndReloadsAlike)
{
    const auto files = FuzzCorpus::files ("LinkedStateFuzzer");
    ASSERT_FALSE (files.isEmpty());

    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    juce::MemoryBlock firstState;
    processor->getStateInformation (firstState);
    juce::AudioBuffer<float> buffer (2, 512);

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // The processor is shared, so each input starts from the state saved before the first one.
        processor->setStateInformation (firstState.getData(), (int) firstState.getSize());
        const auto data = FuzzCorpus::contents (file);
        // Null means success; otherwise the result is the text that the failure message prints.
        const auto* failed = LinkedStateRoundTrip::check (*processor, data.getData(), data.getSize(), buffer);
        EXPECT_EQ (failed, nullptr) << (failed != nullptr ? failed : "");
    }
}

TEST (FuzzCorpusReplay, ModuleStateTextThatIsNotUtf8IsRefused)
{
    // The first byte picks the reader in the fuzz target; the rest is the state text.
    const auto data = FuzzCorpus::contents (juce::File (QUILLMORA_FUZZ_CORPUS).getChildFile ("ProgressionFuzzer").getChildFile ("state-text-not-utf8.bin"));
    // The first byte is skipped below. An empty file would give a length of -1, which fromUTF8
    // takes as "read up to the terminator".
    ASSERT_GT (data.getSize(), 1u);

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 1, (int) data.getSize() - 1);
    EXPECT_EQ (parseModuleStateText (text), nullptr);
}

TEST_F (FuzzCorpusReplayState, EveryImportInputDecodesOrIsRefusedWithinItsBounds)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    processor->importSecondsLimit = 10.0;

    for (const auto& file : FuzzCorpus::files ("ImportFuzzer"))
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = FuzzCorpus::contents (file);
        auto& formats = processor->getImportFormats();

        // Each input is offered to every registered format, whatever its name says.
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            // The stream reads from data without copying it, so data must outlive the reader. The
            // final true deletes the stream when no reader is made; otherwise the reader owns it.
            std::unique_ptr<juce::AudioFormatReader> reader (
                formats.getKnownFormat (i)->createReaderFor (new juce::MemoryInputStream (data, false), true));

            if (reader == nullptr)
                continue;

            if (auto layer = processor->decodeImportLayer (*reader, 48000.0))
            {
                // The 10 s limit set above at 48000 Hz gives 480000 samples, and one more is
                // allowed. Change the limit, the rate and this bound together.
                EXPECT_LE (layer->currentBuffer().getNumSamples(), 10 * 48000 + 1);
            }
        }
    }
}

TEST_F (FuzzCorpusReplayState, EveryTransportScriptKeepsTheOutputFiniteAndTheLengthsBounded)
{
    const auto files = FuzzCorpus::files ("TransportFuzzer");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        // Declared before the processor and so destroyed after it: the pointer handed over below
        // stays valid even when an ASSERT returns before it is reset.
        HostTransportScript::ScriptedPlayHead playHead;
        auto processor = makeProcessor();
        processor->setPlayHead (&playHead);
        processor->prepareToPlay (48000.0, HostTransportScript::maxBlockSize);

        const auto data = FuzzCorpus::contents (file);
        EXPECT_TRUE (HostTransportScript::run (*processor, playHead, static_cast<const uint8_t*> (data.getData()), data.getSize()));
        // The lengths are read only once the worker is idle, as a job still running could change
        // them.
        ASSERT_TRUE (processor->waitForWorkerIdle());
        EXPECT_TRUE (HostTransportScript::lengthsAreBounded (*processor));
        processor->setPlayHead (nullptr);
    }
}
