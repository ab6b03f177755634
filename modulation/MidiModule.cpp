#include "MidiModule.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <limits>

namespace
{
juce::int64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds> (steady_clock::now().time_since_epoch()).count();
}

std::atomic<MidiModule::NoticeClock> noticeClock { nullptr };

juce::int64 noticeNow()
{
    const auto clock = noticeClock.load (std::memory_order_acquire);
    return clock != nullptr ? clock() : steadyMilliseconds();
}
} // namespace

//==============================================================================
/**
    The deferred change notice lives apart from the module: a module may be deleted on any
    thread, while the notice is sent on the message thread. Scheduling one is a store of the time
    it is due: no framework call and no lock but a spin lock around the description's swap, so a
    change made under the chain's locks (which the audio thread takes) never waits for the message
    or timer threads. The notice timer sends the notices that have come due.
*/
class MidiModule::ChangeNotice
{
public:
    static constexpr juce::int64 notDue = std::numeric_limits<juce::int64>::max();

    explicit ChangeNotice (MidiModule& m) : hostLock (m.context->hostLock), owner (&m) {}

    void schedule (const juce::String& description)
    {
        // The replaced description is released after the spin lock, not under it.
        juce::String kept (description);
        {
            const juce::SpinLock::ScopedLockType sl (descriptionLock);
            std::swap (kept, pendingDescription);
        }

        dueAt.store (noticeNow() + deferredNoticeMs, std::memory_order_release);
    }

    /** After this returns the notice never touches the module. */
    void detach()
    {
        const juce::ScopedLock sl (ownerLock);
        owner = nullptr;
        detached.store (true, std::memory_order_release);
        dueAt.store (notDue, std::memory_order_release);
    }

    bool isDetached() const noexcept { return detached.load (std::memory_order_acquire); }

    /** Message thread: sends the notice if its time has come. A change made meanwhile moves the
        time on, and the notice waits for that. */
    void sendIfDue (juce::int64 now)
    {
        auto due = dueAt.load (std::memory_order_acquire);

        // Cleared first, so that a notice scheduled while this one is sent is kept.
        if (now < due || ! dueAt.compare_exchange_strong (due, notDue, std::memory_order_acq_rel))
            return;

        juce::String description;
        {
            const juce::SpinLock::ScopedLockType sl (descriptionLock);
            description = pendingDescription;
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

private:
    juce::CriticalSection* const hostLock;

    // Held while the notice is sent, so that a module being deleted waits for it. The change
    // callback therefore must not wait for a lock that a thread deleting a module holds.
    juce::CriticalSection ownerLock;
    MidiModule* owner;
    std::atomic<bool> detached { false };

    std::atomic<juce::int64> dueAt { notDue };

    juce::SpinLock descriptionLock;
    juce::String pendingDescription;
};

//==============================================================================
/**
    One timer on the message thread for every module's notices. Modules hand their notices over
    through a lock-free list from any thread; the timer takes them in and drops the detached ones
    on the message thread, so it alone ever touches its own list. It is started
    from a thread that holds no lock (a manager's construction, a module built on the message
    thread) and runs until the framework shuts down.
*/
class MidiModule::NoticeTimer : private juce::Timer,
                                private juce::DeletedAtShutdown
{
public:
    static constexpr int pollIntervalMs = 10;

    /** Any thread: a push onto the incoming list, no lock. Nothing is kept without a message
        thread to send it on. */
    static void add (std::shared_ptr<ChangeNotice> notice)
    {
        if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;

        auto* entry = new Incoming { std::move (notice), incoming.load (std::memory_order_relaxed) };

        while (! incoming.compare_exchange_weak (entry->next, entry, std::memory_order_release, std::memory_order_relaxed))
        {
        }
    }

    static void ensureRunning()
    {
        if (instance.load (std::memory_order_acquire) != nullptr
            || juce::MessageManager::getInstanceWithoutCreating() == nullptr)
            return;

        auto created = std::unique_ptr<NoticeTimer> (new NoticeTimer());
        NoticeTimer* expected = nullptr;

        if (instance.compare_exchange_strong (expected, created.get(), std::memory_order_acq_rel))
            created.release()->startTimer (pollIntervalMs);
    }

    static void pollNow()
    {
        JUCE_ASSERT_MESSAGE_THREAD

        if (auto* clock = instance.load (std::memory_order_acquire))
            clock->poll();
    }

    ~NoticeTimer() override
    {
        stopTimer();

        // One that lost the race to start is not the timer: the handed-over notices stay.
        if (instance.load (std::memory_order_acquire) != this)
            return;

        takeIncoming();
        notices.clear();
        instance.store (nullptr, std::memory_order_release);
    }

private:
    struct Incoming
    {
        std::shared_ptr<ChangeNotice> notice;
        Incoming* next = nullptr;
    };

    NoticeTimer() = default;

    void timerCallback() override { poll(); }

    void takeIncoming()
    {
        for (auto* entry = incoming.exchange (nullptr, std::memory_order_acquire); entry != nullptr;)
        {
            std::unique_ptr<Incoming> taken (entry);
            entry = taken->next;
            notices.push_back (std::move (taken->notice));
        }
    }

    void poll()
    {
        // A change callback that runs the message loop must not walk the list again meanwhile.
        if (polling)
            return;

        const juce::ScopedValueSetter<bool> inPoll (polling, true);
        takeIncoming();

        notices.erase (std::remove_if (notices.begin(), notices.end(),
                                       [] (const std::shared_ptr<ChangeNotice>& n) { return n->isDetached(); }),
                       notices.end());

        const auto now = noticeNow();

        for (size_t i = 0; i < notices.size(); ++i)
            notices[i]->sendIfDue (now);
    }

    static inline std::atomic<Incoming*> incoming { nullptr };
    static inline std::atomic<NoticeTimer*> instance { nullptr };

    std::vector<std::shared_ptr<ChangeNotice>> notices;
    bool polling = false;
};

void MidiModule::startNoticeTimer()
{
    NoticeTimer::ensureRunning();
}

void MidiModule::setNoticeClock (NoticeClock clockToUse)
{
    noticeClock.store (clockToUse, std::memory_order_release);
}

void MidiModule::sendDueNotices()
{
    NoticeTimer::pollNow();
}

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

    notice = std::make_shared<ChangeNotice> (*this);
    NoticeTimer::add (notice);

    // Started here only on the message thread: elsewhere a module may be built under a chain lock.
    if (juce::MessageManager::existsAndIsCurrentThread())
        NoticeTimer::ensureRunning();

    progression.progressionType = defaultProgressionType;
}

MidiModule::~MidiModule()
{
    if (notice != nullptr)
        notice->detach();
}

void MidiModule::detachNotice()
{
    // The clock drops its share of a detached notice on the message thread; whichever share goes
    // last frees it, with no framework call on this thread.
    if (notice != nullptr)
        notice->detach();

    notice.reset();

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
