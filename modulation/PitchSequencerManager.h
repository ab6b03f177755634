#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include "MidiModule.h"
#include "MidiModuleFactory.h"
#include "SequencerContext.h"

#include <atomic>
#include <memory>
#include <vector>

/**
    The chain of modules that the companion drives: the ordered module entries, the context every
    module reads, the MIDI queued for note-triggered progression, the playback-sync setting and two
    value trees that mirror the settings and each module's state text (in memory only).

    Modules are built outside the locks and swapped in under them; a replaced module is parked and
    deleted later by deleteRetiredModules, outside every lock and never on the audio thread, so the
    audio thread waits at most for a pointer swap and a module's deferred notice (which holds the
    notice's lock while it calls onModuleChanged) can never wait on a thread that deletes a module.
*/
class PitchSequencerManager : private juce::ValueTree::Listener
{
public:
    enum PlaybackSyncType : int
    {
        ignoreTransport = 0,
        followTransport = 1,
        followTransportAndReset = 2
    };

    /** One entry of the chain. The id names the entry's child in the modules tree and is bound
        into its module's change callback; it stays when the module changes class.
    */
    struct ModuleSlot
    {
        int moduleType = 0;
        std::unique_ptr<MidiModule> module;
        int moduleId = 0;
    };

    /** A module built ahead, outside the locks, for one place of the chain (see prepareModule). */
    struct PreparedModule
    {
        int type = 0;
        int index = -1;
        int moduleId = -1;
        std::unique_ptr<MidiModule> module;
        const MidiModule* configuredFrom = nullptr; // the entry's module whose settings it took
    };

    /** outerLock is the lock its owner takes before this chain's locks (the sequencer host's);
        without one the manager uses a lock of its own in that place.
    */
    explicit PitchSequencerManager (juce::CriticalSection* outerLock = nullptr);
    ~PitchSequencerManager() override;

    /** The creators of the type ids. Change them before the chain is used by other threads. */
    MidiModuleFactory& getFactory() noexcept { return factory; }

    //==============================================================================
    /** A new module of the type's class, its change callback bound to moduleId; none for an id
        without a class.
    */
    std::unique_ptr<MidiModule> createModule (int type, int moduleId);

    /** A fresh entry id, 0..9,999,999, from the shared generator. */
    static int drawModuleId();

    /** Builds and configures, outside the locks, the module that addModule (index = the number of
        entries) or changeModuleType (index of an entry) would make. Takes listLock only briefly.
    */
    PreparedModule prepareModule (int type, int index);

    /** Takes the outer lock, listLock and chainLock. Types 1 and 2 go only into an empty chain. */
    void addModule (int type);
    void addModule (PreparedModule prepared);

    /** The entry at index becomes a module of the type, keeping the old module's settings. Takes
        the outer lock, listLock and chainLock (so a caller holds none of them, or the outer lock
        first). The old module is parked for deleteRetiredModules.
    */
    void changeModuleType (int type, int index, bool skipTree);
    void changeModuleType (int type, int index, bool skipTree, PreparedModule prepared);

    /** Deletes the modules that were replaced or built and not used. Call with no chain lock held
        and never on the audio thread.
    */
    void deleteRetiredModules();

    /** From a module's change notice: element 1 of the entry's "ModuleData" becomes the text.
        Takes only treeLock.
    */
    void onModuleChanged (int moduleId, const juce::String& stateText, const juce::String& description);

    /** A copy of the first module's progression, or defaultProgression for an empty chain. The
        caller holds the outer lock or listLock.
    */
    ModulatorProgression getProgression() const;

    /** A set longer than maximumPitchClasses is refused whole (false; nothing changes): a
        companion's scale is a handful of classes. Otherwise values outside 0-11 are dropped, 0
        stands in for an empty result, and the rest is sorted once here, without repeats, so that
        the audio thread's lookups bisect it.
    */
    static constexpr int maximumPitchClasses = 128;
    bool setQuantizedPitches (juce::Array<int> pitches);

    void setPlaybackSyncing (int mode);
    int getPlaybackSyncing() const noexcept { return playbackSyncing.load (std::memory_order_relaxed); }

    //==============================================================================
    // Queued MIDI; the caller holds the outer lock.

    /** Queues a channel message at a time in samples from the start of the next block. Longer
        messages cannot drive a lane and are not kept (removing them would free on the audio thread),
        nor are events more than maximumMidiLeadSeconds ahead (at the context's sample rate): the
        companion sends what is due within a block or two. At most maximumPendingMidi events wait;
        when the queue is full the event that arrived first goes, so the newest always gets in.
    */
    static constexpr int maximumPendingMidi = 512;
    static constexpr double maximumMidiLeadSeconds = 4.0;
    void queueMidi (const juce::MidiMessage& message, double timeStamp);

    /** Moves the events due within numSamples into the returned buffer (valid until the next call)
        and moves the others numSamples closer. Allocates nothing while the queue stays small.
    */
    const juce::MidiBuffer& takeDueMidi (int numSamples);

    /** As takeDueMidi, for a segment in which no module takes the events: the due ones are
        dropped, so that the queue only holds what can still be used.
    */
    void discardDueMidi (int numSamples);

    void clearPendingMidi();
    int getNumPendingMidi() const noexcept { return (int) pendingMidi.size(); }
    double getPendingMidiTime (int index) const;

    //==============================================================================
    // The chain; the caller holds the outer lock or listLock.
    int getNumModules() const noexcept { return (int) modules.size(); }
    const ModuleSlot* getSlot (int index) const noexcept;
    MidiModule* getFirstModule() const noexcept;
    int getFirstModuleType() const noexcept;

    /** Under listLock: the transport flag, and every module's run state (see the host). */
    void setTransportRunning (bool running);
    bool isTransportRunning() const;

    template <typename Function>
    void forEachModule (Function&& f) const
    {
        for (auto& slot : modules)
            if (slot.module != nullptr)
                f (*slot.module);
    }

    /** The trees; write them on one thread at a time (the manager's own writes take treeLock). */
    juce::ValueTree& getStateTree() noexcept { return stateTree; }
    juce::ValueTree& getModulesTree() noexcept { return modulesTree; }

    juce::CriticalSection& getOuterLock() noexcept { return *outer; }

    //==============================================================================
    // Lock order: the outer (sequencer host) lock, listLock, chainLock, a module's own lock, and
    // last treeLock, under which nothing else is taken. The audio thread takes only the outer
    // lock, and every thread that changes the list or the context holds it too, so readers under
    // the outer lock see a settled chain. No module is deleted while any of these is held.
    SequencerContext context;

    /** Guards the entry list, the context's scale and the transport flag. Re-entrant. */
    juce::CriticalSection listLock;

    /** Taken after listLock while entries are added or replaced. Re-entrant. */
    juce::CriticalSection chainLock;

private:
    void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier& property) override;

    void retire (std::unique_ptr<MidiModule> module);

    /** Stops the module's notice, then deletes it. No chain lock may be held. */
    static void deleteModule (std::unique_ptr<MidiModule> module);
    void writeModuleData (int index, int type, const juce::String& stateText);
    ModuleSlot* findSlotById (int moduleId) noexcept;

    juce::CriticalSection ownOuterLock;
    juce::CriticalSection* outer;

    /** Guards the manager's writes to its two trees. Innermost. */
    juce::CriticalSection treeLock;

    MidiModuleFactory factory;
    juce::ValueTree stateTree { "PitchSequencerManager" };
    juce::ValueTree modulesTree { "MidiModules" };
    std::atomic<int> playbackSyncing { followTransport };

    /** A queued event and its place in the order of arrival. */
    struct PendingEvent
    {
        juce::MidiMessage message;
        juce::uint64 arrival = 0;
    };

    /** Removes the events due within numSamples and moves the others that much closer. */
    void advancePendingMidi (size_t numDue, int numSamples);

    // Ascending time stamps; the outer lock guards them and the arrival count.
    std::vector<PendingEvent> pendingMidi;
    juce::uint64 midiArrivals = 0;
    juce::MidiBuffer dueMidi;

    std::vector<ModuleSlot> modules;
    bool transportRunning = false;
    std::vector<std::unique_ptr<MidiModule>> retired; // listLock guards it

    JUCE_DECLARE_NON_COPYABLE (PitchSequencerManager)
};
