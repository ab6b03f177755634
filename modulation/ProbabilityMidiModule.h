#pragma once

#include "MidiModule.h"

/**
    Lets each incoming note-on through with the chance set for the current step, and lets through
    exactly those note-offs and pressure messages whose note-on passed. Works in Modify mode only;
    its lanes have no pitch and only lane 0 moves the step.

    The draws come from the module's own generator, used only under `lock`.
*/
class ProbabilityMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 8;
    static constexpr int maxProbabilitySteps = 8;
    static constexpr int dataBytes = 68;
    static constexpr int numHeldSlots = 25;

    struct ProbabilityData
    {
        int numSteps = 1;
        std::array<double, maxProbabilitySteps> stepProbabilities { 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0 };
    };

    explicit ProbabilityMidiModule (SequencerContext* context, ChangeCallback changeCallback = {});

    void processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes) override;
    bool isProgressionTypeAllowed (int type) override;
    int getNumSteps() override;
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock&) override {}
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int unused) override;
    double getLanePitch (int) override { return 0.0; }
    void advanceLane (int lane) override;
    void resetLanePositions() override;
    std::unique_ptr<MidiModule> clone() override;
    void takeSoundingNotes (SoundingNotes& taken) override;

    /** Makes the draws repeatable. */
    void setRandomSeed (juce::int64 seed);

    int getCurrentStep() const noexcept { return currentStep; }
    const ProbabilityData& getData() const noexcept { return data; }

private:
    struct HeldNoteSlot
    {
        int note = 0;
        int channel = 1;
        bool passed = false;
        bool active = false;
    };

    HeldNoteSlot* findSlot (int note, int channel);

    ProbabilityData data;
    int currentStep = 0;
    std::array<HeldNoteSlot, numHeldSlots> slots {};
    juce::Random random;
    juce::MidiBuffer keptEvents; // scratch of processMidi, sized once
};
