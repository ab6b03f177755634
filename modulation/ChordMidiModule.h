#pragma once

#include "MidiModule.h"

/**
    Adds up to five harmony notes, given in scale degrees above the played note and snapped to the
    chain's scale, to every incoming note; the incoming events stay as they are. Adding mode only.
*/
class ChordMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 9;
    static constexpr int numHarmonies = 5;
    static constexpr int dataBytes = 25;
    static constexpr int numSlots = 25;
    static constexpr int maxInterval = 14;

    struct Harmony
    {
        int interval = 0; // scale degrees above the played note, -14 to 14
        bool enabled = false;
    };

    using ChordData = std::array<Harmony, numHarmonies>;

    explicit ChordMidiModule (SequencerContext* context, ChangeCallback changeCallback = {});

    void processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes) override;
    bool isProgressionTypeAllowed (int type) override { return type == Static; }
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock&) override {}
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int unused) override;
    double getLanePitch (int) override { return 0.0; }
    void advanceLane (int) override {}
    void resetLanePositions() override {}
    std::unique_ptr<MidiModule> clone() override;
    void takeSoundingNotes (SoundingNotes& taken) override;

    const ChordData& getData() const noexcept { return harmonies; }

    /** The pitch in semitones above the played note that a harmony's interval stands for, before snapping. */
    static double degreesToSemitones (int interval) noexcept;

private:
    struct ChordNoteSlot
    {
        int playedNote = 0;
        std::array<int, numHarmonies> harmonyNotes {};
        int numHarmonyNotes = 0;
        int channelBits = 0; // of the note-on: its note-off and pressure match it by channel too
        bool active = false;
    };

    ChordNoteSlot* findSlot (int note, int channelBits);

    ChordData harmonies;
    std::array<ChordNoteSlot, numSlots> slots {};
};
