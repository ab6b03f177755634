/*
 * Turns decoded messages from the endpoint into calls on the stored callbacks, and sends outgoing
 * messages through the same endpoint. An incoming message enters through the lambda given to the
 * endpoint, passes the mode check in dispatchMessage and ends in the switch of
 * handleInstanceMessage. The connection thread reads the callbacks without a lock, so they have to
 * be complete before the mode changes and the pipe opens. Once shutdown has destroyed the
 * endpoint, the sending and id methods do nothing.
 */
#include "link/LinkClient.h"

// The lambda captures this, so the endpoint must not outlive the client. It is declared as the
// last member, so linkMode and callbacks already exist when it is built.
LinkClient::LinkClient (const juce::File& applicationDataFolder, IpcManager::Timing timing)
    : endpoint (std::make_unique<IpcManager> ([this] (const TavrikMessage& m) { dispatchMessage (m); },
                                              applicationDataFolder, timing))
{
}

LinkClient::~LinkClient()
{
    // Ends the endpoint while the members its lambda uses are still alive; after an explicit
    // shutdown this only stores modeNone again.
    shutdown();
}

void LinkClient::startLink (int instanceId, Callbacks newCallbacks)
{
    // A second start is ignored, and so is one after shutdown, because the endpoint is never built
    // again.
    if (endpoint == nullptr || linkMode.load() != modeNone)
        return;

    // Stored before the pipe exists, so no message can see them half set.
    callbacks = std::move (newCallbacks);
    // Set before the endpoint starts: dispatchMessage drops whatever arrives while the mode is
    // still modeNone.
    linkMode = modeInstance;
    // These two are passed on as copies; the endpoint calls them itself and they do not go through
    // the switch below.
    endpoint->startAsInstance (instanceId, callbacks.connected, callbacks.disconnected);
}

void LinkClient::shutdown()
{
    // The endpoint's destructor stops its reader and its jobs, so nothing calls back afterwards.
    endpoint.reset();
    linkMode = modeNone;
}

void LinkClient::setInstanceId (int id)
{
    if (endpoint != nullptr)
        endpoint->setInstanceId (id);
}

bool LinkClient::isPeerConnected() const noexcept
{
    return endpoint != nullptr && endpoint->isPeerConnected();
}

void LinkClient::sendMessage (const TavrikMessage& message)
{
    if (endpoint != nullptr)
        endpoint->sendPayload (writeMessage (message));
}

void LinkClient::sendModulationState (int moduleType, const juce::MemoryBlock& moduleData,
                                      int kind1, const juce::MemoryBlock& data1, int kind2, const juce::MemoryBlock& data2,
                                      int kind3, const juce::MemoryBlock& data3, int kind4, const juce::MemoryBlock& data4,
                                      int looperCount)
{
    // Copies are constructed, not assigned: the framework's block assignment hands a null pointer
    // to memcpy for an empty block.
    TavrikMessage message;
    message.type = TavrikMessage::modulationState;
    message.moduleType = moduleType;
    message.moduleData = juce::MemoryBlock (moduleData);
    // Slot n of the kinds belongs to slot n of the data, so both lists must keep the same order.
    message.settingsKinds = { kind1, kind2, kind3, kind4 };
    message.settingsData = { juce::MemoryBlock (data1), juce::MemoryBlock (data2), juce::MemoryBlock (data3), juce::MemoryBlock (data4) };
    message.looperCount = looperCount;
    sendMessage (message);
}

//==============================================================================
void LinkClient::dispatchMessage (const TavrikMessage& message)
{
    if (linkMode.load() == modeInstance)
        handleInstanceMessage (message);
}

void LinkClient::handleInstanceMessage (const TavrikMessage& message)
{
    // Runs on the endpoint's connection thread. Each callback is tested first because calling an
    // empty std::function throws.
    switch (message.type)
    {
        case TavrikMessage::modulator:
            if (callbacks.modulator)
                callbacks.modulator (message.address, message.value, message.kind, message.progression, message.data);
            break;

        case TavrikMessage::modulationStateRequest:
            // The reply sends one modulationState message per call. It captures this, so the
            // receiver may keep it only as long as this client lives.
            if (callbacks.modulationStateRequest)
                callbacks.modulationStateRequest ([this] (int type, const juce::MemoryBlock& data,
                                                          int k1, const juce::MemoryBlock& d1, int k2, const juce::MemoryBlock& d2,
                                                          int k3, const juce::MemoryBlock& d3, int k4, const juce::MemoryBlock& d4,
                                                          int loopers) {
                    sendModulationState (type, data, k1, d1, k2, d2, k3, d3, k4, d4, loopers);
                });
            break;

        case TavrikMessage::midi:
            if (callbacks.midi)
                callbacks.midi (message.midiBuffer);
            break;

        case TavrikMessage::reverse:
            if (callbacks.reverse)
                callbacks.reverse (message.reverseModes);
            break;

        case TavrikMessage::slideTime:
            if (callbacks.slideTime)
                callbacks.slideTime (message.slideSeconds);
            break;

        case TavrikMessage::quantizedPitchSet:
            if (callbacks.quantizedPitches)
                callbacks.quantizedPitches (message.pitchClasses);
            break;

        case TavrikMessage::playback:
            if (callbacks.playback)
                callbacks.playback (message.playbackMessage.status);
            break;

        case TavrikMessage::playbackSync:
            if (callbacks.playbackSync)
                callbacks.playbackSync (message.playbackSyncMessage.type);
            break;

        case TavrikMessage::stateRequest:
            if (callbacks.stateRequest)
                callbacks.stateRequest();
            break;

        case TavrikMessage::loadPreset:
            if (callbacks.loadPreset)
                callbacks.loadPreset (message.presetName, message.presetXml);
            break;

        // modulationState is what this end sends as its answer; receiving it, or a type without a
        // case above, has no effect.
        case TavrikMessage::modulationState:
        case TavrikMessage::stateXml:
        default:
            break;
    }
}
