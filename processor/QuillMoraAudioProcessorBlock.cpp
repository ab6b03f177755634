/*
 * Runs one audio block of the looper. It first takes tempo and transport from the host and grows
 * the buffers if the block is larger than before. Under layerLock and voiceLock it then serves the
 * pending requests, records the input, applies the dry gain, renders the segments and advances the
 * playback state. After the locks are released, the wet signal passes through its fade, the
 * effects and the bass crossover, is added to the dry signal and limited. Requests come in as
 * atomic flags, and recordState and playbackState carry the result from block to block.
 */
#include "processor/QuillMoraAudioProcessor.h"
#include "engine/TempoLengths.h"

#include <cmath>

void QuillMoraAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    linkActive = linkClient.isPeerConnected() || peerAssumedForTest;

    const auto n = buffer.getNumSamples();

    // Some hosts send empty blocks; they must not move a smoother or a counter.
    if (n <= 0)
        return;

    audioSeen = true;

    // Held for the whole block, linked or not: the block reads the module chain (step offsets,
    // progression, lane pitches), and the link swaps modules only under this lock and deletes the
    // old ones after letting it go. Taken before layerLock and voiceLock.
    const ScopedGaugedLock hostScope (sequencerHost.lock, hostLockWait);

    const juce::ScopedNoDenormals noDenormals;
    const auto numChannels = juce::jmin (getTotalNumOutputChannels(), buffer.getNumChannels());
    const auto numInputs = juce::jmin (getTotalNumInputChannels(), buffer.getNumChannels());

    // Output channels without an input carry whatever the host left there.
    for (int ch = numInputs; ch < buffer.getNumChannels(); ++ch)
        buffer.clear (ch, 0, n);

    if (numChannels <= 0)
        return;

    // A non-finite input sample would be recorded for good and would poison the filters' state.
    replaceNonFiniteSamples (buffer, numInputs, n);

    // True only in the block that sees the change; the parts that need the layers react further
    // down, under layerLock.
    bool tempoChanged = false, transportChanged = false;

    if (auto* hostPlayHead = getPlayHead())
    {
        if (auto position = hostPlayHead->getPosition())
        {
            // A tempo that is not a number says nothing; any other is followed within the range
            // that keeps every length derived from it bounded.
            if (auto hostBpm = position->getBpm(); hostBpm.hasValue() && ! std::isnan (*hostBpm))
            {
                // The comparison with the last tempo keeps a steady tempo from setting off the
                // updates below in every block.
                if (const auto bpm = TempoLengths::boundedBpm (*hostBpm); ! juce::approximatelyEqual (bpm, lastHostBpm.load()))
                {
                    lastHostBpm = bpm;
                    setModulationTempo (bpm);
                    tempoChanged = true;

                    // The buffer length follows the tempo only while contentMode is 0 and no pass
                    // is running.
                    if (contentMode == 0 && recordState == 0 && parameterIsOn (*clockedBufferLengthParameter))
                        requestRecordingBufferResize();
                }
            }

            if (position->getIsPlaying() != transportPlaying)
            {
                transportChanged = true;
                transportPlaying = position->getIsPlaying();
                followTransportWithSequencer (transportPlaying);
            }
        }
    }

    // Buffers and effects only ever grow here: a smaller block uses the first n samples of what is
    // already there, and returning to a size seen before prepares nothing again.
    if (n != currentBlockSize)
    {
        currentBlockSize = n;

        if (n > wetBuffer.getNumSamples())
        {
            wetBuffer.setSize (wetBuffer.getNumChannels(), n, true, false, true);
            wetLowBuffer.setSize (wetLowBuffer.getNumChannels(), n, true, false, true);
        }

        // Unlike the wet buffers, which are cleared in every block, the history keeps its samples
        // when it grows, and the added part starts silent.
        if (n > inputHistory.getNumSamples())
            inputHistory.setSize (inputHistory.getNumChannels(), n, true, true, true);

        if (n > preparedBlockSize)
        {
            preparedBlockSize = n;
            // Prepared for the bus's channels, as prepareToPlay does: the host block never has fewer.
            const juce::dsp::ProcessSpec spec { currentSampleRate.load(), (juce::uint32) n, (juce::uint32) juce::jmax (1, getTotalNumOutputChannels()) };
            dryGain.prepare (spec);
            wetChain.prepare (spec);
            crossoverHighpass.prepare (spec);
            crossoverLowpass.prepare (spec);
            outputLimiter.prepare (spec);
        }
    }

    const auto wetChannels = juce::jmin (numChannels, wetBuffer.getNumChannels());
    // The buffers can be longer than this block, so the views are cut to n samples.
    auto wetBlock = juce::dsp::AudioBlock<float> (wetBuffer).getSubsetChannelBlock (0, (size_t) wetChannels).getSubBlock (0, (size_t) n);
    auto wetLowBlock = juce::dsp::AudioBlock<float> (wetLowBuffer).getSubsetChannelBlock (0, (size_t) wetChannels).getSubBlock (0, (size_t) n);
    wetBlock.clear();
    wetLowBlock.clear();

    // Chosen by the playback state below and applied after the locks are released. States that
    // leave them at 1 pass the wet signal unchanged.
    float rampStart = 1.0f, rampEnd = 1.0f;

    {
        // The layers and voices stay put while this block records into them and reads them.
        const ScopedGaugedLock layerScope (layerLock, layerLockWait);
        const ScopedGaugedLock voiceScope (voiceLock, voiceLockWait);

        applyModuleFromLink();

        // Drops any pass before requests are served, so a record request waiting for the first
        // block starts from recordState 0.
        if (firstBlockPending)
        {
            setRecordState (0);

            if (layers.isEmpty())
            {
                playbackState = 5;
                deleteAllVoices();
            }
        }

        // The request flags are taken with exchange (false): each is served once, and one that is
        // set again after that waits for the next block.
        if (sourceChangeRequest.exchange (false))
            serveSourceChange();

        // A reset wins over a record request that is pending at the same time, which is dropped
        // with it.
        if (recordResetRequest.exchange (false))
        {
            recordRequest = false;
            setRecordState (0);
        }
        else if (recordRequest.exchange (false))
        {
            // One request does all three jobs: it starts a pass when none runs, ends a first pass
            // at once, and lets an overdub run on to the end of its pass.
            switch (recordState.load())
            {
                case 0: startRecordingPass(); break;
                case 1: endRecordingPass(); break;
                default: stopAtPassEnd = true; break;
            }
        }

        if (playRequest.exchange (false))
        {
            // PLAY works as a toggle: fading out or silent (2, 3) turns to fading in (0), and
            // fading in or playing (0, 1) turns to fading out (2). While the loop is being emptied
            // or is empty (4, 5) nothing changes, and the echo brings the host's parameter back in
            // line.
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
            else
            {
                postPlayClearEcho();
            }
        }

        // A file the worker has just committed starts playing here, where voices belong.
        if (importPlayRequest.exchange (false))
            setPlaybackState (0, true);

        // Comes before the clear request and discards it, so the two cannot both act in one block.
        if (clearParameterResetRequest.exchange (false))
        {
            clearRequest = false;
            postEngineEcho (clearEcho);
        }
        else if (clearRequest.exchange (false))
        {
            const int state = playbackState;

            // State 3 is already silent and can go straight to empty; any other state fades out
            // through 4 first.
            if (state != 4 && state != 5)
                setPlaybackState (state == 3 ? 5 : 4);
            else
                postPlayClearEcho();
        }

        applyPitchSource();

        const auto sourceLabel = currentLabel (*recordingModeParameter);
        bool startedByLevel = false;

        if (sourceLabel == ParameterTable::autoRecording)
        {
            inputLevel = getInputLevel (buffer);

            if (recordState == 0)
            {
                // Turns decibels into a linear level: -20 dB gives 10^(-20/20) = 0.1. At -100 dB
                // or below the threshold is 0, and since the level must exceed it, pure silence
                // still starts nothing.
                const auto thresholdDb = thresholdVolumeValue->load();
                const auto threshold = thresholdDb > -100.0f ? std::pow (10.0f, thresholdDb / 20.0f) : 0.0f;

                if (inputLevel > threshold)
                {
                    // The pass's pre-roll already holds this block: recording it again would double
                    // the onset, for an overdub pass as for a first one.
                    startRecordingPass();
                    // Checks the state instead of assuming success, because the call may leave
                    // recordState at 0.
                    startedByLevel = recordState != 0;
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

        // Recording comes before the dry gain, which changes the same buffer in place: otherwise
        // the dry volume would end up in the recorded layer.
        if (recordState == 1 && ! startedByLevel)
            recordFirstPassStep (buffer, n);
        else if (recordState == 2 && ! startedByLevel)
            recordOverdubStep (buffer, n);

        dryGain.setGainLinear (dryVolumeValue->load() / 100.0f);
        {
            // Only the channels the effects were prepared for: a host buffer can hold more (stereo
            // in, mono out).
            auto hostBlock = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock (0, (size_t) n);
            dryGain.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
        }

        // States 4 and 5 are left out so that a transport start cannot bring back a loop that is
        // being cleared.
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

        // Movement timing is settled before renderSegments(), so this block already runs with the
        // new values.
        if (transportChanged && transportPlaying && parameterIsOn (*clockedLfoSpeedParameter))
            restartMovementRamp();

        if (tempoChanged && parameterIsOn (*clockedLfoSpeedParameter))
            updateMovementTiming();

        renderSegments (buffer, n, numChannels);

        if (passReachedEnd || overdubReachedEnd)
        {
            // Asked before endRecordingPass(), while recordingLayer still refers to the pass that
            // is ending.
            if (recordingLayer != nullptr && ! recordingLayer->untouched)
            {
                // The wet signal fades to zero over this block and back up over the next one,
                // which hides the jump where the pass ends. wetFadedOut carries that debt to the
                // next block.
                wetBuffer.applyGainRamp (0, n, 1.0f, 0.0f);
                wetFadedOut = true;
            }

            endRecordingPass();
            passReachedEnd = overdubReachedEnd = false;
            stopAtPassEnd = false;
        }
        else if (wetFadedOut)
        {
            wetBuffer.applyGainRamp (0, n, 0.0f, 1.0f);
            wetFadedOut = false;
        }

        if (overdubOlderLayer)
            discardNewerLayers();

        // Position within the fade, in samples. With a fade of 1000, a counter of 256 and a block
        // of 256, a fade-in ramps from 0.256 to 0.512 and a fade-out from 0.744 to 0.488.
        const auto fadeLength = (float) fadeLengthSamples.load();
        const auto counter = (float) fadeCounter.load();

        // 0 fades in, 1 plays, 2 fades out, 3 is silent, 4 fades out towards empty and 5 is empty.
        switch (playbackState.load())
        {
            case 3:
                rampStart = rampEnd = 0.0f;
                break;

            case 0:
                rampStart = counter / fadeLength;
                rampEnd = juce::jmin (1.0f, (counter + (float) n) / fadeLength);
                fadeCounter = fadeCounter + (juce::uint64) n;

                // The counter must pass the length, not just reach it: a fade that ends exactly on
                // a block edge stays in this state for one more block at full level.
                if ((float) fadeCounter.load() > fadeLength)
                {
                    playbackState = 1;
                    postPlayClearEcho();
                    fadeCounter = 0;
                }
                break;

            case 2:
            case 4:
            {
                // Read before the state changes below, as it decides whether the fade ends in 5 or
                // in 3.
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

                        // Voices are released only once the fade is over, so they sound until the
                        // ramp has reached zero.
                        releaseAllVoices();
                        // Two and a half seconds in samples, 120000 at 48 kHz. The countdown at
                        // the end of processBlock() already takes this block off.
                        recordHoldoffSamples = (int) (2.5 * currentSampleRate.load());
                        playbackState = 3;
                        postPlayClearEcho();
                    }

                    rampEnd = 0.0f;
                }
                break;
            }

            default:
                // Only state 1 uses up the hold time; once it has run out, the loop fades out by
                // itself.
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

    // Applied ahead of the effects, so a reverb tail can ring out after the loop itself has faded.
    wetBuffer.applyGainRamp (0, n, rampStart, rampEnd);

    float looperGainSum = 0.0f;
    for (int k = 1; k <= 7; ++k)
        looperGainSum += getLooperGain (k);

    // Scales by the root of the summed looper gains, so that more loopers do not simply add up in
    // loudness: a sum of 4 at full volume gives 0.5. Tiny levels are set to a true zero.
    const auto wetLevel = wetVolumeValue->load() / 100.0f * std::sqrt (1.0f / looperGainSum);
    wetChain.get<wetGainIndex>().setGainLinear (wetLevel <= 0.00001f ? 0.0f : wetLevel);

    // Targets set by parameter changes on other threads reach the effects here.
    applyBlurToEffects();
    lowpassCutoffSmoother.setTargetValue (lowpassTarget);
    highpassCutoffSmoother.setTargetValue (highpassTarget);

    {
        // One value is used for the whole block. Taking it and skipping n - 1 moves the smoother
        // on by exactly n samples, so its ramp lasts equally long at any block size; the two
        // cutoff smoothers below work the same way.
        const auto mix = (float) reverbMixSmoother.getNextValue();
        reverbMixSmoother.skip (n - 1);
        auto& reverb = wetChain.get<reverbIndex>();
        auto reverbParameters = reverb.getParameters();
        reverbParameters.wetLevel = mix;
        // Wet and dry always add up to 1, which makes the mix a crossfade.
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
        // The copy must be taken before the highpass, which overwrites wetBlock and would leave no
        // bass for the low band.
        wetLowBlock.copyFrom (wetBlock);
        crossoverHighpass.process (juce::dsp::ProcessContextReplacing<float> (wetBlock));
        crossoverLowpass.process (juce::dsp::ProcessContextReplacing<float> (wetLowBlock));

        auto* left = wetBuffer.getWritePointer (0);
        auto* right = wetBuffer.getWritePointer (1);
        const auto* lowLeft = wetLowBuffer.getReadPointer (0);
        const auto* lowRight = wetLowBuffer.getReadPointer (1);

        for (int i = 0; i < n; ++i)
        {
            // The low band goes back as mono while the highs keep their width: lows of 0.4 and 0.2
            // become 0.3 on both sides.
            const auto mono = (lowLeft[i] + lowRight[i]) * 0.5f;
            left[i] += mono;
            right[i] += mono;
        }
    }

    for (int ch = 0; ch < wetChannels; ++ch)
        buffer.addFrom (ch, 0, wetBuffer, ch, 0, n);

    {
        // The limiter runs last, on the sum of dry and wet, since either alone may be within range
        // when the sum is not.
        auto hostBlock = juce::dsp::AudioBlock<float> (buffer).getSubsetChannelBlock (0, (size_t) numChannels).getSubBlock (0, (size_t) n);
        outputLimiter.process (juce::dsp::ProcessContextReplacing<float> (hostBlock));
    }

    // Should anything still turn the output non-finite, the filters' state would stay poisoned:
    // start them afresh and give the host silence for this block.
    if (replaceNonFiniteSamples (buffer, numChannels, n))
    {
        buffer.clear (0, n);
        reset();
    }

    // Cleared only here, so a block that returned early, for example an empty one, does not count
    // as the first.
    firstBlockPending = false;

    // Taking off at most what is left keeps the count from going below zero.
    if (recordHoldoffSamples > 0)
        recordHoldoffSamples = recordHoldoffSamples - juce::jmin (recordHoldoffSamples.load(), n);
}

//==============================================================================
bool QuillMoraAudioProcessor::replaceNonFiniteSamples (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples)
{
    // The result tells the caller whether anything was replaced. The call on the input ignores it,
    // since setting the samples to zero is enough there; the call on the output uses it to decide
    // on a reset.
    bool found = false;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            if (! std::isfinite (data[i]))
            {
                data[i] = 0.0f;
                found = true;
            }
        }
    }

    return found;
}
