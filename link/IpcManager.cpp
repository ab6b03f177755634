#include "link/IpcManager.h"

#include <utility>

namespace
{
/** How many later names an opening tries when the one it built already exists. */
constexpr int nameAttempts = 16;
} // namespace

IpcManager::IpcManager (MessageCallback callback, const juce::File& applicationDataFolder, Timing t)
    : registry (applicationDataFolder),
      timing (t),
      messageCallback (std::move (callback)),
      pipe ([this] (const juce::MemoryBlock& bytes) { messageReceived (bytes); }, t.pipe)
{
}

IpcManager::~IpcManager()
{
    shuttingDown = true;
    stopPinger.shutdown();
    stopDelayedWatchdog.shutdown();
    stopRegistryRefresh.shutdown();
    peerConnected = false;
    pingArrived.shutdown();

    // Every job waits only on the wake-ups above or on a bounded write, so they end promptly.
    jobPool.removeAllJobs();
    pipe.close();
}

juce::int64 IpcManager::nowMs() const
{
    return timing.clock ? timing.clock() : juce::Time::currentTimeMillis();
}

juce::String IpcManager::makePipeName (const juce::String& word, int id, juce::int64 timeMs)
{
    return juce::String (makerWord) + "_" + word + "_" + juce::String (id) + "_2_" + juce::String (timeMs);
}

juce::String IpcManager::getOwnPipeName() const
{
    const juce::ScopedLock sl (nameLock);
    return ownPipeName;
}

//==============================================================================
void IpcManager::startAsInstance (int id, EventCallback connected, EventCallback disconnected)
{
    if (ipcRole.load() == roleNone)
    {
        connectedCallback = std::move (connected);
        disconnectedCallback = std::move (disconnected);
    }

    ipcRole = roleInstance;
    jobPool.addJob ([this, id] { openPipe (productWord, id); });
}

void IpcManager::setInstanceId (int id)
{
    const juce::ScopedLock sl (pipeStateLock);

    if (pipe.isOpen() && ! pipeOpening && id != endpointId.load())
    {
        removeRegistryEntry (getOwnPipeName());
        closePipe();

        if (! shuttingDown)
            jobPool.addJob ([this, id] { openPipe (productWord, id); });
    }
    else if (pipeOpening)
    {
        idChangedWhileOpening = true;
    }

    endpointId = id;
}

void IpcManager::sendPayload (const juce::MemoryBlock& payload)
{
    if (pipe.isOpen())
        writeFrame (IpcFrameType::messageFrame, 0, payload);
}

//==============================================================================
void IpcManager::openPipe (const juce::String& word, int id)
{
    if (shuttingDown)
        return;

    if (openId.load() != -1)
        endRegistryRefresh();

    {
        const juce::ScopedLock sl (pipeStateLock);
        pipeOpening = true;
    }

    // A name that already exists is never adopted: a later time makes a new one.
    auto time = nowMs();
    auto name = makePipeName (word, id, time);
    auto result = pipe.create (name);

    for (int attempt = 1; attempt < nameAttempts && result == LinkPipe::CreateResult::nameTaken; ++attempt)
    {
        name = makePipeName (word, id, ++time);
        result = pipe.create (name);
    }

    bool idChanged = false;
    {
        // The new pipe is taken into use under the same hold that ends the opening, so that an
        // id change cannot slip in between and leave a line for a pipe that is already closed.
        const juce::ScopedLock sl (pipeStateLock);
        pipeOpening = false;
        idChanged = std::exchange (idChangedWhileOpening, false);

        if (result != LinkPipe::CreateResult::created)
            return;

        if (! idChanged)
        {
            {
                const juce::ScopedLock nl (nameLock);
                ownPipeName = name;
            }

            openId = id;
            refreshRegistryEntry();

            if (! shuttingDown)
                jobPool.addJob ([this, generation = refreshGeneration.load()] { registryRefreshJob (generation); });

            return;
        }
    }

    closePipe();

    if (! shuttingDown)
        jobPool.addJob ([this, word] { openPipe (word, endpointId.load()); });
}

void IpcManager::closePipe()
{
    pipe.close();
    endRegistryRefresh();

    if (peerConnected.exchange (false))
        reportPeerGone();
}

void IpcManager::reportPeerGone()
{
    removeLockEntry (getOwnPipeName());

    if (disconnectedCallback)
        disconnectedCallback();
}

//==============================================================================
void IpcManager::messageReceived (const juce::MemoryBlock& bytes)
{
    if (shuttingDown)
        return;

    if (auto frame = IpcFrame::read (bytes.getData(), bytes.getSize()))
        handleFrame (*frame);
}

void IpcManager::handleFrame (const IpcFrame& frame)
{
    switch (frame.type)
    {
        case IpcFrameType::hello:
            writeFrame (IpcFrameType::helloAck, 0);

            if (! peerConnected.exchange (true) && connectedCallback)
                connectedCallback();

            startPinger();

            // One waiting start at a time: a peer repeating its greeting cannot pile up jobs.
            if (! shuttingDown && ! delayedWatchdogPending.exchange (true))
                jobPool.addJob ([this] { delayedWatchdogJob(); });

            break;

        case IpcFrameType::goodbye:
            if (peerConnected.exchange (false))
                reportPeerGone();

            pingArrived.signal();
            break;

        case IpcFrameType::ping:
            if (peerConnected.load())
            {
                pingArrived.signal();
            }
            else
            {
                // The peer came back without a greeting: linked at once, watched without grace.
                if (! peerConnected.exchange (true) && connectedCallback)
                    connectedCallback();

                startWatchdog();
                startPinger();
            }

            break;

        case IpcFrameType::query:
        {
            const auto role = ipcRole.load();

            if (role == roleSecondaryInstance || role == roleInstance)
                writeFrame (IpcFrameType::queryReply, frame.requestTag);

            break;
        }

        case IpcFrameType::messageFrame:
            // Only a peer that has greeted may change anything.
            if (! peerConnected.load())
                break;

            if (auto message = readMessage (frame.payload.getData(), frame.payload.getSize()))
                if (messageCallback)
                    messageCallback (*message);

            break;

        case IpcFrameType::helloAck:
        case IpcFrameType::queryReply:
        default:
            break;
    }
}

void IpcManager::writeFrame (IpcFrameType type, int requestTag, const juce::MemoryBlock& payload)
{
    IpcFrame frame;
    frame.type = type;
    frame.senderId = endpointId.load();
    frame.role = ipcRole.load();
    frame.requestTag = requestTag;

    // (The framework's block assignment hands a null pointer to memcpy for an empty block.)
    if (! payload.isEmpty())
        frame.payload = payload;

    if (type == IpcFrameType::ping)
        frame.senderId = frame.role = 0;

    pipe.sendMessage (frame.write());
}

//==============================================================================
void IpcManager::startPinger()
{
    if (shuttingDown || pingerRunning.exchange (true))
        return;

    jobPool.addJob ([this] { pingJob(); });
}

void IpcManager::startWatchdog()
{
    if (shuttingDown || watchdogRunning.exchange (true))
        return;

    jobPool.addJob ([this] { watchdogJob(); });
}

void IpcManager::pingJob()
{
    while (! stopPinger.wait (timing.pingIntervalMs))
    {
        if (shuttingDown || ! pipe.isOpen())
            break;

        writeFrame (IpcFrameType::ping, 0);
    }

    pingerRunning = false;
}

void IpcManager::watchdogJob()
{
    while (peerConnected.load() && ! shuttingDown)
    {
        if (pingArrived.wait (timing.watchdogTimeoutMs))
        {
            if (shuttingDown || ! pipe.isOpen())
                break;

            continue;
        }

        // Whoever clears the flag reports the departure, so it is reported once.
        if (peerConnected.exchange (false))
            reportPeerGone();

        break;
    }

    watchdogRunning = false;
}

void IpcManager::delayedWatchdogJob()
{
    const auto stopped = stopDelayedWatchdog.wait (timing.watchdogDelayMs);
    delayedWatchdogPending = false;

    if (! stopped && ! shuttingDown)
        startWatchdog();
}

void IpcManager::endRegistryRefresh()
{
    ++refreshGeneration;
    stopRegistryRefresh.signal();
}

void IpcManager::registryRefreshJob (int generation)
{
    // A wake-up meant for an earlier pipe's refresher is told apart by the generation.
    for (;;)
    {
        const auto woken = stopRegistryRefresh.wait (timing.registryRefreshMs);

        // Checked and written under the lock that setInstanceId holds while it removes the line
        // and closes the pipe, so a refresh can never bring the line of a closed pipe back.
        const juce::ScopedLock sl (pipeStateLock);

        if (shuttingDown || generation != refreshGeneration.load())
            break;

        if (! woken)
            refreshRegistryEntry();
    }
}

//==============================================================================
void IpcManager::refreshRegistryEntry()
{
    if (! shuttingDown)
        registry.refreshRegistryEntry (getOwnPipeName(), nowMs());
}

void IpcManager::removeRegistryEntry (const juce::String& name)
{
    if (! shuttingDown && name.isNotEmpty())
        registry.removeRegistryEntry (name);
}

void IpcManager::removeLockEntry (const juce::String& name)
{
    if (! shuttingDown && name.isNotEmpty())
        registry.removeLockEntry (name);
}
