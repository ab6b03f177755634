#pragma once

#include "BrownianWalk.h"
#include "MidiModule.h"

/**
    Every lane walks at random over scale degrees within a range, and answers the semitone
    position of its degree. The walk itself is brownianStep.
*/
class BrownianMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 7;
    static constexpr size_t blobBytes = 168;

    /** Range bounds from outside are held within rangeLimit, lane values within valueLimit: a walk
        goes at most one step of 7 past its bounds, so what it writes always reads back unchanged.
    */
    static constexpr int rangeLimit = 1000;
    static constexpr int valueLimit = 1024;

    BrownianMidiModule (SequencerContext* context, ChangeCallback changeCallback);

    bool isProgressionTypeAllowed (int type) override;
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int transposeType) override;
    bool isRandomWalk() override { return true; }

    /** In Modify mode this sets the module's transpose type to semitones: the answer already is. */
    double getLanePitch (int lane) override;
    void advanceLane (int lane) override;
    void resetLanePositions() override;
    std::unique_ptr<MidiModule> clone() override;

    const BrownianData& getData() const noexcept { return data; }

private:
    BrownianData data;
};
