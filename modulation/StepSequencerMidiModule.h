#pragma once

#include "MidiModule.h"

#include <array>

/** One step of the step sequencer: 24 bytes in the blob. */
struct SequenceStep
{
    int pitch = 0;
    bool enabled = true;
    bool locked = false; // pitch kept when a runtime state is restored
    double lengthFactor = 1.0;
    double velocityFactor = 1.0;
};

/** The step sequencer's record: sixteen steps, the length in use and each lane's start and position. */
struct StepSequencerData
{
    static constexpr int numSteps = 16;
    static constexpr int numLanes = 7;
    static constexpr size_t blobBytes = 448;

    std::array<SequenceStep, numSteps> steps {};
    int sequenceLength = 8;
    std::array<int, numLanes> laneStartSteps {};
    std::array<int, numLanes> lanePositions {}; // runtime
};

/**
    Up to sixteen fixed step pitches that every lane walks through on its own, wrapping at the
    sequence length. Supports all three sequencer modes; in Adding mode its branches are clones.
*/
class StepSequencerMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 3;

    /** Pitches of a restored blob beyond this are clamped: nothing meaningful lies further out. */
    static constexpr int pitchLimit = 1024;

    StepSequencerMidiModule (SequencerContext* context, ChangeCallback changeCallback);

    double getStepLengthFactor() override;
    double getStepVelocityFactor() override;
    bool isProgressionTypeAllowed (int type) override;
    int getNumSteps() override;
    void setStepEnabled (int index, bool on) override;
    bool isCurrentStepEnabled() override;
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int transposeType) override;
    int getFirstStepPitch() override;
    double getLanePitch (int lane) override;
    void advanceLane (int lane) override;
    void resetLanePositions() override;
    std::unique_ptr<MidiModule> clone() override;

    /** Lane 0's step; in Adding mode the step of the branch started last (0 without branches). */
    int currentStep();

    /** n outside 1-16 is ignored; starts and positions at or beyond n move to n - 1. */
    void setSequenceLength (int n);
    void setStepPitch (int index, float x, int transposeType);

    const StepSequencerData& getData() const noexcept { return data; }

private:
    void applyStepData (const StepSequencerData& received);

    StepSequencerData data;
};
