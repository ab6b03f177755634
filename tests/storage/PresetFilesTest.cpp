/*
 * Checks presets as files on disk: how names become file names, and how saving, listing, importing
 * and reading treat good and bad input. Each test works on a UserConfigStore rooted in a temporary
 * folder that the fixture creates and deletes. Presets made by presetXml differ only in their
 * drift value, which driftOf reads back, so a test can tell whose content a listed preset holds.
 * Several tests also put files into the presets folder by hand, to see what the store makes of
 * files it did not write.
 */
#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include "storage/PresetStore.h"
#include "storage/UntrustedXml.h"
#include "storage/UserConfigStore.h"
#include "support/TestFolders.h"

#include <filesystem>
#include <fstream>
#include <map>

#include <sys/stat.h>

namespace
{
// The smallest document the store takes as a preset. The root tag matters: a well-formed file with
// another root is not listed.
std::unique_ptr<juce::XmlElement> presetXml (double drift)
{
    auto xml = std::make_unique<juce::XmlElement> ("VOSQuillmora");
    auto* param = xml->createNewChildElement ("PARAM");
    param->setAttribute ("id", "drift");
    param->setAttribute ("value", drift);
    return xml;
}

// Gives -1.0 both for text that does not parse and for a missing drift element. The tests save
// only drift values of 0 or more, so -1.0 cannot pass for a saved one.
double driftOf (const juce::String& text)
{
    const auto xml = UntrustedXml::parse (text);
    auto* param = xml != nullptr ? xml->getChildByAttribute ("id", "drift") : nullptr;
    return param != nullptr ? param->getDoubleAttribute ("value") : -1.0;
}

// Keeps the order of the presets, so the sorting test can use it too.
juce::StringArray namesOf (const std::vector<Presets::Preset>& presets)
{
    juce::StringArray names;
    for (const auto& preset : presets)
        names.add (preset.name);
    return names;
}

/** Every file and folder below `root` (hidden ones too), as paths relative to it. */
juce::StringArray everythingBelow (const juce::File& root)
{
    const std::filesystem::path rootPath (root.getFullPathName().toStdString());
    juce::StringArray paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator (rootPath))
        paths.add (std::filesystem::relative (entry.path(), rootPath).string());
    // Directory iteration has no defined order, so two listings can be compared only once sorted.
    // The false makes the sort case-sensitive.
    paths.sort (false);
    return paths;
}

class PresetFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        base = TestFolders::createUnique ("QuillmoraPresetFiles");
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its folder.
        ASSERT_TRUE (base.isDirectory());
    }

    void TearDown() override { base.deleteRecursively(); }

    // Spelled out here and not asked of the store, so a change in the store's folder layout shows
    // up. This only names the path and does not create the folder.
    juce::File presetsFolder() const { return base.getChildFile ("VelkoOrsanSound/Quillmora/Presets"); }

    juce::File base;
};
}

TEST_F (PresetFiles, HostileNamesStayPlainFilesInsideThePresetsFolder)
{
    struct Case
    {
        const char* name;
        const char* fileName; // empty: the name is refused
    };

    // Separators, colons and line breaks are removed, not replaced, and dots and blanks go from
    // both ends. So "../../../etc/passwd" loses its slashes to become "......etcpasswd", and then
    // its leading dots to become "etcpasswd". A name with nothing left, such as "..", is refused.
    const Case cases[] = {
        { "../x", "x.quillmora" },
        { "a/b", "ab.quillmora" },
        { "..", "" },
        { ".", "" },
        { ".hidden", "hidden.quillmora" },
        { "...  dots", "dots.quillmora" },
        { "../../../etc/passwd", "etcpasswd.quillmora" },
        { "..\\..\\evil", "evil.quillmora" },
        { "/absolute", "absolute.quillmora" },
        { "C:drive", "Cdrive.quillmora" },
        { "line\nbreak", "linebreak.quillmora" },
        { "trailing. ", "trailing.quillmora" },
        { "   ", "" },
        { "", "" },
    };

    UserConfigStore store (base);
    // This call creates the folder, so it has to come before the snapshot; otherwise the new
    // folders would look like stray writes at the end.
    const auto folder = store.getPresetsFolder();
    const auto before = everythingBelow (base);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.name).quoted());
        // The path lookup and the save are checked with the same raw name, since both must arrive
        // at the same file.
        const auto file = store.getPresetFile (c.name);
        const auto result = store.savePreset (c.name, presetXml (1.0));

        if (juce::String (c.fileName).isEmpty())
        {
            // A refused name gives an empty File, not a path inside the folder that a caller might
            // go on to use.
            EXPECT_EQ (file, juce::File());
            EXPECT_TRUE (result.failed());
            continue;
        }

        EXPECT_EQ (file.getParentDirectory(), folder);
        EXPECT_EQ (file.getFileName(), c.fileName);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
        EXPECT_TRUE (file.existsAsFile());
    }

    // Nothing was written anywhere but into the presets folder.
    juce::StringArray after;
    // The prefix ends in a slash, so the entry for the presets folder itself is kept in the list,
    // just as it stands in the earlier snapshot.
    for (const auto& path : everythingBelow (base))
        if (! path.startsWith ("VelkoOrsanSound/Quillmora/Presets/"))
            after.add (path);
    EXPECT_EQ (after, before);
}

TEST_F (PresetFiles, OrdinaryNamesSurviveTheRoundTripThroughTheirFiles)
{
    // "Two  blanks" has to come back with both blanks, so a run of blanks may not be folded into
    // one on the way to the file name.
    const juce::StringArray names { "Warm Pad", "x-1", "v1.2 take", "Two  blanks", juce::CharPointer_UTF8 ("\xc3\x9c"
                                                                                                           "ber Raum"),
                                    "Glass (copy)" };

    UserConfigStore store (base);
    // Preset number i is saved with drift i, so the listing can be matched to the names by
    // content, whatever order it comes in.
    for (int i = 0; i < names.size(); ++i)
    {
        EXPECT_FALSE (store.presetExists (names[i]));
        ASSERT_TRUE (store.savePreset (names[i], presetXml (i)).wasOk()) << names[i];
        EXPECT_TRUE (store.presetExists (names[i]));
        EXPECT_FALSE (store.getPresetFile (names[i]).getFileName().containsChar (' '));
    }

    const auto listed = store.listUserPresets();
    ASSERT_EQ ((int) listed.size(), names.size());
    for (const auto& preset : listed)
    {
        const auto index = names.indexOf (preset.name);
        // indexOf gives -1 for a name that changed on its way through the file system.
        ASSERT_GE (index, 0) << preset.name;
        EXPECT_EQ (driftOf (preset.xml), (double) index);
    }
}

TEST_F (PresetFiles, BlanksAreUnderscoresOnDiskAndAListedNameSavesOverTheSameFile)
{
    UserConfigStore store (base);
    ASSERT_TRUE (store.savePreset ("Deep Space", presetXml (1.0)).wasOk());
    EXPECT_TRUE (presetsFolder().getChildFile ("Deep_Space.quillmora").existsAsFile());

    // Put there without the store, as a user copying a file would do. The underscore in the file
    // name is shown as a blank in the listing.
    ASSERT_TRUE (presetsFolder().getChildFile ("Hand_Made.quillmora").replaceWithText (presetXml (2.0)->toString()));
    auto listed = store.listUserPresets();
    ASSERT_TRUE (namesOf (listed).contains ("Hand Made"));

    // The listed name has to lead back to Hand_Made.quillmora. If it led to a separate file, three
    // presets would be listed below, not two.
    ASSERT_TRUE (store.savePreset ("Hand Made", presetXml (3.0)).wasOk());
    listed = store.listUserPresets();
    EXPECT_EQ ((int) listed.size(), 2);
    for (const auto& preset : listed)
        EXPECT_EQ (driftOf (preset.xml), preset.name == "Hand Made" ? 3.0 : 1.0) << preset.name;
}

TEST_F (PresetFiles, FilesThatAreNotPresetsAreNotListed)
{
    struct Case
    {
        const char* fileName;
        juce::String text;
    };

    // Most rows have one fault each, so each reason for skipping is tested alone. The too large
    // one is well formed with the right root, but 20000 elements of 4 bytes and the root tags make
    // 80029 bytes, over the preset cap. The last two hold a good preset and fail by file name
    // only.
    const Case cases[] = {
        { "Wrong_Root.quillmora", "<config Version=\"1.0\"/>" },
        { "Not_Xml.quillmora", "just some words" },
        { "Cut_Short.quillmora", "<VOSQuillmora><PARAM id=\"drift\"" },
        { "Empty.quillmora", "" },
        { "Too_Large.quillmora", "<VOSQuillmora>" + juce::String::repeatedString ("<a/>", 20000) + "</VOSQuillmora>" },
        { ".Hidden.quillmora", presetXml (1.0)->toString() },
        { "Other_Extension.xml", presetXml (1.0)->toString() },
    };

    UserConfigStore store (base);
    // Asking for the folder is what creates it, so this has to precede the files written by hand.
    ASSERT_TRUE (store.getPresetsFolder().isDirectory());
    for (const auto& c : cases)
        ASSERT_TRUE (presetsFolder().getChildFile (c.fileName).replaceWithText (c.text)) << c.fileName;

    // Has the right extension but is a folder, so the extension alone must not get an entry
    // listed.
    ASSERT_TRUE (presetsFolder().getChildFile ("Folder.quillmora").createDirectory().wasOk());
    // A pipe would block a reader that opened it.
    ASSERT_EQ (mkfifo (presetsFolder().getChildFile ("Pipe.quillmora").getFullPathName().toRawUTF8(), 0600), 0);
    // One good preset among the bad entries shows that the listing skips what it cannot use and
    // does not stop there.
    ASSERT_TRUE (store.savePreset ("Real One", presetXml (5.0)).wasOk());
    // File names are bytes: one that is not UTF-8 is passed over (the framework's strings would
    // read past its end).
    std::ofstream (presetsFolder().getFullPathName().toStdString() + "/Bytes_\xff\xfe.quillmora") << presetXml (1.0)->toString();

    const auto listed = store.listUserPresets();
    EXPECT_EQ (namesOf (listed), juce::StringArray ("Real One"));
}

TEST_F (PresetFiles, AFailedWriteIsReportedAndLeavesNoPresetBehind)
{
    // The presets folder cannot be made: a plain file holds its place.
    UserConfigStore store (base);
    // Uses the parent folder because getPresetsFolder would create the very folder that has to be
    // missing.
    ASSERT_TRUE (store.getUserDataFolder().getChildFile ("Presets").replaceWithText ("in the way"));
    const auto result = store.savePreset ("Lost", presetXml (1.0));
    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    // Listing must cope with a plain file where the folder should be, and give an empty result.
    EXPECT_TRUE (store.listUserPresets().empty());
}

TEST_F (PresetFiles, AFailedReplaceKeepsWhatWasThere)
{
    // A folder with something in it, where the preset file would go, cannot be replaced by a file.
    UserConfigStore store (base);
    // create() makes the missing parent folders as well, so this one call builds the presets
    // folder, the Busy.quillmora folder and the file inside it.
    ASSERT_TRUE (presetsFolder().getChildFile ("Busy.quillmora").getChildFile ("inside").create().wasOk());
    EXPECT_TRUE (store.savePreset ("Busy", presetXml (1.0)).failed());
    EXPECT_TRUE (presetsFolder().getChildFile ("Busy.quillmora").isDirectory());
    // The first count leaves hidden entries out and must find Busy.quillmora alone; the second
    // looks for dot files, which the first would miss.
    EXPECT_EQ (presetsFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), 1);
    EXPECT_EQ (presetsFolder().getNumberOfChildFiles (juce::File::findFiles, ".*"), 0) << "a temporary file was left behind";
}

TEST_F (PresetFiles, UserPresetsAreSortedWithoutRegardToCase)
{
    UserConfigStore store (base);
    // Upper and lower case are mixed so that a plain byte order would fail: it puts "Apple",
    // "Banana split" and "Zest" ahead of "alpha".
    for (auto* name : { "banana", "Apple", "cherry", "apple pie", "Banana split", "Zest", "alpha" })
        ASSERT_TRUE (store.savePreset (name, presetXml (1.0)).wasOk());

    const PresetStore presets (&store, nullptr);
    EXPECT_EQ (namesOf (presets.getUserPresets()),
               juce::StringArray ({ "alpha", "Apple", "apple pie", "banana", "Banana split", "cherry", "Zest" }));
}

TEST_F (PresetFiles, ImportCopiesPresetsAndRefusesEverythingElse)
{
    const auto elsewhere = base.getChildFile ("Downloads");
    ASSERT_TRUE (elsewhere.createDirectory().wasOk());

    // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
    // value.
    const auto write = [&] (const char* name, const juce::String& text) {
        const auto file = elsewhere.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    };

    UserConfigStore store (base);
    ASSERT_TRUE (store.savePreset ("Taken", presetXml (1.0)).wasOk());
    ASSERT_TRUE (store.savePreset ("Same", presetXml (2.0)).wasOk());

    // "Taken" exists with drift 1 and arrives with 4, so it gets a new name; "Same" arrives with
    // the content it already has and needs no second copy. "..quillmora" holds a good preset, but
    // without the extension its name is only a dot, which is refused.
    const juce::Array<juce::File> chosen {
        write ("Night Drive.quillmora", presetXml (3.0)->toString (juce::XmlElement::TextFormat().singleLine())),
        write ("Taken.quillmora", presetXml (4.0)->toString()),
        write ("Same.quillmora", presetXml (2.0)->toString()),
        write ("Words.quillmora", "not xml at all"),
        write ("Settings.quillmora", "<config Version=\"1.0\"/>"),
        write ("..quillmora", presetXml (5.0)->toString()),
        elsewhere.getChildFile ("Missing.quillmora"),
    };

    const auto report = store.importPresets (chosen);
    EXPECT_EQ (report.imported, juce::StringArray ({ "Night Drive", "Taken 2", "Same" }));
    // Refused files are reported by file name, imported ones by the preset name they ended up
    // with, both in the order they were chosen.
    EXPECT_EQ (report.refused, juce::StringArray ({ "Words.quillmora", "Settings.quillmora", "..quillmora", "Missing.quillmora" }));

    std::map<juce::String, double> listed;
    for (const auto& preset : store.listUserPresets())
        listed[preset.name] = driftOf (preset.xml);

    // "Taken" still has drift 1, so the import did not overwrite it, and there is no "Same 2".
    const std::map<juce::String, double> expected { { "Night Drive", 3.0 }, { "Taken", 1.0 }, { "Taken 2", 4.0 }, { "Same", 2.0 } };
    EXPECT_EQ (listed, expected);

    // The copy is written in the usual text form, whatever form the chosen file had.
    EXPECT_TRUE (presetsFolder().getChildFile ("Night_Drive.quillmora").loadFileAsString().startsWith ("<?xml"));
}

TEST_F (PresetFiles, ThePresetReaderTakesOnlyBoundedWellFormedPresets)
{
    const UserConfigStore store (base);
    const auto good = presetXml (1.0)->toString();
    // The attribute's value alone is as long as the cap, so the tags around it push the text over.
    // It is otherwise well formed, which leaves size as the only reason to refuse it.
    const juce::String longAttribute = "<VOSQuillmora a=\"" + juce::String::repeatedString ("x", (int) UserConfigStore::maximumPresetBytes) + "\"/>";
    // 0xc3 opens a two-byte sequence, but the quote after it is no continuation byte.
    const char cutUtf8[] = "<VOSQuillmora a=\"\xc3\"/>";

    EXPECT_TRUE (store.readPresetText (good.toRawUTF8(), good.getNumBytesAsUTF8()).has_value());
    EXPECT_FALSE (store.readPresetText (longAttribute.toRawUTF8(), longAttribute.getNumBytesAsUTF8()).has_value());
    // sizeof counts the array's terminating zero, which is not part of the text.
    EXPECT_FALSE (store.readPresetText (cutUtf8, sizeof (cutUtf8) - 1).has_value());
    EXPECT_FALSE (store.readPresetText (nullptr, 0).has_value());
}
