/*
 * Checks how a settings store reads and writes its XML file, using a real folder that is made
 * before a test and deleted after it. Input goes in as raw text, so empty and broken files can be
 * tried, and results are read back both through the store's getters and by parsing the saved file
 * separately. The file's location is spelled out in the fixture and not asked of the store, so the
 * two must agree. The input file has to be in place before the getters run, because a first read
 * may create one.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "processor/UserConfigStore.h"
#include "support/TestFolders.h"

#include <optional>

namespace
{
    class UserConfigStoreTest : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            base = TestFolders::createUnique ("QuillmoraUserConfigTest");
            // A fatal failure here makes the framework skip the test body, so no test runs without
            // its folder; TearDown still follows.
            ASSERT_TRUE (base.isDirectory());
        }

        void TearDown() override
        {
            base.deleteRecursively();
        }

        juce::File configFile() const
        {
            return base.getChildFile ("VelkoOrsanSound").getChildFile ("Quillmora").getChildFile ("config.user");
        }

        // Writes UTF-8 without a byte order mark and leaves line ends as given. For empty text,
        // create() keeps a file that already exists, so a caller wanting an empty file must delete
        // the old one first.
        void writeConfig (const juce::String& text) const
        {
            ASSERT_TRUE (configFile().getParentDirectory().createDirectory().wasOk());

            // replaceWithText would delete the file for empty text instead of emptying it.
            if (text.isEmpty())
                ASSERT_TRUE (configFile().create().wasOk());
            else
                ASSERT_TRUE (configFile().replaceWithText (text, false, false, nullptr));
        }

        // Gives null for a missing or malformed file, which is why callers assert on the result
        // before using it.
        std::unique_ptr<juce::XmlElement> readConfig() const
        {
            return juce::XmlDocument::parse (configFile());
        }

        juce::File base;
    };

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

TEST_F (UserConfigStoreTest, FirstReadCreatesTheDefaultSettingsFile)
{
    const UserConfigStore store (base);
    // Constructing the store must not touch the disk. This has to be checked before the getter
    // below, since that read is what creates the file.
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

TEST_F (UserConfigStoreTest, ReadsTooltipsAndWindowScaleFromTheFileContents)
{
    struct Case
    {
        const char* name;
        std::optional<const char*> contents; // nullopt: no file at all
        bool tooltips;
        double windowScale;
    };

    // A missing element and a missing attribute differ: without the element the defaults true and
    // 1.0 apply, while an element lacking attr reads as false or 0.0. In the malformed case config
    // is never closed, so its 0 and 2 are ignored and both defaults return.
    const Case cases[] {
        { "missing file",             std::nullopt,                                                                 true,  1.0 },
        { "empty file",               "",                                                                           true,  1.0 },
        { "malformed xml",            "<config><tooltips attr=\"0\"/><windowSize attr=\"2\"/>",                     true,  1.0 },
        { "tooltips off",             "<config><tooltips attr=\"0\"/></config>",                                    false, 1.0 },
        { "tooltips yes",             "<config><tooltips attr=\" yes\"/></config>",                                 true,  1.0 },
        { "tooltips without attr",    "<config><tooltips/></config>",                                               false, 1.0 },
        { "first tooltips wins",      "<config><tooltips attr=\"0\"/><tooltips attr=\"1\"/></config>",              false, 1.0 },
        { "first windowSize wins",    "<config><windowSize attr=\"1.5\"/><windowSize attr=\"2\"/></config>",        true,  1.5 },
        { "windowSize without attr",  "<config><windowSize/></config>",                                             true,  0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The cases share one path. Reading in the "missing file" case leaves a default file
        // behind, and the "empty file" case would then keep that text instead of starting empty.
        configFile().deleteFile();

        if (c.contents.has_value())
            writeConfig (*c.contents);

        const UserConfigStore store (base);
        EXPECT_EQ (store.getTooltipsEnabled(), c.tooltips);
        EXPECT_DOUBLE_EQ (store.getWindowScale(), c.windowScale);
    }
}

TEST_F (UserConfigStoreTest, StoringTheWindowScaleLeavesExactlyOneEntryAndKeepsTheRest)
{
    // Starts with two windowSize entries, so storing must replace one and drop the other. Tooltips
    // are off, the opposite of the default, so losing that entry would show.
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
    // A stale temporary from an interrupted save must not end up in the new file.
    const auto temp = configFile().getSiblingFile ("config.user_tmp");
    writeConfig ("<config><tooltips attr=\"0\"/></config>");
    // Comes after writeConfig, which has made the folder that both files share.
    ASSERT_TRUE (temp.replaceWithText ("stale junk"));

    const UserConfigStore store (base);
    ASSERT_TRUE (store.storeWindowScaleEntry (1.25));

    const auto text = configFile().loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    EXPECT_TRUE (text.contains ("\r\n"));
    // With the CR LF pairs removed, any line feed still present stood alone.
    EXPECT_FALSE (text.replace ("\r\n", "").contains ("\n")) << "every line end must be CR LF";
    EXPECT_FALSE (text.contains ("stale junk"));
    EXPECT_FALSE (temp.exists());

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

    // Both ways of saving report failure through their result, and the getters fall back to the
    // values used for a missing file even though no default file can be created.
    EXPECT_FALSE (store.saveConfig (&xml));
    EXPECT_FALSE (store.storeWindowScaleEntry (1.5));
    EXPECT_TRUE (store.getTooltipsEnabled());
    EXPECT_DOUBLE_EQ (store.getWindowScale(), 1.0);
}
