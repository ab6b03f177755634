/*
 * Checks how the registry and lock files are split into lines and rewritten. The line tests work
 * on text alone; the others put exact bytes into a temporary folder, run one operation and compare
 * the whole file afterwards, so a change to a neighbouring line or line end shows. Special cases
 * are files at and over the size limit, missing files, an empty base folder and a FIFO standing
 * where the registry should be.
 */
#include <gtest/gtest.h>

#include "link/LinkRegistry.h"
#include "support/TestFolders.h"

#include <sys/stat.h>

namespace
{
class LinkRegistryTest : public ::testing::Test
{
protected:
    void SetUp() override { base = TestFolders::createUnique ("quillmora-registry"); }
    void TearDown() override { base.deleteRecursively(); }

    juce::File folder() const { return base.getChildFile ("VelkoOrsanSound").getChildFile ("Corrivan"); }

    // SetUp makes only the base folder, so the nested one is created here. The file's contents are
    // replaced whole, so nothing is carried over between cases.
    void write (const char* fileName, const std::string& bytes) const
    {
        folder().createDirectory();
        folder().getChildFile (fileName).replaceWithData (bytes.data(), bytes.size());
    }

    // A missing file reads as an empty string, so a test that cares about the difference has to
    // check for the file separately.
    std::string read (const char* fileName) const
    {
        juce::MemoryBlock block;
        folder().getChildFile (fileName).loadFileAsData (block);
        return block.toString().toStdString();
    }

    juce::File base;
};

/** `head`, then other programs' lines up to exactly `totalBytes`; the last one is cut where the
    size ends and has no line end. */
std::string fileOfSize (const std::string& head, size_t totalBytes)
{
    std::string bytes = head;

    for (int i = 0; bytes.size() < totalBytes; ++i)
        bytes += "velkoorsa-other-" + std::to_string (i) + " 1700000000000\r\n";

    bytes.resize (totalBytes);

    // The cut may fall just behind a CR or LF. Such trailing bytes become x, which keeps the size
    // and leaves the last line without an end; the head is not touched.
    for (auto i = bytes.size(); i > head.size() && (bytes[i - 1] == '\r' || bytes[i - 1] == '\n'); --i)
        bytes[i - 1] = 'x';

    return bytes;
}
} // namespace

TEST (LinkRegistryLines, SplitAtEveryLineEndStyle)
{
    struct Case
    {
        std::string text;
        LinkRegistry::Lines lines;
    };

    // CR LF counts as one line end but LF CR as two, so "a\n\rb" has an empty line in the middle.
    // A line end at the very end adds no further line, yet "\n" alone is one empty line.
    const Case cases[] = {
        { "", {} },
        { "a", { "a" } },
        { "a\nb", { "a", "b" } },
        { "a\r\nb\r\n", { "a", "b" } },
        { "a\rb\r", { "a", "b" } },
        { "a\r\n\r\nb", { "a", "", "b" } },
        { "a\n\rb", { "a", "", "b" } },
        { "\n", { "" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (LinkRegistry::splitLines (c.text.data(), c.text.size()), c.lines) << c.text;

    EXPECT_EQ (LinkRegistry::firstToken ("pipe 123"), "pipe");
    EXPECT_EQ (LinkRegistry::firstToken ("pipe\t123"), "pipe");
    // The token ends at the first space or tab, so a line that starts with a space has an empty
    // one.
    EXPECT_EQ (LinkRegistry::firstToken (" pipe"), "");
}

TEST_F (LinkRegistryTest, OperationsRewriteOnlyTheirOwnLines)
{
    enum Operation
    {
        refreshA,
        removeA,
        removeC,
        removeLockA
    };

    struct Case
    {
        const char* name;
        const char* file;
        std::string before;
        Operation operation;
        std::string after;
    };

    const auto overLimit = fileOfSize ("A 1\r\n", 1200 * 1000);
    const auto overLimitLock = fileOfSize ("A\r\n", 1200 * 1000);
    // Lines joined with CR LF and no line end after the last one, as a rewrite writes them.
    const auto atLimitLock = fileOfSize ("A\r\n", LinkRegistry::maximumFileBytes - 2) + "\r\n";
    // Drops the three bytes of "A\r\n" at the front and the two of the closing CR LF, five in all:
    // what remains once A is removed and the lines are joined again.
    const auto atLimitLockAfter = atLimitLock.substr (3, atLimitLock.size() - 5);
    // Guards the case itself: one byte either way and it would no longer test the limit.
    ASSERT_EQ (atLimitLock.size(), LinkRegistry::maximumFileBytes);

    // A rewrite joins the lines with CR LF and puts none after the last. Removing a missing name
    // from the registry must not rewrite it, so its LFs survive, whereas the lock file is
    // rewritten even then and "B\n" becomes "B". In the lock file the whole line must match, so "A
    // " with its space stays.
    const Case cases[] = {
        { "refresh replaces the first line only (LF)", LinkRegistry::registryFileName, "A 1\nB 2\nA 3\n", refreshA, "A 99\r\nB 2\r\nA 3" },
        { "refresh replaces the first line only (CR)", LinkRegistry::registryFileName, "A 1\rB 2\rA 3", refreshA, "A 99\r\nB 2\r\nA 3" },
        { "refresh appends when missing (CRLF)", LinkRegistry::registryFileName, "B 2\r\n", refreshA, "B 2\r\nA 99" },
        { "refresh of an empty file", LinkRegistry::registryFileName, "", refreshA, "A 99" },
        { "refresh ignores a longer name", LinkRegistry::registryFileName, "AB 1\n", refreshA, "AB 1\r\nA 99" },
        { "remove drops every line of the name (CRLF)", LinkRegistry::registryFileName, "A 1\r\nB 2\r\nA 3\r\n", removeA, "B 2" },
        { "remove drops every line of the name (mixed)", LinkRegistry::registryFileName, "A 1\rB 2\nA 3", removeA, "B 2" },
        { "remove of a missing name leaves the bytes", LinkRegistry::registryFileName, "A 1\nB 2\n", removeC, "A 1\nB 2\n" },
        { "lock removes exact lines only", LinkRegistry::lockFileName, "A\nA \nB\r\nA", removeLockA, "A \r\nB" },
        { "lock rewrites without the name", LinkRegistry::lockFileName, "B\n", removeLockA, "B" },
        // Files over the size that is read are left as they are, never rewritten from a cut copy.
        { "a 1.2 MB registry is not refreshed", LinkRegistry::registryFileName, overLimit, refreshA, overLimit },
        { "a 1.2 MB registry loses no line", LinkRegistry::registryFileName, overLimit, removeA, overLimit },
        { "a 1.2 MB lock file loses no line", LinkRegistry::lockFileName, overLimitLock, removeLockA, overLimitLock },
        { "a lock file of exactly the limit is still rewritten", LinkRegistry::lockFileName, atLimitLock, removeLockA,
          atLimitLockAfter },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        write (c.file, c.before);
        const LinkRegistry registry (base);

        switch (c.operation)
        {
            case refreshA: registry.refreshRegistryEntry ("A", 99); break;
            case removeA: registry.removeRegistryEntry ("A"); break;
            case removeC: registry.removeRegistryEntry ("C"); break;
            case removeLockA: registry.removeLockEntry ("A"); break;
        }

        EXPECT_EQ (read (c.file), c.after);
        // Holds for the refused operations too: no temporary file may be left beside the original.
        EXPECT_FALSE (folder().getChildFile (juce::String (c.file) + "_tmp").exists());
    }
}

TEST_F (LinkRegistryTest, MissingFilesAndFoldersAreCreatedEmpty)
{
    const LinkRegistry registry (base);
    registry.removeLockEntry ("A");
    EXPECT_TRUE (folder().getChildFile (LinkRegistry::lockFileName).existsAsFile());
    EXPECT_EQ (read (LinkRegistry::lockFileName), "");

    // An empty base yields an empty file instead of a path relative to the working directory.
    const LinkRegistry nowhere { juce::File() };
    EXPECT_EQ (nowhere.getLinkFile (LinkRegistry::registryFileName), juce::File());
    nowhere.refreshRegistryEntry ("A", 1); // touches nothing
}

TEST_F (LinkRegistryTest, AFifoInPlaceOfTheRegistryDoesNotHoldTheThread)
{
    folder().createDirectory();
    const auto path = folder().getChildFile (LinkRegistry::registryFileName).getFullPathName();
    // Nobody writes to this FIFO, so opening it with an ordinary blocking read would wait without
    // end.
    ASSERT_EQ (::mkfifo (path.toRawUTF8(), 0600), 0);

    // Reading finds no lines; the rewrite replaces the FIFO with a plain file.
    const LinkRegistry registry (base);
    registry.refreshRegistryEntry ("A", 5);
    EXPECT_EQ (read (LinkRegistry::registryFileName), "A 5");
}
