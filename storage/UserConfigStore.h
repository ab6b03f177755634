#pragma once

#include <juce_core/juce_core.h>

#include "storage/Preset.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace juce
{
class FileChooser;
}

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

    //==============================================================================
    // Preset files: "<name>.quillmora" directly inside the presets folder of the user data folder.
    // A name never reaches outside that folder: it is turned into one plain file name first.

    /** The presets folder, created when missing. */
    juce::File getPresetsFolder() const;

    /** The plain file name for a preset name: characters that a file system refuses or that
        separate paths are dropped, leading dots and blanks are dropped, every blank becomes "_"
        and presetExtension follows. Empty when nothing usable is left of the name. */
    juce::String presetFileNameFor (const juce::String& presetName) const;

    /** The name a preset file lists under: the file name before its last ".", "_" shown as blanks. */
    static juce::String presetNameFromFileName (const juce::String& fileName);

    /** The preset's file in the presets folder; File() for a name with nothing usable in it.
        Creates no file. */
    juce::File getPresetFile (const juce::String& presetName) const;

    /** True when a preset file of that name exists (saving would replace it). */
    bool presetExists (const juce::String& presetName) const;

    /** Every preset file directly in the presets folder, in the order the folder lists them.
        Files that are not presets (too large, not well-formed, another root element, not a plain
        file) are left out. */
    std::vector<Presets::Preset> listUserPresets() const;

    /** Writes the element as the preset's file, replacing a file of that name as a whole through a
        temporary sibling: a failed write leaves the old file, or none, never a partial one. */
    juce::Result savePreset (const juce::String& presetName, std::unique_ptr<juce::XmlElement> xml) const;

    struct ImportReport
    {
        juce::StringArray imported; // preset names as written into the folder
        juce::StringArray refused;  // file names of chosen files that are not presets
    };

    using ImportCompletion = std::function<void (const ImportReport&)>;

    /** Opens the asynchronous file chooser for preset files; importPresets runs on the chosen
        files when it closes and then `onDone` (also when nothing was chosen). */
    void chooseImportPresets (ImportCompletion onDone);

    /** Copies each chosen preset file into the presets folder under the name of its file. A name
        that is taken gets a number (" 2", " 3"...) rather than replacing the preset there, unless
        the two files hold the same preset. */
    ImportReport importPresets (const juce::Array<juce::File>& files) const;

    /** The text of a preset file, read only when it is a plain file of at most maximumPresetBytes,
        and only when it is well-formed XML with the root presetRootTag. */
    std::optional<juce::String> readPresetFile (const juce::File& file) const;
    std::optional<juce::String> readPresetText (const void* data, size_t numBytes) const;

    /** A preset holds 35 short elements (about 2.5 KB); anything far larger is not one. */
    static constexpr size_t maximumPresetBytes = 64 * 1024;
    static constexpr int maximumPresetNameLength = 100;

    const juce::String makerFolderName { "VelkoOrsanSound" };
    const juce::String productFolderName { "Quillmora" };
    const juce::String presetsFolderName { "Presets" };
    const juce::String configFileName { "config.user" };
    const juce::String presetExtension { ".quillmora" };
    const juce::String rootElementName { "config" };
    const juce::String valueAttributeName { "attr" };
    const juce::String tooltipsKey { "tooltips" };
    const juce::String windowScaleKey { "windowSize" };
    const juce::String damagedSuffix { ".damaged" };
    const juce::String presetRootTag { "VOSQuillmora" };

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

    /** False, and nothing written, when even the one-line text is over maximumBytes (the cap its
        reader puts on the file). */
    bool writeAtomically (const juce::File& target, const juce::XmlElement& xml, size_t maximumBytes) const;

    juce::File baseFolder;

    // Held while the import chooser is open (shared so that the store stays copyable).
    std::shared_ptr<juce::FileChooser> importChooser;

    JUCE_LEAK_DETECTOR (UserConfigStore)
};
