#pragma once

#include "MidiModule.h"

#include <array>

/** One square wave of the squares module: 32 bytes in the blob. */
struct Square
{
    bool high = false; // runtime
    int pitch = 0;     // added while high
    int period = 1;    // steps between level changes, 1-64
    int counter = 0;   // steps since the last change (runtime)
    double lengthFactor = 1.0;
    double velocityFactor = 1.0;
};

/** The squares module's record: how many squares count and the eight squares. */
struct SquaresData
{
    static constexpr int numSquares = 8;
    static constexpr size_t blobBytes = 264;

    int squareCount = 4;
    std::array<Square, numSquares> squares {};
};

/**
    Up to eight square waves of different periods; each adds its pitch while it is high, and every
    lane answers the same sum. Advancing lane i steps square i.
*/
class SquaresMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 6;
    static constexpr int maximumPeriod = 64;

    /** Pitches of a restored blob beyond this are clamped: nothing meaningful lies further out. */
    static constexpr int pitchLimit = 1024;

    SquaresMidiModule (SequencerContext* context, ChangeCallback changeCallback);

    double getStepLengthFactor() override;
    double getStepVelocityFactor() override;
    bool isProgressionTypeAllowed (int type) override;
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int transposeType) override;
    double getLanePitch (int lane) override;
    void advanceLane (int lane) override;
    void resetLanePositions() override;
    std::unique_ptr<MidiModule> clone() override;

    /** Period 1-64 from a normalised value; a counter at or above it restarts and flips the level. */
    void setSquarePeriod (int index, float x);

    const SquaresData& getData() const noexcept { return data; }

private:
    void applySquaresData (const SquaresData& received);

    SquaresData data;
};
