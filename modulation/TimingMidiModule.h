#pragma once

#include "MidiModule.h"

/**
    Delays note-ons by swing, by a random humanizing amount or by a per-step delay, and delays
    their note-offs alike. Works in Modify mode only; its lanes have no pitch and only lane 0
    moves the step of the delay pattern.

    The humanizing draws come from the module's own generator, used only under `lock`.
*/
class TimingMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 13;
    static constexpr int maxDelaySteps = 16;
    static constexpr int dataBytes = 88;
    static constexpr int numPendingNotes = 25;
    static constexpr int maxPassingNotes = 128;
    static constexpr int maxHumanizeMs = 500;
    static constexpr int maxStepDelayMs = 250;
    static constexpr double maxSwingAmount = 0.8;

    enum TimingMode : int
    {
        swingMode = 1,
        humanizeMode = 2,
        stepDelayMode = 3
    };

    struct TimingData
    {
        int timingMode = swingMode;
        int swingGrid = 2; // 1 eighths, 2 sixteenths, 3 thirty-seconds
        double swingAmount = 0.0;
        int humanizeMs = 25;
        int numSteps = 8;
        std::array<int, maxDelaySteps> stepDelaysMs {};
    };

    explicit TimingMidiModule (SequencerContext* context, ChangeCallback changeCallback = {});

    void processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes) override;
    bool isProgressionTypeAllowed (int type) override;
    int getNumSteps() override { return data.numSteps; }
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

    /** Makes the humanizing draws repeatable. */
    void setRandomSeed (juce::int64 seed);

    /** Sets the whole record, kept within its ranges (for the companion's setters and tests). */
    void setTimingData (const TimingData& newData);

    const TimingData& getData() const noexcept { return data; }
    int getCurrentStep() const noexcept { return currentStep; }
    int getSwingPhase() const noexcept { return swingPhase; }

    /** The swing grid's length in samples at the context's tempo and rate. */
    double getSwingGridSamples() const;

private:
    struct TimingEvent
    {
        int time = 0;
        int kind = 0; // 0 incoming, 1 step mark, 2 delayed note-on due, 3 delayed note-off due
        juce::MidiMessage message;
        int slot = -1;
        juce::uint32 serial = 0; // the pending note it belongs to, so a reused slot is not taken for it
    };

    struct PendingNote
    {
        ActiveNote note;
        juce::int64 absoluteTime = 0;
        int delay = 0;
        bool released = false;
        int noteOffOffset = 0;
        bool noteOffPending = false;
        bool noteOnSent = false;
        bool active = false;
        juce::int64 noteOnTime = 0; // where the note-on went out, absolute
        juce::uint32 serial = 0;
    };

    void flushOwedNoteOffs (int startSample, int state);
    void buildTimingQueue (const juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample);
    void insertEntry (const TimingEvent& entry);
    void advanceSwing (int numSamples);
    void scheduleNoteOn (const juce::MidiMessage& message, int position, juce::int64 timeBase, int startSample, int end);
    int sendAtOnce (const ActiveNote& note, int position, int end, juce::int64 timeBase, int startSample);
    int storePendingNote (const ActiveNote& note, juce::int64 absoluteTime, int delay);
    /** Ends the delayed notes of this number that sound and owe their note-off; returns the
        latest position of those note-offs, or -1 when there was none. */
    int cutSameNote (int note, int position, juce::int64 timeBase, int startSample);
    void addNoteOn (const MidiNoteInfo& info, int position);

    /** A note that went out and whose note-off will pass through when it comes: kept in
        passThroughNotes until then, so that a replaced module can end it. */
    void keepPassingNote (const ActiveNote& note, int position);
    void forgetPassingNote (int note, int channel);

    TimingData data;
    int swingPhase = 0;
    double swingClock = 0.0;
    int currentStep = 0;
    juce::uint32 nextSerial = 0;
    std::vector<TimingEvent> queue;
    std::array<PendingNote, numPendingNotes> pending {};
    juce::Random random;
    juce::MidiBuffer keptEvents; // scratch of processMidi, sized once
};
