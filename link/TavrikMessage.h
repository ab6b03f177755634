#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "modulation/ModulatorProgression.h"

#include <array>
#include <optional>

/** What the companion asks of the sequencer. */
enum PlaybackStatus : int
{
    startPlayback = 0,
    stopPlayback = 1,
    stopAndResetPlayback = 2
};

/** How the sequencer follows the host transport while linked. */
enum PlaybackSyncType : int
{
    syncOff = 0,
    syncFollow = 1,
    syncFollowAndReset = 2
};

/**
    One message of the link, carried in the payload of a message frame: a type and the members of
    that type (the others stay at their defaults). A plain value, copied whole.

    Byte form: a little-endian int type, then that type's fields in order; ints are 32-bit
    little-endian, a bool one byte, a double its 8 IEEE bytes little-endian, a byte block a 32-bit
    length and its bytes, a string its UTF-8 bytes and a zero byte.
*/
struct TavrikMessage
{
    enum Type : int
    {
        modulator = 0,
        modulationStateRequest = 1,
        modulationState = 2,
        midi = 3,
        reverse = 4,
        slideTime = 5,
        quantizedPitchSet = 6,
        playback = 7,
        playbackSync = 8,
        stateRequest = 9,
        stateXml = 10,
        loadPreset = 11
    };

    static constexpr int numTypes = 12;
    static constexpr int numLoopers = 7;
    static constexpr int numSettingsBlocks = 4;

    struct ReverseMessage
    {
        std::array<int, numLoopers> modes {};
    };

    struct PlaybackMessage
    {
        PlaybackStatus status = startPlayback;
    };

    struct PlaybackSyncMessage
    {
        PlaybackSyncType type = syncFollowAndReset;
    };

    Type type = modulator;

    // modulator
    int address = 0;
    int value = 0;
    int kind = 0;
    ModulatorProgression progression = defaultProgression;
    juce::MemoryBlock data;

    // modulationState
    int moduleType = 0;
    juce::MemoryBlock moduleData;
    std::array<int, numSettingsBlocks> settingsKinds {};
    std::array<juce::MemoryBlock, numSettingsBlocks> settingsData;
    int looperCount = 0;

    // midi
    juce::MidiBuffer midiBuffer;

    // reverse
    ReverseMessage reverseModes;

    // slideTime
    bool slideFlag = false;
    double slideSeconds = 0.0;

    // quantizedPitchSet
    bool pitchFlag = false;
    juce::Array<int> pitchClasses;

    // playback, playbackSync
    PlaybackMessage playbackMessage;
    PlaybackSyncMessage playbackSyncMessage;

    // stateXml
    juce::String stateXmlText;

    // loadPreset
    juce::String presetName;
    juce::String presetXml;
};

/** The byte form of a message: its type and that type's members, unchecked. */
juce::MemoryBlock writeMessage (const TavrikMessage& message);

/**
    A message from received bytes, or nothing when they are refused: too short for a type, a type
    outside 0-11, a modulator address outside 0-4, or a string that is not valid UTF-8. Fields the
    remaining bytes cannot hold read as 0, false or empty; out-of-range values are clamped as each
    type says. Reads only within the bytes given and allocates no more than they hold.
*/
std::optional<TavrikMessage> readMessage (const void* data, size_t numBytes);
