#pragma once

#include <juce_core/juce_core.h>

#include "storage/Preset.h"
#include "storage/UserConfigStore.h"

#include <functional>
#include <memory>
#include <vector>

/**
    The factory presets built into the plug-in, the name of the preset applied last and the
    function that yields the current state, for the presets panel. The user's presets are files
    that the UserConfigStore reads and writes; nothing of them is cached here.
*/
class PresetStore
{
public:
    using StateFunction = std::function<std::unique_ptr<juce::XmlElement>()>;

    /** The settings store may be built after this object: it is not used before the first call. */
    PresetStore (UserConfigStore* configStore, StateFunction stateFunction);

    /** The nine factory presets, in their fixed order. */
    std::vector<Presets::Preset> getStockPresets() const;

    /** The user's presets, read from the folder anew, sorted by name without regard to case. */
    std::vector<Presets::Preset> getUserPresets() const;

    /** Writes the current state as a user preset. The caller asks before replacing an existing
        one (UserConfigStore::presetExists); a failed write leaves no new file behind. */
    juce::Result saveCurrentState (const juce::String& presetName) const;

    /** Set whenever a preset or link state is applied, from the message or the link's thread. */
    void setCurrentPresetName (const juce::String& name);
    juce::String getCurrentPresetName() const;

    UserConfigStore& getConfigStore() const noexcept { return *configStore; }

    /** The names of the factory presets, in their order; each is embedded as <name>.quillmora
        with every blank written as "_". */
    static const juce::StringArray stockPresetNames;

    const StateFunction stateFunction;

private:
    UserConfigStore* configStore;
    std::vector<Presets::Preset> stockPresets;

    mutable juce::CriticalSection nameLock; // currentPresetName only; taken alone
    juce::String currentPresetName;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PresetStore)
};
