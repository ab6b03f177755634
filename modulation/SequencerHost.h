#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ModulatorProgression.h"
#include "ModulatorSettings.h"
#include "PitchSequencerManager.h"

#include <array>
#include <atomic>
#include <functional>

/**
    The processor's one entry into the modulation chain: the chain's manager, the four remotely
    set modulator blocks, the slide time and per-looper reverse modes the link sets, the host lock
    and the id that names this instance on the link. Only the first module of the chain counts.

    Threads: the audio thread holds `lock` for its whole block while linked and then runs the
    progression and reads lane pitches; the link thread applies modules, modulator blocks and MIDI
    and starts or stops the sequencer; the message thread sends the modules' deferred notices.
*/
class SequencerHost
{
public:
    static constexpr int numLoopers = 7;
    static constexpr int numModulatorBlocks = 4;
    static constexpr int maxLanePitch = 24;

    /** What a modulation-state request is answered with. */
    struct ModulatorState
    {
        int moduleType = 0;
        juce::MemoryBlock moduleData;
        std::array<int, numModulatorBlocks> kinds {};
        std::array<juce::MemoryBlock, numModulatorBlocks> payloads;
        int looperCount = 0;
    };

    using ModulatorStateReply = std::function<void (const ModulatorState&)>;

    explicit SequencerHost (juce::AudioProcessorValueTreeState* parameters = nullptr);
    ~SequencerHost();

    //==============================================================================
    // Link thread.

    /** A modulator message: address 0 sets the chain's first module, 1-4 a modulator block (only
        for a value 0-13, a kind 1-7 and exactly that kind's payload size). Takes `lock`; a module
        is built before it and the one it replaces is deleted after it.
    */
    void applyRemoteModulator (int address, int value, int kind, const ModulatorProgression& progression,
                               const juce::MemoryBlock& data);

    /** Sets the first module's type, data and progression, raising moduleApplied. The caller holds
        `lock`; a replaced module waits for the manager's deleteRetiredModules.
    */
    void applyRemoteModule (int type, const ModulatorProgression& progression, const juce::MemoryBlock& data);

    /** Copies the chain's and blocks' state under `lock` and answers after letting it go. */
    void collectModulatorState (const ModulatorStateReply& reply, int looperCount);

    /** Queues every event of the buffer at its sample position, under `lock`. */
    void queueMidi (const juce::MidiBuffer& buffer);

    /** Copies the modes 0-2 of loopers 1-7; other values leave a looper's mode as it was. */
    void setReverseModes (const std::array<int, numLoopers>& modes);

    /** Stores the slide time and raises slideTimeChanged. */
    void setSlideTime (double seconds);

    //==============================================================================
    // Transport (audio or link thread). Each takes `lock` and then the manager's listLock.
    void startSequencer();
    void stopSequencer();
    void stopAndResetSequencer();

    //==============================================================================
    // Audio thread; the caller holds `lock`.

    /** Advances the first module's lanes over a segment; true when a lane moved. */
    bool runProgression (int numSamples);

    /** When looper lane + 1 starts a voice under PerLooper progression and the module runs. */
    void advanceLaneForLooper (int lane);

    /** The first module's lane pitch in semitones, quantised to the scale, -24..24. */
    int getLooperPitch (int lane);

    bool hasModules() const noexcept { return manager.getNumModules() > 0; }

    //==============================================================================
    juce::AudioProcessorValueTreeState* const parameters;

    // Lock order: `lock` first, then the manager's listLock, then its chainLock, then a module's
    // lock. `lock` guards the module chain, the queued MIDI and the four modulator blocks. The
    // audio thread holds it for a whole block, so nobody does long work under it: modules are
    // built before it is taken and deleted (by the manager's deleteRetiredModules) after it is
    // released, never on the audio thread, and never while any chain lock is held.
    juce::CriticalSection lock;

    PitchSequencerManager manager { &lock };

    std::atomic<double> slideTimeSeconds { 0.0 };
    std::atomic<bool> slideTimeChanged { true };
    std::atomic<bool> moduleApplied { true };
    std::array<std::atomic<int>, numLoopers> looperReverseModes {};
    std::atomic<int> instanceId { 0 };

    const ModulatorSettings& getModulatorSettings (int index) const { return modulatorSettings[(size_t) index]; }

private:
    void applyRemoteModule (int type, const ModulatorProgression& progression, const juce::MemoryBlock& data,
                            PitchSequencerManager::PreparedModule prepared);

    std::array<ModulatorSettings, numModulatorBlocks> modulatorSettings;

    JUCE_DECLARE_NON_COPYABLE (SequencerHost)
};
