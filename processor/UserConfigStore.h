#pragma once

#include <juce_core/juce_core.h>

#include <memory>

/**
    Reads and writes the small per-user settings file (help-text switch and
    window scale) that is shared by every instance of the plug-in.

    Nothing is cached: several plug-in instances, possibly in several hosts,
    use the same file, so every call goes back to disk.
*/
class UserConfigStore
{
public:
    explicit UserConfigStore (juce::File baseFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));

    /** The maker/product folder inside the base folder, created when missing. */
    juce::File getUserDataFolder() const;

    /** The settings file, created empty (with its folders) when missing. */
    juce::File getConfigFile() const;

    /** Parses the settings file. When it holds nothing usable, the default
        document is written back and returned instead.
    */
    std::unique_ptr<juce::XmlElement> loadConfig() const;

    /** Writes the document through a sibling temporary file, so other instances
        reading at the same moment never see a partly written file.
    */
    bool saveConfig (const juce::XmlElement* xml) const;

    bool getTooltipsEnabled() const;
    double getWindowScale() const;
    bool storeWindowScaleEntry (double scale) const;

    const juce::String makerFolderName     { "VelkoOrsanSound" };
    const juce::String productFolderName   { "Quillmora" };
    const juce::String presetsFolderName   { "Presets" };
    const juce::String configFileName      { "config.user" };
    const juce::String presetExtension     { ".quillmora" };
    const juce::String rootElementName     { "config" };
    const juce::String valueAttributeName  { "attr" };
    const juce::String tooltipsKey         { "tooltips" };
    const juce::String windowScaleKey      { "windowSize" };

private:
    juce::File baseFolder;

    JUCE_LEAK_DETECTOR (UserConfigStore)
};
