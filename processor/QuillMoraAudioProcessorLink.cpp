#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

void QuillMoraAudioProcessor::startLink()
{
    LinkClient::Callbacks callbacks;

    // Polled and cleared by the editor: the Pitch knob is the companion's while linked.
    callbacks.connected = [this] { disableLinkedControlRequest = true; };
    callbacks.disconnected = [this] { enableLinkedControlRequest = true; };

    callbacks.modulator = [this] (int address, int value, int kind, const ModulatorProgression& progression, const juce::MemoryBlock& data) {
        sequencerHost.applyRemoteModulator (address, value, kind, progression, data);
    };

    callbacks.midi = [this] (const juce::MidiBuffer& buffer) { applyLinkedMidi (buffer); };

    callbacks.reverse = [this] (const TavrikMessage::ReverseMessage& reverse) { sequencerHost.setReverseModes (reverse.modes); };

    callbacks.quantizedPitches = [this] (const juce::Array<int>& pitches) { sequencerHost.manager.setQuantizedPitches (pitches); };

    callbacks.slideTime = [this] (double seconds) {
        // A glide time that is not a number would poison every voice's pitch glide.
        if (std::isfinite (seconds))
            sequencerHost.setSlideTime (seconds);
    };

    callbacks.playback = [this] (PlaybackStatus status) { applyLinkedPlayback (status); };

    callbacks.playbackSync = [this] (PlaybackSyncType type) {
        if (type >= syncOff && type <= syncFollowAndReset)
            sequencerHost.manager.setPlaybackSyncing ((int) type);
    };

    callbacks.stateRequest = [this] { sendStateToLink(); };

    // Applied on the message thread, like every state load; this thread only hands it over.
    callbacks.loadPreset = [this] (const juce::String& presetName, const juce::String& xml) { postLinkedState (presetName, xml); };

    callbacks.modulationStateRequest = [this] (const LinkClient::ModulationStateReply& reply) { answerModulationStateRequest (reply); };

    linkClient.startLink (sequencerHost.instanceId.load(), std::move (callbacks));
}

void QuillMoraAudioProcessor::sendStateToLink()
{
    // Runs on the link's connection thread and takes only the parameter tree's lock, never
    // layerLock: the audio thread is not held up by it.
    auto xml = copyStateTree();

    TavrikMessage message;
    message.type = TavrikMessage::stateXml;
    message.stateXmlText = xml->toString();
    linkClient.sendMessage (message);
}

void QuillMoraAudioProcessor::postLinkedState (const juce::String& presetName, const juce::String& xmlText)
{
    linkedStateHandOver->post (presetName, xmlText);
}

void QuillMoraAudioProcessor::applyPendingLinkedState()
{
    linkedStateHandOver->applyPending();
}

void QuillMoraAudioProcessor::applyLinkedMidi (const juce::MidiBuffer& buffer)
{
    // Under the host lock for the whole buffer; the manager drops events past its bound.
    sequencerHost.queueMidi (buffer);
}

void QuillMoraAudioProcessor::applyLinkedPlayback (PlaybackStatus status)
{
    switch (status)
    {
        case startPlayback: sequencerHost.startSequencer(); break;
        case stopPlayback: sequencerHost.stopSequencer(); break;
        case stopAndResetPlayback: sequencerHost.stopAndResetSequencer(); break;
        default: break;
    }
}

void QuillMoraAudioProcessor::answerModulationStateRequest (const LinkClient::ModulationStateReply& reply)
{
    const auto looperCount = (int) looperNumValue->load();

    sequencerHost.collectModulatorState ([&reply, looperCount] (const SequencerHost::ModulatorState& state) {
        if (reply)
            reply (state.moduleType, state.moduleData,
                   state.kinds[0], state.payloads[0], state.kinds[1], state.payloads[1],
                   state.kinds[2], state.payloads[2], state.kinds[3], state.payloads[3],
                   looperCount);
    },
                                         looperCount);
}
