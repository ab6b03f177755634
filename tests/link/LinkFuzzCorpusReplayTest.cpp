/*
 * Replays stored fuzz inputs as ordinary tests. Message seeds are read, written and read again
 * until the written bytes agree, stream seeds are fed to a frame reader, and registry seeds are
 * split, joined and split again. SCOPED_TRACE names the current seed, so a failure points at its
 * file.
 */
#include <gtest/gtest.h>

#include "link/IpcFrame.h"
#include "link/LinkMessageReader.h"
#include "link/LinkRegistry.h"
#include "link/TavrikMessage.h"
#include "support/FuzzCorpus.h"

// The link readers' seeds (and every input that once failed them) are replayed here.
TEST (LinkFuzzCorpusReplay, EveryMessageSeedIsAcceptedAndReadsBackTheSame)
{
    const auto files = FuzzCorpus::files ("TavrikMessageFuzzer");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = FuzzCorpus::contents (file);
        const auto message = readMessage (data.getData(), data.getSize());
        ASSERT_TRUE (message.has_value());
        const auto bytes = writeMessage (*message);
        const auto again = readMessage (bytes.getData(), bytes.getSize());
        ASSERT_TRUE (again.has_value());
        // Two written forms are compared, not the seed itself, so a seed may be laid out
        // differently from what writeMessage produces.
        EXPECT_EQ (writeMessage (*again), bytes);
    }
}

TEST (LinkFuzzCorpusReplay, EveryStreamSeedHoldsAtLeastOneFrame)
{
    const auto files = FuzzCorpus::files ("IpcFrameFuzzer");
    ASSERT_FALSE (files.isEmpty());

    for (const auto& file : files)
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = FuzzCorpus::contents (file);
        LinkMessageReader reader (4096);
        int frames = 0;
        // The first byte is held back from the reader, so a stream seed needs at least one byte.
        reader.feed (static_cast<const char*> (data.getData()) + 1, data.getSize() - 1, [&] (const juce::MemoryBlock& m) {
            frames += IpcFrame::read (m.getData(), m.getSize()).has_value() ? 1 : 0;
        });
        EXPECT_GE (frames, 1);
    }
}

TEST (LinkFuzzCorpusReplay, RegistrySeedsSplitTheSameWhenJoinedAgain)
{
    for (const auto& file : FuzzCorpus::files ("LinkRegistryFuzzer"))
    {
        SCOPED_TRACE (file.getFileName());
        const auto data = FuzzCorpus::contents (file);
        const auto lines = LinkRegistry::splitLines (data.getData(), data.getSize());
        std::string joined;
        for (const auto& line : lines)
            joined += line + "\n";
        // Joining puts a bare LF after each line whatever the seed used: "a\r\nb" splits to a and
        // b, is joined as "a\nb\n" and must split to the same two lines.
        EXPECT_EQ (LinkRegistry::splitLines (joined.data(), joined.size()), lines);
    }
}
