#pragma once

#include "MidiModule.h"
#include "SharedRandom.h"

#include <array>

/** One pitch choice of the randomizer: 40 bytes in the blob. */
struct RandomizerChoice
{
    int pitch = 0;
    double weight = 0.0;  // chance of the choice; the eight weights sum to 1
    bool enabled = false; // carried only
    double lengthFactor = 1.0;
    double velocityFactor = 1.0;
};

/** The randomizer's record: eight choices and the choice each lane plays now. */
struct RandomizerData
{
    static constexpr int numChoices = 8;
    static constexpr int numLanes = 7;
    static constexpr size_t blobBytes = 352;

    std::array<RandomizerChoice, numChoices> choices {};
    std::array<int, numLanes> laneChoices {}; // runtime, 0-7
};

/** Eight weighted pitch choices; every step of a lane draws one of them. */
class RandomizerMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 5;

    /** Pitches of a restored blob beyond this are clamped: nothing meaningful lies further out. */
    static constexpr int pitchLimit = 1024;

    RandomizerMidiModule (SequencerContext* context, ChangeCallback changeCallback);

    double getStepLengthFactor() override;
    double getStepVelocityFactor() override;
    bool isProgressionTypeAllowed (int type) override;
    void setStepEnabled (int index, bool on) override;
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int transposeType) override;
    double getLanePitch (int lane) override;
    void advanceLane (int lane) override;
    void resetLanePositions() override {}
    std::unique_ptr<MidiModule> clone() override;

    /** Sets one weight and scales the others so that a total of 1 stays 1. A weight of 1 only rises. */
    void setChoiceWeight (int index, double x);

    const RandomizerData& getData() const noexcept { return data; }

    /** The generator of the draws; null (the default) is the chain's SharedRandom. Tests pass a
        seeded one; it must outlive the module.
    */
    void setRandomSource (juce::Random* source) noexcept { randomSource = source; }

private:
    double drawDouble() noexcept { return randomSource != nullptr ? randomSource->nextDouble() : SharedRandom::nextDouble(); }

    RandomizerData data;
    juce::Random* randomSource = nullptr;
};
