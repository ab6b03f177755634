#pragma once

#include <juce_core/juce_core.h>

#include "engine/JobPool.h"
#include "link/IpcFrame.h"
#include "link/LinkPipe.h"
#include "link/LinkRegistry.h"
#include "link/LinkWakeup.h"
#include "link/TavrikMessage.h"

#include <atomic>
#include <functional>

/** The link's clocks; tests shorten them. */
struct IpcTiming
{
    int pingIntervalMs = 1000;
    int watchdogTimeoutMs = 2500;
    int watchdogDelayMs = 5000;
    int registryRefreshMs = 60000;
    LinkPipe::Limits pipe;
    /** Milliseconds since 1970 for pipe names and registry lines; the system clock when empty. */
    std::function<juce::int64()> clock;
};

/**
    This instance's end of the link to the companion: it creates a named pipe named after the
    instance id, keeps a line for it in the shared registry file and waits for the companion to
    connect. Greetings, queries and pings are answered here; every payload frame from a linked peer
    is decoded and handed to the message callback.

    Threads: frames arrive on the pipe's reader thread (the connection thread); a three-thread pool
    opens the pipe and runs the pinger, the watchdog and the registry refresher. Every wait is
    bounded, so the destructor and setInstanceId finish even when the peer stops reading.
*/
class IpcManager
{
public:
    using Timing = IpcTiming;

    using MessageCallback = std::function<void (const TavrikMessage&)>;
    using EventCallback = std::function<void()>;

    static constexpr const char* makerWord = "velkoorsansound";
    static constexpr const char* productWord = "quillmora";

    /** `applicationDataFolder` holds the shared folder of the registry files. */
    IpcManager (MessageCallback messageCallback, const juce::File& applicationDataFolder, Timing timing = {});
    ~IpcManager();

    /** Takes the instance role and opens the pipe for `id` on a pool thread. */
    void startAsInstance (int id, EventCallback connected, EventCallback disconnected);

    /** Moves an open endpoint to a new id (new pipe, new registry line); before that only stores it. */
    void setInstanceId (int id);

    /** Sends a message frame while the pipe is open; a failed send is not reported. */
    void sendPayload (const juce::MemoryBlock& payload);

    bool isPeerConnected() const noexcept { return peerConnected.load(); }
    bool isConnected() const noexcept { return pipe.isOpen(); }
    int getEndpointId() const noexcept { return endpointId.load(); }
    int getRole() const noexcept { return ipcRole.load(); }
    juce::String getOwnPipeName() const;

    /** The pipe name for a word, an id and a time: maker_word_id_2_ms. */
    static juce::String makePipeName (const juce::String& word, int id, juce::int64 timeMs);

    const LinkRegistry registry;

private:
    void messageReceived (const juce::MemoryBlock& bytes);
    void handleFrame (const IpcFrame& frame);
    /** Closes the pipe; with a linked peer, reports it gone once. */
    void closePipe();
    void reportPeerGone();

    void openPipe (const juce::String& word, int id);
    void startPinger();
    void startWatchdog();
    void writeFrame (IpcFrameType type, int requestTag, const juce::MemoryBlock& payload = {});

    void refreshRegistryEntry();
    void removeRegistryEntry (const juce::String& name);
    void removeLockEntry (const juce::String& name);

    juce::int64 nowMs() const;
    void pingJob();
    void watchdogJob();
    void delayedWatchdogJob();
    void registryRefreshJob (int generation);
    void endRegistryRefresh();

    const Timing timing;
    const MessageCallback messageCallback;
    EventCallback connectedCallback, disconnectedCallback;

    std::atomic<bool> peerConnected { false };
    std::atomic<int> ipcRole { roleNone };
    std::atomic<int> endpointId { -1 };
    std::atomic<int> openId { -1 };
    std::atomic<bool> pingerRunning { false }, watchdogRunning { false }, delayedWatchdogPending { false };
    std::atomic<bool> shuttingDown { false };
    std::atomic<int> refreshGeneration { 0 };

    LinkWakeup pingArrived, stopPinger, stopDelayedWatchdog, stopRegistryRefresh;

    // Guards pipeOpening, idChangedWhileOpening, the decision of setInstanceId and each registry
    // refresh (so a refresh cannot bring back the line setInstanceId removes); held while the pipe
    // closes (taken before the pipe's own locks), which waits only a bounded time. Never taken on
    // the pipe's reader thread, which that close joins.
    juce::CriticalSection pipeStateLock;
    bool pipeOpening = false, idChangedWhileOpening = false;

    mutable juce::CriticalSection nameLock; // ownPipeName only; innermost, nothing is done under it
    juce::String ownPipeName;

    LinkPipe pipe;
    JobPool jobPool { 3 };

    JUCE_DECLARE_NON_COPYABLE (IpcManager)
};
