#pragma once

#include "MidiModule.h"

#include <array>

/**
    How a pitch-like module parameter turns a normalised value (0-1) into a whole pitch: -12 to 12
    for scale degrees (transposeType 1), -24 to 24 semitones otherwise. Formed in single precision
    and truncated, as the companion computes it. A value outside 0-1 (or not a number) is clamped.
*/
int pitchFromNormalised (float x, int transposeType) noexcept;

/** The pitch shifter's settings; its blob is the seven pitches as little-endian int32, 28 bytes. */
struct PitchShifterData
{
    static constexpr int numLanes = 7;
    static constexpr size_t blobBytes = 28;

    std::array<int, numLanes> pitches {};
};

/**
    A Static module that holds one fixed pitch per lane, set remotely. It never moves; it can only
    be the first module of a chain.
*/
class PitchShifterMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 1;

    /** Pitches of a restored blob beyond this are clamped: nothing meaningful lies further out. */
    static constexpr int pitchLimit = 1024;

    PitchShifterMidiModule (SequencerContext* context, ChangeCallback changeCallback);

    bool isProgressionTypeAllowed (int type) override;
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int transposeType) override;
    double getLanePitch (int lane) override;
    void advanceLane (int) override {}
    void resetLanePositions() override {}
    std::unique_ptr<MidiModule> clone() override;

    const PitchShifterData& getData() const noexcept { return data; }

private:
    PitchShifterData data;
};
