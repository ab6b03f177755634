/*
 * Keeps the value trees in step with the context and the modules, in both directions. The
 * manager's own changes and the modules' notices are written with this listener excluded, so they
 * do not come back as changes from outside. Values from other writers arrive in
 * valueTreePropertyChanged, which checks them before they reach the context or a module. Tree
 * writes here hold treeLock, while the context and the modules change under outer and listLock.
 */
#include "PitchSequencerManager.h"
#include "PitchSequencerManagerHelpers.h"

#include <algorithm>

using namespace PitchSequencerManagerDetail;

namespace
{
const juce::Identifier scaleOptionId ("ScaleOption");
const juce::Identifier quantizedPitchesId ("QuantizedPitches");
const juce::Identifier playbackSyncingId ("PlaybackSyncing");

/** The context's form of a pitch-class list: ascending, without repeats, never empty. */
void sortPitchClasses (juce::Array<int>& pitches)
{
    if (pitches.isEmpty())
        pitches.add (0);

    std::sort (pitches.begin(), pitches.end());
    // For 7, 0, 7 the sort gives 0, 7, 7 and unique ends at index 2, so one element goes. The
    // count passed is the full size, which removeRange cuts down to what is left.
    pitches.removeRange ((int) std::distance (pitches.begin(), std::unique (pitches.begin(), pitches.end())), pitches.size());
}
} // namespace

//==============================================================================
void PitchSequencerManager::writeModuleData (int index, int type, const juce::String& stateText)
{
    const juce::ScopedLock tl (treeLock);
    auto child = modulesTree.getChild (index);

    // An index without a child gives an invalid tree, and nothing is written.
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

        // A copy is changed and written back as a whole; only element 1 is new, so the type in
        // element 0 stays.
        auto updated = *data;
        updated.set (1, stateText);
        child.setPropertyExcludingListener (this, moduleDataId, juce::var (updated), nullptr);
        return;
    }
}

bool PitchSequencerManager::setQuantizedPitches (juce::Array<int> pitches)
{
    // Counts the list as given, before bad entries and repeats are removed, so a long list is
    // refused even if few pitches would remain.
    if (pitches.size() > maximumPitchClasses)
        return false;

    pitches.removeIf ([] (int p) { return p < 0 || p > 11; });
    sortPitchClasses (pitches);

    // Has to be filled before the swap below, after which pitches holds the old list.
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

    // The block above has released the other two locks, so the context is not held up while the
    // tree is written.
    const juce::ScopedLock tl (treeLock);
    stateTree.setPropertyExcludingListener (this, scaleOptionId, 1, nullptr);
    stateTree.setPropertyExcludingListener (this, quantizedPitchesId, juce::var (treeList), nullptr);
    return true;
}

void PitchSequencerManager::setPlaybackSyncing (int mode)
{
    // The value is atomic, so only the tree write needs a lock.
    playbackSyncing.store (mode, std::memory_order_relaxed);

    const juce::ScopedLock tl (treeLock);
    stateTree.setPropertyExcludingListener (this, playbackSyncingId, mode, nullptr);
}

//==============================================================================
void PitchSequencerManager::valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property)
{
    // The manager writes its trees past this listener; this makes other writers' values count.
    if (tree == stateTree)
    {
        // A copy, which keeps the array that list points to alive for the rest of the call.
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

            // Writing the option already in use leaves scaleSet as it was.
            if (option != context.scaleOption)
            {
                context.scaleOption = option;
                context.scaleSet = true;
            }
        }
        else if (property == quantizedPitchesId)
        {
            const auto* list = value.getArray();

            if (list == nullptr || list->size() > maximumPitchClasses)
                return;

            // Built and sorted before the locks are taken, which keeps the time under them short.
            juce::Array<int> pitches;

            for (auto& v : *list)
                pitches.add ((int) v);

            sortPitchClasses (pitches);

            const juce::ScopedLock ol (*outer);
            const juce::ScopedLock sl (listLock);

            // A swap, so the old list is freed after the locks.
            if (pitches != context.quantizedPitches)
                context.quantizedPitches.swapWith (pitches);
        }
        else if (property == playbackSyncingId)
        {
            // A bool is accepted too and converts to 0 or 1.
            if (! value.isInt() && ! value.isInt64() && ! value.isBool())
                return;

            const auto mode = (int) value;

            // The cast turns negative numbers into very large ones, so -1 fails the same
            // comparison as 3 does.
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

    // The slot pointer is valid only while listLock is held, as the list may change after that.
    auto* slot = findSlotById (moduleId);

    if (slot == nullptr || slot->module == nullptr)
        return;

    // Text equal to the module's current state is not loaded again, so a repeated write does not
    // disturb the module.
    if (text != slot->module->getStateText())
        slot->module->loadStateText (text);
}
