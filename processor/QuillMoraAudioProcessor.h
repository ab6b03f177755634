#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "processor/RelaxedAtomic.h"
#include "processor/ResizingThread.h"
#include "processor/UserConfigStore.h"

/** The plug-in's processor: owns the parameters, the recorded layers and the looper voices, the effect
    chain, the background worker, the settings store and the version check.

    Members read by the editor or by the worker while the audio thread writes them (and the other way
    round) are RelaxedAtomic: status flags and request bytes only pass a value, never ownership.
*/
class QuillMoraAudioProcessor : public juce::AudioProcessor,
                                public juce::AudioProcessorValueTreeState::Listener,
                                public juce::Timer
{
public:
    /** Switches for running the processor inside tests; a host always gets the defaults. */
    struct Options
    {
        bool versionCheckEnabled = true;
        bool linkEnabled = true;
        /** Where the per-user data folder is created (the application-data folder by default). */
        juce::File userDataBase = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
    };

    QuillMoraAudioProcessor();
    explicit QuillMoraAudioProcessor (Options options);
    ~QuillMoraAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    //==============================================================================
    void parameterChanged (const juce::String& parameterID, float newValue) override;
    void timerCallback() override;

    // Request rules: each only raises a request byte that the next block acts on.
    void updatePlayRequest();
    void updateRecordRequest();
    void updateClearRequest();

    void applyLooperSizeSync();
    void applyRecordingMode();
    void resetClearParameter();

    //==============================================================================
    // Engine setters called by the parameter dispatch and the first preparation.
    void setRecordState (int newState);
    void endRecordingPass();
    void setPlaybackState (int newState, bool force = false);
    void reverseAllLayers();
    void requestRecordingBufferResize();
    void applyLayerParameter();
    void applyPitch();
    void applyBlur();
    void updateLowpassTarget();
    void setHighpassTarget();
    void applyMotionMode();
    void updateWanderSpeed();
    void updateMovementTiming();
    void updateMovementRange();
    void updateHoldTime();
    void checkForUpdate();

    /** Length of the recording buffer in samples as the buffer-size parameters ask for it now. */
    int getBufferLengthSamples() const;

    /** Remembers the editor's scale and writes it to the settings file when it changed. */
    void storeWindowScale (double newScale);

    //==============================================================================
    // Test seams.
    /** Makes the voices' and the wander walk's random draws repeatable. */
    void seedRandomGenerators (juce::int64 seed);
    /** Waits until the worker has run every queued job; false on timeout or without a worker. */
    bool waitForWorkerIdle (int timeoutMs = 5000);

    //==============================================================================
    // Status members that the editor polls; request bytes that buttons and parameters raise.
    juce::Component* mainView = nullptr;
    RelaxedAtomic<bool> fileLoading, layersChanged, recordingLevelsChanged, currentLayerChanged;
    RelaxedAtomic<bool> enableLinkedControlRequest, disableLinkedControlRequest;
    RelaxedAtomic<double> currentSampleRate { 0.0 };
    int preparedBlockSize = 0;
    RelaxedAtomic<double> lastHostBpm { 0.0 }; // 0 while the host has given no tempo
    RelaxedAtomic<int> contentMode { 0 };
    RelaxedAtomic<bool> resizingRecordingBuffer;
    RelaxedAtomic<int> recordState { 0 };

    std::unique_ptr<ResizingThread> resizingThread;
    RelaxedAtomic<int> playbackState { 5 };
    RelaxedAtomic<bool> transportPlaying, layersReversed, reversingLayers;
    RelaxedAtomic<int> bufferLengthSamples { 0 };

    RelaxedAtomic<bool> holdInfinite { true };
    RelaxedAtomic<juce::uint64> holdSamples { 0 }, holdCounter { 0 }, fadeCounter { 0 };
    RelaxedAtomic<int> fadeLengthSamples { 0 };
    RelaxedAtomic<bool> bufferResizePending, recordAfterResize;
    RelaxedAtomic<double> movementStart { 0.0 }, movementEnd { 1.0 };
    float savedDrift = 0.25f;

    RelaxedAtomic<bool> tooltipsEnabled { true };
    RelaxedAtomic<int> maximumBufferCount { 5 };
    RelaxedAtomic<bool> startRecordingOnTransportStart { true }, playPauseOnTransport { true }, instantPlayback { true };

    RelaxedAtomic<bool> prepared, stateLoading;
    RelaxedAtomic<double> windowScale { 1.0 };
    RelaxedAtomic<bool> audioSeen;

    RelaxedAtomic<bool> recordRequest, recordResetRequest, playRequest, clearRequest, clearParameterResetRequest;
    RelaxedAtomic<bool> linkActive;
    RelaxedAtomic<float> inputLevel { 0.0f };
    RelaxedAtomic<bool> updateAvailable;
    RelaxedAtomic<int> downloadStatus { 0 };
    RelaxedAtomic<double> mousePosition { 0.5 };
    RelaxedAtomic<bool> firstBlockPending, pitchDirty, pitchFromModules;

    //==============================================================================
    // Lock order: the sequencer host's lock, then layerLock, then recordingBufferLock.
    // voiceLock and parameterEchoLock are taken alone.
    juce::CriticalSection voiceLock;           // the voice list: adding, removing and deleting voices
    juce::CriticalSection layerLock;           // the layer list and the recording and spare layer pointers
    juce::CriticalSection recordingBufferLock; // the recording layer's audio, and any layer's while it is reversed or resized
    juce::CriticalSection parameterEchoLock;   // writing a value back to the host as one change gesture

    const juce::Identifier stateType { "VOSQuillmora" };
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameterTree;

private:
    /** Writes a value back to the host as one change gesture under parameterEchoLock. */
    void writeParameterToHost (juce::RangedAudioParameter& parameter, float normalisedValue);
    /** Posts a job to the worker from any thread except the audio thread. */
    void postJob (ResizingThread::Job job);

    juce::String currentLabel (juce::AudioParameterChoice& parameter) const;
    bool parameterIsOn (juce::AudioParameterBool& parameter) const { return parameter.get(); }

    void cacheParameters();

    const Options options;

    // Cached parameter access, taken once at construction.
    juce::AudioParameterBool* externalRecordParameter = nullptr;
    juce::AudioParameterBool* externalPlayParameter = nullptr;
    juce::AudioParameterBool* externalClearParameter = nullptr;
    juce::AudioParameterChoice* recordingModeParameter = nullptr;
    juce::AudioParameterChoice* overdubbingModeParameter = nullptr;
    juce::AudioParameterBool* clockedBufferLengthParameter = nullptr;
    juce::AudioParameterChoice* bufferLengthSyncedParameter = nullptr;
    juce::AudioParameterChoice* motionModeParameter = nullptr;
    juce::AudioParameterBool* clockedLfoSpeedParameter = nullptr;
    juce::AudioParameterChoice* lfoSyncedSpeedParameter = nullptr;
    juce::AudioParameterBool* clockedLooperSizeParameter = nullptr;
    juce::AudioParameterChoice* looperSizeSyncedParameter = nullptr;
    juce::AudioParameterChoice* randomTypeParameter = nullptr;
    juce::AudioParameterInt* semitoneParameter = nullptr;
    juce::AudioParameterChoice* quantizationParameter = nullptr;
    juce::AudioParameterBool* reversedParameter = nullptr;
    juce::RangedAudioParameter* driftParameter = nullptr;

    std::atomic<float>* thresholdVolumeValue = nullptr;
    std::atomic<float>* dryVolumeValue = nullptr;
    std::atomic<float>* wetVolumeValue = nullptr;
    std::atomic<float>* bufferLengthSecondsValue = nullptr;
    std::atomic<float>* layerValue = nullptr;
    std::atomic<float>* holdTimeValue = nullptr;
    std::atomic<float>* duckingOverdubDepthValue = nullptr;
    std::atomic<float>* fixedFeedbackOverdubDepthValue = nullptr;
    std::atomic<float>* looperSizeValue = nullptr;
    std::atomic<float>* driftValue = nullptr;
    std::atomic<float>* looperNumValue = nullptr;
    std::atomic<float>* crossfadeAmountValue = nullptr;
    std::atomic<float>* randomSkipValue = nullptr;
    std::atomic<float>* randomVolumeValue = nullptr;
    std::atomic<float>* spreadValue = nullptr;
    std::atomic<float>* wowSpeedValue = nullptr;
    std::atomic<float>* lfoUnsyncedSpeedValue = nullptr;
    std::atomic<float>* motionStartValue = nullptr;
    std::atomic<float>* motionEndValue = nullptr;
    std::atomic<float>* fadeTimeValue = nullptr;
    std::atomic<float>* highpassFrequencyValue = nullptr;
    std::atomic<float>* lowpassFrequencyValue = nullptr;
    std::atomic<float>* externalMotionValue = nullptr;

    juce::Random wanderRandom;

    std::unique_ptr<juce::ThreadPool> updatePool;
    juce::AudioFormatManager formatManager;

    static constexpr double cutoffRampSeconds = 0.5;

public:
    juce::SmoothedValue<float> highpassCutoffSmoother, lowpassCutoffSmoother;
    juce::Random voiceRandom;

    // Built last and destroyed first among the owned objects; settings are read in the constructor.
    UserConfigStore userConfig;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillMoraAudioProcessor)
};
