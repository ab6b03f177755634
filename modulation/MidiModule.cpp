#include "MidiModule.h"

#include <juce_events/juce_events.h>

//==============================================================================
/**
    The deferred change notice lives apart from the module: a module may be deleted on any
    thread, while the framework runs timer callbacks on the message thread after it has let go
    of its own lock. The module detaches itself (waiting for a notice that is being sent) and the
    notice object is deleted on the message thread, after any callback already picked.
*/
class MidiModule::ChangeNotice : private juce::Timer
{
public:
    explicit ChangeNotice (MidiModule& m) : hostLock (m.context->hostLock), owner (&m) {}

    ~ChangeNotice() override { stopTimer(); }

    void schedule (const juce::String& description)
    {
        {
            const juce::SpinLock::ScopedLockType sl (descriptionLock);
            pendingDescription = description;
        }

        startTimer (deferredNoticeMs);
    }

    /** After this returns the notice never touches the module. */
    void detach()
    {
        const juce::ScopedLock sl (ownerLock);
        owner = nullptr;
        stopTimer();
    }

    static void dispose (std::unique_ptr<ChangeNotice> notice)
    {
        if (notice == nullptr)
            return;

        notice->detach();

        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;

        // The posted message owns the notice: it goes when the message has been delivered, or
        // with the message queue if it never is.
        std::shared_ptr<ChangeNotice> owned (std::move (notice));
        juce::MessageManager::callAsync ([owned] {});
    }

private:
    void timerCallback() override
    {
        // Stopped first, so that a notice scheduled while this one is sent is kept.
        stopTimer();

        juce::String description;
        {
            const juce::SpinLock::ScopedLockType sl (descriptionLock);
            std::swap (description, pendingDescription);
        }

        // The record holds what the audio thread advances under the host lock alone, so it is
        // copied under that lock (taken before ownerLock: a thread that deletes a module while
        // holding the host lock then never waits for a notice that waits for it). The text is
        // built after the host lock is let go, so that blocks wait only for the copy.
        juce::MemoryBlock moduleData;
        {
            std::optional<juce::ScopedLock> host;

            if (hostLock != nullptr)
                host.emplace (*hostLock);

            const juce::ScopedLock sl (ownerLock);

            if (owner == nullptr)
                return;

            const juce::ScopedLock ml (owner->lock);
            moduleData = owner->serializeModuleData();
        }

        const juce::ScopedLock sl (ownerLock);

        if (owner != nullptr)
            owner->sendChange (description, moduleData);
    }

    juce::CriticalSection* const hostLock;

    // Held while the notice is sent, so that a module being deleted waits for it. The change
    // callback therefore must not wait for a lock that a thread deleting a module holds.
    juce::CriticalSection ownerLock;
    MidiModule* owner;

    juce::SpinLock descriptionLock;
    juce::String pendingDescription;
};

//==============================================================================
MidiModule::MidiModule (SequencerContext* contextToUse, ChangeCallback callback, int defaultProgressionType)
    : context (contextToUse != nullptr ? contextToUse : &defaultContext),
      changeCallback (std::move (callback))
{
    stepOffsets.reserve (reservedEntries);
    heldNotes.reserve (reservedEntries);
    releaseNotes.reserve (reservedEntries);
    passThroughNotes.reserve (reservedEntries);
    // As many as these lists ever hold: the audio thread never grows them.
    endedPassThroughNotes.reserve (maxEndedPassThroughNotes);
    heldBackNotes.reserve (maxEndedPassThroughNotes);
    eventList.reserve (reservedEntries);
    addingBranches.reserve (maxAddingBranches);
    outputBuffer.ensureSize (reservedEntries * 16);
    keptSegmentEvents.ensureSize (reservedEntries * 16);
    keptAfterDrop.ensureSize (reservedEntries * 16);

    notice = std::make_unique<ChangeNotice> (*this);
    progression.progressionType = defaultProgressionType;
}

MidiModule::~MidiModule()
{
    ChangeNotice::dispose (std::move (notice));
}

void MidiModule::detachNotice()
{
    ChangeNotice::dispose (std::move (notice));

    for (auto& branch : addingBranches)
        if (branch.clone != nullptr)
            branch.clone->detachNotice();
}

void MidiModule::sendChange (const juce::String& description)
{
    juce::MemoryBlock moduleData;
    {
        const juce::ScopedLock sl (lock);
        moduleData = serializeModuleData();
    }

    sendChange (description, moduleData);
}

void MidiModule::sendChange (const juce::String& description, const juce::MemoryBlock& moduleData)
{
    juce::String text;
    {
        const juce::ScopedLock sl (lock);
        writeState (moduleData);
        text = moduleState.toString();
    }

    if (changeCallback)
        changeCallback (text, description);
}

void MidiModule::notifyChange (const juce::String& description)
{
    sendChange (description);
}

void MidiModule::notifyChangeDeferred (const juce::String& description)
{
    if (notice != nullptr)
        notice->schedule (description);
}
