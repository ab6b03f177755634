/*
 * Opens, closes and drops recording passes, and moves a finished take into the layer stack.
 * recordState is 0 when idle, 1 during a first take, which fixes the loop length, and 2 during an
 * overdub on an existing layer. startRecordingPass clears recordingLayer and resets the head and
 * chunk state; after the recording steps have written into that layer, endRecordingPass inserts it
 * at index 0 and moves spareLayer into its place. A start that finds no usable buffer sets
 * recordAfterResize, so that the request is replayed after the resize. Starting, ending and
 * abandoning a pass hold layerLock, which keeps a buffer swap from cutting in.
 */
#include "processor/QuillMoraAudioProcessor.h"

//==============================================================================
// Recording pass

void QuillMoraAudioProcessor::setRecordState (int newState)
{
    recordState = newState;

    // A stop asked for at a pass's end belongs to that pass: left set, it would refuse every later
    // pass and keep the editor's RECORD disabled.
    if (newState == 0)
        stopAtPassEnd = false;

    // The echo is posted when the host's parameter disagrees with the new state: state 0 with the
    // parameter on, or state 1 or 2 with it off.
    if ((newState == 0) == parameterIsOn (*externalRecordParameter))
        postRecordEcho();

    layersChanged = true;
}

int QuillMoraAudioProcessor::numRecordingChannels() const
{
    // Layers have as many channels as the block has outputs; the recording step fills the channels
    // beyond the inputs from the last input channel.
    return juce::jmax (1, getTotalNumOutputChannels());
}

// Runs at the start of a pass so that no envelope or threshold of the previous pass carries over.
// The threshold begins at -70 dB, and compressChunk then moves the smoother's target as levels
// come in.
void QuillMoraAudioProcessor::prepareRecordingCompressor()
{
    const auto sampleRate = currentSampleRate.load();
    // The lower limits of 1 keep the spec valid when the chunk has no samples or channels yet.
    recordingCompressor.prepare ({ sampleRate, (juce::uint32) juce::jmax (1, inputChunk.getNumSamples()),
                                   (juce::uint32) juce::jmax (1, inputChunk.getNumChannels()) });
    recordingCompressor.reset();
    recordingCompressor.setThreshold (-70.0f);
    recordingThresholdSmoother.reset (sampleRate, thresholdRampSeconds);
    recordingThresholdSmoother.setCurrentAndTargetValue (-70.0f);
}

// Puts the newest input history at the end of the chunk and silence before it. With a chunk of
// 1024 and a history of 480 samples, the history lands at 544 to 1023.
void QuillMoraAudioProcessor::prerollFromInputHistory()
{
    const auto length = inputChunk.getNumSamples();
    const auto available = juce::jmin (length, inputHistory.getNumSamples());

    for (int ch = 0; ch < inputChunk.getNumChannels(); ++ch)
    {
        inputChunk.clear (ch, 0, length);

        // Chunk channels that the history lacks stay silent, as does the whole chunk while the
        // history is still flagged as cleared.
        if (ch < inputHistory.getNumChannels() && ! inputHistory.hasBeenCleared())
            inputChunk.copyFrom (ch, length - available, inputHistory, ch, inputHistory.getNumSamples() - available, available);
    }

    // The chunk now counts as full, so the next fillChunk finds no room, takes no input and
    // reports it full. The pre-roll is therefore written before new input.
    inputChunkFill = length;
}

void QuillMoraAudioProcessor::startRecordingPass()
{
    // This return stands before the guard, so a start during a running pass does not touch the
    // host's parameter. After it the guard runs on each way out, a successful start included.
    if (recordState != 0)
        return;

    // Every refusal below leaves the host's RECORD as the engine has it (off); a request held back
    // for a resize is kept and served after it.
    const juce::ScopeGuard refused { [this] { syncRecordAfterRefusal(); } };

    // A file being decoded owns the recording layer until it is committed.
    if (contentMode == 1 || fileLoading)
        return;

    if (bufferResizePending || resizingRecordingBuffer || resizingThread->isResizePending())
    {
        recordAfterResize = true;
        return;
    }

    // Unlike the wait for a resize above, these refusals do not keep the request.
    if (playbackState == 4 || stopAtPassEnd || firstBlockPending || reversingLayers || recordHoldoffSamples > 0)
        return;

    // Held until the method ends, so the storage checked below is the storage the pass gets.
    // endRecordingPass already holds this lock when it calls here, which works because
    // juce::CriticalSection is re-entrant.
    const juce::ScopedLock layerScope (layerLock);
    bool ready = true;

    if (recordingLayer == nullptr)
    {
        recordingLayer = newLayer();
        ready = false;
    }
    else if (contentMode == 2)
    {
        // An overdub needs exactly the loop's length, whereas a first take accepts a buffer of
        // whatever length and sets the loop from it.
        ready = recordingLayer->currentBuffer().getNumSamples() == bufferLengthSamples;
    }
    else
    {
        // A layer left without storage (a clear while RECORD was held) must be sized before a pass.
        ready = recordingLayer->currentBuffer().getNumSamples() > 0;
    }

    updateMovementRange();
    recordingLayer->currentBuffer().clear();

    // Posts nothing when the target already has the right channels and length. With no layers and
    // a buffer that is not ready, the length comes from getBufferLengthSamples; otherwise it is
    // the current loop length. A marked job also raises resizingRecordingBuffer while it runs,
    // which holds back further starts.
    auto requestResize = [this] (bool toSpare, bool isReady, bool mark) {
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

        // The loop takes the length of the buffer that really exists, so the head, the edge checks
        // and the spare layer agree on it.
        bufferLengthSamples = length;
        recordingLayer->barLevels.clearQuick();
        // A reversed take starts at the last index and works down, so with 48000 samples the head
        // starts at 47999 and the pass is complete at 0.
        recordHead = layersReversed ? length - 1 : 0;

        setRecordState (1);
        recordAfterResize = false; // the request that waited is served
        layersChanged = true;
        inputChunkFill = 0;
        inputChunk.clear();
        suppressPlaybackStart = false;
        passReachedEnd = false;
        inputChunkLevels.clear();
        passPeakLevel = 0.0f;

        prepareRecordingCompressor();
        applyPitch();

        // A reversed take reaches the low end last, so its bar list has its full size from the
        // start. The forward take begins with an empty list.
        if (layersReversed)
            for (int i = 0; i < barCount; ++i)
                recordingLayer->barLevels.add (0.0f);

        // This has to follow the clearing of the chunk and its fill count above, which would wipe
        // the pre-roll.
        if (isAuto)
            prerollFromInputHistory();

        if (instantPlayback && playbackState != 0)
            setPlaybackState (0);
    }
    else
    {
        // Index 0 is the newest layer. Overdubbing an older one sets overdubOlderLayer, on which
        // renderVoice moves voices of newer layers over to the source.
        sourceLayerIndex = currentLayerIndex;
        overdubOlderLayer = currentLayerIndex != 0;

        if (sourceLayerIndex >= layers.size())
        {
            overdubOlderLayer = false;

            if (layers.isEmpty())
                clearAllLayers();

            return;
        }

        // The type is fixed for the whole pass, as are the depth and ratio below. The steps and
        // the fill at an early stop must use the same gain, or the level would jump where they
        // meet.
        passOverdubType = currentLabel (*overdubbingModeParameter);
        auto* source = layers[sourceLayerIndex];

        // Without an overdub type the steps do not copy the source, so bars and peak start at
        // zero. In the other case the source's values are the starting point.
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
                // Two straight lines that meet at a ratio of 3: depth 0 gives 1, 25 gives 2, 50
                // gives 3, 75 gives 6.5 and 100 gives 10. recordOverdubStep multiplies the chunk
                // level by this ratio to get the gain reduction.
                duckingRatio = depth > 50.0f ? (depth - 50.0f) / 50.0f * 7.0f + 3.0f : depth / 50.0f * 2.0f + 1.0f;
            }

            recordingLayer->barLevels.clearQuick();
            recordingLayer->barLevels.addArray (source->barLevels);
            recordingLayer->peakLevel = source->peakLevel;
        }

        inputChunk.clear();
        recordHead = layersReversed ? bufferLengthSamples - 1 : 0;
        setRecordState (2);
        recordAfterResize = false; // the request that waited is served
        duckGain = 1.0f;
        inputChunkFill = 0;
        inputChunkLevels.clear();
        passPeakLevel = 0.0f;

        if (isAuto)
        {
            // The pre-rolled chunk is written at the head like every later one, so the layer starts
            // with the audio that crossed the threshold.
            prerollFromInputHistory();
            // Marking the layer as touched skips the fade-in of the first audible chunk, and
            // endRecordingPass keeps the layer even if nothing louder follows.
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

    // The spare is sized now because endRecordingPass makes it the next recording layer without
    // sizing it. Passing true for isReady selects the loop length, which a first take has just
    // set.
    requestResize (true, true, false);
}

// Closes the pass according to recordState. A first take is cut to the recorded length and becomes
// the first content; an overdub is completed from its source and stacked on top. In classic mode a
// pass that ran to the buffer's end goes straight on into an overdub.
void QuillMoraAudioProcessor::endRecordingPass()
{
    // The message thread ends passes too (a change of audio source): keep the block out meanwhile.
    const juce::ScopedLock layerScope (layerLock);

    layersChanged = false;
    recordingLevelsChanged = false;
    currentLayerChanged = false;

    const bool reversed = layersReversed;
    // The steps leave the head at the far edge when a pass completes. In a buffer of 96000, a head
    // at 30000 means an early stop for a forward pass, and so does 66000 for a reversed one.
    const auto early = reversed ? recordHead > 0 : recordHead < bufferLengthSamples;
    const auto isClassic = currentLabel (*recordingModeParameter) == ParameterTable::classicRecording;

    if (recordState == 1 && recordingLayer != nullptr)
    {
        // Set before a possible restart below, so that startRecordingPass takes its overdub
        // branch.
        contentMode = 2;

        if (early)
        {
            auto& target = recordingLayer->currentBuffer();
            // A layer is at least 50 ms long, which is 2400 samples at 48 kHz.
            const auto minimum = (int) (currentSampleRate.load() * 0.05);
            const auto bufferLength = target.getNumSamples();

            if (target.getNumChannels() == 0 || bufferLength == 0)
            {
                contentMode = 0;
                return;
            }

            // Taken after layerLock, the same order as in replaceRecordingStorage, so the two
            // cannot deadlock.
            const juce::ScopedLock bufferScope (recordingBufferLock);
            int newLength;

            if (! reversed)
            {
                // In a buffer of 96000 with a minimum of 2400, a head at 30000 gives 30000 samples
                // and a head at 1000 gives 2400, the rest being silence from the clear at the
                // start. The outer limit covers a buffer shorter than the minimum.
                newLength = juce::jmin (juce::jmax (juce::jmin (bufferLength, recordHead.load()), minimum), bufferLength);
                // The flags keep the audio and reuse the allocation, so shortening neither loses
                // samples nor calls the allocator.
                target.setSize (target.getNumChannels(), newLength, true, false, true);
            }
            else
            {
                newLength = juce::jmin (juce::jmax (juce::jmin (bufferLength, bufferLength - recordHead), minimum), bufferLength);

                // The reversed pass wrote the end of the buffer: that end becomes the whole layer.
                for (int ch = 0; ch < target.getNumChannels(); ++ch)
                {
                    auto* data = target.getWritePointer (ch);
                    // The two ranges overlap when more than half of the buffer was recorded, which
                    // memcpy does not allow.
                    std::memmove (data, data + (bufferLength - newLength), sizeof (float) * (size_t) newLength);
                }

                target.setSize (target.getNumChannels(), newLength, true, false, true);
            }

            bufferLengthSamples = newLength;
        }

        if (layers.isEmpty())
            layers.add (recordingLayer.release());
        else
            layers.insert (0, recordingLayer.release());

        // Leaves spareLayer null; startRecordingPass creates a new one when it finds none.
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
        markStateChanged();

        const auto continueRecording = ! early && isClassic;
        // Set directly and not through setRecordState, which would echo a stop to the host before
        // a continued pass and clear stopAtPassEnd. It must be 0 before the restart, since
        // startRecordingPass returns at once in another state.
        recordState = 0;

        if (continueRecording)
        {
            startRecordingPass();
        }
        else
        {
            if (parameterIsOn (*externalRecordParameter))
                postRecordEcho();

            layersChanged = true;

            // The buffer got shorter, so its bars did too: the worker measures them again.
            if (early)
            {
                for (auto* layer : layers)
                    layer->barLevels.clearQuick();

                scheduleBarLevels();
            }
        }

        if (! suppressPlaybackStart && ((instantPlayback && playbackState >= 2) || (! instantPlayback && playbackState != 0)))
            setPlaybackState (0);

        // If the reverse setting no longer matches the layers' direction, a posted job follows it
        // after the take has joined the stack.
        if (layersReversed != reversedParameter->get())
            postJob ([this] { followReverseParameter(); });
    }
    else if (recordState == 2)
    {
        // An overdub in which no chunk was loud enough is still untouched: it is not stacked, and
        // its layer stays in place for the next pass.
        if (recordingLayer != nullptr && ! recordingLayer->untouched && juce::isPositiveAndBelow (sourceLayerIndex, layers.size()))
        {
            // The steps got only as far as the head, so the remaining part is taken from the
            // source; without this the loop would fall silent after the stop. Forward that is the
            // range from the head to the end, reversed from 0 to the head.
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
                    // Adding equals copying here, since this range has held silence since the
                    // start of the pass.
                    target.addFrom (0, from, source, 0, from, to - from, gain);

                    if (target.getNumChannels() > 1)
                        target.addFrom (1, from, source, juce::jmin (1, source.getNumChannels() - 1), from, to - from, gain);
                }
            }

            layers.insert (0, recordingLayer.release());

            // One layer was inserted, so removing one from the old end restores the limit.
            if (layers.size() > maximumBufferCount)
                retireLayer (layers.removeAndReturn (layers.size() - 1));

            recordingLayer = std::move (spareLayer);

            // The other layers moved up by one place, so a voice on layer 2 must now read layer 3.
            // A voice whose layer was just retired gets an index past the end, and renderVoice
            // then finishes it.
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
            markStateChanged();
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
                postRecordEcho();

            layersChanged = true;

            if (! suppressPlaybackStart && (playbackState == 2 || playbackState == 3))
                setPlaybackState (0);
        }
    }

    suppressPlaybackStart = false;
    layersChanged = true;
}

// Removes the layers above the overdubbed one, which thereby becomes index 0. With a source index
// of 2, layers 0 and 1 are retired, a voice on layer 3 moves to 1 and a voice on layer 1 moves to
// 0.
void QuillMoraAudioProcessor::discardNewerLayers()
{
    const auto discarded = sourceLayerIndex;

    {
        const juce::ScopedLock layerScope (layerLock);

        for (int i = 0; i < discarded && ! layers.isEmpty(); ++i)
            retireLayer (layers.removeAndReturn (0));
    }

    {
        // The layer lock has been released by now, so the two locks are not nested here.
        const juce::ScopedLock voiceScope (voiceLock);

        // Voices keep the audio they play; a voice of a discarded layer moves to the overdubbed one.
        for (auto* voice : voices)
            voice->layerIndex = voice->layerIndex >= discarded ? voice->layerIndex - discarded : 0;
    }

    sourceLayerIndex = 0;
    currentLayerIndex = 0;
    overdubOlderLayer = false;
    markStateChanged();
}

// Drops a pass without stacking its audio. The recording layer is kept for reuse; its samples need
// no clearing here, because startRecordingPass clears them before a pass.
void QuillMoraAudioProcessor::abandonRecordingPass()
{
    // Keeps the block out, so that it is never halfway through a step of the dropped pass.
    const juce::ScopedLock layerScope (layerLock);

    if (recordState != 0)
    {
        recordState = 0;
        layersChanged = true;
    }

    // A request to start or stop refers to the pass that is gone.
    recordRequest = false;
    recordAfterResize = false;

    // Whether a pass ran or only waited for its buffer, nothing records now.
    if (parameterIsOn (*externalRecordParameter))
        postRecordEcho();

    stopAtPassEnd = false;
    passReachedEnd = false;
    overdubReachedEnd = false;
    suppressPlaybackStart = false;
    overdubOlderLayer = false;
    sourceLayerIndex = 0;
    inputChunkFill = 0;
    inputChunkLevels.clear();
    passPeakLevel = 0.0f;
    recordHead = 0;

    if (recordingLayer != nullptr)
    {
        recordingLayer->barLevels.clearQuick();
        recordingLayer->peakLevel = 0.0f;
        recordingLayer->untouched = true;
    }
}
