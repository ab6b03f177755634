#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    Reads and writes the small per-user settings file (help-text switch and
    window scale) that is shared by every instance of the plug-in.

    Nothing is cached: several plug-in instances, possibly in several hosts,
    use the same file, so every call goes back to disk.

    The file is outside text: it is read through UntrustedXml, and a file that
    exists but cannot be read or parsed is never overwritten by a read. A store
    onto such a file first moves it aside (configFileName + damagedSuffix, numbered
    when that name is taken), so whatever was in it stays on disk.
*/
class UserConfigStore
{
public:
    explicit UserConfigStore (juce::File baseFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));

    /** The maker/product folder inside the base folder, created when missing. */
    juce::File getUserDataFolder() const;

    /** The settings file, created empty (with its folders) when missing. */
    juce::File getConfigFile() const;

    /** Parses the settings file. A missing or empty file gets the default document
        written into it; a damaged or unreadable one is left as it is. Either way the
        default document is returned when nothing could be read.
    */
    std::unique_ptr<juce::XmlElement> loadConfig() const;

    /** Writes the document into a temporary sibling file of its own and renames
        it onto the settings file, so other instances reading or writing at the same
        moment never see a partly written file.
    */
    bool saveConfig (const juce::XmlElement* xml) const;

    bool getTooltipsEnabled() const;
    double getWindowScale() const;
    bool storeWindowScaleEntry (double scale) const;
    /** Replaces the help-text switch in the file; false (and the file as it was) when it cannot be written. */
    bool storeTooltipsEntry (bool enabled) const;

    const juce::String makerFolderName     { "VelkoOrsanSound" };
    const juce::String productFolderName   { "Quillmora" };
    const juce::String presetsFolderName   { "Presets" };
    const juce::String configFileName      { "config.user" };
    const juce::String presetExtension     { ".quillmora" };
    const juce::String rootElementName     { "config" };
    const juce::String valueAttributeName  { "attr" };
    const juce::String tooltipsKey         { "tooltips" };
    const juce::String windowScaleKey      { "windowSize" };
    const juce::String damagedSuffix       { ".damaged" };

private:
    enum class FileState
    {
        read,
        missingOrEmpty,
        damaged
    };

    struct Reading
    {
        FileState state = FileState::missingOrEmpty;
        std::unique_ptr<juce::XmlElement> xml;
    };

    Reading readConfigFile() const;
    std::unique_ptr<juce::XmlElement> createDefaultDocument() const;
    bool moveDamagedFileAside() const;
    bool storeEntry (const juce::String& key, const juce::String& value) const;

    juce::File baseFolder;

    JUCE_LEAK_DETECTOR (UserConfigStore)
};
