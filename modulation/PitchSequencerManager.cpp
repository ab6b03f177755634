/*
 * Sets up and tears down the module chain and gives access to its entries and transport flag. A
 * replaced module leaves in two steps: retire parks it under listLock, and deleteRetiredModules
 * later takes the whole list and destroys it with that lock released. Each deletion here goes
 * through deleteModule. The entry getters take no lock themselves and rely on the caller's.
 */
#include "PitchSequencerManager.h"
#include "PitchSequencerManagerHelpers.h"

using namespace PitchSequencerManagerDetail;

//==============================================================================
PitchSequencerManager::PitchSequencerManager (juce::CriticalSection* outerLock)
    : outer (outerLock != nullptr ? outerLock : &ownOuterLock)
{
    context.hostLock = outer;
    pendingMidi.reserve (reservedMidiEvents);
    dueMidi.ensureSize (reservedMidiEvents * 8);
    stateTree.addListener (this);
    modulesTree.addListener (this);

    // Started here, where no lock is held: the modules' notices are only stored times after this.
    MidiModule::startNoticeTimer();
}

PitchSequencerManager::~PitchSequencerManager()
{
    // The listeners go first, so that no tree change calls back into a half-destroyed manager.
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
    // The parameter owns the module, so it is destroyed only after this call, when the parameter
    // goes out of scope.
    if (module != nullptr)
        module->detachNotice();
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
        // Swapping with an empty vector keeps the lock for a moment only; a module retired after
        // it waits for the next call.
        std::swap (toDelete, retired);
    }

    for (auto& module : toDelete)
        deleteModule (std::move (module));
}

//==============================================================================
ModulatorProgression PitchSequencerManager::getProgression() const
{
    const auto* first = getFirstModule();
    return first != nullptr ? first->progression : defaultProgression;
}

const PitchSequencerManager::ModuleSlot* PitchSequencerManager::getSlot (int index) const noexcept
{
    // With two entries, 0 and 1 are valid while -1 and 2 give nullptr. The pointer holds only
    // until the list changes, since a vector may move its entries.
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
    // Should two entries share an id, the first in chain order is found.
    for (auto& slot : modules)
        if (slot.moduleId == moduleId)
            return &slot;

    return nullptr;
}
