#pragma once

#include "MidiModule.h"
#include "SharedRandom.h"

#include <array>

/** One stage of the Turing machine: 32 bytes in the blob. */
struct TuringStage
{
    double value = 0.0; // position of the stage's pitch in the range, normally 0-1
    bool enabled = true;
    bool locked = false; // set by hand: morphs and runtime restores leave its value
    double lengthFactor = 1.0;
    double velocityFactor = 1.0;
};

/** The Turing machine's record: stages, lanes, the pitch range and the morph settings. */
struct TuringMachineData
{
    static constexpr int numStages = 16;
    static constexpr int numLanes = 7;
    static constexpr size_t blobBytes = 664;

    std::array<TuringStage, numStages> stages {};
    int sequenceLength = 8;
    std::array<int, numLanes> laneStartSteps {};
    std::array<int, numLanes> lanePositions {}; // runtime
    int rangeBottom = -12;
    int rangeTop = 12;
    int changesPerMorph = 1; // stages re-drawn per morph
    int morphEvery = 1;      // lane-0 cycles between morphs
    int cycleCount = 0;      // runtime
};

/**
    Sixteen stages with a random value each, mapped into a pitch range. After every morphEvery
    cycles of lane 0 a few unlocked stages draw new values; stages set by hand are locked and keep
    theirs. Lanes walk the stages as in the step sequencer.
*/
class TuringMachineMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 4;

    /** Range bounds from outside are held within this, so the pitch arithmetic stays finite. */
    static constexpr int rangeLimit = 1024;

    /** Stage values from outside are held within this (a stage set by hand may lie outside 0-1). */
    static constexpr double valueLimit = 1024.0;

    TuringMachineMidiModule (SequencerContext* context, ChangeCallback changeCallback);

    void setSequencerMode (int mode, bool unused, bool silent) override;
    void setTransposeType (int type, bool unused, bool silent) override;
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

    /** Lane 0's stage; in Adding mode the stage of the branch started last (0 without branches). */
    int currentStep();

    /** The whole pitch of stage i (0 for a stage outside 0-15, as a value of 0). */
    int stagePitch (int index) const;

    void setSequenceLength (int n);

    /** Stores the range; locked stages are rescaled so that their pitches stay. bottom > top is ignored. */
    void setPitchRange (int bottom, int top);

    /** Sets a stage to a pitch by hand and locks it. */
    void setStagePitch (int index, float x, int transposeType);

    /** Re-draws up to changesPerMorph unlocked stages among the first sequenceLength. */
    void morphStages();

    const TuringMachineData& getData() const noexcept { return data; }

    /** The generator of the draws; null (the default) is the chain's SharedRandom. Tests pass a
        seeded one; it must outlive the module.
    */
    void setRandomSource (juce::Random* source) noexcept { randomSource = source; }

private:
    double drawDouble() noexcept { return randomSource != nullptr ? randomSource->nextDouble() : SharedRandom::nextDouble(); }
    int drawInt (int maxValue) noexcept { return randomSource != nullptr ? randomSource->nextInt (maxValue) : SharedRandom::nextInt (maxValue); }

    void countCycle();
    void applyTuringData (const TuringMachineData& received);
    void rangeToScaleDegrees();
    void rangeToSemitones();

    TuringMachineData data;
    juce::Random* randomSource = nullptr;
};
