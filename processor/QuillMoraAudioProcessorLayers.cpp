#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>

//==============================================================================
// Layers

std::unique_ptr<Layer> QuillMoraAudioProcessor::newLayer()
{
    const juce::ScopedLock layerScope (layerLock);
    auto layer = std::move (blankLayer);
    scheduleLayerUpkeep();

    // Only when layers are taken faster than the worker makes them is one made here.
    if (layer == nullptr)
        return std::make_unique<Layer> (layersReversed);

    layer->selectDirection (layersReversed);
    return layer;
}

void QuillMoraAudioProcessor::retireLayer (Layer* layer)
{
    if (layer == nullptr)
        return;

    // Every thread leaves dropped layers to the worker, which deletes them once no reader holds
    // them: freeing tens of megabytes must happen neither on the audio thread nor under layerLock.
    const juce::ScopedLock layerScope (layerLock);
    retiredLayers.push_back (std::unique_ptr<Layer> (layer));
    scheduleLayerUpkeep();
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

        // A reader (a state save, a reverse, the bar levels) may still use a retired layer; the
        // reader schedules this job again when it is done.
        if (layerReaders == 0)
        {
            for (auto& layer : retiredLayers)
                doomed.push_back (std::move (layer));

            retiredLayers.clear();
        }

        if (blankLayer == nullptr)
            blankLayer = std::move (fresh);
    }
}

void QuillMoraAudioProcessor::beginLayerRead()
{
    // Called with layerLock held.
    ++layerReaders;
}

void QuillMoraAudioProcessor::endLayerRead()
{
    const juce::ScopedLock layerScope (layerLock);
    --layerReaders;

    if (layerReaders == 0 && ! retiredLayers.empty())
        scheduleLayerUpkeep();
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

    {
        const juce::ScopedLock layerScope (layerLock);
        currentLayerIndex = layerIndexFromParameter (layerValue->load());
    }

    currentLayerChanged = true;
    pitchDirty = true;
}

bool QuillMoraAudioProcessor::reverseAllLayers()
{
    // The reversed copies are made from layers that cannot change or vanish meanwhile (committed
    // audio is never written, and retired layers wait for the readers), outside layerLock; the
    // lock is held only to look at the list and to swap the finished copies in.
    struct Copy
    {
        Layer* layer;
        const juce::AudioBuffer<float>* source;
        juce::AudioBuffer<float> reversed;
    };

    std::vector<Copy> copies;
    copies.reserve ((size_t) LayerList::capacity);
    const bool toReversed = ! layersReversed;
    int length = 0;

    {
        const juce::ScopedLock layerScope (layerLock);

        if (recordState == 1)
            return false;

        if (recordState == 2)
            abandonRecordingPass();

        length = bufferLengthSamples;

        for (auto* layer : layers)
        {
            auto& target = toReversed ? layer->reversedBuffer : layer->forwardBuffer;
            const auto& source = toReversed ? layer->forwardBuffer : layer->reversedBuffer;

            if (target.getNumChannels() == 0 || target.getNumSamples() == 0)
                copies.push_back ({ layer, &source, {} });
        }

        beginLayerRead();
    }

    for (auto& copy : copies)
    {
        copy.reversed.makeCopyOf (*copy.source);
        const auto count = juce::jmin (length, copy.reversed.getNumSamples());

        if (! copy.reversed.hasBeenCleared())
            for (int ch = 0; ch < copy.reversed.getNumChannels(); ++ch)
                copy.reversed.reverse (ch, 0, count);

        pauseForTest (LongWork::reverse);
    }

    bool swapped = false;

    {
        const juce::ScopedLock layerScope (layerLock);
        const juce::ScopedLock bufferScope (recordingBufferLock);

        // A state load or an import may have replaced the layers meanwhile: then nothing is flipped
        // and the caller tries again.
        bool sameLayers = recordState == 0;
        for (auto* layer : layers)
        {
            const auto& target = toReversed ? layer->reversedBuffer : layer->forwardBuffer;
            const auto hasCopy = std::any_of (copies.begin(), copies.end(), [layer] (const Copy& c) { return c.layer == layer; });
            sameLayers = sameLayers && (hasCopy || target.getNumSamples() > 0);
        }

        if (sameLayers && toReversed != layersReversed)
        {
            for (auto& copy : copies)
                std::swap (toReversed ? copy.layer->reversedBuffer : copy.layer->forwardBuffer, copy.reversed);

            for (auto* layer : layers)
            {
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

            layersReversed = toReversed;
            layersChanged = true;
            swapped = true;
        }
    }

    endLayerRead();
    return swapped;
}

void QuillMoraAudioProcessor::followReverseParameter()
{
    if (reversedParameter->get() == layersReversed)
        return;

    const auto recordOn = parameterIsOn (*externalRecordParameter);

    // Flipping the buffer under a first pass or a running file decode would tear the audio apart;
    // the end of the pass and the import's commit look at the switch again.
    if (recordState == 1 || (recordOn && contentMode == 0) || fileLoading)
        return;

    // RECORD held over recorded layers is let go, as a stopped pass would (a running overdub is
    // dropped, and lets it go, under the lock below).
    if (recordOn && recordState == 0)
        postRecordEcho();

    reversingLayers = true;
    reverseAllLayers();
    reversingLayers = false;

    // Not flipped (the layers were replaced meanwhile), or the switch went back while the copies
    // were made (its change then found the layers still as they were, and posted nothing): again.
    if (reversedParameter->get() != layersReversed && recordState == 0)
        postJob ([this] { followReverseParameter(); });
}

void QuillMoraAudioProcessor::toggleReverse()
{
    const auto recordOn = parameterIsOn (*externalRecordParameter);

    if (recordState == 1 || fileLoading || (recordOn && contentMode == 0))
        return;

    // The switch changes; the worker then flips the layers to follow it.
    const auto wanted = ! layersReversed;
    postValueEcho (*reversedParameter, wanted ? 1.0f : 0.0f);
}

void QuillMoraAudioProcessor::clearAllLayers()
{
    if (fileLoading)
        return;

    bool hadContent = false;

    {
        // The whole change is pointer work: the dropped layers are deleted by the worker.
        const juce::ScopedLock layerScope (layerLock);

        if (recordState != 0)
            abandonRecordingPass();

        hadContent = contentMode != 0 || ! layers.isEmpty();
        contentMode = 0;
        deleteAllVoices();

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

    postEngineEcho (clearEcho);
    postLayerEcho();

    if (hadContent)
        markStateChanged();

    restartMovement (false);
}
