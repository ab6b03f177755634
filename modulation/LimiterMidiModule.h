#pragma once

#include "MidiModule.h"

/**
    Keeps notes inside a note range by folding them by octaves, dropping them, clamping them or
    passing them. Adding mode only; events other than notes and key pressure are not passed on.
*/
class LimiterMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 12;
    static constexpr int dataBytes = 12;
    static constexpr int numHeldNotes = 25;

    enum LimitMode : int
    {
        foldMode = 1,
        dropMode = 2,
        clampMode = 3,
        passMode = 4
    };

    struct LimiterData
    {
        int limitMode = foldMode;
        int rangeBottom = 24;
        int rangeTop = 60;
    };

    explicit LimiterMidiModule (SequencerContext* context, ChangeCallback changeCallback = {});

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

    /** Sets the mode (kept when outside 1-4) and the range (for the companion's setters and tests). */
    void setLimiterData (const LimiterData& newData);

    const LimiterData& getData() const noexcept { return data; }

    /** The note a note-on outside the range goes out as, by the mode; nothing when it is dropped. */
    static std::optional<int> limitNote (int note, const LimiterData& settings) noexcept;

private:
    struct HeldNote
    {
        ActiveNote note;
        bool dropped = false;
        bool passedUnchanged = false; // in range: the incoming note-on went out as it came
        bool active = false;
    };

    HeldNote* findHeldNote (int note, int channel);

    LimiterData data;
    std::array<HeldNote, numHeldNotes> held {};
    juce::MidiBuffer keptEvents; // scratch of processMidi, sized once
};
