#include "PitchSequencerManager.h"
#include "SharedRandom.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace
{
const juce::Identifier moduleTreeType ("MidiModule");
const juce::Identifier scaleOptionId ("ScaleOption");
const juce::Identifier quantizedPitchesId ("QuantizedPitches");
const juce::Identifier playbackSyncingId ("PlaybackSyncing");
const juce::Identifier moduleIdId ("ModuleId");
const juce::Identifier moduleDataId ("ModuleData");

constexpr int rhythmType = 11;
constexpr size_t reservedMidiEvents = (size_t) PitchSequencerManager::maximumPendingMidi;
constexpr int maxQueuedMessageBytes = 3;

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
    const juce::ScopedLock sl (old.lock);
    return { old.sequencerMode, old.generateSettings, old.addingSettings, old.progression, old.transposeType };
}

/** Gives a replacement the settings of the module it replaces; silent, as the tree is written once after. */
void applyKeptSettings (MidiModule& replacement, const KeptSettings& kept, bool firstEntry)
{
    if (replacement.isProgressionTypeAllowed (kept.progression.progressionType))
        replacement.setProgression (kept.progression, true);

    replacement.setGenerateSettings (kept.generateSettings);
    replacement.setTransposeType (kept.transposeType, false, true);

    {
        const juce::ScopedLock sl (replacement.lock);

        if (replacement.addingSettings.addKeepOriginal && ! kept.addingSettings.addKeepOriginal)
            replacement.releasePassThroughNotes();

        replacement.addingSettings = kept.addingSettings;
    }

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

juce::var moduleDataVar (int type, const juce::String& stateText)
{
    juce::Array<juce::var> data;
    data.add (type);
    data.add (stateText);
    return juce::var (data);
}
} // namespace

//==============================================================================
PitchSequencerManager::PitchSequencerManager (juce::CriticalSection* outerLock)
    : outer (outerLock != nullptr ? outerLock : &ownOuterLock)
{
    pendingMidi.reserve (reservedMidiEvents);
    dueMidi.ensureSize (reservedMidiEvents * 8);
    stateTree.addListener (this);
    modulesTree.addListener (this);
}

PitchSequencerManager::~PitchSequencerManager()
{
    stateTree.removeListener (this);
    modulesTree.removeListener (this);

    // Modules first, each with its notice stopped before any of it goes (a notice may still be
    // on its way to onModuleChanged).
    for (auto& slot : modules)
        deleteModule (std::move (slot.module));

    for (auto& module : retired)
        deleteModule (std::move (module));
}

void PitchSequencerManager::deleteModule (std::unique_ptr<MidiModule> module)
{
    if (module != nullptr)
        module->detachNotice();
}

//==============================================================================
std::unique_ptr<MidiModule> PitchSequencerManager::createModule (int type, int moduleId)
{
    return factory.create (type, &context, [this, moduleId] (const juce::String& text, const juce::String& description)
                           { onModuleChanged (moduleId, text, description); });
}

int PitchSequencerManager::drawModuleId()
{
    return SharedRandom::nextInt (10000000);
}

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
            prepared.moduleId = slot.moduleId;

            if (slot.module != nullptr)
            {
                // Replacements happen under listLock, so the module stays alive while it is read.
                kept = keepSettings (*slot.module);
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

    addModule (prepareModule (type, size));
}

void PitchSequencerManager::addModule (PreparedModule prepared)
{
    {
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

        if (prepared.module == nullptr)
            return;

        auto& module = *prepared.module;

        if (transportRunning)
        {
            const juce::ScopedLock ml (module.lock);
            module.runState = MidiModule::running;
        }

        const auto stateText = module.getStateText();
        const auto index = (int) modules.size();

        ModuleSlot slot;
        slot.moduleType = type;
        slot.moduleId = prepared.moduleId;
        slot.module = std::move (prepared.module);
        modules.push_back (std::move (slot));

        const juce::ScopedLock tl (treeLock);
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

    std::swap (slot.module, replacement);
    retire (std::move (replacement));

    if (transportRunning)
        slot.module->startModule();

    if (! skipTree)
        writeModuleData (index, type, slot.module->getStateText());
}

void PitchSequencerManager::retire (std::unique_ptr<MidiModule> module)
{
    if (module == nullptr)
        return;

    const juce::ScopedLock sl (listLock);
    retired.push_back (std::move (module));
}

void PitchSequencerManager::deleteRetiredModules()
{
    std::vector<std::unique_ptr<MidiModule>> toDelete;
    {
        const juce::ScopedLock sl (listLock);
        std::swap (toDelete, retired);
    }

    for (auto& module : toDelete)
        deleteModule (std::move (module));
}

//==============================================================================
void PitchSequencerManager::writeModuleData (int index, int type, const juce::String& stateText)
{
    const juce::ScopedLock tl (treeLock);
    auto child = modulesTree.getChild (index);

    if (child.isValid())
        child.setPropertyExcludingListener (this, moduleDataId, moduleDataVar (type, stateText), nullptr);
}

void PitchSequencerManager::onModuleChanged (int moduleId, const juce::String& stateText, const juce::String&)
{
    // Runs on the message thread under the notice's lock: it must take no lock that a thread
    // deleting a module could hold, and no module is ever deleted under treeLock.
    const juce::ScopedLock tl (treeLock);

    for (auto child : modulesTree)
    {
        if (! child.hasType (moduleTreeType) || (int) child.getProperty (moduleIdId, -1) != moduleId)
            continue;

        const auto* data = child.getProperty (moduleDataId).getArray();

        if (data == nullptr || data->size() < 2)
            return;

        auto updated = *data;
        updated.set (1, stateText);
        child.setPropertyExcludingListener (this, moduleDataId, juce::var (updated), nullptr);
        return;
    }
}

ModulatorProgression PitchSequencerManager::getProgression() const
{
    const auto* first = getFirstModule();
    return first != nullptr ? first->progression : defaultProgression;
}

void PitchSequencerManager::setQuantizedPitches (juce::Array<int> pitches)
{
    pitches.removeIf ([] (int p) { return p < 0 || p > 11; });

    if (pitches.isEmpty())
        pitches.add (0);

    pitches.sort();

    juce::Array<juce::var> treeList;

    for (auto p : pitches)
        treeList.add (p);

    {
        const juce::ScopedLock ol (*outer);
        const juce::ScopedLock sl (listLock);
        // A swap, so the old list is freed here, after the locks, not under them.
        context.quantizedPitches.swapWith (pitches);
        context.scaleOption = 1;
        context.scaleSet = true;
    }

    const juce::ScopedLock tl (treeLock);
    stateTree.setPropertyExcludingListener (this, scaleOptionId, 1, nullptr);
    stateTree.setPropertyExcludingListener (this, quantizedPitchesId, juce::var (treeList), nullptr);
}

void PitchSequencerManager::setPlaybackSyncing (int mode)
{
    playbackSyncing.store (mode, std::memory_order_relaxed);

    const juce::ScopedLock tl (treeLock);
    stateTree.setPropertyExcludingListener (this, playbackSyncingId, mode, nullptr);
}

//==============================================================================
void PitchSequencerManager::queueMidi (const juce::MidiMessage& message, double timeStamp)
{
    // Bounded: a flood of events from the link is dropped rather than grown without limit, and
    // the queue never outgrows the storage reserved for it.
    if (message.getRawDataSize() > maxQueuedMessageBytes || ! std::isfinite (timeStamp) || pendingMidi.size() >= reservedMidiEvents)
        return;

    auto event = message;
    event.setTimeStamp (timeStamp);

    // After the events of the same time, so that equal times keep their order of arrival.
    const auto position = std::upper_bound (pendingMidi.begin(), pendingMidi.end(), timeStamp,
                                            [] (double t, const juce::MidiMessage& m) { return t < m.getTimeStamp(); });
    pendingMidi.insert (position, std::move (event));
}

const juce::MidiBuffer& PitchSequencerManager::takeDueMidi (int numSamples)
{
    dueMidi.clear();

    size_t due = 0;

    while (due < pendingMidi.size() && pendingMidi[due].getTimeStamp() < (double) numSamples)
    {
        const auto& event = pendingMidi[due];
        dueMidi.addEvent (event, (int) event.getTimeStamp());
        ++due;
    }

    pendingMidi.erase (pendingMidi.begin(), pendingMidi.begin() + (std::ptrdiff_t) due);

    if (numSamples != 0)
        for (auto& event : pendingMidi)
            event.setTimeStamp (event.getTimeStamp() - numSamples);

    return dueMidi;
}

void PitchSequencerManager::clearPendingMidi()
{
    pendingMidi.clear();
}

double PitchSequencerManager::getPendingMidiTime (int index) const
{
    return juce::isPositiveAndBelow (index, (int) pendingMidi.size()) ? pendingMidi[(size_t) index].getTimeStamp() : 0.0;
}

//==============================================================================
const PitchSequencerManager::ModuleSlot* PitchSequencerManager::getSlot (int index) const noexcept
{
    return juce::isPositiveAndBelow (index, (int) modules.size()) ? &modules[(size_t) index] : nullptr;
}

MidiModule* PitchSequencerManager::getFirstModule() const noexcept
{
    return modules.empty() ? nullptr : modules.front().module.get();
}

int PitchSequencerManager::getFirstModuleType() const noexcept
{
    return modules.empty() ? 0 : modules.front().moduleType;
}

void PitchSequencerManager::setTransportRunning (bool running)
{
    const juce::ScopedLock sl (listLock);
    transportRunning = running;
}

bool PitchSequencerManager::isTransportRunning() const
{
    const juce::ScopedLock sl (listLock);
    return transportRunning;
}

PitchSequencerManager::ModuleSlot* PitchSequencerManager::findSlotById (int moduleId) noexcept
{
    for (auto& slot : modules)
        if (slot.moduleId == moduleId)
            return &slot;

    return nullptr;
}

//==============================================================================
void PitchSequencerManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The manager writes its trees past this listener; this makes other writers' values count.
    if (tree == stateTree)
    {
        const auto value = tree.getProperty (property);

        if (property == scaleOptionId)
        {
            if (! value.isInt() && ! value.isInt64())
                return;

            const auto option = (int) value;

            if (option < 1 || option > 8)
                return;

            const juce::ScopedLock ol (*outer);
            const juce::ScopedLock sl (listLock);

            if (option != context.scaleOption)
            {
                context.scaleOption = option;
                context.scaleSet = true;
            }
        }
        else if (property == quantizedPitchesId)
        {
            const auto* list = value.getArray();

            if (list == nullptr)
                return;

            juce::Array<int> pitches;

            for (auto& v : *list)
                pitches.add ((int) v);

            if (pitches.isEmpty())
                pitches.add (0);

            pitches.sort();

            const juce::ScopedLock ol (*outer);
            const juce::ScopedLock sl (listLock);

            if (list->size() != context.quantizedPitches.size()
                || ! std::equal (list->begin(), list->end(), context.quantizedPitches.begin(),
                                 [] (const juce::var& v, int p) { return (int) v == p; }))
            {
                context.quantizedPitches.swapWith (pitches);
            }
        }
        else if (property == playbackSyncingId)
        {
            if (! value.isInt() && ! value.isInt64() && ! value.isBool())
                return;

            const auto mode = (int) value;

            if ((unsigned int) mode <= 2u)
                playbackSyncing.store (mode, std::memory_order_relaxed);
        }

        return;
    }

    if (! tree.hasType (moduleTreeType) || property != moduleDataId)
        return;

    const auto* data = tree.getProperty (moduleDataId).getArray();

    if (data == nullptr || data->size() < 2)
        return;

    const auto& typeValue = data->getReference (0);

    if (! (typeValue.isInt() || typeValue.isInt64()) || (int) typeValue < 0 || (int) typeValue > MidiModuleFactory::lastType)
        return;

    const auto text = data->getReference (1).toString();
    const auto moduleId = (int) tree.getProperty (moduleIdId, -1);

    const juce::ScopedLock ol (*outer);
    const juce::ScopedLock sl (listLock);
    const juce::ScopedLock cl (chainLock);

    auto* slot = findSlotById (moduleId);

    if (slot == nullptr || slot->module == nullptr)
        return;

    if (text != slot->module->getStateText())
        slot->module->loadStateText (text);
}
