#include "UserConfigStore.h"

#include "UntrustedXml.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#if JUCE_WINDOWS
 #include <process.h>
#else
 #include <unistd.h>
#endif

namespace
{
// File names are outside bytes (a name need not be UTF-8), and the framework's string functions
// read past the end of a malformed sequence: such a file is passed over before any of them.
bool hasUtf8Path (const juce::File& file)
{
    const auto* raw = file.getFullPathName().toRawUTF8();
    return UntrustedXml::isValidUtf8 (raw, std::strlen (raw));
}

constexpr size_t fileBufferSize = 16384;
constexpr int maximumImportNumber = 999;

juce::File ensureFolder (const juce::File& folder)
{
    if (! folder.isDirectory())
        folder.createDirectory();

    return folder;
}

/** False when reading fails or more than maxBytes arrive. */
bool readToEnd (juce::InputStream& in, size_t maxBytes, juce::MemoryBlock& data)
{
    // A memory stream grows its block by half again when full; appending to the block itself
    // would copy all that was read for every piece.
    juce::MemoryOutputStream out;
    char buffer[8192];

    for (;;)
    {
        const auto numRead = in.read (buffer, (int) sizeof (buffer));

        if (numRead <= 0)
        {
            data = out.getMemoryBlock();
            return true;
        }

        out.write (buffer, (size_t) numRead);

        if (out.getDataSize() > maxBytes)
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

    return writeAtomically (getUserDataFolder().getChildFile (configFileName), *xml, UntrustedXml::maximumBytes);
}

bool UserConfigStore::writeAtomically (const juce::File& target, const juce::XmlElement& xml, size_t maximumBytes) const
{
    // A file the reader would refuse is not written: an accepted file near the cap can come out
    // larger, indented; written on one line it is kept, and otherwise the old file stays.
    auto text = xml.toString();

    if (text.getNumBytesAsUTF8() > maximumBytes)
        text = xml.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());

    if (text.getNumBytesAsUTF8() > maximumBytes)
        return false;

    const auto temp = uniqueTemporarySibling (target);
    bool written = false;

    {
        juce::FileOutputStream out (temp, fileBufferSize);

        if (out.openedOk())
        {
            written = out.writeText (text, false, false, nullptr);
            out.flush();
            written = written && out.getStatus().wasOk();
        }
    }

    // replaceFileIn rather than moveFileTo: moveFileTo deletes the target before
    // renaming, which leaves a moment with no file at all, whereas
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

    // Older saves could pile up several entries; keep exactly one. In one pass: the framework's
    // removal by tag searches the list from its start for every entry it removes.
    std::vector<std::unique_ptr<juce::XmlElement>> kept;

    while (auto* first = xml->getFirstChildElement())
    {
        xml->removeChildElement (first, false);
        std::unique_ptr<juce::XmlElement> child (first);

        if (! child->hasTagName (key))
            kept.push_back (std::move (child));
    }

    auto entry = std::make_unique<juce::XmlElement> (key);
    entry->setAttribute (valueAttributeName, value);
    kept.push_back (std::move (entry));

    for (auto child = kept.rbegin(); child != kept.rend(); ++child)
        xml->prependChildElement (child->release());

    return saveConfig (xml.get());
}

//==============================================================================
juce::File UserConfigStore::getPresetsFolder() const
{
    return ensureFolder (getUserDataFolder().getChildFile (presetsFolderName));
}

juce::String UserConfigStore::presetFileNameFor (const juce::String& presetName) const
{
    // Separators and the characters that some file system refuses go, so the name can only ever
    // be one plain file name inside the presets folder.
    const juce::String refused ("\"#@,;:<>*^|?\\/");
    juce::String kept;

    for (auto p = presetName.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        if (c >= 32 && c != 127 && ! refused.containsChar (c))
            kept += juce::String::charToString (c);
    }

    // No hidden files, no "." or "..", and nothing that Windows would trim off the end.
    kept = kept.trim();

    while (kept.startsWithChar ('.'))
        kept = kept.substring (1).trimStart();

    kept = kept.substring (0, maximumPresetNameLength).trimCharactersAtEnd (". ");

    if (kept.isEmpty())
        return {};

    return kept.replaceCharacter (' ', '_') + presetExtension;
}

juce::String UserConfigStore::presetNameFromFileName (const juce::String& fileName)
{
    const auto dot = fileName.lastIndexOfChar ('.');
    return (dot >= 0 ? fileName.substring (0, dot) : fileName).replaceCharacter ('_', ' ');
}

juce::File UserConfigStore::getPresetFile (const juce::String& presetName) const
{
    const auto fileName = presetFileNameFor (presetName);

    if (fileName.isEmpty())
        return {};

    const auto folder = getPresetsFolder();
    const auto file = folder.getChildFile (fileName);

    if (file.getParentDirectory() != folder)
        return {};

    return file;
}

bool UserConfigStore::presetExists (const juce::String& presetName) const
{
    const auto file = getPresetFile (presetName);
    return file != juce::File() && file.exists();
}

std::optional<juce::String> UserConfigStore::readPresetText (const void* data, size_t numBytes) const
{
    if (data == nullptr || numBytes == 0 || numBytes > maximumPresetBytes)
        return std::nullopt;

    const auto xml = UntrustedXml::parse (data, numBytes);

    if (xml == nullptr || ! xml->hasTagName (presetRootTag))
        return std::nullopt;

    return juce::String::fromUTF8 (static_cast<const char*> (data), (int) numBytes);
}

std::optional<juce::String> UserConfigStore::readPresetFile (const juce::File& file) const
{
    // Only plain files: a pipe or a device (also behind a link) could block a read or never end.
    std::error_code error;
    const auto status = std::filesystem::status (file.getFullPathName().toStdString(), error);

    if (error || status.type() != std::filesystem::file_type::regular)
        return std::nullopt;

    const auto size = file.getSize();

    if (size <= 0 || size > (juce::int64) maximumPresetBytes)
        return std::nullopt;

    juce::FileInputStream in (file);

    if (! in.openedOk())
        return std::nullopt;

    juce::MemoryBlock data;

    if (! readToEnd (in, maximumPresetBytes, data))
        return std::nullopt;

    return readPresetText (data.getData(), data.getSize());
}

std::vector<Presets::Preset> UserConfigStore::listUserPresets() const
{
    std::vector<Presets::Preset> presets;

    for (const auto& entry : juce::RangedDirectoryIterator (getPresetsFolder(), false, "*" + presetExtension, juce::File::findFiles))
    {
        const auto file = entry.getFile();

        if (! hasUtf8Path (file))
            continue;

        // Hidden files are temporaries of a write in progress, or not ours.
        if (file.getFileName().startsWithChar ('.'))
            continue;

        if (auto text = readPresetFile (file))
            presets.push_back ({ presetNameFromFileName (file.getFileName()), *text });
    }

    return presets;
}

juce::Result UserConfigStore::savePreset (const juce::String& presetName, std::unique_ptr<juce::XmlElement> xml) const
{
    if (xml == nullptr)
        return juce::Result::fail ("There is no state to save.");

    const auto file = getPresetFile (presetName);

    if (file == juce::File())
        return juce::Result::fail ("\"" + presetName.trim() + "\" cannot be used as a preset name.");

    if (! file.getParentDirectory().isDirectory())
        return juce::Result::fail ("The presets folder " + file.getParentDirectory().getFullPathName() + " could not be created.");

    if (! writeAtomically (file, *xml, maximumPresetBytes))
        return juce::Result::fail ("The preset could not be written to " + file.getFullPathName() + ".");

    return juce::Result::ok();
}

void UserConfigStore::chooseImportPresets (ImportCompletion onDone)
{
    auto chooser = std::make_shared<juce::FileChooser> ("Supported filetypes: " + presetExtension, juce::File(), "*" + presetExtension, true);
    importChooser = chooser;

    const auto flags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::canSelectMultipleItems;

    // The chooser belongs to this store: when the store goes, the chooser and its callback go too.
    chooser->launchAsync (flags, [this, onDone = std::move (onDone)] (const juce::FileChooser& finished) {
        const auto report = importPresets (finished.getResults());

        if (onDone != nullptr)
            onDone (report);
    });
}

UserConfigStore::ImportReport UserConfigStore::importPresets (const juce::Array<juce::File>& files) const
{
    ImportReport report;

    for (const auto& source : files)
    {
        if (! hasUtf8Path (source))
        {
            report.refused.add ("?");
            continue;
        }

        const auto text = readPresetFile (source);
        auto xml = text.has_value() ? UntrustedXml::parse (*text) : nullptr;
        // Room for the number that a taken name gets.
        const auto baseName = presetNameFromFileName (source.getFileName()).substring (0, maximumPresetNameLength - 5).trim();

        if (xml == nullptr || getPresetFile (baseName) == juce::File())
        {
            report.refused.add (source.getFileName());
            continue;
        }

        // A taken name gets a number instead of losing the preset stored under it; the same
        // preset chosen again is not copied twice.
        auto name = baseName;
        bool alreadyThere = false;

        for (int number = 2; getPresetFile (name).exists(); ++number)
        {
            if (number > maximumImportNumber)
            {
                name.clear();
                break;
            }

            const auto existing = readPresetFile (getPresetFile (name));
            const auto existingXml = existing.has_value() ? UntrustedXml::parse (*existing) : nullptr;

            if (existingXml != nullptr && existingXml->isEquivalentTo (xml.get(), false))
            {
                alreadyThere = true;
                break;
            }

            name = baseName + " " + juce::String (number);
        }

        const auto listedName = presetNameFromFileName (getPresetFile (name).getFileName());

        if (name.isNotEmpty() && (alreadyThere || savePreset (name, std::move (xml)).wasOk()))
            report.imported.add (listedName);
        else
            report.refused.add (source.getFileName());
    }

    return report;
}
