#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <optional>

/**
    Brings states that arrive on the link's connection thread (a companion's "load preset") to the
    message thread, where every state load runs: the parameter tree's state and its undo manager
    belong to that thread. The link thread only leaves the state in a slot and returns.

    One slot, latest wins: a state that arrives while an earlier one still waits replaces it, so
    a flood from the companion holds at most one state. The owner calls shutDown before the
    members that the apply function uses go; from then on nothing is applied.
*/
class LinkedStateHandOver : private juce::AsyncUpdater
{
public:
    using Apply = std::function<void (const juce::String& presetName, const juce::String& xmlText)>;

    explicit LinkedStateHandOver (Apply applyOnMessageThread);
    ~LinkedStateHandOver() override;

    /** Any thread; never waits for the message thread. */
    void post (const juce::String& presetName, const juce::String& xmlText);

    /** Message thread: applies a waiting state now instead of at the next message. */
    void applyPending();

    /** Drops a waiting state and refuses later ones. */
    void shutDown();

private:
    void handleAsyncUpdate() override;

    struct Pending
    {
        juce::String presetName, xmlText;
    };

    const Apply apply;

    // Guards the slot and the shut-down flag; held only to move the strings in or out, and no
    // other lock is taken under it.
    juce::CriticalSection slotLock;
    std::optional<Pending> pending;
    bool shut = false;

    JUCE_DECLARE_NON_COPYABLE (LinkedStateHandOver)
};
