#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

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
    // Reversed, the chunk covered [head, head + count) and a bar is complete once the head has
    // passed its lower edge: down to the head's own bar when the head sits on that edge, as it
    // does on bar 0 at the end of the pass.
    const auto startBar = reversed ? juce::jmin ((head + count - 1) / samplesPerBar, barCount - 1) : (head - count) / samplesPerBar;
    const auto lowestCompleteBar = (head + samplesPerBar - 1) / samplesPerBar;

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
        for (int bar = startBar; bar >= lowestCompleteBar; --bar)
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
