/*
 * Exercises a settings store against real files, each test in its own unique base folder that is
 * deleted afterwards. The tests put a chosen state of the settings file on disk, call the store,
 * then inspect both its answers and the bytes and names left in the folder. The cases run from
 * defaults and odd XML through saving, unwritable folders and damaged files to two writers racing
 * a reader. The helpers read the file back themselves, so a saved result is checked independently
 * of the store's getters.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "storage/UntrustedXml.h"
#include "storage/UserConfigStore.h"
#include "support/TestFolders.h"

#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace
{
class UserConfigStoreTest : public ::testing::Test
{
protected:
    // A fatal failure here makes the test framework skip the test body, so no test works on a base
    // folder that was not created.
    void SetUp() override
    {
        base = TestFolders::createUnique ("QuillmoraUserConfigTest");
        ASSERT_TRUE (base.isDirectory());
    }

    void TearDown() override
    {
        base.deleteRecursively();
    }

    // The store is given base alone, so this path has to match the one it builds below that
    // folder. If the two differ, the tests prepare and inspect a file that the store does not use.
    juce::File configFile() const
    {
        return base.getChildFile ("VelkoOrsanSound").getChildFile ("Quillmora").getChildFile ("config.user");
    }

    // The text goes out as UTF-8 without a byte order mark, and the null line ending leaves its
    // line breaks as they are. The file's folder is created first, because the store may not have
    // run yet.
    void writeConfig (const juce::String& text) const
    {
        ASSERT_TRUE (configFile().getParentDirectory().createDirectory().wasOk());

        // replaceWithText would delete the file for empty text instead of emptying it.
        if (text.isEmpty())
            ASSERT_TRUE (configFile().create().wasOk());
        else
            ASSERT_TRUE (configFile().replaceWithText (text, false, false, nullptr));
    }

    // Takes the length from the string object, so zero bytes inside the data reach the file too.
    void writeBytes (const std::string& data) const
    {
        ASSERT_TRUE (configFile().getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (configFile().replaceWithData (data.data(), data.size()));
    }

    // Parses with UntrustedXml rather than the framework's reader, which some of the damaged
    // inputs below can hang.
    std::unique_ptr<juce::XmlElement> readConfig() const
    {
        juce::MemoryBlock data;
        configFile().loadFileAsData (data);
        return UntrustedXml::parse (data.getData(), data.getSize());
    }

    /** Every entry in the settings folder, hidden ones included, sorted by name. */
    juce::StringArray entries() const
    {
        juce::StringArray names;

        for (const auto& f : configFile().getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());

        // The case-sensitive order puts a name before any longer name that starts with it:
        // "config.user" comes ahead of "config.user.damaged". The comparisons and the index used
        // by the tests depend on that.
        names.sort (false);
        return names;
    }

    juce::MemoryBlock contents (const juce::File& file) const
    {
        juce::MemoryBlock block;
        file.loadFileAsData (block);
        return block;
    }

    juce::File base;
};

// Open and close tags balance, so nested (2) gives "<config><config></config></config>". The text
// is well formed, and depth is what makes it a damaged file for these tests.
std::string nested (int depth)
{
    std::string s;

    for (int i = 0; i < depth; ++i)
        s += "<config>";

    for (int i = 0; i < depth; ++i)
        s += "</config>";

    return s;
}

/** Damaged settings files: the first three make the framework's own XML reader hang or read
    past the end.
*/
struct DamagedFile
{
    const char* name;
    std::string bytes;
};

std::vector<DamagedFile> damagedFiles()
{
    // The last entry passes its length of 5 because its first byte is zero, which would otherwise
    // end the string at once. A hex escape swallows every hex digit after it, so take care when
    // adding letters behind one.
    return {
        { "ampersand before bytes that are not UTF-8", std::string ("<config><tooltips attr=\"&\xbb\x88") },
        { "processing instruction in an unclosed element", "<a>m<?x?>iz" },
        { "cut UTF-8 sequence at the end", "<c\xfc" },
        { "overlong UTF-8 in the root tag", "<config\xc0\xaf Version=\"1.0\"><tooltips attr=\"0\"/><windowSize attr=\"2\"/></config>" },
        { "cut text", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<config Version=\"1.0\">\r\n  <tooltips attr=\"0\"/>\r\n  <windowSi" },
        { "huge nesting", nested (200000) },
        { "binary junk", std::string ("\x00\x01\x02\xff\xfe", 5) },
    };
}

/** Runs fn on its own thread; false when it has not returned after a generous time. */
template <typename Fn>
bool returnsWithin (std::chrono::seconds limit, Fn fn)
{
    // The thread is detached so that a hanging fn cannot block the test, as the destructor of a
    // std::async future would. The shared pointer keeps the task alive for the thread after this
    // function has returned.
    auto task = std::make_shared<std::packaged_task<void()>> (std::move (fn));
    auto future = task->get_future();
    std::thread ([task] { (*task)(); }).detach();
    return future.wait_for (limit) == std::future_status::ready;
}

int countChildren (const juce::XmlElement& xml, const juce::String& tag)
{
    int count = 0;

    for (auto* child : xml.getChildWithTagNameIterator (tag))
    {
        juce::ignoreUnused (child);
        ++count;
    }

    return count;
}
}

// Constructing the store must not touch the disk; the first getter call is what writes the
// defaults. The check for a missing file therefore stands between the two.
TEST_F (UserConfigStoreTest, FirstReadCreatesTheDefaultSettingsFile)
{
    const UserConfigStore store (base);
    ASSERT_FALSE (configFile().exists());

    EXPECT_TRUE (store.getTooltipsEnabled());

    const auto xml = readConfig();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "config");
    EXPECT_EQ (xml->getStringAttribute ("Version"), "1.0");

    const auto* tooltips = xml->getChildByName ("tooltips");
    ASSERT_NE (tooltips, nullptr);
    EXPECT_EQ (tooltips->getStringAttribute ("attr"), "1");
}

// A missing element and an element without its attr differ: no tooltips entry means on, a bare one
// means off; no windowSize entry means 1.0, a bare one 0.0. The malformed case holds readable
// entries (0 and 2) before the missing end tag, yet the defaults are expected, so nothing may be
// salvaged from a broken file.
TEST_F (UserConfigStoreTest, ReadsTooltipsAndWindowScaleFromTheFileContents)
{
    struct Case
    {
        const char* name;
        std::optional<const char*> contents; // nullopt: no file at all
        bool tooltips;
        double windowScale;
    };

    const Case cases[] {
        { "missing file", std::nullopt, true, 1.0 },
        { "empty file", "", true, 1.0 },
        { "malformed xml", "<config><tooltips attr=\"0\"/><windowSize attr=\"2\"/>", true, 1.0 },
        { "tooltips off", "<config><tooltips attr=\"0\"/></config>", false, 1.0 },
        { "tooltips yes", "<config><tooltips attr=\" yes\"/></config>", true, 1.0 },
        { "tooltips without attr", "<config><tooltips/></config>", false, 1.0 },
        { "first tooltips wins", "<config><tooltips attr=\"0\"/><tooltips attr=\"1\"/></config>", false, 1.0 },
        { "first windowSize wins", "<config><windowSize attr=\"1.5\"/><windowSize attr=\"2\"/></config>", true, 1.5 },
        { "windowSize without attr", "<config><windowSize/></config>", true, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // Clears what the previous case left, including a default file that a getter created;
        // otherwise the case without a file would read old contents.
        configFile().deleteFile();

        if (c.contents.has_value())
            writeConfig (*c.contents);

        const UserConfigStore store (base);
        EXPECT_EQ (store.getTooltipsEnabled(), c.tooltips);
        EXPECT_DOUBLE_EQ (store.getWindowScale(), c.windowScale);
    }
}

// Starts with two windowSize entries, 1.5 and 2, so replacing just the first or appending a third
// would fail the count. Tooltips are off in the file because on is the default: reading off
// afterwards shows that the entry survived.
TEST_F (UserConfigStoreTest, StoringTheWindowScaleLeavesExactlyOneEntryAndKeepsTheRest)
{
    writeConfig ("<config Version=\"1.0\"><tooltips attr=\"0\"/>"
                 "<windowSize attr=\"1.5\"/><windowSize attr=\"2\"/></config>");

    const UserConfigStore store (base);
    ASSERT_TRUE (store.storeWindowScaleEntry (1.75));

    const auto xml = readConfig();
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (countChildren (*xml, "windowSize"), 1);
    EXPECT_EQ (xml->getChildByName ("windowSize")->getStringAttribute ("attr"), "1.75");

    EXPECT_DOUBLE_EQ (store.getWindowScale(), 1.75);
    EXPECT_FALSE (store.getTooltipsEnabled());
}

TEST_F (UserConfigStoreTest, SavedFileHasDeclarationCrLfLineEndsAndNoTemporaryLeftBehind)
{
    // The input has neither a declaration nor a line break, so both must come from the saving
    // code.
    writeConfig ("<config><tooltips attr=\"0\"/></config>");

    const UserConfigStore store (base);
    ASSERT_TRUE (store.storeWindowScaleEntry (1.25));

    const auto text = configFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // Once every CR LF pair is taken out, a line feed that remains had no carriage return before
    // it.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n")) << "every line end must be CR LF";
    EXPECT_EQ (entries(), juce::StringArray ("config.user"));

    EXPECT_FALSE (store.getTooltipsEnabled());
    EXPECT_DOUBLE_EQ (store.getWindowScale(), 1.25);
}

TEST_F (UserConfigStoreTest, SavingNothingFails)
{
    const UserConfigStore store (base);
    EXPECT_FALSE (store.saveConfig (nullptr));
}

TEST_F (UserConfigStoreTest, UnwritableBaseFolderFailsToSaveButStillReadsDefaults)
{
    // Folders cannot be created below a regular file.
    const auto plainFile = base.getChildFile ("not-a-folder");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));

    const UserConfigStore store (plainFile);
    const juce::XmlElement xml ("config");

    EXPECT_FALSE (store.saveConfig (&xml));
    EXPECT_FALSE (store.storeWindowScaleEntry (1.5));
    // The failure to create the file must stay inside the getters: they still answer with the
    // defaults.
    EXPECT_TRUE (store.getTooltipsEnabled());
    EXPECT_DOUBLE_EQ (store.getWindowScale(), 1.0);
}

// Reading creates a file when there is none, but must not write defaults over one it cannot parse,
// since the user's bytes would be lost. Nor may reading alone make a backup.
TEST_F (UserConfigStoreTest, DamagedFileReadsAsDefaultsAndIsLeftUntouched)
{
    for (const auto& damaged : damagedFiles())
    {
        SCOPED_TRACE (damaged.name);
        writeBytes (damaged.bytes);

        const UserConfigStore store (base);
        // Both start values differ from the expected defaults, so a getter that was not reached
        // cannot pass for a correct answer.
        bool tooltips = false;
        double scale = 0.0;

        ASSERT_TRUE (returnsWithin (std::chrono::seconds (60), [&] {
            tooltips = store.getTooltipsEnabled();
            scale = store.getWindowScale();
        })) << "reading the settings file did not return";

        EXPECT_TRUE (tooltips);
        EXPECT_DOUBLE_EQ (scale, 1.0);
        EXPECT_EQ (contents (configFile()), juce::MemoryBlock (damaged.bytes.data(), damaged.bytes.size()));
        EXPECT_EQ (entries(), juce::StringArray ("config.user"));
    }
}

TEST_F (UserConfigStoreTest, StoringOntoADamagedFileKeepsItBesideTheNewOne)
{
    for (const auto& damaged : damagedFiles())
    {
        SCOPED_TRACE (damaged.name);
        // Removes the previous round's backup as well. An earlier backup is kept, so the next one
        // would get another name and the folder listing would no longer match.
        configFile().getParentDirectory().deleteRecursively();
        writeBytes (damaged.bytes);

        const UserConfigStore store (base);
        ASSERT_TRUE (store.storeWindowScaleEntry (1.5));

        EXPECT_DOUBLE_EQ (store.getWindowScale(), 1.5);
        // The "cut text" bytes contain tooltips set to 0, so on shows that the new file starts
        // from defaults and not from fragments of the damaged one.
        EXPECT_TRUE (store.getTooltipsEnabled());
        EXPECT_NE (readConfig(), nullptr);

        const auto backup = configFile().getSiblingFile ("config.user.damaged");
        EXPECT_EQ (contents (backup), juce::MemoryBlock (damaged.bytes.data(), damaged.bytes.size()));
        EXPECT_EQ (entries(), juce::StringArray ({ "config.user", "config.user.damaged" }));
    }
}

// The first store turns the damaged file into a good one, so it is damaged again with different
// bytes before the second store. Both damaged versions must then exist beside the current file.
TEST_F (UserConfigStoreTest, AnEarlierBackupIsNotReplaced)
{
    const std::string first = "<config", second = "<a>m<?x?>iz";
    const UserConfigStore store (base);

    writeBytes (first);
    ASSERT_TRUE (store.storeWindowScaleEntry (1.25));
    writeBytes (second);
    ASSERT_TRUE (store.storeWindowScaleEntry (1.5));

    EXPECT_DOUBLE_EQ (store.getWindowScale(), 1.5);
    EXPECT_EQ (contents (configFile().getSiblingFile ("config.user.damaged")), juce::MemoryBlock (first.data(), first.size()));

    const auto names = entries();
    ASSERT_EQ (names.size(), 3);
    // The second backup's name is left open; it just has to sort after the other two, which puts
    // it at index 2.
    EXPECT_EQ (contents (configFile().getSiblingFile (names[2])), juce::MemoryBlock (second.data(), second.size()))
        << names.joinIntoString (", ").toStdString();
}

TEST_F (UserConfigStoreTest, ConcurrentStoresNeverShowAReaderAnEmptyOrPartialFile)
{
    // Two separate objects on one folder, so the writers cannot rely on a lock held inside a
    // single store.
    const UserConfigStore first (base), second (base);
    // Puts a complete file in place before the reader starts; without it, an early read would find
    // no file and count as bad.
    ASSERT_TRUE (first.storeWindowScaleEntry (1.0));

    constexpr int storesPerWriter = 150;
    std::atomic<int> writersDone { 0 };
    std::atomic<int> failedStores { 0 };

    // Failures are counted here and checked after the threads have ended. With 150 stores, i runs
    // from 0 to 149 and the last one is odd, so each writer finishes with its b value.
    auto writer = [&] (const UserConfigStore& store, double a, double b) {
        for (int i = 0; i < storesPerWriter; ++i)
            if (! store.storeWindowScaleEntry (i % 2 == 0 ? a : b))
                ++failedStores;

        ++writersDone;
    };

    // std::thread copies its arguments; std::cref hands over the store itself.
    std::thread one (writer, std::cref (first), 1.25, 1.5);
    std::thread two (writer, std::cref (second), 1.75, 2.0);

    int reads = 0, badReads = 0;
    juce::String firstBad;

    // Reads at least a few times even when the writers are quick, and stops when they are done.
    while (writersDone.load() < 2 || reads < 20)
    {
        // Read through one open file to its end: loadFileAsData would stop at the size of the file
        // that has the name by then.
        juce::MemoryBlock data;
        {
            // Opened anew for each read, to get whichever file has the name now. If it cannot be
            // opened, data stays empty and the read counts as bad.
            juce::FileInputStream in (configFile());
            char buffer[4096];

            for (int n; in.openedOk() && (n = in.read (buffer, (int) sizeof (buffer))) > 0;)
                data.append (buffer, (size_t) n);
        }

        const auto xml = UntrustedXml::parse (data.getData(), data.getSize());
        const auto* entry = xml != nullptr ? xml->getChildByName ("windowSize") : nullptr;

        if (entry == nullptr)
        {
            if (badReads++ == 0)
                firstBad = data.toString();
        }

        ++reads;
    }

    // The writers use this test's locals by reference, so both must end before the results are
    // checked and the locals go away.
    one.join();
    two.join();

    EXPECT_EQ (badReads, 0) << "of " << reads << " reads, first: \"" << firstBad << "\"";
    EXPECT_EQ (failedStores.load(), 0);
    EXPECT_EQ (entries(), juce::StringArray ("config.user")) << "no temporary file is left behind";

    // Whichever writer stored last decides: 1.5 from the first or 2.0 from the second. Another
    // value would mean that a final store was lost.
    const auto finalScale = first.getWindowScale();
    EXPECT_TRUE (finalScale == 1.5 || finalScale == 2.0) << finalScale;
}
