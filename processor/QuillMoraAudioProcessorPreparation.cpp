/*
 * Gets the engine ready for a sample rate and block size, and turns effect parameters into targets
 * for the audio block. The first preparation builds the buffers, registers the parameter
 * listeners, applies the current parameter values and starts the worker; later ones resample
 * existing layers if the rate changed and resize what is there. releaseResources holds back host
 * write-backs until the next preparation lets them go. Blur travels through shared values and a
 * flag that applyBlurToEffects consumes.
 */
#include "processor/QuillMoraAudioProcessor.h"

namespace
{
constexpr float maximumHoldSeconds = 60.0f;
} // namespace

//==============================================================================
void QuillMoraAudioProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    firstBlockPending = true;
    preparedBlockSize = maximumExpectedSamplesPerBlock;
    setModulationSampleRate (sampleRate);
    const auto numChannels = getTotalNumOutputChannels();
    const auto maximumBlockSize = juce::jmax (1, maximumExpectedSamplesPerBlock);
    // A chunk is 20 ms long, 960 samples at 48 kHz.
    const auto chunkLength = juce::jmax (1, (int) (0.02 * sampleRate));

    if (! prepared)
    {
        // The rate is stored before the update calls further down, because the lowpass cap, the
        // movement periods and the hold time are computed from it.
        currentSampleRate = sampleRate;
        layersReversed = reversedParameter->get();
        fadeLengthSamples = (int) juce::jmax (0.01 * sampleRate, (double) fadeTimeValue->load() * sampleRate);

        currentBlockSize = maximumBlockSize;
        wetBuffer.setSize (numChannels, maximumBlockSize);
        wetLowBuffer.setSize (numChannels, maximumBlockSize);
        // The history has to hold the longer of a host block and a chunk.
        inputHistory.setSize (numChannels, juce::jmax (maximumBlockSize, chunkLength));
        inputChunk.setSize (numChannels, chunkLength);
        for (auto* b : { &wetBuffer, &wetLowBuffer, &inputHistory, &inputChunk })
            b->clear();

        prepareEffects (sampleRate, maximumBlockSize, numChannels, true);

        // A length of 0 means none is fixed yet, so the recording layer takes its size from the
        // buffer length settings. layerLock is taken before recordingBufferLock here and in the
        // other methods that need both; keep that order, or two threads could deadlock.
        if (bufferLengthSamples == 0)
        {
            const juce::ScopedLock layerScope (layerLock);
            const juce::ScopedLock bufferScope (recordingBufferLock);
            recordingLayer = std::make_unique<Layer> (layersReversed);
            recordingLayer->currentBuffer().setSize (numChannels, getBufferLengthSamples());
            recordingLayer->currentBuffer().clear();
        }

        // While this is set, applyRecordingMode returns before it writes the overdub type that
        // goes with the source, so preparing does not replace the type already chosen.
        stateLoading = true;

        for (auto* pid : { ParameterIds::reversed, ParameterIds::recordingMode, ParameterIds::semitone, ParameterIds::quantization,
                           ParameterIds::lowpassFrequency, ParameterIds::highpassFrequency, ParameterIds::crossfadeAmount,
                           ParameterIds::clockedLooperSize, ParameterIds::motionMode, ParameterIds::wowSpeed,
                           ParameterIds::clockedBufferLength, ParameterIds::bufferLengthSeconds, ParameterIds::bufferLengthSynced,
                           ParameterIds::looperSize, ParameterIds::looperSizeSynced, ParameterIds::spread,
                           ParameterIds::clockedLfoSpeed, ParameterIds::lfoUnsyncedSpeed, ParameterIds::lfoSyncedSpeed,
                           ParameterIds::layer, ParameterIds::holdTime, ParameterIds::motionStart, ParameterIds::motionEnd,
                           ParameterIds::externalPlay, ParameterIds::externalRecord, ParameterIds::externalClear,
                           // No rule of their own: the engine writes them back, so their changes void older echoes.
                           ParameterIds::drift, ParameterIds::overdubbingMode })
            parameterTree.addParameterListener (pid, this);

        // Adding a listener does not report the current value, so the rules are run once by hand.
        // Registering first means that a change made meanwhile still arrives through
        // parameterChanged.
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

        // Preparation never overlaps a block, so the generators can take their settings now.
        applyMovementRequests();

        if (! resizingThread->isThreadRunning())
            resizingThread->startThread();

        resizingThread->resumeWriteBacks();

        if (options.versionCheckEnabled && versionEndpointUrl.isNotEmpty())
            updatePool->addJob ([this] { checkForUpdate(); });

        if (options.linkEnabled)
            startLink();

        stateLoading = false;
        prepared = true;
        return;
    }

    // The old rate is read before it is overwritten, since the resampling ratio needs both. The
    // update calls in the branch below then see the new one.
    const auto oldRate = currentSampleRate.load();
    currentSampleRate = sampleRate;

    if (! juce::approximatelyEqual (oldRate, sampleRate) && ! layers.isEmpty())
    {
        resampleLayers (oldRate, sampleRate);
        updateWanderSpeed();
        updateMovementTiming();
        updateHoldTime();
    }

    if (maximumBlockSize > wetBuffer.getNumSamples())
    {
        wetBuffer.setSize (numChannels, maximumBlockSize);
        wetLowBuffer.setSize (numChannels, maximumBlockSize);
    }

    // The last argument avoids reallocation, so a smaller size keeps the memory already held.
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
        // A fixed length wins over the settings, and resampleLayers has already converted it to
        // the new rate. What the recording buffer held is not carried over: it is cleared.
        const auto length = bufferLengthSamples > 0 ? bufferLengthSamples.load() : getBufferLengthSamples();
        recordingLayer->currentBuffer().setSize (numChannels, length);
        recordingLayer->currentBuffer().clear();
    }

    prepareEffects (sampleRate, maximumBlockSize, numChannels, false);
    // The periods requested above for the new rate are taken over now, before the next block runs.
    applyMovementRequests();
    resizingThread->resumeWriteBacks();
}

void QuillMoraAudioProcessor::resampleLayers (double oldRate, double newRate)
{
    // New layers are made from the old ones outside layerLock (a state save may be reading them on
    // another thread) and swapped in under it; the old ones go to the worker to be deleted.
    std::vector<Layer*> sources;
    // Room for a full layer list is reserved before the lock, so that copying the pointers under
    // it need not allocate.
    sources.reserve ((size_t) LayerList::capacity);

    {
        const juce::ScopedLock layerScope (layerLock);

        for (auto* layer : layers)
            sources.push_back (layer);

        // Opened under the same lock as the pointers are copied and closed at the very end,
        // because the layers are read through these raw pointers without layerLock in between.
        beginLayerRead();
    }

    juce::OwnedArray<Layer> resampled;

    for (auto* layer : sources)
    {
        // Only the audio depends on the rate. Levels and the untouched flag are copied as they
        // are.
        auto* fresh = resampled.add (new Layer (layersReversed));
        fresh->currentBuffer() = resampleBuffer (layer->currentBuffer(), oldRate, newRate);
        fresh->barLevels = layer->barLevels;
        fresh->peakLevel = layer->peakLevel;
        fresh->untouched = layer->untouched;
    }

    const auto ratio = newRate / oldRate;

    {
        const juce::ScopedLock layerScope (layerLock);
        const juce::ScopedLock bufferScope (recordingBufferLock);

        // The length, the layers and the voice positions change under the same locks, so a thread
        // holding them never sees a mixture of two rates. Going from 48 to 96 kHz, 480000 samples
        // become 960000.
        bufferLengthSamples = (int) (bufferLengthSamples * ratio);

        while (! layers.isEmpty())
            retireLayer (layers.removeAndReturn (layers.size() - 1));

        // The new layers go in from index 0 upwards, which keeps the order of the old ones.
        for (int i = 0; i < resampled.size(); ++i)
            layers.add (resampled.getUnchecked (i));

        // The layers now belong to the list. Passing false empties the array without deleting
        // them, which its destructor would otherwise do.
        resampled.clearQuick (false);
        rescaleVoicesForRate (ratio);
    }

    endLayerRead();
}

void QuillMoraAudioProcessor::prepareEffects (double sampleRate, int maximumBlockSize, int numChannels, bool firstTime)
{
    // The rate and block size are set on each preparation. The fixed settings after the early
    // return are made only once, so a later preparation does not put the blur, gains and filters
    // back to their starting values.
    const juce::dsp::ProcessSpec spec { sampleRate, (juce::uint32) maximumBlockSize, (juce::uint32) juce::jmax (1, numChannels) };

    dryGain.prepare (spec);
    wetChain.reset();
    wetChain.prepare (spec);

    // Resetting a smoother also moves it straight to its target, so a ramp under way does not
    // continue at the new rate.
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

    // The reset after setting the gain makes it start at the parameter's value, 0.8 for 80,
    // instead of ramping there over 100 ms.
    dryGain.setRampDurationSeconds (0.1);
    dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);
    dryGain.reset();

    // The reverb starts fully dry and the chorus below with a mix of 0, so neither colours the
    // sound until a blur is applied.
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
    // The target is computed first, so the filter starts at the capped cutoff and not at its
    // default.
    updateLowpassTarget();
    lowpassCutoffSmoother.setTargetValue (lowpassTarget);
    lowpass.setCutoffFrequency (lowpassTarget);

    auto& wetGain = wetChain.get<wetGainIndex>();
    wetGain.setRampDurationSeconds (0.1);
    wetGain.setGainLinear (wetVolumeValue->load() / 100.0f);
    wetGain.reset();

    // Both halves of the crossover must share one frequency: Linkwitz-Riley filters sum to a flat
    // level only then.
    crossoverHighpass.setType (juce::dsp::LinkwitzRileyFilterType::highpass);
    crossoverHighpass.setCutoffFrequency (200.0f);
    crossoverLowpass.setType (juce::dsp::LinkwitzRileyFilterType::lowpass);
    crossoverLowpass.setCutoffFrequency (200.0f);

    // At a ratio of 1000, a steady signal 10 dB above the threshold leaves only 0.01 dB above it,
    // so this compressor works as a limiter.
    outputLimiter.setThreshold (-0.3f);
    outputLimiter.setRatio (1000.0f);
    outputLimiter.setAttack (0.1f);
    outputLimiter.setRelease (10.0f);

    // At 6:1, a signal 12 dB over the threshold comes out 2 dB over.
    recordingCompressor.setRatio (6.0f);
    recordingCompressor.setAttack (5.0f);
    recordingCompressor.setRelease (150.0f);

    // Sized here for the recording chunk, so that each pass's fresh preparation finds its storage.
    prepareRecordingCompressor();
}

void QuillMoraAudioProcessor::releaseResources()
{
    // The host's controller may go away once we are deactivated: no value is written back to it
    // until the next preparation (held write-backs wait, nothing is dropped).
    resizingThread->pauseWriteBacks();
}

void QuillMoraAudioProcessor::reset()
{
    // Only the state of the effects, such as reverb tails and filter memory, is dropped; layers,
    // voices and a running pass stay.
    dryGain.reset();
    wetChain.reset();
    crossoverHighpass.reset();
    crossoverLowpass.reset();
    outputLimiter.reset();
}

void QuillMoraAudioProcessor::applyBlur()
{
    // The block hands these to the reverb, the chorus and the mix smoother.
    const auto amount = crossfadeAmountValue->load() / 100.0f;
    // Blur acts only in the upper half of the knob. At 75 the curve is sqrt(0.5), about 0.71,
    // which gives a reverb mix of 0.60, a room size of 0.74 and a chorus mix of 0.18. Limiting
    // before the root keeps a negative number out of it.
    const auto curve = std::sqrt (juce::jlimit (0.0f, 1.0f, (amount - 0.5f) * 2.0f));

    blurReverbMix = amount < 0.5f ? 0.0f : juce::jlimit (0.0f, 1.0f, 0.85f * curve);
    blurRoomSize = juce::jlimit (0.0f, 1.0f, 0.9f * curve + 0.1f);
    blurChorusMix = juce::jlimit (0.0f, 1.0f, 0.25f * curve);
    // The flag is set last, so whoever sees it finds the new values already stored.
    blurChanged = true;
}

void QuillMoraAudioProcessor::applyBlurToEffects()
{
    // The flag is cleared before the values are read, so a change arriving meanwhile sets it again
    // and is picked up on the next call.
    if (! blurChanged.exchange (false))
        return;

    reverbMixSmoother.setTargetValue ((double) blurReverbMix.load());

    auto& reverb = wetChain.get<reverbIndex>();
    // The current parameters are read first, so that changing the room size leaves the other
    // reverb settings as they are.
    auto parameters = reverb.getParameters();
    parameters.roomSize = blurRoomSize;
    reverb.setParameters (parameters);

    wetChain.get<chorusIndex>().setMix (blurChorusMix);
}

void QuillMoraAudioProcessor::updateLowpassTarget()
{
    // The cutoff has to stay below half the sample rate, where the filter's tangent term runs to
    // infinity. At 48 kHz the cap is 23952 Hz.
    const auto cap = 0.499 * currentSampleRate.load();
    lowpassTarget = (float) juce::jmin ((double) lowpassFrequencyValue->load(), cap);
}

void QuillMoraAudioProcessor::setHighpassTarget()
{
    highpassTarget = highpassFrequencyValue->load();
}

void QuillMoraAudioProcessor::updateHoldTime()
{
    const auto seconds = holdTimeValue->load();
    // The top of the range, 60 seconds, means an endless hold. holdSamples then keeps its last
    // finite value, so readers must check holdInfinite first. A hold of 2 seconds at 48 kHz gives
    // 96000 samples.
    holdInfinite = juce::approximatelyEqual (seconds, maximumHoldSeconds);

    if (! holdInfinite)
        holdSamples = (juce::uint64) ((double) seconds * currentSampleRate.load());
}
