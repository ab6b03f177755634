/*
 * Hands out factory and user presets and saves the current state as a user preset. Factory texts
 * are copied from the embedded data once, at construction, while user presets go through the
 * settings store on each call. The lock guards only the current name.
 */
#include "storage/PresetStore.h"

#include "BinaryData.h"

#include <algorithm>

namespace
{
juce::String embeddedText (const juce::String& fileName)
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        // The resource list holds generated identifiers, so the match is made on the original file
        // name at the same index.
        if (fileName != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        return data != nullptr ? juce::String::fromUTF8 (data, size) : juce::String();
    }

    // Every name in the list is embedded by the build; a missing one is a build fault.
    jassertfalse;
    return {};
}
}

const juce::StringArray PresetStore::stockPresetNames {
    "Init", "Pseudo-Reverb", "Sample Flipper", "Slow Motion", "Shimmer Echoes",
    "Infinite Atmosphere", "Granular Reverse", "Dark Atmosphere", "Back and Forth"
};

PresetStore::PresetStore (UserConfigStore* store, StateFunction function)
    : stateFunction (std::move (function)),
      configStore (store)
{
    // "Slow Motion" is looked up as Slow_Motion.quillmora; a name without a match would still be
    // listed, with empty text.
    for (const auto& name : stockPresetNames)
        stockPresets.push_back ({ name, embeddedText (name.replaceCharacter (' ', '_') + ".quillmora") });
}

std::vector<Presets::Preset> PresetStore::getStockPresets() const
{
    return stockPresets;
}

std::vector<Presets::Preset> PresetStore::getUserPresets() const
{
    auto presets = configStore->listUserPresets();

    // Names differing only in case compare equal and keep the order they were listed in.
    std::stable_sort (presets.begin(), presets.end(), [] (const Presets::Preset& a, const Presets::Preset& b) {
        return a.name.compareIgnoreCase (b.name) < 0;
    });
    return presets;
}

juce::Result PresetStore::saveCurrentState (const juce::String& presetName) const
{
    auto xml = stateFunction != nullptr ? stateFunction() : nullptr;

    // An unset function ends here too, before anything is written.
    if (xml == nullptr)
        return juce::Result::fail ("The current state could not be read.");

    return configStore->savePreset (presetName, std::move (xml));
}

void PresetStore::setCurrentPresetName (const juce::String& name)
{
    const juce::ScopedLock scope (nameLock);
    currentPresetName = name;
}

juce::String PresetStore::getCurrentPresetName() const
{
    // The copy is made before the lock is released.
    const juce::ScopedLock scope (nameLock);
    return currentPresetName;
}
