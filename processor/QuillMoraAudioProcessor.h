#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <thread>

#include "engine/JobPool.h"
#include "engine/Layer.h"
#include "engine/LayerList.h"
#include "engine/LockWaitGauge.h"
#include "engine/LooperVoice.h"
#include "engine/MovementRamp.h"
#include "engine/WanderWalk.h"
#include "link/LinkedStateHandOver.h"
#include "processor/ParameterIds.h"
#include "processor/ParameterTable.h"
#include "storage/PresetStore.h"
#include "engine/RelaxedAtomic.h"
#include "engine/ResizingThread.h"
#include "storage/UserConfigStore.h"
#include "modulation/SequencerHost.h"
#include "link/LinkClient.h"

#ifndef QUILLMORA_VERSION_ENDPOINT
 #define QUILLMORA_VERSION_ENDPOINT ""
#endif

/** The plug-in's processor: owns the parameters, the recorded layers and the looper voices, the effect
    chain, the background worker, the settings store and the version check.

    Members read by the editor or by the worker while the audio thread writes them (and the other way
    round) are RelaxedAtomic: status flags and request bytes only pass a value, never ownership.
*/
class QuillMoraAudioProcessor : public juce::AudioProcessor,
                                public juce::AudioProcessorValueTreeState::Listener
{
public:
    /** Switches for running the processor inside tests; a host always gets the defaults. */
    struct Options
    {
        bool versionCheckEnabled = true;
        /** scheme://host[:port] of the version endpoint; empty means no check is made. */
        juce::String versionEndpointHost { QUILLMORA_VERSION_ENDPOINT };
        bool linkEnabled = true;
        /** Where the per-user data folder is created (the application-data folder by default). */
        juce::File userDataBase = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory);
        /** The link's clocks (tests shorten them). */
        IpcManager::Timing linkTiming;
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

    // Request rules: each only raises a request byte that the next block acts on.
    void updatePlayRequest();
    void updateRecordRequest();
    void updateClearRequest();

    void applyLooperSizeSync();
    void applyRecordingMode();

    /** Runs on the worker: resizes the empty buffer once a burst of buffer-size changes has settled. */
    void debounceBufferResize();

    //==============================================================================
    // Engine setters called by the parameter dispatch and the first preparation.
    void setRecordState (int newState);
    void startRecordingPass();
    void endRecordingPass();
    /** Ends any running pass without committing it: the unfinished take is dropped and RECORD is
        turned off. Takes layerLock. */
    void abandonRecordingPass();
    void setPlaybackState (int newState, bool force = false);
    /** Runs on the worker: flips every layer to the other direction; false when it could not. */
    bool reverseAllLayers();
    /** Runs on the worker: makes the layers' direction follow the reverse switch. */
    void followReverseParameter();
    /** Flips the reverse switch (the editor's button); the worker then flips the layers. */
    void toggleReverse();
    void clearAllLayers();
    void requestRecordingBufferResize();
    void resizeRecordingBuffer (int channels, int length);
    void applyLayerParameter();
    int layerIndexFromParameter (float value) const;
    /** Runs on the worker: measures the levels of the layers that lack them. */
    void computeBarLevels();
    void scheduleBarLevels();
    void updateRecordingBarLevels (int count);
    void completeRecordingBarLevels();
    void applyPitch();
    void applyBlur();
    /** On the audio thread: hands the latest "Blur" settings to the reverb, chorus and mix smoother. */
    void applyBlurToEffects();
    void updateLowpassTarget();
    void setHighpassTarget();
    void applyMotionMode();
    void updateWanderSpeed();
    void updateMovementTiming();
    void updateMovementRange();
    void updateHoldTime();

    /** Length of the recording buffer in samples as the buffer-size parameters ask for it now. */
    int getBufferLengthSamples() const;

    // Voices and movement: the looper engine.
    void startAllLoopers();
    void renderLooperVoices (juce::AudioBuffer<float>& buffer, int startSample, int numSamples, int numChannels);
    void removeFinishedVoices();
    float getLooperGain (int looper) const;
    int getLooperSizeSamples (double rate, int bufferLength) const;
    double getLooperSizeSeconds() const;
    int getSpreadStep() const;
    LooperVoice* startLooperVoice (int looper);
    LooperVoice* startRecordingLooperVoice (int looper);
    LooperVoice* restartLooperVoice (LooperVoice& voice);
    static double ratioForSemitone (int semitone);
    int quantizeSemitone (int semitone) const;

    /** A voice from the prepared storage, appended to the playing voices; nullptr when every voice
        is in use (the storage is the limit: nothing is allocated for more). */
    LooperVoice* acquireVoice();
    void releaseAllVoices();
    void deleteAllVoices();
    void rescaleVoicesForRate (double ratio);

    /** The wander walk goes back to the middle of its range and the movement ramp to its start,
        unless keepSyncedRamp is set and the ramp follows the running host transport. */
    void restartMovement (bool keepSyncedRamp);
    void restartMovementRamp();
    /** On the audio thread: applies what other threads asked of the movement generators. */
    void applyMovementRequests();
    double getMovementPosition();
    void setMousePosition (double x);

    /** RMS level of the input over the last 20 ms (or the block, when longer); keeps the history. */
    float getInputLevel (const juce::AudioBuffer<float>& buffer);

    /** Resamples audio from one rate to another with the framework's Lagrange interpolator. */
    static juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate);

    /** Sets non-finite samples of the first channels to 0; true when there were any. */
    static bool replaceNonFiniteSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples);

    //==============================================================================
    // The modulation chain in the block (QuillMoraAudioProcessorModulation.cpp). Every call but
    // setModulationSampleRate expects the sequencer host's lock held, as the block holds it.
    void setModulationSampleRate (double sampleRate);
    void setModulationTempo (double bpm);
    /** The transport started or stopped: the sequencer follows it while linked, as the chain's
        playback syncing asks. */
    void followTransportWithSequencer (bool playing);
    /** A module the link applied re-pitches the voices once. */
    void applyModuleFromLink();
    /** Lane pitches while linked with modules, the "Pitch" parameter otherwise. */
    void applyPitchSource();
    /** Renders the block in segments split at the first module's step offsets. */
    void renderSegments (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels);
    /** Runs the chain's progression over a segment when it has this type; re-pitches on a step. */
    void advanceModulation (int progressionType, int numSamples);
    /** Every voice's smoothers head for its looper's lane pitch. */
    void applyLooperPitches();
    double startRateForLooper (int looper);
    int reverseModeForLooper (int looper) const;
    int rateRampSamplesForVoiceStart();
    int slideRampSamples() const;
    void handOverGlide (const LooperVoice& from, LooperVoice& to) const;

    //==============================================================================
    // State shared with presets and the companion app: no audio, no layer limit, no link id and none
    // of the four parameters that each instance keeps for itself.
    std::unique_ptr<juce::XmlElement> copyStateTree();
    /** Message thread only, like every state load: it replaces the parameter tree's state. */
    void applyLinkedState (const juce::String& presetName, const juce::String& xmlText);
    /** From the link's thread: hands the state to the message thread and returns at once. */
    void postLinkedState (const juce::String& presetName, const juce::String& xmlText);
    /** Message thread: applies a state the link handed over and that still waits. */
    void applyPendingLinkedState();
    juce::String getCurrentPresetName() const;

    //==============================================================================
    // The link to the companion app (QuillMoraAudioProcessorLink.cpp). Its callbacks run on the
    // link's connection thread (or a link pool thread for the connection events), never on the
    // audio thread.
    void startLink();
    /** Sends the shared-state XML to the linked companion. */
    void sendStateToLink();

    static constexpr int stateXmlAreaSize = 4000;
    static constexpr int stateHeaderSize = 4012;

    /** Writes the state blob that getStateInformation fills, in order and piece by piece, without
        building it in memory: `sized` is told its length first, then `write` gets every byte, the
        samples straight from the layers (kept alive meanwhile, no lock held). Stops and returns
        false as soon as a callback returns false. For hosts that take the state as a stream. */
    bool writeStateBlob (const std::function<bool (size_t totalBytes)>& sized, const std::function<bool (const void* data, size_t numBytes)>& write);

    /** Reads a state blob as setStateInformation does (message thread). Returns false, and changes
        nothing, when the blob is no state of this program: empty; without an audio part and
        without an element of the state's root in its text area; or with an audio part that is
        refused and no XML element at all. A state XML whose audio part is refused still loads
        its values. */
    bool loadStateBlob (const void* data, size_t size);

    //==============================================================================
    // Audio file import.
    void chooseAudioFileToImport();
    void queueAudioFileLoad (const juce::File& file);
    void loadAudioFileIntoLayer (juce::AudioFormatReader* reader);
    /** Decodes a reader's audio into a layer ready to commit: this instance's channel count, the
        given rate, levelled, in the current direction, with its bar levels. Touches no shared
        layer, so it can run beside blocks; null when the file cannot be taken. */
    std::unique_ptr<Layer> decodeImportLayer (juce::AudioFormatReader& reader, double targetRate);
    static juce::String importFilePattern();
    /** The readers that imports try, in order. */
    juce::AudioFormatManager& getImportFormats() noexcept { return formatManager; }

    /** Longest import in seconds, at the host rate and at the file's own rate. */
    static constexpr double maximumImportSeconds = 600.0;
    /** The limit in force; a fuzzing run lowers it so that each input stays quick. */
    RelaxedAtomic<double> importSecondsLimit { maximumImportSeconds };
    /** Raised by a committed import; the next block starts playback. */
    RelaxedAtomic<bool> importPlayRequest;

    //==============================================================================
    // Version check and update download; the network work runs on the update pool.
    void checkForUpdate();
    /** Asks for the download folder; onClosed learns whether a download was started (false for a
        cancelled dialog, so that the caller can offer the download again). */
    void chooseUpdateFolder (std::function<void (bool downloadStarted)> onClosed = {});
    /** Starts the download into the chosen folder; false when it is not a folder. */
    bool onUpdateFolderChosen (const juce::File& chosen, const juce::URL& address);
    void downloadUpdate (const juce::File& folder, const juce::URL& address);
    juce::URL getWindowsUrl() const;
    juce::URL getMacosUrl() const;
    juce::String getDownloadFolder() const;
    juce::String getVersionEndpointUrl() const { return versionEndpointUrl; }

    /** Remembers the editor's scale and writes it to the settings file when it changed. */
    void storeWindowScale (double newScale);

    //==============================================================================
    // Test seams.
    /** Makes the voices' and the wander walk's random draws repeatable. */
    void seedRandomGenerators (juce::int64 seed);
    /** Waits until the worker has run every queued job; false on timeout or without a worker.
        Called on the message thread, it also runs the write-backs that wait for that thread. The
        default limit leaves room for a resize of the longest buffer under a sanitizer on a busy core. */
    bool waitForWorkerIdle (int timeoutMs = 20000);
    /** Waits until the update pool has run its jobs; false on timeout. */
    bool waitForUpdateJobs (int timeoutMs = 5000);

    /** Long work done outside the locks; a test can stop it halfway through to check that the audio
        thread is not held up meanwhile. */
    enum class LongWork
    {
        stateSave,
        reverse,
        importDecode,
        resize
    };
    std::function<void (LongWork)> longWorkPauseForTest;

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
    RelaxedAtomic<float> savedDrift { 0.25f };

    RelaxedAtomic<bool> tooltipsEnabled { true };
    RelaxedAtomic<int> maximumBufferCount { 5 };
    RelaxedAtomic<bool> startRecordingOnTransportStart { true }, playPauseOnTransport { true }, instantPlayback { true };

    RelaxedAtomic<bool> prepared, stateLoading;
    RelaxedAtomic<double> windowScale { 1.0 };
    RelaxedAtomic<bool> audioSeen;

    RelaxedAtomic<bool> recordRequest, recordResetRequest, playRequest, clearRequest, clearParameterResetRequest;
    RelaxedAtomic<bool> sourceChangeRequest;
    RelaxedAtomic<bool> linkActive;
    /** Tests of the chain without a companion: each block then takes the link as connected. */
    RelaxedAtomic<bool> peerAssumedForTest;
    RelaxedAtomic<float> inputLevel { 0.0f };
    RelaxedAtomic<bool> updateAvailable;
    RelaxedAtomic<int> downloadStatus { 0 };
    RelaxedAtomic<double> mousePosition { 0.5 };
    /** The movement position of the latest rendered segment, for the editor's playhead. */
    RelaxedAtomic<double> shownMovementPosition { 0.5 };
    RelaxedAtomic<bool> firstBlockPending, pitchDirty, pitchFromModules;
    RelaxedAtomic<int> recordHoldoffSamples { 0 };

    // Recording pass state: written by the audio thread (and the state load), read by the editor.
    RelaxedAtomic<int> recordHead { 0 };
    float duckGain = 1.0f;
    juce::AudioBuffer<float> inputChunk;
    int inputChunkFill = 0;
    juce::String passOverdubType;
    float passFeedbackDepth = 50.0f;
    float duckingRatio = 3.0f;
    int sourceLayerIndex = 0;
    bool overdubOlderLayer = false;
    std::vector<float> inputChunkLevels;
    float passPeakLevel = 0.0f;
    bool passReachedEnd = false, overdubReachedEnd = false;
    /** The pass ends at its end instead of going on; the editor polls it to disable RECORD. */
    RelaxedAtomic<bool> stopAtPassEnd;
    RelaxedAtomic<bool> suppressPlaybackStart;

    // Layers: the list and the two layer pointers are guarded by layerLock, their audio by
    // recordingBufferLock while it changes shape.
    LayerList layers;
    RelaxedAtomic<int> currentLayerIndex { 0 };
    std::unique_ptr<Layer> recordingLayer, spareLayer;

    // No thread deletes a layer itself: dropped layers go to a bin that the worker empties while no
    // reader holds them, and new layers come from a blank one the worker makes ahead. The bin, the
    // blank layer and the reader count are guarded by layerLock.
    std::unique_ptr<Layer> blankLayer;
    std::vector<std::unique_ptr<Layer>> retiredLayers;
    static constexpr size_t retiredLayerCapacity = 256;
    int layerReaders = 0;
    RelaxedAtomic<bool> layerUpkeepPending, barLevelsPending;
    static constexpr int barCount = Layer::barCount;

    // Working buffers, sized by prepareToPlay.
    juce::AudioBuffer<float> wetBuffer, wetLowBuffer, inputHistory;
    bool wetFadedOut = false;
    int currentBlockSize = 0;
    RelaxedAtomic<double> pitchRatio { 1.0 };

    // Looper voices: the list of playing voices is guarded by voiceLock. Voices come from storage made
    // ahead, so a slice start on the audio thread does not allocate.
    // Vectors keep their storage when entries are removed, so the block never reallocates them.
    static constexpr int preparedVoiceCount = 64;
    using VoiceList = std::vector<LooperVoice*>;
    VoiceList voices;
    RelaxedAtomic<int> quantizedSemitone { 0 };

    // Movement generators: advanced and read by the audio thread only; other threads leave requests.
    WanderWalk wanderWalk;
    MovementRamp movementRamp;
    RelaxedAtomic<int> wanderPeriodRequest { -1 }, rampPeriodRequest { -1 }, rampShapeRequest { -1 };
    RelaxedAtomic<bool> recentreRequest, rampRestartRequest;

    //==============================================================================
    // Lock order: the sequencer host's lock, then layerLock, then recordingBufferLock, then voiceLock.
    // parameterEchoLock is taken alone. The block holds layerLock and voiceLock for its body; every
    // other thread holds them only for pointer work (no allocation, no work that grows with audio),
    // and no thread waits for anything while it holds one (posting to the worker never waits).
    juce::CriticalSection voiceLock;           // the voice list: adding, removing and deleting voices
    juce::CriticalSection layerLock;           // the layer list, the layer pointers, the recording pass state
    juce::CriticalSection recordingBufferLock; // the recording layer's audio, and any layer's while it is reversed or resized
    juce::CriticalSection parameterEchoLock;   // writing a value back to the host as one change gesture

    // How long the block waited for each lock it holds for its body (the sequencer host's lock,
    // layerLock, voiceLock): filled only when a lock was found held; read by the benchmarks.
    LockWaitGauge hostLockWait, layerLockWait, voiceLockWait;

    const juce::Identifier stateType { "VOSQuillmora" };
    juce::UndoManager undoManager;
    juce::AudioProcessorValueTreeState parameterTree;

    // Factory presets, the name of the preset applied last and the saving of user presets; its
    // file operations go through userConfig (declared below: the store uses it only later).
    PresetStore presetStore;

private:
    /** Writes a value back to the host as one change gesture under parameterEchoLock; only
        write-back jobs on the worker call it. */
    void writeParameterToHost (juce::RangedAudioParameter& parameter, float normalisedValue);
    /** Posts a job to the worker; from any thread, never waits. */
    void postJob (ResizingThread::Job job);
    /** Posts a value written back to the host: it runs on the worker, never inside the host's own
        parameter callback, and not between deactivation and the next preparation. */
    void postWriteBack (ResizingThread::Job job);
    void serveSourceChange();
    void writeOverdubTypeForSource();
    void postAudioSourceEcho (const juce::String& label);

    juce::String currentLabel (juce::AudioParameterChoice& parameter) const;
    bool parameterIsOn (juce::AudioParameterBool& parameter) const { return parameter.get(); }

    void cacheParameters();

    // Steps of the block and of the recording pass.
    void recordFirstPassStep (const juce::AudioBuffer<float>& buffer, int numSamples);
    void recordOverdubStep (const juce::AudioBuffer<float>& buffer, int numSamples);
    /** Moves up to `available` input samples into the chunk, as far as the chunk's room and the
        buffer's edge in the recording direction allow; returns how many it took. */
    int fillChunk (const juce::AudioBuffer<float>& buffer, int startSample, int available, int length, bool& chunkFull, bool& reachedEnd);
    int copyInputIntoChunk (const juce::AudioBuffer<float>& buffer, int startSample, int count);
    /** Limits the filled chunk to what fits between the head and the buffer's edge; returns its fill. */
    int chunkRoom (int length);
    float processChunkLevel (int levelLimit);
    void compressChunk();
    void discardNewerLayers();
    std::unique_ptr<Layer> newLayer();
    void retireLayer (Layer* layer);
    void scheduleLayerUpkeep();
    void keepLayerStock();
    /** A reader of committed audio outside layerLock: begin (with layerLock held) keeps every layer
        alive until end. */
    void beginLayerRead();
    void endLayerRead();
    void resampleLayers (double oldRate, double newRate);
    void pauseForTest (LongWork stage) const
    {
        if (longWorkPauseForTest) longWorkPauseForTest (stage);
    }
    void prepareEffects (double sampleRate, int maximumBlockSize, int numChannels, bool firstTime);
    void prepareRecordingCompressor();
    void prerollFromInputHistory();
    //==============================================================================
    // Values written back to the host (QuillMoraAudioProcessorEchoes.cpp). An echo never moves the
    // host away from what the engine holds when it runs: RECORD, PLAY and CLEAR are written as the
    // engine's state at that moment, other echoes carry their value; and every echo is dropped
    // when a newer change of its parameter (from the host, a state load or a later echo) came
    // after it was posted.
    enum EngineEcho : juce::uint8
    {
        recordEcho = 1,
        playEcho = 2,
        clearEcho = 4
    };
    /** Posts the write-back of the engine's RECORD, PLAY and/or CLEAR state (bits of EngineEcho). */
    void postEngineEcho (int which);
    void postRecordEcho() { postEngineEcho (recordEcho); }
    void postPlayClearEcho() { postEngineEcho (playEcho | clearEcho); }
    void postLayerEcho();
    /** Posts a write-back of a value decided now; dropped when the parameter changes meanwhile. */
    void postValueEcho (juce::RangedAudioParameter& parameter, float normalisedValue);
    /** A refused or deferred record request leaves the host's RECORD as the engine has it. */
    void syncRecordAfterRefusal();
    juce::uint32 bumpEchoGeneration (const juce::AudioProcessorParameter& parameter);
    bool echoIsCurrent (const juce::AudioProcessorParameter& parameter, juce::uint32 generation) const;
    void writeEngineEcho (int which, juce::uint64 generations);
    void writeEchoIfCurrent (juce::RangedAudioParameter& parameter, juce::uint32 generation, float normalisedValue);
    /** Every parameter's pending echoes are void: a state load decided the values. */
    void invalidateAllEchoes();
    /** Called as a host state load begins (the load count already odd): an echo that is being
        written now finishes first, so that no older value lands over a restored one. */
    void letEchoBeingWrittenFinish();
    bool hostStateLoadRunning() const { return (hostStateLoads.load() & 1) != 0; }
    /** Runs on the worker after a resize: a record request that waited for it is served now. */
    void replayDeferredRecord();

    /** Tells the host, once, that the saved state changed other than through a parameter. */
    void markStateChanged();
    /** Sets every parameter that the XML carries to exactly its value there (the framework's tree
        skips a value that rounds to the step the parameter is on), and voids older echoes. */
    void applyRestoredValues (const juce::XmlElement& xml);
    void postResizeJob (bool toSpare, int channels, int length, bool mark);
    int numRecordingChannels() const;
    float barLevel (const juce::AudioBuffer<float>& buffer, int bar, int samplesPerBar) const;
    void replaceRecordingStorage (bool toSpare, int channels, int length);

    // State.
    std::unique_ptr<juce::XmlElement> createStateXml();
    void readStateAttributes (const juce::XmlElement& xml);
    /** Checks the audio part whole, builds the new layers, then calls `beforeChange` and swaps them
        in. Returns false, having called nothing, when the part is refused. */
    bool readStateAudio (const juce::uint8* data, size_t size, const std::function<void()>& beforeChange);
    static void removeLocalParameters (juce::XmlElement& xml);
    static std::unique_ptr<juce::XmlElement> parseStateText (const juce::uint8* bytes, size_t maximumBytes);
    static std::unique_ptr<juce::XmlElement> parseXmlText (const void* text, size_t numBytes);
    void replaceParameterState (juce::XmlElement& xml);
    void applyLinkedMidi (const juce::MidiBuffer& buffer);
    void applyLinkedPlayback (PlaybackStatus status);
    void answerModulationStateRequest (const LinkClient::ModulationStateReply& reply);

    std::unique_ptr<juce::FileChooser> activeFileChooser;

    // Voice rendering.
    struct VoiceStartValues
    {
        double rate = 1.0;
        int sliceSize = 0, fadeLength = 0, sideCount = 0;
        double spreadStep = 0.0;
        int referenceAnchor = 0;
    };
    /** Takes a voice from the storage (nullptr when none is left) and works out the values that
        both kinds of slice start share; the caller holds voiceLock. */
    LooperVoice* beginVoiceStart (int looper, VoiceStartValues& values);
    VoiceStartValues computeVoiceStart (LooperVoice& voice, int looper);
    const LooperVoice* referenceVoiceFor (int looper) const;
    void finishVoiceStart (LooperVoice& voice);
    bool voiceIsUsedUp (const LooperVoice& voice) const;
    void renderVoice (LooperVoice& voice, int segmentStart, int segmentLength, int numChannels);
    void recycleVoice (LooperVoice* voice);

    std::vector<std::unique_ptr<LooperVoice>> voiceStorage;
    VoiceList freeVoices;

    /** Runs on the message thread the write-backs that the worker hands on: the host takes values
        set there at once (the framework's VST3 wrapper sends values set on other threads only as
        output of the next process call). */
    struct WriteBackRelay : public juce::AsyncUpdater
    {
        explicit WriteBackRelay (ResizingThread& w) : worker (w) {}
        void handleAsyncUpdate() override
        {
            while (worker.runNextWriteBack()) {}
        }
        ResizingThread& worker;
    };

    std::unique_ptr<WriteBackRelay> writeBackRelay;

    /** States from the link, applied on the message thread (applyLinkedState). */
    std::unique_ptr<LinkedStateHandOver> linkedStateHandOver;

    // One generation per parameter (by parameter index): bumped by every change the parameter
    // sees, every echo posted for it and every state load. An echo carries the generation it was
    // posted with and is dropped when it no longer matches.
    static constexpr int echoSlotCount = 64;
    std::array<std::atomic<juce::uint32>, echoSlotCount> echoGenerations {};
    // The last generation a refused record request was answered with, so that the block answers
    // each host change once and not in every block.
    RelaxedAtomic<juce::uint32> refusalEchoGeneration { 0 };
    // The thread that is writing a value back (inside writeParameterToHost), so that the request
    // rules can tell the engine's own echo from a change of the host's.
    std::atomic<std::thread::id> echoWritingThread {};

    // Dirty marks: one write-back at a time; it is void when a host state load came after the
    // change it reports. hostStateLoads counts up as a host load begins and as it ends: it is odd
    // while one runs.
    RelaxedAtomic<bool> dirtyMarkPending;
    RelaxedAtomic<juce::uint32> hostStateLoads { 0 }, dirtyMarkLoad { 0 };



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


    // Written by the update pool's jobs and the download menu, read by the editor.
    juce::String versionEndpointUrl;
    juce::CriticalSection updateInfoLock;
    juce::URL macosUrl, windowsUrl;
    juce::String downloadFolder;
    std::unique_ptr<JobPool> updatePool;
    juce::AudioFormatManager formatManager;

    // "Blur" and filter targets: written by parameter changes, handed to the effects by the block.
    RelaxedAtomic<float> blurReverbMix { 0.0f }, blurRoomSize { 0.1f }, blurChorusMix { 0.0f };
    RelaxedAtomic<bool> blurChanged;
    RelaxedAtomic<float> lowpassTarget { 20000.0f }, highpassTarget { 50.0f };

    RelaxedAtomic<juce::uint32> bufferResizeDueMs { 0 };
    static constexpr juce::uint32 bufferResizeDebounceMs = 100;

    static constexpr double cutoffRampSeconds = 0.5;
    static constexpr double thresholdRampSeconds = 0.1;

public:
    // Effect objects.
    juce::dsp::Gain<float> dryGain;
    enum ChainIndex
    {
        chorusIndex,
        reverbIndex,
        highpassIndex,
        lowpassIndex,
        wetGainIndex
    };
    juce::dsp::ProcessorChain<juce::dsp::Chorus<float>, juce::dsp::Reverb, juce::dsp::StateVariableTPTFilter<float>,
                              juce::dsp::StateVariableTPTFilter<float>, juce::dsp::Gain<float>>
        wetChain;
    juce::SmoothedValue<double> reverbMixSmoother;
    juce::SmoothedValue<float> highpassCutoffSmoother, lowpassCutoffSmoother;
    juce::dsp::LinkwitzRileyFilter<float> crossoverHighpass, crossoverLowpass;
    juce::dsp::Compressor<float> outputLimiter;
    juce::dsp::Compressor<float> recordingCompressor;
    juce::SmoothedValue<float> recordingThresholdSmoother;

    juce::Random voiceRandom;

    // Settings are read in the constructor.
    UserConfigStore userConfig;

    // The link is built before the modulation chain that it drives and shut down first in the
    // destructor, so that no link thread can reach the chain afterwards.
    LinkClient linkClient;

    // The modulation chain that the link drives. Built after the settings and destroyed before them.
    SequencerHost sequencerHost;

private:

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QuillMoraAudioProcessor)
};
