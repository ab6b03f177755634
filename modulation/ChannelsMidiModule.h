#pragma once

#include "MidiModule.h"

/**
    Distributes incoming notes over up to five outputs, each with its own MIDI channel: at random,
    in turn, to every output, or as a cascade in which each new note pushes the earlier ones on to
    the next outputs. Modify mode only; other events are not passed on.

    The random choice comes from the module's own generator, used only under `lock`.
*/
class ChannelsMidiModule : public MidiModule
{
public:
    static constexpr int typeId = 10;
    static constexpr int numOutputs = 5;
    static constexpr int dataBytes = 24;
    static constexpr int notesPerOutput = 25;

    enum ChannelMode : int
    {
        randomOutput = 1,
        roundRobin = 2,
        everyOutput = 3,
        cascade = 4
    };

    struct ChannelsData
    {
        int channelMode = roundRobin;
        std::array<int, numOutputs> routeChannels { 1, 0, 0, 0, 0 }; // 1-16, 0 = output off
    };

    explicit ChannelsMidiModule (SequencerContext* context, ChangeCallback changeCallback = {});

    void processMidi (juce::MidiBuffer& buffer, int numSamples, juce::int64 timeBase, int startSample, bool endHeldNotes) override;
    bool isProgressionTypeAllowed (int type) override { return type == Static; }
    juce::MemoryBlock serializeModuleData() override;
    void restoreModuleData (const juce::MemoryBlock& data) override;
    void restoreRuntimeState (const juce::MemoryBlock&) override {}
    juce::Array<int> getSupportedSequencerModes() override;
    double getLanePitch (int) override { return 0.0; }
    void advanceLane (int) override {}
    void resetLanePositions() override;
    std::unique_ptr<MidiModule> clone() override;
    void takeSoundingNotes (SoundingNotes& taken) override;

    /** Makes the random choice repeatable. */
    void setRandomSeed (juce::int64 seed);

    /** Sets the record, a mode outside 1-4 keeping the current one (for the companion's setters and tests). */
    void setChannelsData (const ChannelsData& newData);

    const ChannelsData& getData() const noexcept { return data; }

private:
    struct HeldNote
    {
        ActiveNote note;
        bool active = false;
    };

    using OutputNotes = std::array<HeldNote, notesPerOutput>;

    int countOutputsInUse() const noexcept;
    int outputInUse (int i) const noexcept;
    int outputChannel (int output) const noexcept;
    ActiveNote sendToOutput (const MidiNoteInfo& incoming, int position, int output);
    bool sendAndKeep (OutputNotes& notes, const MidiNoteInfo& incoming, int position, int output);
    bool releaseMatching (OutputNotes& notes, const MidiNoteInfo& incoming, int position);
    void sendPressure (const OutputNotes& notes, const MidiNoteInfo& incoming, int pressure, int position);
    void cascadeNoteOn (const MidiNoteInfo& incoming, int position, int startSample);
    void cascadeNoteOff (int position);

    ChannelsData data;
    int roundRobinCounter = 0;
    std::array<OutputNotes, numOutputs> heldByOutput {};
    std::array<OutputNotes, numOutputs> heldEveryOutput {};
    std::array<HeldNote, numOutputs> cascadeNotes {};
    bool cascadeReleased = false;
    juce::Random random;
    juce::MidiBuffer keptEvents; // scratch of processMidi, sized once
};
