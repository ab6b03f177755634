/*
 * Sets up and takes down the audio processor, and answers the host's questions about it.
 * Construction registers the audio formats, caches pointers to the parameters, fills a pool of
 * voices and creates the worker with its write-back relay; destruction stops these helpers in a
 * fixed order before any member goes away. The cached parameter pointers then serve the tail and
 * buffer length calculations without further lookups by ID. Jobs and write-backs can trigger each
 * other, which is why waiting for the worker means settling both.
 */
#include "processor/QuillMoraAudioProcessor.h"
#include "editor/QuillMoraAudioProcessorEditor.h"
#include "engine/EngineMath.h"
#include "engine/TempoLengths.h"
#include "storage/Mpg123AudioFormat.h"
#include "services/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <limits>

//==============================================================================
QuillMoraAudioProcessor::QuillMoraAudioProcessor() : QuillMoraAudioProcessor (Options {})
{
}

// The sample rate is unknown at this point, so only things that do not depend on it are set up.
// The list reads options and not opts, because opts has been moved from.
QuillMoraAudioProcessor::QuillMoraAudioProcessor (Options opts)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, &undoManager, stateType, ParameterTable::createLayout()),
      presetStore (&userConfig, [this] { return copyStateTree(); }),
      options (std::move (opts)),
      versionEndpointUrl (UpdateChecker::versionEndpointAddress (options.versionEndpointHost)),
      updatePool (std::make_unique<JobPool> (1)),
      userConfig (options.userDataBase),
      linkClient (options.userDataBase, options.linkTiming),
      sequencerHost (&parameterTree)
{
    // The manager takes ownership of each format. true marks WAV as the default one; formats are
    // tried in the order of registration, so the later ones get their turn only when the earlier
    // ones do not match.
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
    formatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
#if JUCE_WINDOWS && JUCE_USE_WINDOWS_MEDIA_FORMAT
    formatManager.registerFormat (new juce::WindowsMediaAudioFormat(), false);
#endif
    formatManager.registerFormat (new Mpg123AudioFormat(), false);

    // Needs the finished parameter tree, and has to come before anything that reads a cached
    // pointer.
    cacheParameters();

    // Reserving up front means that moving voices between the lists needs no memory allocation
    // while a list holds at most preparedVoiceCount entries.
    voiceStorage.reserve (preparedVoiceCount);
    voices.reserve (preparedVoiceCount);
    freeVoices.reserve (preparedVoiceCount);
    for (int i = 0; i < preparedVoiceCount; ++i)
    {
        // voiceStorage owns the voices and freeVoices only points at them. The pointers stay good
        // even if the vector grows, since each voice is a separate heap object.
        voiceStorage.push_back (std::make_unique<LooperVoice>());
        freeVoices.push_back (voiceStorage.back().get());
    }

    blankLayer = std::make_unique<Layer> (false);
    // Allows this many retired layers to be added before the list has to allocate.
    retiredLayers.reserve (retiredLayerCapacity);
    inputChunkLevels.reserve (16);

    // The worker object exists from the start so that a job posted before the first preparation
    // waits in its queue; its thread starts with the first preparation.
    resizingThread = std::make_unique<ResizingThread>();
    // The relay refers to the worker and the worker's callback holds a raw pointer to the relay,
    // so neither may be used once the other is gone; the destructor silences both before the
    // members are destroyed.
    writeBackRelay = std::make_unique<WriteBackRelay> (*resizingThread);
    resizingThread->setWriteBackRelay ([relay = writeBackRelay.get()] { relay->triggerAsyncUpdate(); });
    // The callback captures this, which is why the destructor shuts the hand-over down explicitly.
    linkedStateHandOver = std::make_unique<LinkedStateHandOver> ([this] (const juce::String& name, const juce::String& xml) {
        applyLinkedState (name, xml);
    });

    tooltipsEnabled = userConfig.getTooltipsEnabled();
    windowScale = userConfig.getWindowScale();
}

QuillMoraAudioProcessor::~QuillMoraAudioProcessor()
{
    prepared = false;

    // First, so that no link thread calls into the processor or the sequencer host while they are
    // taken down (a loaded preset would post jobs to a worker that has stopped).
    linkClient.shutdown();
    linkedStateHandOver->shutDown();

    // Nothing more is written back to the host, and nothing queued runs after this.
    resizingThread->pauseWriteBacks();
    // The worker must have ended before the relay's update is cancelled. The other way round, a
    // last job could trigger a new update after the cancellation.
    resizingThread->stopAndWait();
    writeBackRelay->cancelPendingUpdate();

    // A running version check or download sees its job asked to stop and cancels its connection
    // at once, so this waits a moment at most, and no job outlives the members it writes.
    updatePool->removeAllJobs();
}

// Looks each parameter up once and keeps the pointer, which stays valid because the tree's
// parameters live as long as the processor. Typed pointers are kept where a label or switch state
// is needed, atomic raw values where a number is enough.
void QuillMoraAudioProcessor::cacheParameters()
{
    namespace id = ParameterIds;
    auto& tree = parameterTree;

    // The cast gives null if the ID is unknown or belongs to another parameter type, so a type
    // changed in the parameter table must be changed here as well.
    auto choice = [&tree] (const char* pid) { return dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (pid)); };
    auto boolean = [&tree] (const char* pid) { return dynamic_cast<juce::AudioParameterBool*> (tree.getParameter (pid)); };
    // Points at the atomic holding the value in its real range, not scaled to 0 to 1: the default
    // hold time reads as 60.
    auto raw = [&tree] (const char* pid) { return tree.getRawParameterValue (pid); };

    externalRecordParameter = boolean (id::externalRecord);
    externalPlayParameter = boolean (id::externalPlay);
    externalClearParameter = boolean (id::externalClear);
    recordingModeParameter = choice (id::recordingMode);
    overdubbingModeParameter = choice (id::overdubbingMode);
    clockedBufferLengthParameter = boolean (id::clockedBufferLength);
    bufferLengthSyncedParameter = choice (id::bufferLengthSynced);
    motionModeParameter = choice (id::motionMode);
    clockedLfoSpeedParameter = boolean (id::clockedLfoSpeed);
    lfoSyncedSpeedParameter = choice (id::lfoSyncedSpeed);
    clockedLooperSizeParameter = boolean (id::clockedLooperSize);
    looperSizeSyncedParameter = choice (id::looperSizeSynced);
    randomTypeParameter = choice (id::randomType);
    semitoneParameter = dynamic_cast<juce::AudioParameterInt*> (tree.getParameter (id::semitone));
    quantizationParameter = choice (id::quantization);
    reversedParameter = boolean (id::reversed);
    // Kept as the base class in addition to driftValue below, which can only be read; setting a
    // value and notifying the host goes through the parameter object.
    driftParameter = tree.getParameter (id::drift);

    thresholdVolumeValue = raw (id::thresholdVolume);
    dryVolumeValue = raw (id::dryVolume);
    wetVolumeValue = raw (id::wetVolume);
    bufferLengthSecondsValue = raw (id::bufferLengthSeconds);
    layerValue = raw (id::layer);
    holdTimeValue = raw (id::holdTime);
    duckingOverdubDepthValue = raw (id::duckingOverdubDepth);
    fixedFeedbackOverdubDepthValue = raw (id::fixedFeedbackOverdubDepth);
    looperSizeValue = raw (id::looperSize);
    driftValue = raw (id::drift);
    looperNumValue = raw (id::looperNum);
    crossfadeAmountValue = raw (id::crossfadeAmount);
    randomSkipValue = raw (id::randomSkip);
    randomVolumeValue = raw (id::randomVolume);
    spreadValue = raw (id::spread);
    wowSpeedValue = raw (id::wowSpeed);
    lfoUnsyncedSpeedValue = raw (id::lfoUnsyncedSpeed);
    motionStartValue = raw (id::motionStart);
    motionEndValue = raw (id::motionEnd);
    fadeTimeValue = raw (id::fadeTime);
    highpassFrequencyValue = raw (id::highpassFrequency);
    lowpassFrequencyValue = raw (id::lowpassFrequency);
    externalMotionValue = raw (id::externalMotion);
}

//==============================================================================
const juce::String QuillMoraAudioProcessor::getName() const
{
    return "Quillmora";
}

double QuillMoraAudioProcessor::getTailLengthSeconds() const
{
    // Infinity tells the host that the sound does not end by itself, so it should not stop
    // processing after a finite tail.
    if (holdInfinite)
        return std::numeric_limits<double>::infinity();

    // The fade time is counted twice.
    const auto fadeSeconds = 2.0 * (double) fadeTimeValue->load();
    const auto sampleRate = currentSampleRate.load();

    // Before a preparation there is no sample rate to count samples in: answer in parameter seconds.
    if (sampleRate <= 0.0)
        return (double) holdTimeValue->load() + (double) bufferLengthSecondsValue->load() + fadeSeconds;

    // Uses the length in use if there is one, otherwise the length the parameters ask for. With
    // 48000 hold samples, 96000 buffer samples, a rate of 48000 and a fade of 1 s, the tail is 3 +
    // 2 = 5 s.
    const auto length = bufferLengthSamples > 0 ? bufferLengthSamples.load() : getBufferLengthSamples();
    return ((double) holdSamples.load() + (double) length) / sampleRate + fadeSeconds;
}

bool QuillMoraAudioProcessor::acceptsMidi() const { return false; }
bool QuillMoraAudioProcessor::producesMidi() const { return false; }
bool QuillMoraAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QuillMoraAudioProcessor::createEditor()
{
    // The caller takes ownership of the editor, which opens at the remembered window scale.
    return new QuillMoraAudioProcessorEditor (*this, parameterTree, windowScale);
}

bool QuillMoraAudioProcessor::hasEditor() const { return true; }
int QuillMoraAudioProcessor::getNumPrograms() { return 1; }
int QuillMoraAudioProcessor::getCurrentProgram() { return 0; }
void QuillMoraAudioProcessor::setCurrentProgram (int) {}
// Hosts and validators expect every program to have a name, even the only one.
const juce::String QuillMoraAudioProcessor::getProgramName (int) { return "Default"; }
void QuillMoraAudioProcessor::changeProgramName (int, const juce::String&) {}

// Turns the buffer size parameters into samples, either from seconds or from bars at the last
// known host tempo; longest is the upper limit in both cases. It needs a valid sample rate, which
// getTailLengthSeconds makes sure of before calling.
int QuillMoraAudioProcessor::getBufferLengthSamples() const
{
    const auto sampleRate = currentSampleRate.load();
    const auto longest = TempoLengths::longestBufferSamples (sampleRate);

    // Free length: 10 s at 48000 Hz asks for 480000 samples.
    if (! parameterIsOn (*clockedBufferLengthParameter))
        return TempoLengths::toSamples ((double) bufferLengthSecondsValue->load() * sampleRate, longest);

    // Lengths in bars, in the order of syncedBufferLabels: index 0 is one beat, a quarter of a
    // bar, and index 7 is two bars.
    static constexpr double barFactors[] = { 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3, 4, 5, 6, 7, 8, 12, 16 };

    // Worked out in double: a slow tempo gives a bar of billions of samples, which only the
    // bound below brings back to a buffer the worker may allocate.
    const auto bar = std::floor (TempoLengths::barSamples (lastHostBpm.load(), sampleRate));
    // indexOf gives -1 for a label not in the list; the clamp below turns that into index 0, a
    // quarter of a bar, and keeps the array access in range.
    const auto index = ParameterTable::syncedBufferLabels.indexOf (currentLabel (*bufferLengthSyncedParameter));
    const auto factor = barFactors[juce::jlimit (0, (int) std::size (barFactors) - 1, index)];
    // The bar was rounded down to whole samples before multiplying, so several bars are an exact
    // multiple of one: 96000 samples per bar and factor 2 give 192000.
    return TempoLengths::toSamples (bar * factor, longest);
}

void QuillMoraAudioProcessor::storeWindowScale (double newScale)
{
    // exchange stores the new scale and fetches the old one in a single step. The member is
    // updated even when the change is too small to be written to the configuration.
    const auto previous = windowScale.exchange (newScale);

    if (EngineMath::nearlyEqual (previous, newScale))
        return;

    userConfig.storeWindowScaleEntry (newScale);
}

//==============================================================================
void QuillMoraAudioProcessor::seedRandomGenerators (juce::int64 seed)
{
    // One seed makes both generators repeatable, and the offset keeps their seeds apart: 7 gives 7
    // and 8.
    voiceRandom.setSeed (seed);
    wanderWalk.setSeed (seed + 1);
}

// Returns true once the worker has neither jobs nor write-backs left, and false on timeout or if
// its thread is not running, as before the first preparation. A timeout of 0 always gives false.
bool QuillMoraAudioProcessor::waitForWorkerIdle (int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();

    // Write-backs can post further jobs, and jobs further write-backs: settle both.
    for (;;)
    {
        // Subtracting unsigned values first keeps the remaining time right when the millisecond
        // counter wraps around; the cast then makes a passed deadline negative.
        const auto left = (int) (deadline - juce::Time::getMillisecondCounter());

        // Checked on every round, so jobs and write-backs that keep triggering each other cannot
        // hold the caller past the deadline.
        if (! resizingThread->isThreadRunning() || left <= 0 || ! resizingThread->waitUntilIdle (left))
            return false;

        if (! resizingThread->hasWaitingWriteBacks())
            return true;

        // The relay delivers write-backs on the message thread. If that is the thread waiting
        // here, it has to run them itself or they would never be delivered; any other thread
        // sleeps briefly and lets the message thread do it.
        if (onMessageThread)
            while (resizingThread->runNextWriteBack()) {}
        else
            juce::Thread::sleep (1);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The plug-in wrapper that calls this owns the returned processor and deletes it.
    return new QuillMoraAudioProcessor();
}
