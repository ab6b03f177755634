#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>
#include <limits>

namespace
{
constexpr float maximumHoldSeconds = 60.0f;

/** Equal within double tolerance: both finite, and apart by at most the smallest normal double or by
    at most the larger magnitude times the double epsilon. */
bool nearlyEqual (double a, double b)
{
    if (! std::isfinite (a) || ! std::isfinite (b))
        return false;

    const auto difference = std::abs (a - b);
    return difference <= std::numeric_limits<double>::min()
        || difference <= juce::jmax (std::abs (a), std::abs (b)) * std::numeric_limits<double>::epsilon();
}
} // namespace

//==============================================================================
QuillMoraAudioProcessor::QuillMoraAudioProcessor() : QuillMoraAudioProcessor (Options {})
{
}

QuillMoraAudioProcessor::QuillMoraAudioProcessor (Options opts)
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameterTree (*this, &undoManager, stateType, ParameterTable::createLayout()),
      options (std::move (opts)),
      updatePool (std::make_unique<juce::ThreadPool> (1)),
      userConfig (options.userDataBase)
{
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
    formatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formatManager.registerFormat (new juce::MP3AudioFormat(), false);

    cacheParameters();

    // The worker object exists from the start so that a job posted before the first preparation
    // waits in its queue; its thread starts with the first preparation.
    resizingThread = std::make_unique<ResizingThread>();

    tooltipsEnabled = userConfig.getTooltipsEnabled();
    windowScale = userConfig.getWindowScale();
}

QuillMoraAudioProcessor::~QuillMoraAudioProcessor()
{
    prepared = false;

    resizingThread->stopAndWait();

    // The timer belongs to the message thread; a host that destroys us elsewhere has no timer running.
    stopTimer();
}

void QuillMoraAudioProcessor::cacheParameters()
{
    namespace id = ParameterIds;
    auto& tree = parameterTree;

    auto choice = [&tree] (const char* pid) { return dynamic_cast<juce::AudioParameterChoice*> (tree.getParameter (pid)); };
    auto boolean = [&tree] (const char* pid) { return dynamic_cast<juce::AudioParameterBool*> (tree.getParameter (pid)); };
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

void QuillMoraAudioProcessor::releaseResources()
{
}

double QuillMoraAudioProcessor::getTailLengthSeconds() const
{
    if (holdInfinite)
        return std::numeric_limits<double>::infinity();

    const auto fadeSeconds = 2.0 * (double) fadeTimeValue->load();
    const auto sampleRate = currentSampleRate.load();

    // Before a preparation there is no sample rate to count samples in: answer in parameter seconds.
    if (sampleRate <= 0.0)
        return (double) holdTimeValue->load() + (double) bufferLengthSecondsValue->load() + fadeSeconds;

    const auto length = bufferLengthSamples > 0 ? bufferLengthSamples.load() : getBufferLengthSamples();
    return ((double) holdSamples.load() + (double) length) / sampleRate + fadeSeconds;
}

bool QuillMoraAudioProcessor::acceptsMidi() const { return false; }
bool QuillMoraAudioProcessor::producesMidi() const { return false; }
bool QuillMoraAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorEditor* QuillMoraAudioProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool QuillMoraAudioProcessor::hasEditor() const { return true; }
int QuillMoraAudioProcessor::getNumPrograms() { return 1; }
int QuillMoraAudioProcessor::getCurrentProgram() { return 0; }
void QuillMoraAudioProcessor::setCurrentProgram (int) {}
const juce::String QuillMoraAudioProcessor::getProgramName (int) { return {}; }
void QuillMoraAudioProcessor::changeProgramName (int, const juce::String&) {}

//==============================================================================
void QuillMoraAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    firstBlockPending = true;
    preparedBlockSize = maximumExpectedSamplesPerBlock;

    if (prepared)
    {
        currentSampleRate = sampleRate;
        return;
    }

    currentSampleRate = sampleRate;
    layersReversed = reversedParameter->get();
    fadeLengthSamples = (int) juce::jmax (0.01 * sampleRate, (double) fadeTimeValue->load() * sampleRate);

    highpassCutoffSmoother.reset (sampleRate, cutoffRampSeconds);
    lowpassCutoffSmoother.reset (sampleRate, cutoffRampSeconds);

    stateLoading = true;

    for (auto* pid : { ParameterIds::reversed, ParameterIds::recordingMode, ParameterIds::semitone, ParameterIds::quantization,
                       ParameterIds::lowpassFrequency, ParameterIds::highpassFrequency, ParameterIds::crossfadeAmount,
                       ParameterIds::clockedLooperSize, ParameterIds::motionMode, ParameterIds::wowSpeed,
                       ParameterIds::clockedBufferLength, ParameterIds::bufferLengthSeconds, ParameterIds::bufferLengthSynced,
                       ParameterIds::looperSize, ParameterIds::looperSizeSynced, ParameterIds::spread,
                       ParameterIds::clockedLfoSpeed, ParameterIds::lfoUnsyncedSpeed, ParameterIds::lfoSyncedSpeed,
                       ParameterIds::layer, ParameterIds::holdTime, ParameterIds::motionStart, ParameterIds::motionEnd,
                       ParameterIds::externalPlay, ParameterIds::externalRecord, ParameterIds::externalClear })
        parameterTree.addParameterListener (pid, this);

    applyRecordingMode();
    applyPitch();
    updateLowpassTarget();
    setHighpassTarget();
    applyBlur();
    updateWanderSpeed();
    updateMovementTiming();
    applyLayerParameter();
    updateHoldTime();
    updateMovementRange();

    lowpassCutoffSmoother.setCurrentAndTargetValue (lowpassCutoffSmoother.getTargetValue());
    highpassCutoffSmoother.setCurrentAndTargetValue (highpassCutoffSmoother.getTargetValue());

    if (! resizingThread->isThreadRunning())
        resizingThread->startThread();

    if (options.versionCheckEnabled)
        updatePool->addJob ([this] { checkForUpdate(); });

    stateLoading = false;
    prepared = true;
}

void QuillMoraAudioProcessor::reset()
{
}

void QuillMoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ignoreUnused (buffer);
    audioSeen = true;
    firstBlockPending = false;
}

void QuillMoraAudioProcessor::getStateInformation (juce::MemoryBlock&)
{
}

void QuillMoraAudioProcessor::setStateInformation (const void*, int)
{
}

//==============================================================================
void QuillMoraAudioProcessor::parameterChanged (const juce::String& parameterID, float newValue)
{
    namespace id = ParameterIds;

    if (parameterID == id::reversed)
    {
        const auto wanted = newValue != 0.0f;
        const auto recordOn = parameterIsOn (*externalRecordParameter);

        // Flipping the buffer under a first pass or a running file decode would tear the audio apart.
        if (wanted != layersReversed && recordState != 1 && ! (recordOn && contentMode == 0) && ! fileLoading)
        {
            if (recordState == 2 || recordOn)
                setRecordState (0);

            reverseAllLayers();
            layersReversed = ! layersReversed;
            layersChanged = true;
        }
    }

    if (parameterID == id::recordingMode)
        applyRecordingMode();

    if (parameterID == id::semitone || parameterID == id::quantization)
        pitchDirty = true;

    if (parameterID == id::lowpassFrequency)
        updateLowpassTarget();

    if (parameterID == id::highpassFrequency)
        setHighpassTarget();

    if (parameterID == id::crossfadeAmount)
        applyBlur();

    if (parameterID == id::motionMode)
        applyMotionMode();

    if (parameterID == id::wowSpeed)
        updateWanderSpeed();

    if (parameterID == id::clockedBufferLength || parameterID == id::recordingMode)
        requestRecordingBufferResize();

    if (parameterID == id::bufferLengthSeconds || parameterID == id::bufferLengthSynced)
    {
        // A knob drag sends many values: resize once, 100 ms after the first of them.
        bufferResizePending = true;

        if (! isTimerRunning())
            startTimer (100);
    }

    if (parameterID == id::clockedLooperSize)
        applyLooperSizeSync();

    if (parameterID == id::clockedLfoSpeed || parameterID == id::lfoUnsyncedSpeed || parameterID == id::lfoSyncedSpeed)
        updateMovementTiming();

    if (parameterID == id::layer)
        applyLayerParameter();

    if (parameterID == id::holdTime)
        updateHoldTime();

    if (parameterID == id::motionStart || parameterID == id::motionEnd || parameterID == id::looperSize
        || parameterID == id::looperSizeSynced || parameterID == id::spread)
        updateMovementRange();

    if (parameterID == id::externalPlay)
        updatePlayRequest();

    if (parameterID == id::externalRecord)
        updateRecordRequest();

    if (parameterID == id::externalClear)
        updateClearRequest();
}

void QuillMoraAudioProcessor::timerCallback()
{
    if (bufferResizePending)
        requestRecordingBufferResize();

    stopTimer();
}

void QuillMoraAudioProcessor::updatePlayRequest()
{
    const int state = playbackState;

    if (state == 4 || state == 5)
        return;

    if ((state == 0 || state == 1) != parameterIsOn (*externalPlayParameter))
        playRequest = true;
}

void QuillMoraAudioProcessor::updateRecordRequest()
{
    if ((recordState != 0) != parameterIsOn (*externalRecordParameter))
        recordRequest = true;
}

void QuillMoraAudioProcessor::updateClearRequest()
{
    const int state = playbackState;
    const auto cleared = state == 4 || state == 5 || contentMode == 0;

    if (cleared != parameterIsOn (*externalClearParameter))
        clearRequest = true;
}

void QuillMoraAudioProcessor::applyLooperSizeSync()
{
    if (parameterIsOn (*clockedLooperSizeParameter))
    {
        savedDrift = driftValue->load() / 100.0f;
        writeParameterToHost (*driftParameter, 0.0f);
    }
    else
    {
        writeParameterToHost (*driftParameter, savedDrift);
    }
}

void QuillMoraAudioProcessor::applyRecordingMode()
{
    const auto label = currentLabel (*recordingModeParameter);

    // A file being decoded owns the buffer: the source stays "File import" until it is done.
    if (fileLoading && label != ParameterTable::fileImport)
    {
        const auto index = ParameterTable::audioSourceLabels.indexOf (ParameterTable::fileImport);
        writeParameterToHost (*recordingModeParameter, recordingModeParameter->convertTo0to1 ((float) index));
        return;
    }

    if (recordState == 1)
    {
        if (playbackState != 5)
            setPlaybackState (5);
    }
    else if (recordState == 2)
    {
        endRecordingPass();
    }

    if (stateLoading)
        return;

    auto setOverdubType = [this] (const juce::String& type)
    {
        const auto index = ParameterTable::overdubTypeLabels.indexOf (type);
        writeParameterToHost (*overdubbingModeParameter, overdubbingModeParameter->convertTo0to1 ((float) index));
    };

    if (label == ParameterTable::classicRecording)
        setOverdubType (ParameterTable::sustain);
    else if (label == ParameterTable::autoRecording)
        setOverdubType (ParameterTable::feedback);
}

void QuillMoraAudioProcessor::resetClearParameter()
{
    writeParameterToHost (*externalClearParameter, 0.0f);
}

void QuillMoraAudioProcessor::writeParameterToHost (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    const juce::ScopedLock echo (parameterEchoLock);
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}

juce::String QuillMoraAudioProcessor::currentLabel (juce::AudioParameterChoice& parameter) const
{
    return parameter.getCurrentChoiceName();
}

void QuillMoraAudioProcessor::postJob (ResizingThread::Job job)
{
    resizingThread->postJob (std::move (job));
}

//==============================================================================
void QuillMoraAudioProcessor::setRecordState (int newState)
{
    recordState = newState;
}

void QuillMoraAudioProcessor::endRecordingPass()
{
}

void QuillMoraAudioProcessor::setPlaybackState (int newState, bool)
{
    playbackState = newState;
}

void QuillMoraAudioProcessor::reverseAllLayers()
{
}

void QuillMoraAudioProcessor::requestRecordingBufferResize()
{
    bufferResizePending = false;
}

void QuillMoraAudioProcessor::applyLayerParameter()
{
}

void QuillMoraAudioProcessor::applyPitch()
{
    pitchDirty = false;
}

void QuillMoraAudioProcessor::applyBlur()
{
}

void QuillMoraAudioProcessor::updateLowpassTarget()
{
    const auto cap = 0.499 * currentSampleRate.load();
    lowpassCutoffSmoother.setTargetValue ((float) juce::jmin ((double) lowpassFrequencyValue->load(), cap));
}

void QuillMoraAudioProcessor::setHighpassTarget()
{
    highpassCutoffSmoother.setTargetValue (highpassFrequencyValue->load());
}

void QuillMoraAudioProcessor::applyMotionMode()
{
}

void QuillMoraAudioProcessor::updateWanderSpeed()
{
}

void QuillMoraAudioProcessor::updateMovementTiming()
{
}

void QuillMoraAudioProcessor::updateMovementRange()
{
}

void QuillMoraAudioProcessor::updateHoldTime()
{
    const auto seconds = holdTimeValue->load();
    holdInfinite = juce::approximatelyEqual (seconds, maximumHoldSeconds);

    if (! holdInfinite)
        holdSamples = (juce::uint64) ((double) seconds * currentSampleRate.load());
}

void QuillMoraAudioProcessor::checkForUpdate()
{
}

int QuillMoraAudioProcessor::getBufferLengthSamples() const
{
    const auto sampleRate = currentSampleRate.load();

    if (! parameterIsOn (*clockedBufferLengthParameter))
        return (int) ((double) bufferLengthSecondsValue->load() * sampleRate);

    static constexpr double barFactors[] = { 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 3, 4, 5, 6, 7, 8, 12, 16 };

    const auto hostBpm = lastHostBpm.load();
    const auto bpm = hostBpm > 0.0 ? hostBpm : 120.0;
    const auto bar = (int) (60.0 / bpm * 4.0 * sampleRate);
    const auto index = ParameterTable::syncedBufferLabels.indexOf (currentLabel (*bufferLengthSyncedParameter));
    const auto factor = barFactors[juce::jlimit (0, (int) std::size (barFactors) - 1, index)];
    return (int) (bar * factor);
}

void QuillMoraAudioProcessor::storeWindowScale (double newScale)
{
    const auto previous = windowScale.exchange (newScale);

    if (nearlyEqual (previous, newScale))
        return;

    userConfig.storeWindowScaleEntry (newScale);
}

//==============================================================================
void QuillMoraAudioProcessor::seedRandomGenerators (juce::int64 seed)
{
    voiceRandom.setSeed (seed);
    wanderRandom.setSeed (seed + 1);
}

bool QuillMoraAudioProcessor::waitForWorkerIdle (int timeoutMs)
{
    return resizingThread->isThreadRunning() && resizingThread->waitUntilIdle (timeoutMs);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QuillMoraAudioProcessor();
}
