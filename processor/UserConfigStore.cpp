#include "UserConfigStore.h"

namespace
{
    constexpr size_t fileBufferSize = 16384;

    juce::File ensureFolder (const juce::File& folder)
    {
        if (! folder.isDirectory())
            folder.createDirectory();

        return folder;
    }
}

UserConfigStore::UserConfigStore (juce::File baseFolderToUse)
    : baseFolder (std::move (baseFolderToUse))
{
}

juce::File UserConfigStore::getUserDataFolder() const
{
    const auto makerFolder = ensureFolder (baseFolder.getChildFile (makerFolderName));
    return ensureFolder (makerFolder.getChildFile (productFolderName));
}

juce::File UserConfigStore::getConfigFile() const
{
    const auto file = getUserDataFolder().getChildFile (configFileName);

    // An empty file is a valid starting point: loadConfig() fills it with defaults.
    if (! file.exists())
        file.create();

    return file;
}

std::unique_ptr<juce::XmlElement> UserConfigStore::loadConfig() const
{
    if (auto xml = juce::XmlDocument::parse (getConfigFile()))
        return xml;

    // First run, or a file someone broke by hand: start again from defaults
    // rather than refusing to open the editor.
    auto xml = std::make_unique<juce::XmlElement> (rootElementName);
    xml->setAttribute ("Version", "1.0");
    xml->createNewChildElement (tooltipsKey)->setAttribute (valueAttributeName, "1");

    saveConfig (xml.get());
    return xml;
}

bool UserConfigStore::saveConfig (const juce::XmlElement* xml) const
{
    if (xml == nullptr)
        return false;

    const auto target = getConfigFile();
    const auto temp = target.getSiblingFile (target.getFileName() + "_tmp");

    // FileOutputStream appends, so a leftover from an interrupted save must go first.
    if (! temp.deleteFile())
        return false;

    bool written = false;

    {
        juce::FileOutputStream out (temp, fileBufferSize);

        if (out.openedOk())
        {
            written = out.writeText (xml->toString(), false, false, nullptr);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    // replaceFileIn rather than moveFileTo: moveFileTo deletes the target before
    // renaming, which leaves a moment with no settings file at all, whereas
    // replaceFileIn swaps the new file in with a single rename.
    if (written && temp.replaceFileIn (target))
        return true;

    temp.deleteFile();
    return false;
}

bool UserConfigStore::getTooltipsEnabled() const
{
    const auto xml = loadConfig();

    if (xml == nullptr)
        return true;

    if (auto* entry = xml->getChildByName (tooltipsKey))
        return entry->getBoolAttribute (valueAttributeName);

    return true;
}

double UserConfigStore::getWindowScale() const
{
    const auto xml = loadConfig();

    if (xml == nullptr)
        return 1.0;

    if (auto* entry = xml->getChildByName (windowScaleKey))
        return entry->getDoubleAttribute (valueAttributeName);

    return 1.0;
}

bool UserConfigStore::storeWindowScaleEntry (double scale) const
{
    auto xml = loadConfig();

    if (xml == nullptr)
        return false;

    // Older saves could pile up several entries; keep exactly one.
    xml->deleteAllChildElementsWithTagName (windowScaleKey);
    xml->createNewChildElement (windowScaleKey)->setAttribute (valueAttributeName, juce::String (scale));

    return saveConfig (xml.get());
}
