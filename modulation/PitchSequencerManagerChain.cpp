/*
 * Builds the chain's modules and puts them in place in two stages. prepareModule creates and
 * configures a module while holding listLock only for the moment it reads the chain. addModule and
 * changeModuleType then commit it under outer, listLock and chainLock, and build a module there if
 * the prepared one is missing or no longer fits. A replacement inherits identifier and settings
 * from its entry, while an appended module gets defaults that depend on the entry before it.
 * Modules that find no place, or lose it, go to retire.
 */
#include "PitchSequencerManager.h"
#include "PitchSequencerManagerHelpers.h"
#include "SharedRandom.h"

#include <optional>

using namespace PitchSequencerManagerDetail;

namespace
{
// An entry of this type makes the module appended after it start as NoteTriggered, if that module
// allows it.
constexpr int rhythmType = 11;

bool isFirstEntryOnlyType (int type) noexcept
{
    return type == 1 || type == 2;
}

/** What a replacement keeps of the module it replaces. */
struct KeptSettings
{
    int sequencerMode = MidiModule::generateMode;
    GenerateSettings generateSettings;
    AddingSettings addingSettings;
    ModulatorProgression progression;
    int transposeType = MidiModule::scaleDegrees;
};

KeptSettings keepSettings (MidiModule& old)
{
    // Copied under the module's own lock, so that the five values belong to the same moment.
    const juce::ScopedLock sl (old.lock);
    return { old.sequencerMode, old.generateSettings, old.addingSettings, old.progression, old.transposeType };
}

/** Gives a replacement the settings of the module it replaces; silent, as the tree is written once after. */
void applyKeptSettings (MidiModule& replacement, const KeptSettings& kept, bool firstEntry)
{
    // A progression type that the replacement does not allow is skipped as a whole, and the module
    // keeps the progression it was constructed with.
    if (replacement.isProgressionTypeAllowed (kept.progression.progressionType))
        replacement.setProgression (kept.progression, true);

    replacement.setGenerateSettings (kept.generateSettings);
    replacement.setTransposeType (kept.transposeType, false, true);

    {
        const juce::ScopedLock sl (replacement.lock);

        // Has to come before the assignment below, which overwrites the flag compared here: notes
        // already passed through must be released when passing through ends.
        if (replacement.addingSettings.addKeepOriginal && ! kept.addingSettings.addKeepOriginal)
            replacement.releasePassThroughNotes();

        replacement.addingSettings = kept.addingSettings;
    }

    // The kept mode survives only if the new type supports it. For example, a module that supports
    // only modifyMode, put at index 1 in place of one in generateMode, gets modifyMode.
    const auto mode = replacement.getSupportedSequencerModes().contains (kept.sequencerMode)
                        ? kept.sequencerMode
                        : (firstEntry ? MidiModule::generateMode : MidiModule::modifyMode);
    replacement.setSequencerMode (mode, false, true);
}

/** Settings of a module that starts a chain or follows one; needs the last entry's type. */
void configureNewModule (MidiModule& module, int lastType, bool firstEntry)
{
    if (lastType == rhythmType && module.isProgressionTypeAllowed (NoteTriggered))
    {
        auto progression = module.progression;
        progression.progressionType = NoteTriggered;
        module.setProgression (progression, true);
    }

    // Read after the change above, so a module just switched to NoteTriggered gets these settings
    // too, with keepOriginalNotes off. Other progression types keep their own generate settings.
    const auto type = module.progression.progressionType;

    if (type == Timed || type == NoteTriggered)
    {
        GenerateSettings settings;
        settings.keepOriginalNotes = type == Timed;
        settings.resetOnMidi = false;
        settings.gateLengthType = 1;
        settings.gateRelativeLength = 1.0;
        settings.gateSecondsLength = 1.0;
        settings.gateSyncedLength = 9;
        settings.velocity = 0.8;
        module.setGenerateSettings (settings);
    }

    module.setSequencerMode (firstEntry ? MidiModule::generateMode : MidiModule::modifyMode, false, true);
}
} // namespace

//==============================================================================
std::unique_ptr<MidiModule> PitchSequencerManager::createModule (int type, int moduleId)
{
    // The callback carries the identifier, not an index or a pointer, because onModuleChanged
    // finds the tree entry by it. It also holds this, so the manager must outlive any call of it.
    return factory.create (type, &context, [this, moduleId] (const juce::String& text, const juce::String& description) {
        onModuleChanged (moduleId, text, description);
    });
}

int PitchSequencerManager::drawModuleId()
{
    return SharedRandom::nextInt (10000000);
}

// An index equal to the chain's size prepares a new entry, a smaller one a replacement. The result
// has a null module if the type cannot be created or the index is out of range. Nothing in the
// chain changes here.
PitchSequencerManager::PreparedModule PitchSequencerManager::prepareModule (int type, int index)
{
    PreparedModule prepared;
    prepared.type = type;
    prepared.index = index;

    if (! factory.canCreate (type))
        return prepared;

    int lastType = 0;
    std::optional<KeptSettings> kept;
    {
        // Covers only the reading: the module is built after this lock is released, so other
        // threads do not wait for its construction.
        const juce::ScopedLock sl (listLock);

        if (index < 0 || index > (int) modules.size())
            return prepared;

        if (index == (int) modules.size())
        {
            prepared.moduleId = drawModuleId();
            lastType = modules.empty() ? 0 : modules.back().moduleType;
        }
        else
        {
            auto& slot = modules[(size_t) index];
            // A replacement keeps the entry's identifier, so its notices still find the same tree
            // child.
            prepared.moduleId = slot.moduleId;

            if (slot.module != nullptr)
            {
                // Replacements happen under listLock, so the module stays alive while it is read.
                kept = keepSettings (*slot.module);
                // Kept for comparison only: changeModuleType uses the prepared module only if the
                // entry still holds the module these settings came from.
                prepared.configuredFrom = slot.module.get();
            }
        }
    }

    prepared.module = createModule (type, prepared.moduleId);

    if (prepared.module == nullptr)
        return prepared;

    if (kept.has_value())
        applyKeptSettings (*prepared.module, *kept, index == 0);
    else
        configureNewModule (*prepared.module, lastType, index == 0);

    return prepared;
}

//==============================================================================
void PitchSequencerManager::addModule (int type)
{
    int size = 0;
    {
        const juce::ScopedLock sl (listLock);
        size = (int) modules.size();
    }

    // The lock is free again by now, so the chain may grow before the commit; the commit compares
    // the prepared index with the size to notice that.
    addModule (prepareModule (type, size));
}

void PitchSequencerManager::addModule (PreparedModule prepared)
{
    {
        // The order outer, listLock, chainLock is the same in changeModuleType and
        // valueTreePropertyChanged; another order in one place could deadlock.
        const juce::ScopedLock ol (*outer);
        const juce::ScopedLock sl (listLock);
        const juce::ScopedLock cl (chainLock);

        const auto type = prepared.type;

        if (isFirstEntryOnlyType (type) && ! modules.empty())
        {
            retire (std::move (prepared.module));
            return;
        }

        // Not built yet, or built for another length of the chain (another thread added
        // meanwhile): build it here.
        if (prepared.module == nullptr || prepared.index != (int) modules.size())
        {
            retire (std::move (prepared.module));
            prepared.moduleId = drawModuleId();
            prepared.module = createModule (type, prepared.moduleId);

            if (prepared.module != nullptr)
                configureNewModule (*prepared.module, modules.empty() ? 0 : modules.back().moduleType, modules.empty());
        }

        // The list and the tree are both untouched at this point, so a failed creation leaves them
        // with equal lengths.
        if (prepared.module == nullptr)
            return;

        auto& module = *prepared.module;

        // Marked before the module joins the list, so that it is already running when the chain
        // first reaches it.
        if (transportRunning)
        {
            const juce::ScopedLock ml (module.lock);
            module.runState = MidiModule::running;
        }

        const auto stateText = module.getStateText();
        // The size before the push is the new entry's position, used for the tree child as well.
        const auto index = (int) modules.size();

        ModuleSlot slot;
        slot.moduleType = type;
        slot.moduleId = prepared.moduleId;
        slot.module = std::move (prepared.module);
        modules.push_back (std::move (slot));

        const juce::ScopedLock tl (treeLock);
        // Both properties are set before the child is added, so listeners see a complete entry.
        juce::ValueTree child (moduleTreeType);
        child.setProperty (moduleIdId, modules.back().moduleId, nullptr);
        child.setProperty (moduleDataId, moduleDataVar (type, stateText), nullptr);
        modulesTree.addChild (child, index, nullptr);
    }
}

void PitchSequencerManager::changeModuleType (int type, int index, bool skipTree)
{
    changeModuleType (type, index, skipTree, PreparedModule {});
}

void PitchSequencerManager::changeModuleType (int type, int index, bool skipTree, PreparedModule prepared)
{
    const juce::ScopedLock ol (*outer);
    const juce::ScopedLock sl (listLock);
    const juce::ScopedLock cl (chainLock);

    const auto size = (int) modules.size();

    if (index < 0 || index >= size)
    {
        retire (std::move (prepared.module));
        return;
    }

    auto& slot = modules[(size_t) index];

    // A type that may only come first needs the entry to be the sole one: in a chain of two, even
    // index 0 is refused. Asking for the current type keeps the module as it is.
    if (type == slot.moduleType || (isFirstEntryOnlyType (type) && ! (index == 0 && size <= 1)))
    {
        retire (std::move (prepared.module));
        return;
    }

    slot.moduleType = type;

    // A module built ahead fits only if it was built for this entry from its current module.
    if (prepared.module != nullptr
        && (prepared.type != type || prepared.index != index || prepared.moduleId != slot.moduleId
            || prepared.configuredFrom != slot.module.get()))
    {
        retire (std::move (prepared.module));
    }

    auto replacement = std::move (prepared.module);

    if (replacement == nullptr)
    {
        replacement = createModule (type, slot.moduleId);

        if (replacement == nullptr)
            return;

        if (slot.module != nullptr)
            applyKeptSettings (*replacement, keepSettings (*slot.module), index == 0);
    }

    // From here on, replacement holds the old module and the slot the new one.
    std::swap (slot.module, replacement);

    // The old module goes with notes still sounding: the new one ends them in its next segment.
    if (replacement != nullptr)
        slot.module->takeOverNotesOf (*replacement);

    // Only after the notes were taken over, since that step still reads the old module.
    retire (std::move (replacement));

    if (transportRunning)
        slot.module->startModule();

    // The text is read after the start, so the tree gets the module's state as it now stands.
    if (! skipTree)
        writeModuleData (index, type, slot.module->getStateText());
}
