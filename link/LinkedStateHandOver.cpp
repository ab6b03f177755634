/*
 * Passes a preset's name and XML from a posting thread to the message thread through one guarded
 * slot and an async update.
 */
#include "link/LinkedStateHandOver.h"

LinkedStateHandOver::LinkedStateHandOver (Apply applyOnMessageThread)
    : apply (std::move (applyOnMessageThread))
{
}

LinkedStateHandOver::~LinkedStateHandOver()
{
    shutDown();
}

void LinkedStateHandOver::post (const juce::String& presetName, const juce::String& xmlText)
{
    {
        const juce::ScopedLock sl (slotLock);

        if (shut)
            return;

        pending = Pending { presetName, xmlText };
    }

    triggerAsyncUpdate();
}

void LinkedStateHandOver::applyPending()
{
    handleUpdateNowIfNeeded();
}

void LinkedStateHandOver::shutDown()
{
    {
        const juce::ScopedLock sl (slotLock);
        shut = true;
        pending.reset();
    }

    // The slot is already empty here, so an update that still gets through applies nothing.
    cancelPendingUpdate();
}

void LinkedStateHandOver::handleAsyncUpdate()
{
    // Taken under the lock but applied after it, so a slow load never holds up post.
    std::optional<Pending> taken;
    {
        const juce::ScopedLock sl (slotLock);
        std::swap (taken, pending);
    }

    if (taken && apply)
        apply (taken->presetName, taken->xmlText);
}
