/*
 * Sends generated XML documents of an exact byte size through the shared parser, the settings
 * file, preset files and the processor's state entry points. The tests loop over the sizes from
 * sizesAround and the shapes from LargeXmlShapes::all(), and build each text with the root tag the
 * reader in question is given. What a reader accepts goes through the program's own writer and is
 * read once more, which matters most at the limit, where a rewritten document can come out longer
 * than the one read.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "fuzz/LinkedStateRoundTrip.h"
#include "storage/UntrustedXml.h"
#include "storage/UserConfigStore.h"
#include "support/LargeXmlShapes.h"
#include "support/ProcessorFixture.h"

#include <cmath>

// Every reader of outside XML that takes more than a few kB, fed each large shape at its limit (read
// or refused as a whole; what is read survives its round trip) and just over it (refused). Linear
// reading is what keeps this table quick under the sanitizers; the benchmark measures it.
namespace
{
// One row of the size table: overLimit carries the expected outcome, so the tests branch on it and
// do not work it out again from the byte count.
struct Size
{
    const char* name;
    size_t bytes;
    bool overLimit;
};

// The caps are inclusive, so these are the last accepted size and the first refused one: a limit
// of 1000 gives 1000 and 1001.
std::vector<Size> sizesAround (size_t limit)
{
    return { { "at the limit", limit, false }, { "just over the limit", limit + 1, true } };
}

class LargeXmlInput : public ProcessorFixture
{
};
} // namespace

TEST_F (LargeXmlInput, UntrustedXmlReadsOrRefusesAndWhatItReadsIsWrittenBackReadably)
{
    for (const auto& size : sizesAround (UntrustedXml::maximumBytes))
    {
        for (const auto& shape : LargeXmlShapes::all())
        {
            SCOPED_TRACE (std::string (shape.name) + ", " + size.name);
            const auto text = LargeXmlShapes::make (shape.shape, size.bytes, "root");
            // The shape has to fill the size to the byte. One byte short, and the "just over" row
            // would sit at the limit and be accepted.
            ASSERT_EQ (text.size(), size.bytes);

            const auto xml = UntrustedXml::parse (text.data(), text.size());

            if (size.overLimit)
            {
                EXPECT_EQ (xml, nullptr);
                continue;
            }

            ASSERT_NE (xml, nullptr);
            const auto written = xml->toString();
            // The input already fills the cap, and toString can add a declaration, line breaks and
            // escapes, so the written text may be longer than maximumBytes. It is therefore read
            // back with parseWritten, and a failure prints the written size.
            const auto again = UntrustedXml::parseWritten (written);
            ASSERT_NE (again, nullptr) << written.getNumBytesAsUTF8() << " bytes written";
            // The false means attribute order counts as well, so a round trip that shuffles
            // attributes fails.
            EXPECT_TRUE (again->isEquivalentTo (xml.get(), false));
        }
    }
}

TEST_F (LargeXmlInput, SettingsFileIsReadOrLeftAsItIsAndAStoreIntoItReadsBack)
{
    const auto config = store();

    for (const auto& size : sizesAround (UntrustedXml::maximumBytes))
    {
        for (const auto& shape : LargeXmlShapes::all())
        {
            SCOPED_TRACE (std::string (shape.name) + ", " + size.name);
            const auto text = LargeXmlShapes::make (shape.shape, size.bytes, config.rootElementName.toStdString());
            const auto file = config.getConfigFile();
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

            const auto loaded = config.loadConfig();
            // A refused file still yields a document, so a non-null result alone does not tell the
            // two cases apart; the checks below do.
            ASSERT_NE (loaded, nullptr);

            if (size.overLimit)
            {
                // With the file refused, the window scale reads as its default of 1.0.
                EXPECT_EQ (config.getWindowScale(), 1.0);
                juce::MemoryBlock after;
                ASSERT_TRUE (file.loadFileAsData (after));
                EXPECT_TRUE (after == juce::MemoryBlock (text.data(), text.size())) << "a refused file is left as it was";
                continue;
            }

            // The default document carries a Version attribute and the generated root does not, so
            // its absence shows that the file itself was loaded.
            EXPECT_FALSE (loaded->hasAttribute ("Version")) << "the file's document, not the default one";

            // A store writes the whole document back: the next read takes it, or (when the file
            // cannot grow past the cap) nothing is written.
            juce::MemoryBlock before;
            // Taken before the store, so that a store which reports failure can be held to having
            // changed no byte.
            ASSERT_TRUE (file.loadFileAsData (before));

            // Both outcomes are right, depending on whether the shape leaves room for the entry.
            // What may not happen is a store that reports success and cannot be read back, or one
            // that fails and alters the file.
            if (config.storeWindowScaleEntry (1.25))
            {
                EXPECT_DOUBLE_EQ (config.getWindowScale(), 1.25);
            }
            else
            {
                juce::MemoryBlock after;
                ASSERT_TRUE (file.loadFileAsData (after));
                EXPECT_TRUE (after == before);
                EXPECT_NE (UntrustedXml::parse (after.getData(), after.getSize()), nullptr);
            }

            // A file at the limit is valid, so it must not have been set aside under the damaged
            // suffix, whichever branch ran.
            EXPECT_FALSE (file.getSiblingFile (config.configFileName + config.damagedSuffix).exists());
        }
    }
}

TEST_F (LargeXmlInput, ASettingsFileFullOfRepeatedEntriesKeepsExactlyOneAfterAStore)
{
    const auto config = store();
    std::string text = "<config>";
    // Each pass adds 26 bytes and starts at least 65 below the cap, so with the 9 bytes of the
    // closing tag the text ends at least 30 bytes under it. A megabyte takes more than 38000
    // passes, which is why over 30000 other entries can be expected at the end.
    while (text.size() + 64 < UntrustedXml::maximumBytes)
        text += "<a/><windowSize attr=\"2\"/>";
    text += "</config>";
    ASSERT_TRUE (config.getConfigFile().replaceWithData (text.data(), text.size()));

    ASSERT_TRUE (config.storeWindowScaleEntry (1.5));
    const auto xml = config.loadConfig();
    int entries = 0;
    for (auto* entry = xml->getChildByName (config.windowScaleKey); entry != nullptr; entry = entry->getNextElementWithTagName (config.windowScaleKey))
        ++entries;

    EXPECT_EQ (entries, 1);
    EXPECT_DOUBLE_EQ (config.getWindowScale(), 1.5);
    EXPECT_GT (xml->getNumChildElements(), 30000) << "the other entries stay";
}

TEST_F (LargeXmlInput, PresetFileIsReadOrRefusedAndWhatIsReadSavesAndReadsBack)
{
    const auto presets = store();
    auto sizes = sizesAround (UserConfigStore::maximumPresetBytes);
    // The preset cap is lower than the parser's. This row has a size the parser itself accepts, so
    // the refusal has to come from the preset reader.
    sizes.push_back ({ "a megabyte", UntrustedXml::maximumBytes, true });

    for (const auto& size : sizes)
    {
        for (const auto& shape : LargeXmlShapes::all())
        {
            SCOPED_TRACE (std::string (shape.name) + ", " + size.name);
            const auto text = LargeXmlShapes::make (shape.shape, size.bytes, presets.presetRootTag.toStdString());
            const auto file = presets.getPresetsFolder().getChildFile ("large.quillmora");
            ASSERT_TRUE (file.replaceWithData (text.data(), text.size()));

            const auto read = presets.readPresetFile (file);
            ASSERT_EQ (read.has_value(), ! size.overLimit);

            if (! read.has_value())
                continue;

            auto xml = UntrustedXml::parse (*read);
            ASSERT_NE (xml, nullptr);
            // savePreset takes ownership of the tree, so a deep copy is kept for the comparison
            // after the move.
            const auto copy = std::make_unique<juce::XmlElement> (*xml);

            ASSERT_TRUE (presets.savePreset ("large again", std::move (xml)).wasOk());
            // The same preset name is saved again on every pass, so this also covers replacing an
            // earlier large preset.
            const auto again = presets.readPresetFile (presets.getPresetFile ("large again"));
            ASSERT_TRUE (again.has_value());
            const auto reread = UntrustedXml::parse (*again);
            ASSERT_NE (reread, nullptr);
            EXPECT_TRUE (reread->isEquivalentTo (copy.get(), false));
        }
    }
}

TEST_F (LargeXmlInput, LinkedStateAndHostStateAreAppliedOrRefusedAndRoundTrip)
{
    auto processor = makeProcessor();
    processor->prepareToPlay (48000.0, 512);
    // Captured before a generated document is applied and restored ahead of each one, so every
    // shape starts from the same state and a failure belongs to the shape in the trace.
    juce::MemoryBlock firstState;
    processor->getStateInformation (firstState);
    juce::AudioBuffer<float> buffer (2, 512);

    for (const auto& size : sizesAround (UntrustedXml::maximumBytes))
    {
        for (const auto& shape : LargeXmlShapes::all())
        {
            SCOPED_TRACE (std::string (shape.name) + ", " + size.name);
            const auto text = LargeXmlShapes::make (shape.shape, size.bytes, "VOSQuillmora");

            // As the link applies a state or a preset.
            processor->setStateInformation (firstState.getData(), (int) firstState.getSize());
            // A null result means success; otherwise it is a text saying what failed, which the
            // message below prints.
            const auto* failed = LinkedStateRoundTrip::check (*processor, text.data(), text.size(), buffer);
            EXPECT_EQ (failed, nullptr) << (failed != nullptr ? failed : "");

            // As a host hands back a state: the text area is read, the rest is audio.
            processor->setStateInformation (text.data(), (int) text.size());
            // No value is compared here: the step passes when the state has been taken in and a
            // block of audio has run on it without a crash or a sanitizer report.
            processSilence (*processor, 512);
        }
    }
}
