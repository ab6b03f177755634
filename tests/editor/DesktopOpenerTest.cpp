/*
 * Checks that a path reaches the opener as one plain argument, so that shell syntax in a name
 * stays text. Everything happens in a unique folder, where a marker file would betray a command
 * that ran.
 */
#include <gtest/gtest.h>

#include "editor/DesktopOpener.h"
#include "support/TestFolders.h"

TEST (DesktopOpener, NamesWithShellSyntaxAreOpenedAsNamesNeverRun)
{
    const auto base = TestFolders::createUnique ("quillmora-opener");
    ASSERT_TRUE (base.isDirectory());

    const auto marker = base.getChildFile ("ran");
    // The first three would create the marker if a shell expanded them. The last has quotes and a
    // space but no slash, so touch can really create it.
    const juce::String hostile[] = { "$(touch " + marker.getFullPathName() + ")", "\"; touch " + marker.getFullPathName() + "; \"",
                                     "`touch " + marker.getFullPathName() + "`", "it's a 'folder'" };

    for (const auto& name : hostile)
    {
        const auto path = base.getFullPathName() + "/" + name;

        EXPECT_EQ (DesktopOpener::commandFor (path), juce::StringArray (juce::String ("xdg-open"), path));

        // "touch" stands in for the opener: it creates exactly the file named by its one argument.
        auto process = DesktopOpener::start (path, "touch");
        ASSERT_NE (process, nullptr) << name;
        // Waiting matters because the file checks below look at what these processes leave behind.
        EXPECT_TRUE (process->waitForProcessToFinish (10000));
    }

    EXPECT_FALSE (marker.exists());
    EXPECT_TRUE (base.getChildFile ("it's a 'folder'").existsAsFile());

    EXPECT_EQ (DesktopOpener::start ({}, "touch"), nullptr);
    EXPECT_EQ (DesktopOpener::start ("-rf", "touch"), nullptr);
    EXPECT_FALSE (DesktopOpener::openFolder (base.getChildFile ("missing")));
    EXPECT_FALSE (DesktopOpener::openLink ("file:///etc/passwd"));
    EXPECT_FALSE (DesktopOpener::openLink ("javascript:alert(1)"));

    base.deleteRecursively();
}
