#include "support/TestFolders.h"

#include <filesystem>
#include <random>

juce::File TestFolders::createUnique (const juce::String& prefix)
{
    const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
    std::random_device entropy;

    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const auto name = prefix + "-" + juce::String::toHexString ((juce::int64) entropy() << 32 | entropy());
        const auto folder = temporary.getChildFile (name);
        std::error_code error;

        // True only for the caller that made the folder, never for one that found it.
        if (std::filesystem::create_directory (folder.getFullPathName().toStdString(), error))
            return folder;
    }

    return temporary.getChildFile (prefix + "-unavailable").getNonexistentSibling();
}
