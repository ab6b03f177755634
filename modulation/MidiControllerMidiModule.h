#pragma once

#include "MidiModule.h"

#include <array>

/** The MIDI controller's record; its blob is the seven offsets and the base note, int32 each, 32 bytes. */
struct MidiControllerData
{
    static constexpr int numLanes = 7;
    static constexpr size_t blobBytes = 32;

    std::array<int, numLanes> laneOffsets {}; // last captured note minus baseNote (runtime)
    int baseNote = 36;                        // note that gives lane pitch 0
};

/**
    A NoteTriggered module whose lanes take their pitch from incoming note-ons, relative to a base
    note. Each lane listens on its progression channel (0 for every channel) and keeps its last
    offset until the next note-on reaches it. It can only be the first module of a chain.
*/
class MidiControllerMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 2;

    MidiControllerMidiModule (SequencerContext* context, ChangeCallback changeCallback);

    LaneFlags handleNoteOn (const juce::MidiMessage& message) override;
    bool isProgressionTypeAllowed (int type) override;
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override;
    double getLanePitch (int lane) override;
    void advanceLane (int) override {}
    void resetLanePositions() override {}
    std::unique_ptr<MidiModule> clone() override;

    const MidiControllerData& getData() const noexcept { return data; }

private:
    void captureNote (const juce::MidiMessage& message);

    MidiControllerData data;
};
