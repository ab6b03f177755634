#pragma once

#include "link/IpcManager.h"

/**
    The processor's side of the link: owns the endpoint and turns each message from the companion
    into a call of one of the processor's callbacks. Messages arrive on the endpoint's connection
    thread, one at a time; nothing is acted on before startLink.
*/
class LinkClient
{
public:
    using ModulationStateReply = std::function<void (int moduleType, const juce::MemoryBlock& moduleData,
                                                     int kind1, const juce::MemoryBlock& data1,
                                                     int kind2, const juce::MemoryBlock& data2,
                                                     int kind3, const juce::MemoryBlock& data3,
                                                     int kind4, const juce::MemoryBlock& data4,
                                                     int looperCount)>;

    /** The twelve callbacks, in the order the link takes them. */
    struct Callbacks
    {
        std::function<void()> connected;
        std::function<void()> disconnected;
        std::function<void (int address, int value, int kind, const ModulatorProgression&, const juce::MemoryBlock&)> modulator;
        std::function<void (const juce::MidiBuffer&)> midi;
        std::function<void (const TavrikMessage::ReverseMessage&)> reverse;
        std::function<void (const juce::Array<int>&)> quantizedPitches;
        std::function<void (double)> slideTime;
        std::function<void (PlaybackStatus)> playback;
        std::function<void (PlaybackSyncType)> playbackSync;
        std::function<void()> stateRequest;
        std::function<void (const juce::String& presetName, const juce::String& xml)> loadPreset;
        std::function<void (const ModulationStateReply&)> modulationStateRequest;
    };

    enum LinkMode : int
    {
        modeNone = 0,
        modeInstance = 3
    };

    explicit LinkClient (const juce::File& applicationDataFolder, IpcManager::Timing timing = {});
    ~LinkClient();

    /** Starts the endpoint under the id; called once. */
    void startLink (int instanceId, Callbacks callbacks);

    /** Ends the link: no callback runs once this returns. */
    void shutdown();

    void sendModulationState (int moduleType, const juce::MemoryBlock& moduleData,
                              int kind1, const juce::MemoryBlock& data1, int kind2, const juce::MemoryBlock& data2,
                              int kind3, const juce::MemoryBlock& data3, int kind4, const juce::MemoryBlock& data4,
                              int looperCount);

    /** Sends a message while the pipe is open. */
    void sendMessage (const TavrikMessage& message);

    void setInstanceId (int id);
    bool isPeerConnected() const noexcept;
    int getLinkMode() const noexcept { return linkMode.load(); }
    IpcManager* getEndpoint() noexcept { return endpoint.get(); }

private:
    void dispatchMessage (const TavrikMessage& message);
    void handleInstanceMessage (const TavrikMessage& message);

    std::atomic<int> linkMode { modeNone };
    Callbacks callbacks;
    std::unique_ptr<IpcManager> endpoint;

    JUCE_DECLARE_NON_COPYABLE (LinkClient)
};
