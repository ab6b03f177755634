#include "processor/QuillMoraAudioProcessor.h"
#include "processor/UpdateChecker.h"

#include <juce_gui_basics/juce_gui_basics.h>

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
      versionEndpointUrl (UpdateChecker::versionEndpointAddress (options.versionEndpointHost)),
      updatePool (std::make_unique<juce::ThreadPool> (1)),
      userConfig (options.userDataBase)
{
    formatManager.registerFormat (new juce::WavAudioFormat(), true);
    formatManager.registerFormat (new juce::AiffAudioFormat(), false);
    formatManager.registerFormat (new juce::FlacAudioFormat(), false);
    formatManager.registerFormat (new juce::OggVorbisAudioFormat(), false);
    formatManager.registerFormat (new juce::MP3AudioFormat(), false);

    cacheParameters();

    voiceStorage.reserve (preparedVoiceCount);
    voices.reserve (preparedVoiceCount);
    freeVoices.reserve (preparedVoiceCount);
    for (int i = 0; i < preparedVoiceCount; ++i)
    {
        voiceStorage.push_back (std::make_unique<LooperVoice>());
        freeVoices.push_back (voiceStorage.back().get());
    }

    blankLayer = std::make_unique<Layer> (false);
    retiredLayers.reserve (retiredLayerCapacity);
    inputChunkLevels.reserve (16);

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
    const auto numChannels = getTotalNumOutputChannels();
    const auto maximumBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    const auto chunkLength = juce::jmax (1, (int) (0.02 * sampleRate));

    if (! prepared)
    {
        currentSampleRate = sampleRate;
        layersReversed = reversedParameter->get();
        fadeLengthSamples = (int) juce::jmax (0.01 * sampleRate, (double) fadeTimeValue->load() * sampleRate);

        currentBlockSize = maximumBlockSize;
        wetBuffer.setSize (numChannels, maximumBlockSize);
        wetLowBuffer.setSize (numChannels, maximumBlockSize);
        inputHistory.setSize (numChannels, juce::jmax (maximumBlockSize, chunkLength));
        inputChunk.setSize (numChannels, chunkLength);
        for (auto* b : { &wetBuffer, &wetLowBuffer, &inputHistory, &inputChunk })
            b->clear();

        prepareEffects (sampleRate, maximumBlockSize, numChannels, true);

        if (bufferLengthSamples == 0)
        {
            const juce::ScopedLock layerScope (layerLock);
            const juce::ScopedLock bufferScope (recordingBufferLock);
            recordingLayer = std::make_unique<Layer> (layersReversed);
            recordingLayer->currentBuffer().setSize (numChannels, getBufferLengthSamples());
            recordingLayer->currentBuffer().clear();
        }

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

        restartMovement (false);

        if (! resizingThread->isThreadRunning())
            resizingThread->startThread();

        if (options.versionCheckEnabled && versionEndpointUrl.isNotEmpty())
            updatePool->addJob ([this] { checkForUpdate(); });

        stateLoading = false;
        prepared = true;
        return;
    }

    const auto oldRate = currentSampleRate.load();
    currentSampleRate = sampleRate;

    if (! juce::approximatelyEqual (oldRate, sampleRate) && ! layers.isEmpty())
    {
        const auto ratio = sampleRate / oldRate;
        const juce::ScopedLock layerScope (layerLock);
        const juce::ScopedLock bufferScope (recordingBufferLock);

        bufferLengthSamples = (int) (bufferLengthSamples * ratio);

        for (auto* layer : layers)
        {
            auto resampled = resampleBuffer (layer->currentBuffer(), oldRate, sampleRate);
            layer->forwardBuffer.setSize (0, 0);
            layer->reversedBuffer.setSize (0, 0);
            layer->selectDirection (layersReversed);
            layer->currentBuffer().makeCopyOf (resampled);
        }

        rescaleVoicesForRate (ratio);
        updateWanderSpeed();
        updateMovementTiming();
        updateHoldTime();
    }

    if (maximumBlockSize > wetBuffer.getNumSamples())
    {
        wetBuffer.setSize (numChannels, maximumBlockSize);
        wetLowBuffer.setSize (numChannels, maximumBlockSize);
    }

    wetBuffer.setSize (numChannels, currentBlockSize, false, false, true);
    wetLowBuffer.setSize (numChannels, currentBlockSize, false, false, true);
    inputHistory.setSize (numChannels, juce::jmax (maximumBlockSize, chunkLength));
    inputChunk.setSize (numChannels, chunkLength);
    for (auto* b : { &wetBuffer, &wetLowBuffer, &inputHistory, &inputChunk })
        b->clear();

    {
        const juce::ScopedLock layerScope (layerLock);

        if (recordingLayer == nullptr)
            recordingLayer = std::make_unique<Layer> (layersReversed);

        const juce::ScopedLock bufferScope (recordingBufferLock);
        const auto length = bufferLengthSamples > 0 ? bufferLengthSamples.load() : getBufferLengthSamples();
        recordingLayer->currentBuffer().setSize (numChannels, length);
        recordingLayer->currentBuffer().clear();
    }

    prepareEffects (sampleRate, maximumBlockSize, numChannels, false);
}

void QuillMoraAudioProcessor::prepareEffects (double sampleRate, int maximumBlockSize, int numChannels, bool firstTime)
{
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) juce::jmax (1, numChannels) };

    dryGain.prepare (spec);
    wetChain.reset();
    wetChain.prepare (spec);

    reverbMixSmoother.reset (sampleRate, cutoffRampSeconds);
    highpassCutoffSmoother.reset (sampleRate, cutoffRampSeconds);
    lowpassCutoffSmoother.reset (sampleRate, cutoffRampSeconds);
    recordingThresholdSmoother.reset (sampleRate, thresholdRampSeconds);

    crossoverHighpass.reset();
    crossoverHighpass.prepare (spec);
    crossoverLowpass.reset();
    crossoverLowpass.prepare (spec);

    outputLimiter.reset();
    outputLimiter.prepare (spec);

    if (! firstTime)
        return;

    dryGain.setRampDurationSeconds (0.1);
    dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);
    dryGain.reset();

    juce::dsp::Reverb::Parameters reverbParameters;
    reverbParameters.roomSize = 0.5f;
    reverbParameters.damping = 0.1f;
    reverbParameters.wetLevel = 0.0f;
    reverbParameters.dryLevel = 1.0f;
    reverbParameters.width = 0.75f;
    reverbParameters.freezeMode = 0.0f;
    wetChain.get<reverbIndex>().setParameters (reverbParameters);

    auto& chorus = wetChain.get<chorusIndex>();
    chorus.setFeedback (0.05f);
    chorus.setCentreDelay (1.0f);
    chorus.setDepth (0.1f);
    chorus.setMix (0.0f);

    auto& highpass = wetChain.get<highpassIndex>();
    highpass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highpass.setCutoffFrequency (50.0f);

    auto& lowpass = wetChain.get<lowpassIndex>();
    lowpass.setType (juce::dsp::StateVariableTPTFilterType::lowpass);
    updateLowpassTarget();
    lowpass.setCutoffFrequency (lowpassCutoffSmoother.getTargetValue());

    auto& wetGain = wetChain.get<wetGainIndex>();
    wetGain.setRampDurationSeconds (0.1);
    wetGain.setGainLinear (wetVolumeValue->load() / 100.0f);
    wetGain.reset();

    crossoverHighpass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    crossoverHighpass.setCutoffFrequency (200.0f);
    crossoverLowpass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    crossoverLowpass.setCutoffFrequency (200.0f);

    outputLimiter.setThreshold (-0.3f);
    outputLimiter.setRatio (1000.0f);
    outputLimiter.setAttack (0.1f);
    outputLimiter.setRelease (10.0f);

    recordingCompressor.setRatio (6.0f);
    recordingCompressor.setAttack (5.0f);
    recordingCompressor.setRelease (150.0f);

    // Sized here for the recording chunk, so that each pass's fresh preparation finds its storage.
    prepareRecordingCompressor();
}

void QuillMoraAudioProcessor::reset()
{
    dryGain.reset();
    wetChain.reset();
    crossoverHighpass.reset();
    crossoverLowpass.reset();
    outputLimiter.reset();
}

void QuillMoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const auto n = buffer.getNumSamples();

    // Some hosts send empty blocks; they must not move a smoother or a counter.
    if (n <= 0)
        return;

    audioThreadId = juce::Thread::getCurrentThreadId();
    audioSeen = true;

    const juce::ScopedNoDenormals noDenormals;
    const auto numChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());

    // Output channels without an input carry whatever the host left there.
    for (int ch = numInputs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);

    bool tempoChanged = false, transportChanged = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (auto position = hostPlayHead->getPosition())
        {
            if (auto bpm = position->getBpm(); bpm.hasValue() && *bpm > 0.0 && ! juce::approximatelyEqual (*bpm, lastHostBpm.load()))
            {
                lastHostBpm = *bpm;
                tempoChanged = true;

                if (contentMode == 0 && recordState == 0 && parameterIsOn (*clockedBufferLengthParameter))
                    requestRecordingBufferResize();
            }

            if (position->getIsPlaying() != transportPlaying)
            {
                transportChanged = true;
                transportPlaying = position->getIsPlaying();
            }
        }
    }

    if (n != currentBlockSize)
    {
        currentBlockSize = n;

        if (n > wetBuffer.getNumSamples())
        {
            wetBuffer.setSize (wetBuffer.getNumChannels(), n, true, false, true);
            wetLowBuffer.setSize (wetLowBuffer.getNumChannels(), n, true, false, true);
        }

        if (n > inputHistory.getNumSamples())
            inputHistory.setSize (inputHistory.getNumChannels(), n, true, true, true);

        if (n > preparedBlockSize)
        {
            preparedBlockSize = n;
            const juce::dsp::ProcessSpec spec { currentSampleRate.load(), (juce::uint32) n, (juce::uint32) juce::jmax (1, numChannels) };
            dryGain.prepare (spec);
            wetChain.prepare (spec);
            crossoverHighpass.prepare (spec);
            crossoverLowpass.prepare (spec);
            outputLimiter.prepare (spec);
        }
    }

    const auto wetChannels = juce::jmin (numChannels, wetBuffer.getNumChannels());
    auto wetBlock = juce::dsp::AudioBlock<float> (wetBuffer).getSubsetChannelBlock (0, (size_t) wetChannels).getSubBlock (0, (size_t) n);
    auto wetLowBlock = juce::dsp::AudioBlock<float> (wetLowBuffer).getSubsetChannelBlock (0, (size_t) wetChannels).getSubBlock (0, (size_t) n);
    wetBlock.clear();
    wetLowBlock.clear();

    float rampStart = 1.0f, rampEnd = 1.0f;

    {
        // The layers and voices stay put while this block records into them and reads them.
        const juce::ScopedLock layerScope (layerLock);
        const juce::ScopedLock voiceScope (voiceLock);

        if (firstBlockPending)
        {
            setRecordState (0);

            if (layers.isEmpty())
            {
                playbackState = 5;
                deleteAllVoices();
            }
        }

        if (recordResetRequest.exchange (false))
        {
            recordRequest = false;
            setRecordState (0);
        }
        else if (recordRequest.exchange (false))
        {
            switch (recordState.load())
            {
                case 0: startRecordingPass(); break;
                case 1: endRecordingPass(); break;
                default: stopAtPassEnd = true; break;
            }
        }

        if (playRequest.exchange (false))
        {
            const int state = playbackState;

            if (state == 2 || state == 3)
            {
                setPlaybackState (0);
            }
            else if (state == 0 || state == 1)
            {
                setPlaybackState (2);

                if (recordState != 0 && currentLabel (*recordingModeParameter) == ParameterTable::classicRecording)
                    endRecordingPass();
            }
        }

        if (clearParameterResetRequest.exchange (false))
        {
            clearRequest = false;
            postJob ([this] { resetClearParameter(); });
        }
        else if (clearRequest.exchange (false))
        {
            const int state = playbackState;

            if (state != 4 && state != 5)
                setPlaybackState (state == 3 ? 5 : 4);
        }

        if (pitchDirty || pitchFromModules)
        {
            applyPitch();
            pitchFromModules = false;
        }

        const auto sourceLabel = currentLabel (*recordingModeParameter);
        bool startedByLevel = false;

        if (sourceLabel == ParameterTable::autoRecording)
        {
            inputLevel = getInputLevel (buffer);

            if (recordState == 0)
            {
                const auto thresholdDb = thresholdVolumeValue->load();
                const auto threshold = thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb / 20.0f) : 0.0f;

                if (inputLevel > threshold)
                {
                    startRecordingPass();
                    startedByLevel = recordState == 1;
                }
            }
        }
        else if (transportChanged && startRecordingOnTransportStart && sourceLabel == ParameterTable::classicRecording)
        {
            if (transportPlaying)
            {
                if (recordState == 0 && playbackState != 4)
                    startRecordingPass();
            }
            else if (recordState != 0)
            {
                endRecordingPass();
            }
        }

        if (recordState == 1 && ! startedByLevel)
            recordFirstPassStep (buffer, n);
        else if (recordState == 2)
            recordOverdubStep (buffer, n);

        dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);
        {
            auto hostBlock = juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) n);
            dryGain.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
        }

        if (transportChanged && contentMode != 0 && playbackState != 4 && playbackState != 5 && playPauseOnTransport)
        {
            if (transportPlaying)
            {
                if (playbackState == 1)
                    setPlaybackState (1, true);
                else
                    setPlaybackState (0);
            }
            else
            {
                setPlaybackState (2);
            }
        }

        if (transportChanged && transportPlaying && parameterIsOn (*clockedLfoSpeedParameter))
            restartMovementRamp();

        if (tempoChanged && parameterIsOn (*clockedLfoSpeedParameter))
            updateMovementTiming();

        renderLooperVoices (buffer, 0, n, numChannels);

        if (passReachedEnd || overdubReachedEnd)
        {
            if (recordingLayer != nullptr && ! recordingLayer->untouched)
            {
                wetBuffer.applyGainRamp (0, n, 1.0f, 0.0f);
                wetFadedOut = true;
            }

            endRecordingPass();
            passReachedEnd = overdubReachedEnd = stopAtPassEnd = false;
        }
        else if (wetFadedOut)
        {
            wetBuffer.applyGainRamp (0, n, 0.0f, 1.0f);
            wetFadedOut = false;
        }

        if (overdubOlderLayer)
            discardNewerLayers();

        const auto fadeLength = (float) fadeLengthSamples.load();
        const auto counter = (float) fadeCounter.load();

        switch (playbackState.load())
        {
            case 3:
                rampStart = rampEnd = 0.0f;
                break;

            case 0:
                rampStart = counter / fadeLength;
                rampEnd = juce::jmin (1.0f, (counter + (float) n) / fadeLength);
                fadeCounter = fadeCounter + (juce::uint64) n;

                if ((float) fadeCounter.load() > fadeLength)
                {
                    playbackState = 1;
                    postPlayClearEcho (true, false);
                    fadeCounter = 0;
                }
                break;

            case 2:
            case 4:
            {
                const auto fadingToEmpty = playbackState == 4;
                rampStart = 1.0f - counter / fadeLength;
                rampEnd = juce::jmax (0.0f, 1.0f - (counter + (float) n) / fadeLength);
                fadeCounter = fadeCounter + (juce::uint64) n;

                if ((float) fadeCounter.load() > fadeLength)
                {
                    if (fadingToEmpty)
                    {
                        setPlaybackState (5);
                    }
                    else
                    {
                        if (recordState != 0)
                            suppressPlaybackStart = true;

                        releaseAllVoices();
                        recordHoldoffSamples = (int) (2.5 * currentSampleRate.load());
                        playbackState = 3;
                        postPlayClearEcho (false, false);
                    }

                    rampEnd = 0.0f;
                }
                break;
            }

            default:
                if (playbackState == 1 && ! holdInfinite)
                {
                    holdCounter = holdCounter + (juce::uint64) n;

                    if (holdCounter > holdSamples)
                    {
                        setPlaybackState (2);
                        holdCounter = 0;
                    }
                }
                break;
        }

        removeFinishedVoices();
    }

    wetBuffer.applyGainRamp (0, n, rampStart, rampEnd);

    float looperGainSum = 0.0f;
    for (int k = 1; k <= 7; ++k)
        looperGainSum += getLooperGain (k);

    const auto wetLevel = wetVolumeValue->load() / 100.0f * std::sqrt (1.0f / looperGainSum);
    wetChain.get<wetGainIndex>().setGainLinear (wetLevel <= 0.00001f ? 0.0f : wetLevel);

    {
        const auto mix = (float) reverbMixSmoother.getNextValue();
        reverbMixSmoother.skip (n - 1);
        auto& reverb = wetChain.get<reverbIndex>();
        auto reverbParameters = reverb.getParameters();
        reverbParameters.wetLevel = mix;
        reverbParameters.dryLevel = 1.0f - mix;
        reverb.setParameters (reverbParameters);
    }

    wetChain.get<lowpassIndex>().setCutoffFrequency (lowpassCutoffSmoother.getNextValue());
    lowpassCutoffSmoother.skip (n - 1);
    wetChain.get<highpassIndex>().setCutoffFrequency (highpassCutoffSmoother.getNextValue());
    highpassCutoffSmoother.skip (n - 1);

    // The reverb handles at most two channels; further channels pass the chain unprocessed.
    auto chainBlock = wetBlock.getSubsetChannelBlock (0, (size_t) juce::jmin (2, wetChannels));
    wetChain.process (juce::dsp::ProcessContextReplacing<float> (chainBlock));

    if (wetChannels > 1)
    {
        wetLowBlock.copyFrom (wetBlock);
        crossoverHighpass.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
        crossoverLowpass.process (juce::dsp::ProcessContextReplacing<float> (wetLowBlock));

        auto* left = wetBuffer.getWritePointer (0);
        auto* right = wetBuffer.getWritePointer (1);
        const auto* lowLeft = wetLowBuffer.getReadPointer (0);
        const auto* lowRight = wetLowBuffer.getReadPointer (1);

        for (int i = 0; i < n; ++i)
        {
            const auto mono = (lowLeft[i] + lowRight[i]) * 0.5f;
            left[i] += mono;
            right[i] += mono;
        }
    }

    for (int ch = 0; ch < wetChannels; ++ch)
        buffer.addFrom (ch, 0, wetBuffer, ch, 0, n);

    {
        auto hostBlock = juce::dsp::AudioBlock<float> (buffer).getSubBlock (0, (size_t) n);
        outputLimiter.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
    }

    firstBlockPending = false;

    if (recordHoldoffSamples > 0)
        recordHoldoffSamples = recordHoldoffSamples - juce::jmin (recordHoldoffSamples.load(), n);
}

//==============================================================================
float QuillMoraAudioProcessor::getInputLevel (const juce::AudioBuffer<float>& buffer)
{
    const auto n = buffer.getNumSamples();
    const auto length = inputHistory.getNumSamples();
    const auto channels = juce::jmin (inputHistory.getNumChannels(), buffer.getNumChannels());
    float level = 0.0f;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* history = inputHistory.getWritePointer (ch);
        const auto count = juce::jmin (n, length);

        if (count < length)
            std::memmove (history, history + count, sizeof (float) * (size_t) (length - count));

        std::memcpy (history + (length - count), buffer.getReadPointer (ch) + (n - count), sizeof (float) * (size_t) count);

        double sum = 0.0;
        for (int i = 0; i < length; ++i)
            sum += (double) history[i] * (double) history[i];

        level = juce::jmax (level, (float) std::sqrt (sum / (double) juce::jmax (1, length)));
    }

    return level;
}

namespace
{
const char* const localParameterIds[] = { ParameterIds::layer, ParameterIds::externalRecord, ParameterIds::externalPlay, ParameterIds::externalClear };
const char* const stateAttributes[] = { "maximumBufferCount", "startRecordingOnTransportStart", "playPauseOnTransport", "instantPlayback", "tavrikId" };
constexpr int maximumLayerLimit = 100;

void writeLittleEndian (juce::uint8* destination, juce::uint32 value)
{
    value = juce::ByteOrder::swapIfBigEndian (value);
    std::memcpy (destination, &value, 4);
}

/** Reads little-endian values from a blob; a read that meets its end gives 0 and marks the reader. */
class BlobReader
{
public:
    BlobReader (const juce::uint8* blobData, size_t blobSize, size_t start) : data (blobData), size (blobSize), position (start) {}

    int readInt()
    {
        if (remaining() < 4)
        {
            position = size;
            exhausted = true;
            return 0;
        }

        const auto value = (int) juce::ByteOrder::littleEndianInt (data + position);
        position += 4;
        return value;
    }

    size_t remaining() const { return size - juce::jmin (position, size); }
    const juce::uint8* current() const { return data + position; }
    void skip (size_t bytes) { position = juce::jmin (size, position + bytes); }
    bool hasRunOut() const { return exhausted; }

private:
    const juce::uint8* data;
    size_t size;
    size_t position;
    bool exhausted = false;
};
} // namespace

void QuillMoraAudioProcessor::replaceParameterState (juce::XmlElement& xml)
{
    // Parameters that the XML lacks keep their current values: they are added to it, in ascending
    // order of id, before the tree is replaced (the tree would otherwise give them their defaults).
    juce::StringArray missing;
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (xml.getChildByAttribute ("id", ranged->getParameterID()) == nullptr)
                missing.add (ranged->getParameterID());

    missing.sort (false);
    for (const auto& pid : missing)
    {
        auto* child = xml.createNewChildElement ("PARAM");
        child->setAttribute ("id", pid);
        child->setAttribute ("value", parameterTree.getRawParameterValue (pid)->load());
    }

    parameterTree.replaceState (juce::ValueTree::fromXml (xml));
}

void QuillMoraAudioProcessor::removeLocalParameters (juce::XmlElement& xml)
{
    for (auto* id : localParameterIds)
        while (auto* child = xml.getChildByAttribute ("id", id))
            xml.removeChildElement (child, true);
}

std::unique_ptr<juce::XmlElement> QuillMoraAudioProcessor::createStateXml()
{
    auto xml = parameterTree.copyState().createXml();

    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (stateType);

    // The tree keeps whatever an applied preset or link state brought along; the saved state holds
    // only what this program reads back, so that it always fits its fixed area.
    for (int i = xml->getNumAttributes(); --i >= 0;)
    {
        const auto name = xml->getAttributeName (i);
        if (std::find_if (std::begin (stateAttributes), std::end (stateAttributes), [&name] (const char* a) { return name == a; }) == std::end (stateAttributes))
            xml->removeAttribute (name);
    }

    for (auto* child = xml->getFirstChildElement(); child != nullptr;)
    {
        auto* next = child->getNextElement();
        if (! child->hasTagName ("PARAM") || parameterTree.getParameter (child->getStringAttribute ("id")) == nullptr)
            xml->removeChildElement (child, true);
        child = next;
    }

    return xml;
}

void QuillMoraAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock layerScope (layerLock);

    auto xml = createStateXml();
    xml->setAttribute ("maximumBufferCount", maximumBufferCount.load());
    xml->setAttribute ("startRecordingOnTransportStart", startRecordingOnTransportStart ? 1 : 0);
    xml->setAttribute ("playPauseOnTransport", playPauseOnTransport ? 1 : 0);
    xml->setAttribute ("instantPlayback", instantPlayback ? 1 : 0);

    auto text = xml->toString();
    if ((int) text.getNumBytesAsUTF8() >= stateXmlAreaSize)
        text = xml->toString (juce::XmlElement::TextFormat().singleLine());

    const auto length = bufferLengthSamples.load();
    bool writeAudio = contentMode != 0 && ! layers.isEmpty() && length > 0;
    for (auto* layer : layers)
        writeAudio = writeAudio && layer->currentBuffer().getNumChannels() > 0;

    size_t size = stateHeaderSize;
    if (writeAudio)
    {
        const auto firstChannels = (size_t) layers.getFirst()->currentBuffer().getNumChannels();
        size = (size_t) stateHeaderSize + (size_t) layers.size() * (12 + 4 * (size_t) length * firstChannels);

        size_t written = stateHeaderSize;
        for (auto* layer : layers)
            written += 8 + 4 * (size_t) length * (size_t) juce::jmin (2, layer->currentBuffer().getNumChannels());
        size = juce::jmax (size, written);
    }

    destData.setSize (size, true);
    auto* bytes = static_cast<juce::uint8*> (destData.getData());
    destData.copyFrom (text.toRawUTF8(), 0, juce::jmin ((size_t) stateXmlAreaSize - 1, text.getNumBytesAsUTF8()));

    if (! writeAudio)
        return;

    size_t position = stateXmlAreaSize;
    auto writeInt = [&] (int value)
    {
        writeLittleEndian (bytes + position, (juce::uint32) value);
        position += 4;
    };

    writeInt (contentMode);
    writeInt (layers.size());
    writeInt (currentLayerIndex);

    for (auto* layer : layers)
    {
        const auto& buffer = layer->currentBuffer();
        const auto channels = juce::jmin (2, buffer.getNumChannels());
        writeInt (channels);
        writeInt (length);

        for (int ch = 0; ch < channels; ++ch)
        {
            // A layer shorter than the common length is written with silence after its end.
            const auto available = juce::jmin (length, buffer.getNumSamples());
            const auto* samples = buffer.getReadPointer (ch);

            for (int i = 0; i < length; ++i)
            {
                const auto value = i < available ? samples[i] : 0.0f;
                juce::uint32 raw;
                std::memcpy (&raw, &value, 4);
                writeLittleEndian (bytes + position, raw);
                position += 4;
            }
        }
    }
}

void QuillMoraAudioProcessor::readStateAttributes (const juce::XmlElement& xml)
{
    maximumBufferCount = juce::jlimit (0, maximumLayerLimit, xml.getIntAttribute ("maximumBufferCount", 5));
    startRecordingOnTransportStart = xml.getIntAttribute ("startRecordingOnTransportStart", 1) == 1;
    playPauseOnTransport = xml.getIntAttribute ("playPauseOnTransport", 1) == 1;
    instantPlayback = xml.getIntAttribute ("instantPlayback", 1) == 1;
}

bool QuillMoraAudioProcessor::readStateAudio (const juce::uint8* data, size_t size)
{
    BlobReader header (data, size, stateXmlAreaSize);
    const auto mode = header.readInt();
    const auto count = header.readInt();
    const auto index = header.readInt();
    const auto limit = maximumBufferCount.load();

    if (header.hasRunOut() || mode < 0 || mode > 2 || count < 0 || count > limit || index < 0 || index > limit)
        return false;

    // Check every record before anything is replaced: a blob that claims more audio than it holds
    // is refused as a whole, without allocating for its claims.
    struct Record
    {
        int channels, length;
        const juce::uint8* samples;
    };

    std::vector<Record> records;
    BlobReader scan (data, size, (size_t) stateHeaderSize);

    for (int i = 0; i < count; ++i)
    {
        const auto channels = scan.readInt();
        const auto length = scan.readInt();

        // A record of another shape leaves the rest of the blob unreadable: nothing of it is taken.
        if (scan.hasRunOut() || (channels != 1 && channels != 2) || length <= 0)
            return false;

        const auto bytes = (size_t) channels * (size_t) length * 4;
        if (bytes > scan.remaining())
            return false;

        records.push_back ({ channels, length, scan.current() });
        scan.skip (bytes);
    }

    juce::OwnedArray<Layer> newLayers;
    int lastLength = 0, lastChannels = 0;

    for (const auto& record : records)
    {
        auto* layer = newLayers.add (new Layer (layersReversed));
        auto& buffer = layer->currentBuffer();
        buffer.setSize (record.channels, record.length);

        for (int ch = 0; ch < record.channels; ++ch)
        {
            auto* samples = buffer.getWritePointer (ch);
            const auto* raw = record.samples + (size_t) ch * (size_t) record.length * 4;

            for (int i = 0; i < record.length; ++i)
            {
                const auto bits = juce::ByteOrder::littleEndianInt (raw + (size_t) i * 4);
                std::memcpy (samples + i, &bits, 4);
            }
        }

        lastLength = record.length;
        lastChannels = record.channels;
    }

    // Every layer plays and records with the common length: layers of other lengths are cut or
    // padded with silence to it.
    for (auto* layer : newLayers)
        layer->currentBuffer().setSize (layer->currentBuffer().getNumChannels(), lastLength, true, true);

    {
        const juce::ScopedLock layerScope (layerLock);
        layers.clear();
        for (auto* layer : newLayers)
            layers.add (layer);
        newLayers.clearQuick (false);

        if (lastLength > 0)
            bufferLengthSamples = lastLength;

        contentMode = mode;

        if (mode != 1 && bufferLengthSamples > 0 && ! layers.isEmpty())
        {
            const juce::ScopedLock bufferScope (recordingBufferLock);

            if (recordingLayer == nullptr)
                recordingLayer = std::make_unique<Layer> (layersReversed);

            recordingLayer->selectDirection (layersReversed);
            recordingLayer->currentBuffer().setSize (lastChannels, bufferLengthSamples);
            recordingLayer->currentBuffer().clear();
            recordingLayer->otherBuffer().setSize (0, 0);
        }

        currentLayerIndex = juce::jlimit (0, juce::jmax (0, layers.size() - 1), index);
    }

    computeBarLevels (true);
    layersChanged = true;
    playbackState = 3;

    if (contentMode != 0 && parameterIsOn (*externalPlayParameter))
        playRequest = true;

    return true;
}

void QuillMoraAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;

    stateLoading = true;
    const auto* bytes = static_cast<const juce::uint8*> (data);
    const auto size = (size_t) sizeInBytes;

    const auto text = juce::String::fromUTF8 (static_cast<const char*> (data), juce::jmin (sizeInBytes, (int) stateXmlAreaSize));

    if (auto xml = juce::XmlDocument::parse (text))
    {
        if (xml->hasTagName (parameterTree.state.getType().toString()))
            replaceParameterState (*xml);

        if (parameterIsOn (*externalRecordParameter))
            recordResetRequest = true;

        if (parameterIsOn (*externalClearParameter))
            clearParameterResetRequest = true;

        readStateAttributes (*xml);
    }

    if (size > (size_t) stateXmlAreaSize)
        readStateAudio (bytes, size);
    else if (! layers.isEmpty())
        clearAllLayers();

    stateLoading = false;
}

std::unique_ptr<juce::XmlElement> QuillMoraAudioProcessor::copyStateTree()
{
    auto xml = parameterTree.copyState().createXml();

    if (xml == nullptr)
        xml = std::make_unique<juce::XmlElement> (stateType);

    xml->removeAttribute ("maximumBufferCount");
    xml->removeAttribute ("tavrikId");
    removeLocalParameters (*xml);
    xml->setAttribute ("startRecordingOnTransportStart", startRecordingOnTransportStart ? 1 : 0);
    xml->setAttribute ("playPauseOnTransport", playPauseOnTransport ? 1 : 0);
    xml->setAttribute ("instantPlayback", instantPlayback ? 1 : 0);
    return xml;
}

void QuillMoraAudioProcessor::applyLinkedState (const juce::String& presetName, const juce::String& xmlText)
{
    auto xml = juce::XmlDocument::parse (xmlText);

    if (xml == nullptr || ! xml->hasTagName (parameterTree.state.getType().toString()))
        return;

    xml->removeAttribute ("maximumBufferCount");
    xml->removeAttribute ("tavrikId");
    removeLocalParameters (*xml);

    replaceParameterState (*xml);
    undoManager.clearUndoHistory();

    const juce::ScopedLock nameScope (presetNameLock);
    currentPresetName = presetName;
}

juce::String QuillMoraAudioProcessor::getCurrentPresetName() const
{
    const juce::ScopedLock nameScope (presetNameLock);
    return currentPresetName;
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
    if (isAudioThread())
        resizingThread->postJobFromAudioThread (std::move (job));
    else
        resizingThread->postJob (std::move (job));
}

//==============================================================================
// Recording pass

void QuillMoraAudioProcessor::setRecordState (int newState)
{
    recordState = newState;

    if ((newState == 0) == parameterIsOn (*externalRecordParameter))
        postRecordEcho (newState != 0);

    layersChanged = true;
}

int QuillMoraAudioProcessor::numRecordingChannels() const
{
    // Layers have as many channels as the block has outputs; the recording step fills the channels
    // beyond the inputs from the last input channel.
    return juce::jmax (1, getTotalNumOutputChannels());
}

void QuillMoraAudioProcessor::prepareRecordingCompressor()
{
    const auto sampleRate = currentSampleRate.load();
    recordingCompressor.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, inputChunk.getNumSamples()),
                                   (juce::uint32) juce::jmax (1, inputChunk.getNumChannels()) });
    recordingCompressor.reset();
    recordingCompressor.setThreshold (-70.0f);
    recordingThresholdSmoother.reset (sampleRate, thresholdRampSeconds);
    recordingThresholdSmoother.setCurrentAndTargetValue (-70.0f);
}

void QuillMoraAudioProcessor::prerollFromInputHistory()
{
    const auto length = inputChunk.getNumSamples();
    const auto available = juce::jmin (length, inputHistory.getNumSamples());

    for (int ch = 0; ch < inputChunk.getNumChannels(); ++ch)
    {
        inputChunk.clear (ch, 0, length);

        if (ch < inputHistory.getNumChannels() && ! inputHistory.hasBeenCleared())
            inputChunk.copyFrom (ch, length - available, inputHistory, ch, inputHistory.getNumSamples() - available, available);
    }

    inputChunkFill = length;
}

void QuillMoraAudioProcessor::startRecordingPass()
{
    // A file being decoded owns the recording layer until it is committed.
    if (recordState != 0 || contentMode == 1 || fileLoading)
        return;

    if (bufferResizePending || resizingRecordingBuffer || resizingThread->isResizePending())
    {
        recordAfterResize = true;
        return;
    }

    if (playbackState == 4 || stopAtPassEnd || firstBlockPending || reversingLayers || recordHoldoffSamples > 0)
        return;

    const juce::ScopedLock layerScope (layerLock);
    bool ready = true;

    if (recordingLayer == nullptr)
    {
        recordingLayer = newLayer();
        ready = false;
    }
    else if (contentMode == 2)
    {
        ready = recordingLayer->currentBuffer().getNumSamples() == bufferLengthSamples;
    }
    else
    {
        // A layer left without storage (a clear while RECORD was held) must be sized before a pass.
        ready = recordingLayer->currentBuffer().getNumSamples() > 0;
    }

    updateMovementRange();
    recordingLayer->currentBuffer().clear();

    auto requestResize = [this] (bool toSpare, bool isReady, bool mark)
    {
        const auto length = (! layers.isEmpty() || isReady) ? bufferLengthSamples.load() : getBufferLengthSamples();
        auto* target = toSpare ? spareLayer.get() : recordingLayer.get();
        const auto channels = numRecordingChannels();

        if (target != nullptr && (target->currentBuffer().getNumChannels() != channels || target->currentBuffer().getNumSamples() != length))
            postResizeJob (toSpare, channels, length, mark);
    };

    if (! ready)
    {
        // The request is kept and replayed once the buffer exists.
        recordAfterResize = true;
        requestResize (false, false, true);
        return;
    }

    const auto isAuto = currentLabel (*recordingModeParameter) == ParameterTable::autoRecording;

    if (contentMode == 0)
    {
        const auto length = recordingLayer->currentBuffer().getNumSamples();

        if (length <= 0)
            return;

        bufferLengthSamples = length;
        recordingLayer->barLevels.clearQuick();
        recordHead = layersReversed ? length - 1 : 0;

        setRecordState (1);
        layersChanged = true;
        inputChunkFill = 0;
        inputChunk.clear();
        suppressPlaybackStart = false;
        passReachedEnd = false;
        inputChunkLevels.clear();
        passPeakLevel = 0.0f;

        prepareRecordingCompressor();
        applyPitch();

        if (layersReversed)
            for (int i = 0; i < barCount; ++i)
                recordingLayer->barLevels.add (0.0f);

        if (isAuto)
            prerollFromInputHistory();

        if (instantPlayback && playbackState != 0)
            setPlaybackState (0);
    }
    else
    {
        sourceLayerIndex = currentLayerIndex;
        overdubOlderLayer = currentLayerIndex != 0;

        if (sourceLayerIndex >= layers.size())
        {
            overdubOlderLayer = false;

            if (layers.isEmpty())
                clearAllLayers();

            return;
        }

        passOverdubType = currentLabel (*overdubbingModeParameter);
        auto* source = layers[sourceLayerIndex];

        if (passOverdubType == ParameterTable::none)
        {
            recordingLayer->barLevels.clearQuick();
            for (int i = 0; i < barCount; ++i)
                recordingLayer->barLevels.add (0.0f);
            recordingLayer->peakLevel = 0.0f;
        }
        else
        {
            if (passOverdubType == ParameterTable::feedback)
            {
                passFeedbackDepth = fixedFeedbackOverdubDepthValue->load();
            }
            else
            {
                const auto depth = duckingOverdubDepthValue->load();
                duckingRatio = depth > 50.0f ? (depth - 50.0f) / 50.0f * 7.0f + 3.0f : depth / 50.0f * 2.0f + 1.0f;
            }

            recordingLayer->barLevels.clearQuick();
            recordingLayer->barLevels.addArray (source->barLevels);
            recordingLayer->peakLevel = source->peakLevel;
        }

        inputChunk.clear();
        recordHead = layersReversed ? bufferLengthSamples - 1 : 0;
        setRecordState (2);
        duckGain = 1.0f;
        inputChunkFill = 0;
        inputChunkLevels.clear();
        passPeakLevel = 0.0f;

        if (isAuto)
        {
            // The pre-rolled chunk is written at the head like every later one, so the layer starts
            // with the audio that crossed the threshold.
            prerollFromInputHistory();
            recordingLayer->untouched = false;
        }

        prepareRecordingCompressor();
        overdubReachedEnd = false;
        stopAtPassEnd = false;
        suppressPlaybackStart = false;
        layersChanged = true;

        if (instantPlayback && playbackState != 0 && playbackState != 1)
            setPlaybackState (0);
    }

    if (spareLayer == nullptr)
        spareLayer = newLayer();

    requestResize (true, true, false);
}

int QuillMoraAudioProcessor::fillChunk (const juce::AudioBuffer<float>& buffer, int startSample, int available, int length,
                                         bool& chunkFull, bool& reachedEnd)
{
    auto count = available;
    const auto room = inputChunk.getNumSamples() - inputChunkFill;

    if (room < count)
    {
        count = room;
        chunkFull = true;
    }

    // Either direction stops exactly at the buffer's edge, and a chunk that ends there is the last
    // one of the pass, so it gets the end fade.
    if (! layersReversed && recordHead + inputChunkFill + count >= length)
    {
        count = length - recordHead - inputChunkFill;
        chunkFull = reachedEnd = true;
    }
    else if (layersReversed && recordHead - inputChunkFill - count <= 0)
    {
        count = recordHead - inputChunkFill;
        chunkFull = reachedEnd = true;
    }

    if (count > 0)
        copyInputIntoChunk (buffer, startSample, count);

    return juce::jmax (0, count);
}

int QuillMoraAudioProcessor::copyInputIntoChunk (const juce::AudioBuffer<float>& buffer, int startSample, int count)
{
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());

    for (int ch = 0; ch < inputChunk.getNumChannels(); ++ch)
    {
        if (numInputs > 0)
            inputChunk.copyFrom (ch, inputChunkFill, buffer, juce::jmin (ch, numInputs - 1), startSample, count);
        else
            inputChunk.clear (ch, inputChunkFill, count);
    }

    inputChunkFill += count;
    return count;
}

float QuillMoraAudioProcessor::processChunkLevel (int levelLimit)
{
    auto rms = [this] (int ch)
    {
        const auto* data = inputChunk.getReadPointer (ch);
        double sum = 0.0;
        for (int i = 0; i < inputChunkFill; ++i)
            sum += (double) data[i] * (double) data[i];
        return (float) std::sqrt (sum / (double) juce::jmax (1, inputChunkFill));
    };

    const auto level = inputChunk.getNumChannels() > 1 ? 0.5f * (rms (0) + rms (1)) : rms (0);

    if ((int) inputChunkLevels.size() >= levelLimit)
        inputChunkLevels.erase (inputChunkLevels.begin());

    inputChunkLevels.push_back (level);
    passPeakLevel = juce::jmax (passPeakLevel, level);
    return level;
}

void QuillMoraAudioProcessor::compressChunk()
{
    float sum = 0.0f;
    for (auto l : inputChunkLevels)
        sum += l;

    const auto mean = inputChunkLevels.empty() ? 0.0f : sum / (float) inputChunkLevels.size();
    const auto levelDb = mean > 0.0f ? juce::jmax (20.0f * std::log10 (mean), -100.0f) : -100.0f;
    recordingThresholdSmoother.setTargetValue (levelDb - 3.0f);

    const auto channels = inputChunk.getNumChannels();

    for (int i = 0; i < inputChunkFill; ++i)
    {
        recordingCompressor.setThreshold (recordingThresholdSmoother.getNextValue());

        for (int ch = 0; ch < channels; ++ch)
        {
            auto* data = inputChunk.getWritePointer (ch);
            data[i] = recordingCompressor.processSample (ch, data[i]);
        }
    }

    inputChunk.applyGain (0, inputChunkFill, std::pow (10.0f, 0.15f));
}

void QuillMoraAudioProcessor::recordFirstPassStep (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (recordingLayer == nullptr)
        return;

    auto& target = recordingLayer->currentBuffer();
    const auto length = target.getNumSamples();
    const bool reversed = layersReversed;
    int position = 0;

    passReachedEnd = false;

    while (position < numSamples)
    {
        bool full = false;
        const auto count = fillChunk (buffer, position, numSamples - position, length, full, passReachedEnd);

        if (full)
        {
            processChunkLevel (5);
            compressChunk();

            const auto fill = inputChunkFill;

            // The reversed pass writes backwards from the end, so its fade-in starts at the last sample.
            if ((! reversed && recordHead == 0) || (reversed && recordHead == length - 1))
                inputChunk.applyGainRamp (0, fill, 0.0f, 1.0f);

            if (reversed)
                for (int ch = 0; ch < inputChunk.getNumChannels(); ++ch)
                    inputChunk.reverse (ch, 0, fill);

            const auto writeStart = reversed ? recordHead - fill : recordHead.load();
            for (int ch = 0; ch < juce::jmin (target.getNumChannels(), inputChunk.getNumChannels()); ++ch)
                target.addFrom (ch, writeStart, inputChunk, ch, 0, fill);

            recordHead = reversed ? recordHead - fill : recordHead + fill;

            if (passReachedEnd)
            {
                const auto fadeLength = juce::jmin ((int) (currentSampleRate.load() / 100.0), length);

                if (! reversed)
                {
                    target.applyGainRamp (juce::jmax (0, recordHead - fadeLength), juce::jmin (fadeLength, recordHead.load()), 1.0f, 0.0f);
                    recordHead = length;
                }
                else
                {
                    target.applyGainRamp (recordHead, juce::jmin (fadeLength, length - recordHead), 0.0f, 1.0f);
                    recordHead = 0;
                }
            }

            if (reversed)
                updateRecordingBarLevels (fill);
            else
                completeRecordingBarLevels();

            inputChunkFill = 0;
            inputChunk.clear();
        }

        position += count;

        if (passReachedEnd)
            break;
    }

    if ((! reversed && recordHead >= length) || (reversed && recordHead <= 0))
        passReachedEnd = true;
}

void QuillMoraAudioProcessor::recordOverdubStep (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    if (reversingLayers)
    {
        setRecordState (0);
        return;
    }

    if (recordingLayer == nullptr || ! juce::isPositiveAndBelow (sourceLayerIndex, layers.size()))
        return;

    auto& target = recordingLayer->currentBuffer();
    const auto& source = layers.getUnchecked (sourceLayerIndex)->currentBuffer();
    const auto length = juce::jmin ((int) bufferLengthSamples, target.getNumSamples(), source.getNumSamples());
    const bool reversed = layersReversed;
    int position = 0;

    while (position < numSamples)
    {
        bool full = false;
        const auto count = fillChunk (buffer, position, numSamples - position, length, full, overdubReachedEnd);

        if (full)
        {
            const auto fill = inputChunkFill;
            const auto start = reversed ? recordHead - fill : recordHead.load();

            if (passOverdubType != ParameterTable::none && fill > 0)
            {
                const auto gain = passOverdubType == ParameterTable::feedback ? passFeedbackDepth / 100.0f : 1.0f;

                for (int ch = 0; ch < juce::jmin (2, target.getNumChannels()); ++ch)
                    target.copyFrom (ch, start, source.getReadPointer (juce::jmin (ch, source.getNumChannels() - 1), start), fill, gain);
            }

            const auto level = processChunkLevel (10);

            if (passOverdubType == ParameterTable::sustain)
            {
                const auto duck = juce::jmax (0.0f, 1.0f - level * duckingRatio);
                const auto duckTarget = stopAtPassEnd ? 1.0f : duck;

                if (reversed)
                    target.applyGainRamp (start, fill, duckTarget, duckGain);
                else
                    target.applyGainRamp (start, fill, duckGain, duckTarget);

                duckGain = duck;
            }

            if (level > 0.001f)
            {
                compressChunk();

                if (recordingLayer->untouched)
                    inputChunk.applyGainRamp (0, fill, 0.0f, 1.0f);

                if (overdubReachedEnd || stopAtPassEnd)
                    inputChunk.applyGainRamp (0, fill, 1.0f, 0.0f);

                if (reversed)
                    for (int ch = 0; ch < inputChunk.getNumChannels(); ++ch)
                        inputChunk.reverse (ch, 0, fill);

                for (int ch = 0; ch < juce::jmin (target.getNumChannels(), inputChunk.getNumChannels()); ++ch)
                    target.addFrom (ch, start, inputChunk, ch, 0, fill);

                recordingLayer->untouched = false;
            }
            else
            {
                recordingCompressor.reset();
            }

            recordHead = reversed ? recordHead - fill : recordHead + fill;

            if (! recordingLayer->untouched)
                updateRecordingBarLevels (fill);

            inputChunkFill = 0;
            inputChunk.clear();

            // A stop ends the pass after this chunk, which has just faded out.
            if (stopAtPassEnd)
                passReachedEnd = true;
        }

        position += count;

        if (overdubReachedEnd || passReachedEnd)
            break;
    }
}

void QuillMoraAudioProcessor::endRecordingPass()
{
    // The message thread ends passes too (a change of audio source): keep the block out meanwhile.
    const juce::ScopedLock layerScope (layerLock);

    layersChanged = false;
    recordingLevelsChanged = false;
    currentLayerChanged = false;

    const bool reversed = layersReversed;
    const auto early = reversed ? recordHead > 0 : recordHead < bufferLengthSamples;
    const auto isClassic = currentLabel (*recordingModeParameter) == ParameterTable::classicRecording;

    if (recordState == 1 && recordingLayer != nullptr)
    {
        contentMode = 2;

        if (early)
        {
            auto& target = recordingLayer->currentBuffer();
            const auto minimum = (int) (currentSampleRate.load() * 0.05);
            const auto bufferLength = target.getNumSamples();

            if (target.getNumChannels() == 0 || bufferLength == 0)
            {
                contentMode = 0;
                return;
            }

            const juce::ScopedLock bufferScope (recordingBufferLock);
            int newLength;

            if (! reversed)
            {
                newLength = juce::jmin (juce::jmax (juce::jmin (bufferLength, recordHead.load()), minimum), bufferLength);
                target.setSize (target.getNumChannels(), newLength, true, false, true);
            }
            else
            {
                newLength = juce::jmin (juce::jmax (juce::jmin (bufferLength, bufferLength - recordHead), minimum), bufferLength);

                for (int ch = 0; ch < target.getNumChannels(); ++ch)
                    target.reverse (ch, 0, bufferLength);

                target.setSize (target.getNumChannels(), newLength, true, false, true);

                for (int ch = 0; ch < target.getNumChannels(); ++ch)
                    target.reverse (ch, 0, newLength);
            }

            bufferLengthSamples = newLength;
        }

        if (layers.isEmpty())
            layers.add (recordingLayer.release());
        else
            layers.insert (0, recordingLayer.release());

        recordingLayer = std::move (spareLayer);

        if (playbackState == 0 || playbackState == 1)
        {
            for (auto* voice : voices)
            {
                voice->layerIndex = 0;
                voice->readsRecordingLayer = false;
            }
        }

        restartMovement (true);

        const auto continueRecording = ! early && isClassic;
        recordState = 0;

        if (continueRecording)
        {
            startRecordingPass();
        }
        else
        {
            if (parameterIsOn (*externalRecordParameter))
                postRecordEcho (false);

            layersChanged = true;

            if (early)
                computeBarLevels (false);
        }

        if (! suppressPlaybackStart && ((instantPlayback && playbackState >= 2) || (! instantPlayback && playbackState != 0)))
            setPlaybackState (0);

        if (layersReversed != reversedParameter->get())
            postJob ([this] { toggleReverse(); });
    }
    else if (recordState == 2)
    {
        if (recordingLayer != nullptr && ! recordingLayer->untouched && juce::isPositiveAndBelow (sourceLayerIndex, layers.size()))
        {
            if (early)
            {
                auto& target = recordingLayer->currentBuffer();
                const auto& source = layers.getUnchecked (sourceLayerIndex)->currentBuffer();
                const auto gain = passOverdubType == ParameterTable::feedback ? passFeedbackDepth / 100.0f : 1.0f;
                const auto limit = juce::jmin ((int) bufferLengthSamples, target.getNumSamples(), source.getNumSamples());
                const auto from = reversed ? 0 : juce::jlimit (0, limit, recordHead.load());
                const auto to = reversed ? juce::jlimit (0, limit, recordHead.load()) : limit;

                if (to > from && source.getNumChannels() > 0)
                {
                    target.addFrom (0, from, source, 0, from, to - from, gain);

                    if (target.getNumChannels() > 1)
                        target.addFrom (1, from, source, juce::jmin (1, source.getNumChannels() - 1), from, to - from, gain);
                }
            }

            layers.insert (0, recordingLayer.release());

            if (layers.size() > maximumBufferCount)
                retireLayer (layers.removeAndReturn (layers.size() - 1));

            recordingLayer = std::move (spareLayer);

            for (auto* voice : voices)
            {
                if (voice->readsRecordingLayer)
                {
                    voice->layerIndex = 0;
                    voice->readsRecordingLayer = false;
                }
                else
                {
                    voice->layerIndex = voice->layerIndex + 1;
                }
            }

            postLayerEcho();
            currentLayerIndex = 0;
        }

        const auto continueRecording = overdubReachedEnd && isClassic;
        recordState = 0;

        if (continueRecording)
        {
            startRecordingPass();
        }
        else
        {
            if (parameterIsOn (*externalRecordParameter))
                postRecordEcho (false);

            layersChanged = true;

            if (! suppressPlaybackStart && (playbackState == 2 || playbackState == 3))
                setPlaybackState (0);
        }
    }

    suppressPlaybackStart = false;
    layersChanged = true;
}

void QuillMoraAudioProcessor::discardNewerLayers()
{
    const auto discarded = sourceLayerIndex;

    {
        const juce::ScopedLock layerScope (layerLock);

        for (int i = 0; i < discarded && ! layers.isEmpty(); ++i)
            retireLayer (layers.removeAndReturn (0));
    }

    {
        const juce::ScopedLock voiceScope (voiceLock);

        // Voices keep the audio they play; a voice of a discarded layer moves to the overdubbed one.
        for (auto* voice : voices)
            voice->layerIndex = voice->layerIndex >= discarded ? voice->layerIndex - discarded : 0;
    }

    sourceLayerIndex = 0;
    currentLayerIndex = 0;
    overdubOlderLayer = false;
}

//==============================================================================
// Layers

std::unique_ptr<Layer> QuillMoraAudioProcessor::newLayer()
{
    if (! isAudioThread())
        return std::make_unique<Layer> (layersReversed);

    const juce::ScopedLock layerScope (layerLock);
    auto layer = std::move (blankLayer);
    scheduleLayerUpkeep();

    // Only when blocks take layers faster than the worker makes them does the block make its own.
    if (layer == nullptr)
        return std::make_unique<Layer> (layersReversed);

    layer->selectDirection (layersReversed);
    return layer;
}

void QuillMoraAudioProcessor::retireLayer (Layer* layer)
{
    std::unique_ptr<Layer> owned (layer);

    if (owned == nullptr || ! isAudioThread())
        return;

    const juce::ScopedLock layerScope (layerLock);

    // Only a full bin makes the block delete a layer itself.
    if (retiredLayers.size() < retiredLayerCapacity)
    {
        retiredLayers.push_back (std::move (owned));
        scheduleLayerUpkeep();
    }
}

void QuillMoraAudioProcessor::scheduleLayerUpkeep()
{
    if (! layerUpkeepPending.exchange (true))
        postJob ([this] { keepLayerStock(); });
}

void QuillMoraAudioProcessor::keepLayerStock()
{
    layerUpkeepPending = false;

    // Made and freed outside the lock: the block waits for no allocator.
    auto fresh = std::make_unique<Layer> (layersReversed);
    std::vector<std::unique_ptr<Layer>> doomed;
    doomed.reserve (retiredLayerCapacity);

    {
        const juce::ScopedLock layerScope (layerLock);

        for (auto& layer : retiredLayers)
            doomed.push_back (std::move (layer));

        retiredLayers.clear();

        if (blankLayer == nullptr)
            blankLayer = std::move (fresh);
    }
}

int QuillMoraAudioProcessor::layerIndexFromParameter (float value) const
{
    const auto count = layers.size();
    const auto index = (int) std::nearbyint ((1.0 - (double) value) * (double) (count - 1));
    return juce::jlimit (0, juce::jmax (count - 1, 0), index);
}

void QuillMoraAudioProcessor::applyLayerParameter()
{
    if (recordState != 0 || parameterIsOn (*externalRecordParameter))
        return;

    currentLayerIndex = layerIndexFromParameter (layerValue->load());
    currentLayerChanged = true;
    applyPitch();
}

void QuillMoraAudioProcessor::reverseAllLayers()
{
    const juce::ScopedLock layerScope (layerLock);
    const juce::ScopedLock bufferScope (recordingBufferLock);

    reversingLayers = true;
    const bool toReversed = ! layersReversed;

    for (auto* layer : layers)
    {
        auto& target = toReversed ? layer->reversedBuffer : layer->forwardBuffer;
        const auto& source = toReversed ? layer->forwardBuffer : layer->reversedBuffer;

        if (target.getNumChannels() == 0 || target.getNumSamples() == 0)
        {
            target.makeCopyOf (source);
            const auto count = juce::jmin ((int) bufferLengthSamples, target.getNumSamples());

            if (! target.hasBeenCleared())
                for (int ch = 0; ch < target.getNumChannels(); ++ch)
                    target.reverse (ch, 0, count);
        }

        layer->selectDirection (toReversed);
        std::reverse (layer->barLevels.begin(), layer->barLevels.end());
    }

    for (auto* layer : { recordingLayer.get(), spareLayer.get() })
    {
        if (layer != nullptr)
        {
            layer->swapBuffers();
            layer->selectDirection (toReversed);
        }
    }

    reversingLayers = false;
}

void QuillMoraAudioProcessor::toggleReverse()
{
    const auto recordOn = parameterIsOn (*externalRecordParameter);

    if (recordState == 1 || fileLoading || (recordOn && contentMode == 0))
        return;

    if (recordState == 2 || recordOn)
        setRecordState (0);

    reverseAllLayers();
    layersReversed = ! layersReversed;
    writeParameterToHost (*reversedParameter, layersReversed ? 1.0f : 0.0f);
    layersChanged = true;
}

void QuillMoraAudioProcessor::clearAllLayers()
{
    if (fileLoading)
        return;

    if (recordState != 0)
    {
        recordState = 0;

        if (parameterIsOn (*externalRecordParameter))
            postRecordEcho (false);

        layersChanged = true;
    }

    contentMode = 0;

    deleteAllVoices();

    {
        const juce::ScopedLock layerScope (layerLock);

        while (! layers.isEmpty())
            retireLayer (layers.removeAndReturn (layers.size() - 1));

        layersChanged = true;

        auto blank = newLayer();
        const juce::ScopedLock bufferScope (recordingBufferLock);
        retireLayer (recordingLayer.release());
        recordingLayer = std::move (blank);
    }

    requestRecordingBufferResize();
    bufferLengthSamples = 0;

    postJob ([this]
             {
                 const juce::ScopedLock echo (parameterEchoLock);
                 writeParameterToHost (*externalClearParameter, 0.0f);
                 writeParameterToHost (*parameterTree.getParameter (ParameterIds::layer), 1.0f);
             });

    restartMovement (false);
}

void QuillMoraAudioProcessor::requestRecordingBufferResize()
{
    if (contentMode == 0 && recordState == 0 && ! parameterIsOn (*externalRecordParameter) && ! fileLoading)
    {
        int currentLength = 0;
        int currentChannels = 0;

        {
            const juce::ScopedLock layerScope (layerLock);

            if (recordingLayer == nullptr)
                recordingLayer = newLayer();

            currentLength = recordingLayer->currentBuffer().getNumSamples();
            currentChannels = recordingLayer->currentBuffer().getNumChannels();
        }

        const auto length = getBufferLengthSamples();
        const auto channels = numRecordingChannels();

        if (length != currentLength || channels != currentChannels)
        {
            ResizingThread::Job job = [this, channels, length] { resizeRecordingBuffer (channels, length); };

            if (isAudioThread())
                resizingThread->postResizeFromAudioThread (channels, length, std::move (job));
            else
                resizingThread->postResize (channels, length, std::move (job));
        }
    }

    bufferResizePending = false;
}

void QuillMoraAudioProcessor::replaceRecordingStorage (bool toSpare, int channels, int length)
{
    // The new storage is allocated and cleared before the locks are taken, and the old one freed
    // after they are released, so the block never waits for the allocator.
    juce::AudioBuffer<float> fresh (channels, length);
    fresh.clear();
    juce::AudioBuffer<float> released;

    {
        const juce::ScopedLock layerScope (layerLock);
        const juce::ScopedLock bufferScope (recordingBufferLock);
        auto* layer = toSpare ? spareLayer.get() : recordingLayer.get();

        if (layer == nullptr)
            return;

        std::swap (layer->currentBuffer(), fresh);
        std::swap (layer->otherBuffer(), released);
    }
}

void QuillMoraAudioProcessor::resizeRecordingBuffer (int channels, int length)
{
    if (resizingRecordingBuffer || contentMode != 0 || recordState != 0 || parameterIsOn (*externalRecordParameter))
        return;

    resizingRecordingBuffer = true;
    replaceRecordingStorage (false, channels, length);
    resizingRecordingBuffer = false;

    if (recordAfterResize.exchange (false) && recordState == 0)
        recordRequest = true;
}

void QuillMoraAudioProcessor::postResizeJob (bool toSpare, int channels, int length, bool mark)
{
    // Packed so that the job's captures fit in the callable's inline storage: posting from the
    // audio thread must not allocate.
    const auto packed = ((juce::int64) length << 32) | ((juce::int64) channels << 2) | (toSpare ? 2 : 0) | (mark ? 1 : 0);

    ResizingThread::Job job = [this, packed]
    {
        const auto newLength = (int) (packed >> 32);
        const auto newChannels = (int) ((packed & 0xffffffff) >> 2);
        const bool intoSpare = (packed & 2) != 0;
        const bool marked = (packed & 1) != 0;

        if (marked && resizingRecordingBuffer)
            return;

        if (marked)
            resizingRecordingBuffer = true;

        replaceRecordingStorage (intoSpare, newChannels, newLength);

        if (marked)
        {
            resizingRecordingBuffer = false;

            if (recordAfterResize.exchange (false) && recordState == 0)
                recordRequest = true;
        }
    };

    if (isAudioThread())
        resizingThread->postResizeFromAudioThread (channels, length, std::move (job));
    else
        resizingThread->postResize (channels, length, std::move (job));
}

float QuillMoraAudioProcessor::barLevel (const juce::AudioBuffer<float>& buffer, int bar, int samplesPerBar) const
{
    if (samplesPerBar < 1 || buffer.getNumChannels() == 0 || buffer.hasBeenCleared())
        return 0.0f;

    const auto first = bar * samplesPerBar;

    if (first + samplesPerBar > buffer.getNumSamples())
        return 0.0f;

    auto rms = [&] (int ch)
    {
        const auto* data = buffer.getReadPointer (ch, first);
        double sum = 0.0;
        for (int i = 0; i < samplesPerBar; ++i)
            sum += (double) data[i] * (double) data[i];
        return (float) std::sqrt (sum / samplesPerBar);
    };

    return buffer.getNumChannels() > 1 ? 0.5f * (rms (0) + rms (1)) : rms (0);
}

void QuillMoraAudioProcessor::computeBarLevels (bool onlyIncomplete)
{
    const juce::ScopedLock layerScope (layerLock);
    const auto samplesPerBar = bufferLengthSamples / barCount;

    for (auto* layer : layers)
    {
        if (onlyIncomplete && layer->barLevels.size() >= barCount)
            continue;

        layer->barLevels.clearQuick();
        layer->peakLevel = 0.0f;

        for (int bar = 0; bar < barCount; ++bar)
        {
            const auto level = barLevel (layer->currentBuffer(), bar, samplesPerBar);
            layer->barLevels.add (level);
            layer->peakLevel = juce::jmax (layer->peakLevel, level);
        }
    }
}

void QuillMoraAudioProcessor::updateRecordingBarLevels (int count)
{
    if (recordingLayer == nullptr)
        return;

    const auto samplesPerBar = bufferLengthSamples / barCount;

    if (samplesPerBar < 1)
        return;

    auto& levels = recordingLayer->barLevels;
    const bool reversed = layersReversed;
    const auto head = recordHead.load();
    const auto headBar = head / samplesPerBar;
    const auto startBar = (reversed ? head + count : head - count) / samplesPerBar;

    if (startBar >= levels.size())
        return;

    auto store = [&] (int bar)
    {
        if (bar < 0 || bar >= barCount || bar > levels.size())
            return;

        const auto level = barLevel (recordingLayer->currentBuffer(), bar, samplesPerBar);

        if (bar == levels.size())
            levels.add (level);
        else
            levels.set (bar, level);

        recordingLayer->updatePeakLevel();
        recordingLevelsChanged = true;
    };

    if (! reversed)
        for (int bar = startBar; bar < headBar; ++bar)
            store (bar);
    else
        for (int bar = startBar; bar > headBar; --bar)
            store (bar);
}

void QuillMoraAudioProcessor::completeRecordingBarLevels()
{
    if (recordingLayer == nullptr)
        return;

    const auto samplesPerBar = bufferLengthSamples / barCount;

    if (samplesPerBar < 1)
        return;

    auto& levels = recordingLayer->barLevels;

    while (levels.size() < barCount && recordHead >= (levels.size() + 1) * samplesPerBar)
    {
        const auto level = barLevel (recordingLayer->currentBuffer(), levels.size(), samplesPerBar);
        levels.add (level);
        recordingLayer->peakLevel = juce::jmax (recordingLayer->peakLevel, level);
        recordingLevelsChanged = true;
    }
}

//==============================================================================
// Echo jobs: parameter values written back to the host from the worker.

void QuillMoraAudioProcessor::postRecordEcho (bool on)
{
    postJob ([this, on] { writeParameterToHost (*externalRecordParameter, on ? 1.0f : 0.0f); });
}

void QuillMoraAudioProcessor::postLayerEcho()
{
    postJob ([this] { writeParameterToHost (*parameterTree.getParameter (ParameterIds::layer), 1.0f); });
}

void QuillMoraAudioProcessor::postPlayClearEcho (bool play, bool clear)
{
    postJob ([this, play, clear]
             {
                 const juce::ScopedLock echo (parameterEchoLock);

                 if (parameterIsOn (*externalPlayParameter) != play)
                     writeParameterToHost (*externalPlayParameter, play ? 1.0f : 0.0f);

                 if (parameterIsOn (*externalClearParameter) != clear)
                     writeParameterToHost (*externalClearParameter, clear ? 1.0f : 0.0f);
             });
}

//==============================================================================
// Playback state

void QuillMoraAudioProcessor::setPlaybackState (int newState, bool force)
{
    const int current = playbackState;

    if (newState == current && ! force)
        return;

    if (newState == 0 || newState == 2 || newState == 4)
    {
        const auto fadeRuns = current == 0 || current == 2;
        const auto sameDirection = current == 2 && newState == 4;

        if (fadeRuns && ! sameDirection)
        {
            // The fade turns round where it is, so the gain never jumps.
            const auto done = (juce::int64) fadeCounter.load();
            fadeCounter = (juce::uint64) juce::jmax ((juce::int64) 0, (juce::int64) fadeLengthSamples.load() - done);
        }
        else if (! fadeRuns)
        {
            const auto sampleRate = currentSampleRate.load();
            fadeLengthSamples = (int) juce::jmax (sampleRate * 0.01, (double) fadeTimeValue->load() * sampleRate);
            fadeCounter = 0;
        }
    }

    if ((newState == 2 || newState == 3) && recordState != 0)
        suppressPlaybackStart = true;

    if (newState == 3 || force)
        releaseAllVoices();

    const auto sampleRate = currentSampleRate.load();

    switch (newState)
    {
        case 1:
            if (force || current >= 2)
                startAllLoopers();
            playbackState = 1;
            break;

        case 0:
            startAllLoopers();
            recordHoldoffSamples = 0;
            playbackState = 0;
            break;

        case 4:
            if (recordState != 0)
            {
                recordState = 0;

                if (parameterIsOn (*externalRecordParameter))
                    postRecordEcho (false);

                layersChanged = true;
            }
            playbackState = 4;
            break;

        case 5:
            clearAllLayers();
            recordHoldoffSamples = (int) (sampleRate * 2.5);
            playbackState = 5;
            break;

        case 3:
            recordHoldoffSamples = (int) (sampleRate * 2.5);
            playbackState = 3;
            break;

        default:
            playbackState = 2;
            break;
    }

    postPlayClearEcho (newState == 0 || newState == 1, newState == 4);
}

void QuillMoraAudioProcessor::applyBlur()
{
    const auto amount = crossfadeAmountValue->load() / 100.0f;
    const auto curve = std::sqrt (juce::jlimit (0.0f, 1.0f, (amount - 0.5f) * 2.0f));

    reverbMixSmoother.setTargetValue (amount < 0.5f ? 0.0 : (double) juce::jlimit (0.0f, 1.0f, 0.85f * curve));

    auto& reverb = wetChain.get<reverbIndex>();
    auto parameters = reverb.getParameters();
    parameters.roomSize = juce::jlimit (0.0f, 1.0f, 0.9f * curve + 0.1f);
    reverb.setParameters (parameters);

    wetChain.get<chorusIndex>().setMix (juce::jlimit (0.0f, 1.0f, 0.25f * curve));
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

void QuillMoraAudioProcessor::updateHoldTime()
{
    const auto seconds = holdTimeValue->load();
    holdInfinite = juce::approximatelyEqual (seconds, maximumHoldSeconds);

    if (! holdInfinite)
        holdSamples = (juce::uint64) ((double) seconds * currentSampleRate.load());
}

//==============================================================================
// Version check and update download

void QuillMoraAudioProcessor::checkForUpdate()
{
    const auto info = UpdateChecker::checkForUpdate (versionEndpointUrl, JucePlugin_VersionString);

    if (! info.has_value() || ! info->newer)
        return;

    {
        const juce::ScopedLock sl (updateInfoLock);
        macosUrl = juce::URL (info->macosUrl);
        windowsUrl = juce::URL (info->windowsUrl);
    }

    updateAvailable = true;
}

void QuillMoraAudioProcessor::chooseUpdateFolder()
{
    if (! updateAvailable)
        return;

    const auto address = getWindowsUrl();
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    activeFileChooser = std::make_unique<juce::FileChooser> ("Choose destination folder to save.",
                                                             desktop.isDirectory() ? desktop : juce::File(), "*", true);
    activeFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                    [this, address] (const juce::FileChooser& chooser) { onUpdateFolderChosen (chooser.getResult(), address); });
}

void QuillMoraAudioProcessor::onUpdateFolderChosen (const juce::File& chosen, const juce::URL& address)
{
    if (chosen == juce::File() || ! chosen.isDirectory())
        return;

    {
        const juce::ScopedLock sl (updateInfoLock);
        downloadFolder = chosen.getFullPathName();
    }

    updatePool->addJob ([this, chosen, address] { downloadUpdate (chosen, address); });
}

void QuillMoraAudioProcessor::downloadUpdate (const juce::File& folder, const juce::URL& address)
{
    downloadStatus = 1;
    downloadStatus = UpdateChecker::downloadUpdate (folder, address);
}

bool QuillMoraAudioProcessor::waitForUpdateJobs (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (updatePool->getNumJobs() > 0)
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;

        juce::Thread::sleep (2);
    }

    return true;
}

juce::URL QuillMoraAudioProcessor::getWindowsUrl() const
{
    const juce::ScopedLock sl (updateInfoLock);
    return windowsUrl;
}

juce::URL QuillMoraAudioProcessor::getMacosUrl() const
{
    const juce::ScopedLock sl (updateInfoLock);
    return macosUrl;
}

juce::String QuillMoraAudioProcessor::getDownloadFolder() const
{
    const juce::ScopedLock sl (updateInfoLock);
    return downloadFolder;
}

//==============================================================================
// Looper voices

float QuillMoraAudioProcessor::getLooperGain (int looper) const
{
    const auto amount = looperNumValue->load();

    if (looper == 1)
        return 1.0f;

    if ((float) looper > amount)
        return 0.0f;

    auto pairGain = [amount] (float pairStart, float level)
    { return amount < pairStart + 1.0f ? (amount - (pairStart - 1.0f)) * 0.5f * level : level; };

    if (looper <= 3)
        return pairGain (2.0f, 0.8f);

    if (looper <= 5)
        return pairGain (4.0f, 0.6f);

    return pairGain (6.0f, 0.4f);
}

int QuillMoraAudioProcessor::getLooperSizeSamples (double rate, int bufferLength) const
{
    if (! parameterIsOn (*clockedLooperSizeParameter))
        return juce::jmin (bufferLength, (int) (looperSizeValue->load() / 100.0f * (float) bufferLength));

    static constexpr double barFractions[] = { 1.0 / 64, 1.0 / 32, 1.0 / 24, 1.0 / 16, 3.0 / 32, 1.0 / 12, 1.0 / 8, 3.0 / 16,
                                               1.0 / 6, 1.0 / 4, 3.0 / 8, 1.0 / 3, 1.0 / 2, 3.0 / 4, 1.0 };
    const auto hostBpm = lastHostBpm.load();
    const auto bpm = hostBpm > 0.0 ? hostBpm : 120.0;
    const auto bar = (int) (60.0 / bpm * 4.0 * currentSampleRate.load() * rate);
    const auto index = juce::jlimit (0, (int) std::size (barFractions) - 1,
                                     ParameterTable::syncedLooperLabels.indexOf (currentLabel (*looperSizeSyncedParameter)));
    return juce::jmin (bufferLength, (int) (bar * barFractions[index]));
}

double QuillMoraAudioProcessor::getLooperSizeSeconds() const
{
    const auto length = bufferLengthSamples > 0 ? bufferLengthSamples.load() : getBufferLengthSamples();
    const auto sampleRate = currentSampleRate.load();
    return sampleRate > 0.0 ? getLooperSizeSamples (pitchRatio, length) / sampleRate : 0.0;
}

namespace
{
int oddLooperCount (float loopers)
{
    return loopers <= 1.0f ? 1 : loopers <= 3.0f ? 3 : loopers <= 5.0f ? 5 : 7;
}
} // namespace

int QuillMoraAudioProcessor::getSpreadStep() const
{
    double recorded = bufferLengthSamples;

    if (recordState == 1)
        recorded = layersReversed ? bufferLengthSamples - recordHead : recordHead.load();

    const auto slice = looperSizeValue->load() / 100.0 * 0.5 * recorded;
    const auto count = oddLooperCount (looperNumValue->load());

    if (recorded > count * slice)
        return (int) slice;

    return (int) ((recorded - slice) / juce::jmax (1, count - 1));
}

double QuillMoraAudioProcessor::ratioForSemitone (int semitone)
{
    return std::pow (2.0, juce::jlimit (-24, 24, semitone) / 12.0);
}

int QuillMoraAudioProcessor::quantizeSemitone (int s) const
{
    const auto label = currentLabel (*quantizationParameter);

    if (label == ParameterTable::quantizationLabels[1])
        return s >= 19 ? 24 : s >= 7 ? 12 : s >= -6 ? 0 : s >= -18 ? -12 : -24;

    if (label == ParameterTable::quantizationLabels[2])
        return s >= 22 ? 24 : s >= 17 ? 19 : s >= 10 ? 12 : s >= 5 ? 7 : s >= -4 ? 0 : s >= -9 ? -7 : s >= -16 ? -12 : s >= -21 ? -19 : -24;

    return s;
}

void QuillMoraAudioProcessor::applyPitch()
{
    const auto q = quantizeSemitone (juce::roundToInt ((float) semitoneParameter->get()));
    quantizedSemitone = q;
    pitchRatio = ratioForSemitone (q);

    {
        const juce::ScopedLock voiceScope (voiceLock);
        for (auto* voice : voices)
            for (auto& smoother : voice->rateSmoothers)
                smoother.setCurrentAndTargetValue (pitchRatio);
    }

    updateLowpassTarget();
    pitchDirty = false;
}

void QuillMoraAudioProcessor::applyLooperPitches()
{
    // Without a modulation chain every lane answers 0 semitones.
    const auto target = ratioForSemitone (0);

    for (auto* voice : voices)
    {
        for (auto& smoother : voice->rateSmoothers)
        {
            if (nearlyEqual (smoother.getTargetValue(), target))
                continue;

            smoother.setTargetValue (target);
        }
    }
}

LooperVoice& QuillMoraAudioProcessor::acquireVoice()
{
    const juce::ScopedLock voiceScope (voiceLock);
    LooperVoice* voice = nullptr;

    if (! freeVoices.empty())
    {
        voice = freeVoices.back();
        freeVoices.pop_back();
    }
    else
    {
        // Only when far more slices overlap than the loopers ever make.
        voiceStorage.push_back (std::make_unique<LooperVoice>());
        voice = voiceStorage.back().get();
    }

    voice->reset();
    voices.push_back (voice);
    return *voice;
}

void QuillMoraAudioProcessor::recycleVoice (LooperVoice* voice)
{
    freeVoices.push_back (voice);
}

QuillMoraAudioProcessor::VoiceStartValues QuillMoraAudioProcessor::computeVoiceStart (LooperVoice& voice, int looper)
{
    const auto sampleRate = currentSampleRate.load();
    const auto rate = pitchRatio;

    voice.init (looper, rate, 0);
    voice.reverseMode = 0;

    const auto size = getLooperSizeSamples (rate, bufferLengthSamples);
    const auto blur = crossfadeAmountValue->load() / 100.0f;
    const auto fade = juce::jmax ((int) (juce::jmin (2.0f * blur, 1.0f) * 0.5f * (float) size), (int) (sampleRate * 0.01));
    const auto loopers = looperNumValue->load();
    const auto sides = loopers <= 1.0f ? 0 : loopers <= 3.0f ? 1 : loopers <= 5.0f ? 2 : 3;
    const auto step = (double) getSpreadStep() * spreadValue->load() / 100.0;

    voice.fadeLength = fade;
    return { rate, size, fade, sides, step };
}

const LooperVoice* QuillMoraAudioProcessor::referenceVoiceFor (int looper) const
{
    const auto wanted = juce::jmax (looper - 2, 1);

    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
        if ((*it)->looperIndex == wanted)
            return *it;

    return voices.empty() ? nullptr : voices.front();
}

void QuillMoraAudioProcessor::finishVoiceStart (LooperVoice& voice)
{
    voice.reversedAtStart = layersReversed;
    voice.position = voice.start;

    if (voice.reverseMode != 0 && layersReversed != (voice.reverseMode == 2))
        voice.position = voice.start + voice.length;

    voice.blockOffset = 0;
    voice.outputDone = 0;
    voice.lastGain = 0.0f;
    voice.finished = false;
    voice.released = false;
}

LooperVoice* QuillMoraAudioProcessor::startLooperVoice (int looper)
{
    if (recordState == 1)
        return startRecordingLooperVoice (looper);

    const juce::ScopedLock voiceScope (voiceLock);
    const auto* reference = referenceVoiceFor (looper);
    const auto referenceAnchor = reference != nullptr ? reference->anchor : 0;
    auto& voice = acquireVoice();
    const auto values = computeVoiceStart (voice, looper);
    const auto length = bufferLengthSamples.load();
    const auto size = values.sliceSize;
    const auto fade = values.fadeLength;

    voice.span = juce::jmin (fade + juce::jmax (size, 2 * fade), length);
    const auto latest = juce::jlimit (0, juce::jmax (0, length - 1), length - voice.span - 1);

    if (looper == 1)
    {
        const auto margin = (int) values.spreadStep * values.sideCount;
        const auto upper = juce::jlimit (0, juce::jmax (0, length - 1), latest - margin);
        const auto lower = juce::jlimit (0, upper, margin);
        const auto wanted = (int) ((double) length * getMovementPosition() - (size / 2) - (fade / 2));
        voice.anchor = juce::jlimit (lower, upper, wanted);
    }
    else
    {
        const auto candidate = (int) (referenceAnchor + ((looper % 2) == 1 ? values.spreadStep : -values.spreadStep));
        voice.anchor = juce::jlimit (0, latest, candidate);
    }

    // The draws keep this order, so a seeded generator gives the same slices every time.
    const auto driftPercent = driftValue->load();
    const auto driftRange = (int) ((float) voice.span * driftPercent / 100.0f);
    auto offset = driftRange != 0 ? voiceRandom.nextInt (driftRange) : 0;
    if (voiceRandom.nextBool())
        offset = -offset;
    auto factor = 1.0f + voiceRandom.nextFloat() * driftPercent / 100.0f;
    if (voiceRandom.nextBool())
        factor = 1.0f / factor;

    voice.start = juce::jlimit (0, latest, voice.anchor + offset);
    voice.length = juce::jlimit (juce::jmin (2 * fade, length), juce::jmax (2 * fade, length), (int) ((float) voice.span * factor));
    if (voice.start + voice.length >= length)
        voice.length = length - voice.start - 1;

    voice.outputLength = (int) (voice.length / values.rate);
    voice.gain = getLooperGain (looper);

    const auto randomVolume = currentLabel (*randomTypeParameter) == ParameterTable::randomModeLabels[1];
    if (randomVolume)
        voice.gain = (1.0f - voiceRandom.nextFloat() * randomVolumeValue->load() / 100.0f) * voice.gain;

    voice.muted = std::abs (voice.gain) <= std::numeric_limits<float>::epsilon();
    if (! voice.muted && ! randomVolume)
        voice.muted = voiceRandom.nextFloat() < randomSkipValue->load() / 100.0f;

    voice.layerIndex = currentLayerIndex;
    voice.readsRecordingLayer = false;

    if (recordState == 2 && recordingLayer != nullptr && ! recordingLayer->untouched)
    {
        if (! layersReversed)
        {
            const auto head = recordHead - 2 * inputChunk.getNumSamples();
            voice.readsRecordingLayer = voice.start < head && voice.start + voice.length < voice.outputLength + head;
        }
        else
        {
            voice.readsRecordingLayer = recordHead < voice.start;
        }
    }

    finishVoiceStart (voice);
    return &voice;
}

LooperVoice* QuillMoraAudioProcessor::startRecordingLooperVoice (int looper)
{
    const juce::ScopedLock voiceScope (voiceLock);
    const auto* reference = referenceVoiceFor (looper);
    const auto referenceAnchor = reference != nullptr ? reference->anchor : 0;
    auto& voice = acquireVoice();
    const auto values = computeVoiceStart (voice, looper);
    const auto length = bufferLengthSamples.load();
    const auto head = recordHead.load();
    const bool reversed = layersReversed;
    const auto recorded = reversed ? length - head : head;
    const auto fade = values.fadeLength;

    voice.span = fade + juce::jmax (values.sliceSize, 2 * fade);
    const auto room = recorded - voice.span - 1;
    int start;

    if (looper == 1)
    {
        const auto margin = (int) values.spreadStep * values.sideCount;
        const auto inner = room - margin;
        const auto low = juce::jlimit (juce::jmin (inner, 0), juce::jmax (inner, 0), margin);
        const auto candidate = (int) (getMovementPosition() * (inner - low) + low);
        start = juce::jlimit (juce::jmin (low, inner), juce::jmax (low, inner), candidate);
    }
    else
    {
        const auto base = (double) referenceAnchor - (reversed ? head : 0);
        const auto candidate = (int) (base + ((looper % 2) == 1 ? values.spreadStep : -values.spreadStep));
        start = juce::jlimit (juce::jmin (room, 0), juce::jmax (room, 0), candidate);
    }

    voice.anchor = start + (reversed ? head : 0);
    voice.start = juce::jmax (voice.anchor, 0);
    const auto available = reversed ? length - voice.anchor - 1 : head - voice.anchor;
    voice.length = juce::jmin (available, voice.span);
    voice.outputLength = (int) (voice.length / values.rate);
    voice.gain = getLooperGain (looper);

    voice.muted = true;
    if (recorded >= voice.span && std::abs (voice.gain) > std::numeric_limits<float>::epsilon())
        voice.muted = ! (voiceRandom.nextFloat() > randomSkipValue->load() / 100.0f);

    voice.layerIndex = currentLayerIndex;
    voice.readsRecordingLayer = true;
    finishVoiceStart (voice);
    return &voice;
}

LooperVoice* QuillMoraAudioProcessor::restartLooperVoice (LooperVoice& voice)
{
    auto* successor = startLooperVoice (voice.looperIndex);
    voice.released = true;

    // The glide in progress continues across the slice boundary.
    for (int i = 0; i < LooperVoice::numInterpolators; ++i)
        successor->rateSmoothers[(size_t) i] = voice.rateSmoothers[(size_t) i];

    return successor;
}

void QuillMoraAudioProcessor::startAllLoopers()
{
    if (! ((contentMode != 0 || recordState == 1) && (! layers.isEmpty() || recordState == 1)))
        return;

    restartMovement (true);

    if (recordState != 1)
    {
        computeBarLevels (true);
        layersChanged = true;
    }

    updateHoldTime();
    holdCounter = 0;

    const juce::ScopedLock voiceScope (voiceLock);

    for (int looper = 1; looper <= 7; ++looper)
    {
        // A looper whose chain still runs (a fade turned round, a pass started while playing) keeps
        // it: a second chain would play on for good.
        bool running = false;
        for (auto* voice : voices)
            running = running || (voice->looperIndex == looper && ! voice->released && ! voice->finished);

        if (! running)
            startLooperVoice (looper);
    }
}

bool QuillMoraAudioProcessor::voiceIsUsedUp (const LooperVoice& voice) const
{
    // A voice ends when its slice is used up in its own reading direction.
    if (linkActive && voice.readsBackwards())
        return voice.position <= (double) voice.start;

    return voice.position >= (double) (voice.start + voice.length - 1);
}

void QuillMoraAudioProcessor::removeFinishedVoices()
{
    const juce::ScopedLock voiceScope (voiceLock);
    auto remaining = voices.size();

    for (size_t i = 0; i < remaining;)
    {
        auto* voice = voices[i];

        if (voice->finished || voiceIsUsedUp (*voice))
        {
            if (! voice->released)
                restartLooperVoice (*voice);

            voices.erase (voices.begin() + (std::ptrdiff_t) i);
            recycleVoice (voice);
            --remaining;
            continue;
        }

        ++i;
    }
}

void QuillMoraAudioProcessor::renderLooperVoices (juce::AudioBuffer<float>&, int segmentStart, int segmentLength, int numChannels)
{
    // Voices started during the walk are rendered in the same call, from their block offset on.
    for (size_t i = 0; i < voices.size(); ++i)
        renderVoice (*voices[i], segmentStart, segmentLength, numChannels);

    wanderWalk.advance (segmentLength);
    movementRamp.advance (segmentLength);
}

void QuillMoraAudioProcessor::renderVoice (LooperVoice& voice, int segmentStart, int segmentLength, int numChannels)
{
    auto windowStart = segmentStart;
    auto count = segmentLength;

    if (voice.blockOffset > segmentStart + segmentLength)
        return;

    if (segmentStart < voice.blockOffset && voice.blockOffset < segmentStart + segmentLength)
    {
        windowStart = voice.blockOffset;
        count = segmentStart + segmentLength - voice.blockOffset;
    }

    const bool backwards = linkActive && voice.readsBackwards();

    if (voice.muted)
    {
        voice.position += backwards ? -count : count;
        voice.outputDone += count;
        voice.blockOffset = 0;
        return;
    }

    auto gain = voice.gain;
    const auto offset = voice.position - voice.start;

    // The rate follows the glide only while linked; otherwise the voice keeps the rate it started with.
    auto startRate = voice.rate, endRate = voice.rate;
    if (linkActive)
    {
        auto ahead = voice.rateSmoothers[0];
        startRate = ahead.getCurrentValue();
        endRate = ahead.skip (count);
    }

    auto predicted = voice.position + (backwards ? -1.0 : 1.0) * count * (startRate + endRate) * 0.5;

    if (voice.outputLength - voice.outputDone < count)
    {
        predicted = backwards ? (double) voice.start : (double) (voice.start - 1 + voice.length);
        count = juce::jmax (0, voice.outputLength - voice.outputDone);
        voice.finished = true;
    }

    const auto rel = predicted - voice.start;
    const auto fade = (double) juce::jmax (1, voice.fadeLength);
    const auto fadeOutStart = (double) (voice.length - voice.fadeLength);
    const auto lastBlockSample = juce::jmax (0, currentBlockSize - 1);

    if (offset < fade || rel < fade)
    {
        gain *= (float) juce::jlimit (0.0, 1.0, rel / fade);

        // Read backwards, the low end of the slice is where it fades out: the successor begins
        // where that fade begins.
        if (backwards && ! voice.released)
            restartLooperVoice (voice)->blockOffset = juce::jlimit (0, lastBlockSample, (int) (offset - fade));
    }
    else if (offset > fadeOutStart || rel > fadeOutStart)
    {
        gain *= (float) juce::jlimit (0.0, 1.0, 1.0 - (rel - fadeOutStart) / fade);

        if (! backwards && ! voice.released)
            restartLooperVoice (voice)->blockOffset = juce::jlimit (0, lastBlockSample, (int) (fadeOutStart - offset));
    }

    if (voice.finished)
        gain = 0.0f;

    Layer* layer = nullptr;

    if (voice.readsRecordingLayer)
        layer = recordingLayer.get();
    else if (juce::isPositiveAndBelow (voice.layerIndex, layers.size()))
        layer = layers.getUnchecked (voice.layerIndex);

    if (layer == nullptr)
    {
        voice.finished = true;
        return;
    }

    auto pickBuffer = [&voice] (Layer& l) -> const juce::AudioBuffer<float>*
    {
        auto* wanted = voice.reversedAtStart ? &l.reversedBuffer : &l.forwardBuffer;
        auto* other = voice.reversedAtStart ? &l.forwardBuffer : &l.reversedBuffer;

        if (wanted->getNumSamples() > 0 && wanted->getNumChannels() > 0)
            return wanted;

        if (other->getNumSamples() > 0 && other->getNumChannels() > 0)
        {
            voice.reversedAtStart = ! voice.reversedAtStart;
            return other;
        }

        return nullptr;
    };

    const auto* source = pickBuffer (*layer);

    if (source == nullptr)
    {
        voice.finished = true;
        return;
    }

    // A layer can be shorter than the buffer length (a restored state): never read past its end.
    const auto readable = juce::jmin (source->getNumSamples(), (int) bufferLengthSamples);
    const auto readIndex = (int) voice.position;

    if (count <= 0 || readIndex < 0 || readIndex >= readable)
    {
        voice.finished = true;
        return;
    }

    const auto channels = juce::jmin (numChannels, 2, wetBuffer.getNumChannels());
    auto* scratch = wetLowBuffer.getWritePointer (0) + windowStart;
    int consumed = 0;

    auto renderFrom = [&] (const juce::AudioBuffer<float>& from, int interpolatorOffset, float gainStart, float gainEnd)
    {
        const auto fromReadable = juce::jmin (from.getNumSamples(), (int) bufferLengthSamples);

        if (readIndex >= fromReadable)
            return;

        const auto available = backwards ? readIndex : fromReadable - readIndex;

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto sourceChannel = from.getNumChannels() < numChannels ? 0 : ch;
            const auto index = (size_t) (ch + interpolatorOffset);
            const auto moved = voice.interpolators[index].process (voice.rate, voice.rateSmoothers[index], linkActive, backwards,
                                                                   from.getReadPointer (juce::jmin (sourceChannel, from.getNumChannels() - 1)) + readIndex,
                                                                   scratch, count, available);
            if (ch == 0 && interpolatorOffset == 0)
                consumed = moved;

            wetBuffer.addFromWithRamp (ch, windowStart, scratch, count, gainStart, gainEnd);
        }
    };

    const auto crossfadeToSource = overdubOlderLayer && ! voice.readsRecordingLayer && voice.layerIndex < sourceLayerIndex
                                && juce::isPositiveAndBelow (sourceLayerIndex, layers.size());

    if (crossfadeToSource)
    {
        renderFrom (*source, 0, voice.lastGain, 0.0f);

        if (const auto* target = pickBuffer (*layers.getUnchecked (sourceLayerIndex)))
            renderFrom (*target, 2, 0.0f, gain);

        voice.layerIndex = sourceLayerIndex;
    }
    else
    {
        renderFrom (*source, 0, voice.lastGain, gain);
    }

    voice.lastGain = gain;
    voice.position += consumed;
    voice.outputDone += count;
    voice.blockOffset = 0;
}

void QuillMoraAudioProcessor::releaseAllVoices()
{
    const juce::ScopedLock voiceScope (voiceLock);
    for (auto* voice : voices)
        voice->released = true;
}

void QuillMoraAudioProcessor::deleteAllVoices()
{
    const juce::ScopedLock voiceScope (voiceLock);
    for (auto* voice : voices)
        recycleVoice (voice);
    voices.clear();
}

void QuillMoraAudioProcessor::rescaleVoicesForRate (double ratio)
{
    const juce::ScopedLock voiceScope (voiceLock);
    const auto length = bufferLengthSamples.load();

    for (auto* voice : voices)
    {
        voice->position = juce::jlimit (0.0, (double) juce::jmax (0, length - 1), voice->position * ratio);
        voice->anchor = juce::jmax (0, (int) (voice->anchor * ratio));
        voice->start = juce::jmax (0, (int) (voice->start * ratio));
        voice->span = juce::jmin ((int) (voice->span * ratio), length - 1);
        voice->length = juce::jmin ((int) (voice->length * ratio), length - 1);
        voice->fadeLength = (int) (voice->fadeLength * ratio);
    }
}

//==============================================================================
// Movement

void QuillMoraAudioProcessor::restartMovement (bool keepSyncedRamp)
{
    wanderWalk.recentre();

    if (! (keepSyncedRamp && parameterIsOn (*clockedLfoSpeedParameter) && transportPlaying))
        movementRamp.restart();
}

void QuillMoraAudioProcessor::restartMovementRamp()
{
    movementRamp.restart();
}

double QuillMoraAudioProcessor::getMovementPosition() const
{
    const auto& labels = ParameterTable::movementTypeLabels;
    const auto label = currentLabel (*motionModeParameter);

    if (label == labels[4])
        return mousePosition;

    double value = movementRamp.getPosition();

    if (label == labels[0])
        value = wanderWalk.getValue();
    else if (label == labels[5])
        value = externalMotionValue->load();

    return MovementRamp::mapIntoRange (value, movementStart, movementEnd);
}

void QuillMoraAudioProcessor::setMousePosition (double x)
{
    mousePosition = juce::jlimit (0.0, 1.0, x);
}

void QuillMoraAudioProcessor::updateMovementRange()
{
    double margin = 0.0;
    const auto length = bufferLengthSamples.load();

    if (length >= 1 && currentLabel (*motionModeParameter) != ParameterTable::movementTypeLabels[4])
    {
        const auto count = oddLooperCount (looperNumValue->load());
        const auto size = getLooperSizeSamples (pitchRatio, length);
        const auto total = (int) ((count - 1) * (double) size * spreadValue->load() / 100.0 + size);
        margin = total * 0.5 / length;
    }

    movementStart = motionStartValue->load() / 100.0 * (1.0 - 2.0 * margin) + margin;
    movementEnd = motionEndValue->load() / 100.0 * (1.0 - 2.0 * margin) + margin;
    layersChanged = true;
}

void QuillMoraAudioProcessor::updateWanderSpeed()
{
    wanderWalk.setPeriod (WanderWalk::periodForSpeed (wowSpeedValue->load(), currentSampleRate.load()));
}

void QuillMoraAudioProcessor::updateMovementTiming()
{
    const auto sampleRate = currentSampleRate.load();

    if (! parameterIsOn (*clockedLfoSpeedParameter))
    {
        movementRamp.setPeriod (MovementRamp::periodForTime (lfoUnsyncedSpeedValue->load(), sampleRate));
        return;
    }

    const auto index = ParameterTable::syncedMovementLabels.indexOf (currentLabel (*lfoSyncedSpeedParameter));
    movementRamp.setPeriod (MovementRamp::periodForSyncedTime (index, lastHostBpm.load(), sampleRate));
}

void QuillMoraAudioProcessor::applyMotionMode()
{
    const auto label = currentLabel (*motionModeParameter);
    const auto& labels = ParameterTable::movementTypeLabels;

    if (label == labels[0])
    {
        updateWanderSpeed();
        wanderWalk.recentre();
        return;
    }

    for (int shape = 0; shape < 3; ++shape)
    {
        if (label == labels[shape + 1])
        {
            movementRamp.setShape (shape);
            updateMovementTiming();
            movementRamp.restart();
        }
    }
}

//==============================================================================
// Audio file import

juce::String QuillMoraAudioProcessor::importFilePattern()
{
    // The Windows Media reader does not exist on this platform, so its extensions are left out.
    return "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.mp3";
}

void QuillMoraAudioProcessor::chooseAudioFileToImport()
{
    if (fileLoading)
        return;

    activeFileChooser = std::make_unique<juce::FileChooser> ("Most audio filetypes supported", juce::File(), importFilePattern(), true);
    activeFileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                    [this] (const juce::FileChooser& chooser) { queueAudioFileLoad (chooser.getResult()); });
}

void QuillMoraAudioProcessor::queueAudioFileLoad (const juce::File& file)
{
    if (fileLoading)
        return;

    resizingThread->postLoad (file.getFullPathName(), formatManager, [this] (juce::AudioFormatReader* reader) { loadAudioFileIntoLayer (reader); });
}

namespace
{
// Longest file that is taken into memory: ten minutes at the file's own rate.
constexpr double maximumImportSeconds = 600.0;

/** A header can claim anything: refuse lengths that no file of this kind could hold. */
bool importLengthIsPlausible (const juce::AudioFormatReader& reader)
{
    const auto length = reader.lengthInSamples;

    if (length <= 0 || reader.sampleRate <= 0.0 || reader.sampleRate > 768000.0)
        return false;

    if ((double) length > maximumImportSeconds * reader.sampleRate)
        return false;

    // Uncompressed audio cannot hold more samples than the file has bytes for.
    if (reader.usesFloatingPointData || reader.bitsPerSample > 0)
    {
        const auto fileBytes = reader.input != nullptr ? reader.input->getTotalLength() : -1;
        const auto formatName = reader.getFormatName();
        const auto uncompressed = formatName.containsIgnoreCase ("wav") || formatName.containsIgnoreCase ("aiff");

        if (uncompressed && fileBytes >= 0
            && (juce::int64) length * (juce::int64) reader.numChannels * (juce::int64) juce::jmax (1u, reader.bitsPerSample / 8) > fileBytes)
            return false;
    }

    return true;
}
} // namespace

void QuillMoraAudioProcessor::loadAudioFileIntoLayer (juce::AudioFormatReader* reader)
{
    if (reader == nullptr)
        return;

    // A file that cannot be taken is refused before anything is cleared: the buffer stays as it was.
    const auto fileChannels = (int) reader->numChannels;
    if ((fileChannels != 1 && fileChannels != 2) || ! importLengthIsPlausible (*reader))
        return;

    if (contentMode != 0)
        clearAllLayers();

    fileLoading = true;

    if (currentLabel (*recordingModeParameter) != ParameterTable::fileImport)
        writeParameterToHost (*recordingModeParameter,
                              recordingModeParameter->convertTo0to1 ((float) ParameterTable::audioSourceLabels.indexOf (ParameterTable::fileImport)));

    const auto channels = numRecordingChannels();
    const auto length = (int) reader->lengthInSamples;
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();

    if (fileChannels == channels)
    {
        reader->read (&audio, 0, length, 0, true, true);
    }
    else if (fileChannels < channels)
    {
        reader->read (&audio, 0, length, 0, true, false);
        for (int ch = 1; ch < channels; ++ch)
            audio.copyFrom (ch, 0, audio, 0, 0, length);
    }
    else
    {
        juce::AudioBuffer<float> both (2, length);
        reader->read (&both, 0, length, 0, true, true);
        audio.copyFrom (0, 0, both.getReadPointer (0), length, 0.5f);
        audio.addFrom (0, 0, both, 1, 0, length, 0.5f);
    }

    if (! juce::approximatelyEqual (reader->sampleRate, currentSampleRate.load()))
        audio = resampleBuffer (audio, reader->sampleRate, currentSampleRate.load());

    // Level the file with a compressor set like the recording one, so an import sits where a
    // recording would.
    {
        auto rms = [&audio] (int ch) { return audio.getRMSLevel (ch, 0, audio.getNumSamples()); };
        const auto level = audio.getNumChannels() > 1 ? 0.5f * (rms (0) + rms (1)) : rms (0);
        const auto levelDb = level > 0.0f ? juce::jmax (20.0f * std::log10 (level), -100.0f) : -100.0f;

        juce::dsp::Compressor<float> leveller;
        leveller.setRatio (6.0f);
        leveller.setAttack (5.0f);
        leveller.setRelease (150.0f);
        leveller.setThreshold (levelDb + 3.0f);
        leveller.prepare ({ currentSampleRate.load(), (juce::uint32) juce::jmax (1, audio.getNumSamples()), (juce::uint32) audio.getNumChannels() });
        leveller.reset();
        juce::dsp::AudioBlock<float> block (audio);
        leveller.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    if (layersReversed)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            audio.reverse (ch, 0, audio.getNumSamples());

    {
        const juce::ScopedLock layerScope (layerLock);

        if (recordingLayer == nullptr)
            recordingLayer = std::make_unique<Layer> (layersReversed);

        {
            const juce::ScopedLock bufferScope (recordingBufferLock);
            std::swap (recordingLayer->currentBuffer(), audio);
            recordingLayer->otherBuffer().setSize (0, 0);
        }

        bufferLengthSamples = recordingLayer->currentBuffer().getNumSamples();
        layers.clear();
        layers.add (recordingLayer.release());
        recordingLayer = std::make_unique<Layer> (layersReversed);
        currentLayerIndex = 0;
        contentMode = 1;
    }

    if (! parameterIsOn (*clockedLooperSizeParameter))
    {
        auto* size = parameterTree.getParameter (ParameterIds::looperSize);
        writeParameterToHost (*size, size->convertTo0to1 (5.0f));
    }

    {
        const juce::ScopedLock layerScope (layerLock);
        setPlaybackState (0, true);
    }

    fileLoading = false;
    layersChanged = true;

    if (reversedParameter->get() != layersReversed)
        postJob ([this] { toggleReverse(); });
}

//==============================================================================
juce::AudioBuffer<float> QuillMoraAudioProcessor::resampleBuffer (const juce::AudioBuffer<float>& source, double sourceRate, double targetRate)
{
    const auto sourceLength = source.getNumSamples();
    const auto length = (int) (targetRate / sourceRate * sourceLength);
    juce::AudioBuffer<float> result (source.getNumChannels(), juce::jmax (0, length));
    juce::LagrangeInterpolator interpolator;

    for (int ch = 0; ch < source.getNumChannels(); ++ch)
    {
        interpolator.reset();
        // The available count keeps the interpolator inside the source; past its end it reads zeros.
        interpolator.process (sourceRate / targetRate, source.getReadPointer (ch), result.getWritePointer (ch), length, sourceLength, 0);
    }

    return result;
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
    wanderWalk.setSeed (seed + 1);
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
