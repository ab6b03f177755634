#pragma once

#include "EuclideanPattern.h"
#include "MidiModule.h"

/**
    A pattern of up to 32 on/off steps, filled by hand or by a Euclidean fill, walked by one step
    position that only lane 0 moves. In Generate mode it plays a note on every step that is on; in
    Modify mode it gates incoming notes by the pattern, or holds them for the next step that is on.
    It can toggle unlocked steps at random every few cycles of the pattern.

    The random changes draw from the shared generator of the thread that advances the lane.
*/
class RhythmMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 11;
    static constexpr int binaryBytes = 792;
    static constexpr int dataBytes = 838;
    static constexpr int numNoteSlots = 25;

    enum RhythmMode : int
    {
        gateMode = 1,
        holdLastMode = 2,
        holdEveryMode = 3
    };

    explicit RhythmMidiModule (SequencerContext* context, ChangeCallback changeCallback = {});

    void processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes) override;

    /** A mode change ends the held notes (the base's rule); the sounding slots end with them, once,
        and the waiting notes are forgotten. */
    void setSequencerMode (int mode, bool unused, bool silent) override;
    double getStepLengthFactor() override;
    double getStepVelocityFactor() override;
    bool isProgressionTypeAllowed (int type) override;
    int getNumSteps() override { return data.patternLength; }
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock& data) override;
    juce::Array<int> getSupportedSequencerModes() override;
    ParameterList getParameterList (bool includeGenerate) override;
    void setParameter (int id, float x, int unused) override;
    double getLanePitch (int) override { return 0.0; }
    void advanceLane (int lane) override;
    void resetLanePositions() override;
    std::unique_ptr<MidiModule> clone() override;
    void takeSoundingNotes (SoundingNotes& taken) override;

    /** Switches step index on or off by hand, which ends the Euclidean fill; only within the pattern. */
    void setRhythmStep (int index, bool on);

    /** Stores the fill's numbers and, while the fill is enabled, rewrites the steps. */
    void setEuclideanFill (int hits, int rotation);

    /** Sets the Modify-mode handling (1-3) and the random-change settings (for the companion's setters and tests). */
    void setRhythmMode (int mode);
    void setChanges (bool enabled, int changesPerMorph, int morphEvery);
    void setStepLocked (int index, bool locked);
    void setFollowInputNote (bool follow);

    const RhythmData& getData() const noexcept { return data; }
    int getCycleCount() const noexcept { return cycleCount; }

private:
    struct NoteSlot
    {
        ActiveNote note;
        juce::int64 length = 0; // the played length in samples, 0 while the key is down
        bool active = false;
    };

    bool isStepOn() const noexcept;
    void randomizeSteps();
    void countCycle();
    void playStep (int position, juce::int64 timeBase);
    void keepSoundingNote (const NoteSlot& slot);
    void removeHeldNote (const ActiveNote& note);
    bool hasFreeSoundingSlot() const noexcept;
    void handOverSlots (std::vector<ActiveNote>& ended, std::vector<MidiNoteInfo>& keysStillDown);
    void endSoundingNotesAtStepStart (int position, juce::int64 timeBase);
    void sendWaitingNotes (int position, juce::int64 timeBase);
    void handleModifyNote (const juce::MidiMessage& message, int position, juce::int64 timeBase, bool stepStart);
    void endPlayedOutNotes (int numSamples, juce::int64 timeBase, int startSample);
    void trackPassThrough (const juce::MidiBuffer& buffer, int numSamples, int startSample);

    RhythmData data;
    int cycleCount = 0;
    std::array<int, RhythmData::maxSteps> candidates {};
    MidiNoteInfo lastInputNote;
    bool hasLastInputNote = false;
    std::array<NoteSlot, numNoteSlots> waitingNotes {};
    std::array<NoteSlot, numNoteSlots> soundingNotes {};
    juce::MidiBuffer keptEvents; // scratch of processMidi, sized once
};
