#include "UserConfigStore.h"

#include "UntrustedXml.h"

#include <atomic>

#if JUCE_WINDOWS
 #include <process.h>
#else
 #include <unistd.h>
#endif

namespace
{
    constexpr size_t fileBufferSize = 16384;

    juce::File ensureFolder (const juce::File& folder)
    {
        if (! folder.isDirectory())
            folder.createDirectory();

        return folder;
    }

    /** False when reading fails or more than maxBytes arrive. */
    bool readToEnd (juce::InputStream& in, size_t maxBytes, juce::MemoryBlock& data)
    {
        char buffer[8192];

        for (;;)
        {
            const auto numRead = in.read (buffer, (int) sizeof (buffer));

            if (numRead <= 0)
                return true;

            data.append (buffer, (size_t) numRead);

            if (data.getSize() > maxBytes)
                return false;
        }
    }

    int processId()
    {
       #if JUCE_WINDOWS
        return _getpid();
       #else
        return (int) getpid();
       #endif
    }

    /** A hidden sibling that no other writer uses: other processes differ in their id, other
        threads and stores of this process in the counter.
    */
    juce::File uniqueTemporarySibling (const juce::File& target)
    {
        static std::atomic<juce::uint32> counter { 0 };

        const auto name = "." + target.getFileName() + "." + juce::String (processId()) + "-"
                        + juce::String (counter.fetch_add (1) + 1) + ".tmp";
        return target.getSiblingFile (name);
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

UserConfigStore::Reading UserConfigStore::readConfigFile() const
{
    const auto file = getConfigFile();
    Reading reading;

    if (! file.existsAsFile() || file.getSize() == 0)
        return reading;

    reading.state = FileState::damaged;

    if (file.getSize() > (juce::int64) UntrustedXml::maximumBytes)
        return reading;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return reading;

    // Reads the opened file to its end. The stream's own bulk reads stop at the size of whatever
    // file has the name now, which another instance may have renamed in meanwhile.
    juce::MemoryBlock data;

    if (! readToEnd (in, UntrustedXml::maximumBytes + 1, data))
        return reading;

    if (data.isEmpty())
    {
        reading.state = FileState::missingOrEmpty;
        return reading;
    }

    reading.xml = UntrustedXml::parse (data.getData(), data.getSize());

    if (reading.xml != nullptr)
        reading.state = FileState::read;

    return reading;
}

std::unique_ptr<juce::XmlElement> UserConfigStore::createDefaultDocument() const
{
    auto xml = std::make_unique<juce::XmlElement> (rootElementName);
    xml->setAttribute ("Version", "1.0");
    xml->createNewChildElement (tooltipsKey)->setAttribute (valueAttributeName, "1");
    return xml;
}

std::unique_ptr<juce::XmlElement> UserConfigStore::loadConfig() const
{
    auto reading = readConfigFile();

    if (reading.xml != nullptr)
        return std::move (reading.xml);

    auto xml = createDefaultDocument();

    // A file that holds something we cannot read may still matter to its owner (an edit by
    // hand, a newer format, a disk error): reading never replaces it.
    if (reading.state == FileState::missingOrEmpty)
        saveConfig (xml.get());

    return xml;
}

bool UserConfigStore::moveDamagedFileAside() const
{
    const auto file = getUserDataFolder().getChildFile (configFileName);
    auto backup = file.getSiblingFile (configFileName + damagedSuffix);

    if (backup.exists())
        backup = backup.getNonexistentSibling (false);

    // A rename keeps the bytes exactly, even of a file we may not read.
    return file.moveFileTo (backup);
}

bool UserConfigStore::saveConfig (const juce::XmlElement* xml) const
{
    if (xml == nullptr)
        return false;

    const auto target = getUserDataFolder().getChildFile (configFileName);
    const auto temp = uniqueTemporarySibling (target);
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
        return UntrustedXml::readDouble (entry->getStringAttribute (valueAttributeName), 0.0);

    return 1.0;
}

bool UserConfigStore::storeWindowScaleEntry (double scale) const
{
    return storeEntry (windowScaleKey, juce::String (scale));
}

bool UserConfigStore::storeTooltipsEntry (bool enabled) const
{
    return storeEntry (tooltipsKey, enabled ? "1" : "0");
}

bool UserConfigStore::storeEntry (const juce::String& key, const juce::String& value) const
{
    auto reading = readConfigFile();

    // The new value goes into a fresh file only once the damaged one is safe beside it.
    if (reading.state == FileState::damaged && ! moveDamagedFileAside())
        return false;

    auto xml = reading.xml != nullptr ? std::move (reading.xml) : createDefaultDocument();

    // Older saves could pile up several entries; keep exactly one.
    xml->deleteAllChildElementsWithTagName (key);
    xml->createNewChildElement (key)->setAttribute (valueAttributeName, value);

    return saveConfig (xml.get());
}
