#pragma once

#include "modulation/MidiModule.h"

#include <set>

/**
    The smallest concrete module: lane i has the value laneBase[i] + position[i] * laneStep, every
    advance moves one position and is counted. Which progression types and modes it accepts is
    set per test. Its data block is the lane bases and the step, 64 bytes.
*/
class TestMidiModule : public MidiModule
{
public:
    explicit TestMidiModule (SequencerContext* context, ChangeCallback callback = {}, int defaultType = Timed,
                             std::set<int> allowedTypes = { PerLooper, Timed, NoteTriggered });

    /** Stops the notice while the whole module still exists (see MidiModule::detachNotice). */
    ~TestMidiModule() override { detachNotice(); }

    static constexpr size_t dataBytes = 64;

    bool isProgressionTypeAllowed (int type) override { return allowed.count (type) > 0; }
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override { return modes; }
    double getLanePitch (int lane) override;
    void advanceLane (int lane) override;
    void resetLanePositions() override;
    std::unique_ptr<MidiModule> clone() override;
    int getNumSteps() override { return numSteps; }
    int getFirstStepPitch() override { return (int) laneBase[0]; }

    std::array<double, numLanes> laneBase {};
    double laneStep = 1.0;
    std::array<int, numLanes> position {};
    std::array<int, numLanes> advances {};
    std::set<int> allowed;
    juce::Array<int> modes { 1, 2, 3 };
    int numSteps = 0;
    int restoreCalls = 0;
};
