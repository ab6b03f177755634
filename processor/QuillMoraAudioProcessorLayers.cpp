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
        postRecordEcho (false);

    reversingLayers = true;
    const auto flipped = reverseAllLayers();
    reversingLayers = false;

    if (! flipped && reversedParameter->get() != layersReversed && recordState == 0)
        postJob ([this] { followReverseParameter(); });
}

void QuillMoraAudioProcessor::toggleReverse()
{
    const auto recordOn = parameterIsOn (*externalRecordParameter);

    if (recordState == 1 || fileLoading || (recordOn && contentMode == 0))
        return;

    // The switch changes; the worker then flips the layers to follow it.
    const auto wanted = ! layersReversed;
    postWriteBack ([this, wanted] { writeParameterToHost (*reversedParameter, wanted ? 1.0f : 0.0f); });
}

void QuillMoraAudioProcessor::clearAllLayers()
{
    if (fileLoading)
        return;

    {
        // The whole change is pointer work: the dropped layers are deleted by the worker.
        const juce::ScopedLock layerScope (layerLock);

        if (recordState != 0)
            abandonRecordingPass();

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

    postWriteBack ([this]
                   {
                       const juce::ScopedLock echo (parameterEchoLock);
                       writeParameterToHost (*externalClearParameter, 0.0f);
                       writeParameterToHost (*parameterTree.getParameter (ParameterIds::layer), 1.0f);
                   });

    restartMovement (false);
}

void QuillMoraAudioProcessor::requestRecordingBufferResize()
{
    // As in resizeRecordingBuffer: a held RECORD whose pass waits for this resize does not stop it.
    const auto recordHeld = parameterIsOn (*externalRecordParameter) && ! recordAfterResize;

    if (contentMode == 0 && recordState == 0 && ! recordHeld && ! fileLoading)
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
            resizingThread->postResize (channels, length, [this, channels, length] { resizeRecordingBuffer (channels, length); });
        }
    }

    bufferResizePending = false;

    // No resize follows (none was needed or none could run): a pass that waited for one starts now.
    if (! resizingThread->isResizePending() && ! resizingRecordingBuffer && recordAfterResize.exchange (false) && recordState == 0)
        recordRequest = true;
}

void QuillMoraAudioProcessor::replaceRecordingStorage (bool toSpare, int channels, int length)
{
    // The new storage is allocated and cleared before the locks are taken, and the old one freed
    // after they are released, so the block never waits for the allocator.
    juce::AudioBuffer<float> fresh (channels, length);
    fresh.clear();
    juce::AudioBuffer<float> released;
    pauseForTest (LongWork::resize);

    {
        const juce::ScopedLock layerScope (layerLock);
        const juce::ScopedLock bufferScope (recordingBufferLock);
        auto* layer = toSpare ? spareLayer.get() : recordingLayer.get();

        // A pass that started after the job was posted keeps the buffer it writes into.
        if (layer == nullptr || (! toSpare && recordState != 0))
            return;

        std::swap (layer->currentBuffer(), fresh);
        std::swap (layer->otherBuffer(), released);
    }
}

void QuillMoraAudioProcessor::resizeRecordingBuffer (int channels, int length)
{
    // A held RECORD keeps the buffer as it is, unless its own pass is waiting for this resize:
    // skipping it then would leave that request waiting for good.
    const auto heldRecordWithoutWaitingPass = parameterIsOn (*externalRecordParameter) && ! recordAfterResize;

    if (resizingRecordingBuffer || contentMode != 0 || recordState != 0 || heldRecordWithoutWaitingPass)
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

void QuillMoraAudioProcessor::scheduleBarLevels()
{
    if (! barLevelsPending.exchange (true))
        postJob ([this] { computeBarLevels(); });
}

void QuillMoraAudioProcessor::computeBarLevels()
{
    barLevelsPending = false;

    // Levels of layers that lack some are measured from audio that cannot change meanwhile, outside
    // layerLock, and handed over under it.
    struct Levels
    {
        Layer* layer;
        const juce::AudioBuffer<float>* audio;
        juce::Array<float> bars;
        float peak = 0.0f;
    };

    std::vector<Levels> pending;
    pending.reserve ((size_t) LayerList::capacity);
    int samplesPerBar = 0;

    {
        const juce::ScopedLock layerScope (layerLock);
        samplesPerBar = bufferLengthSamples / barCount;

        for (auto* layer : layers)
            if (layer->barLevels.size() < barCount)
                pending.push_back ({ layer, &layer->currentBuffer(), {} });

        if (pending.empty())
            return;

        beginLayerRead();
    }

    for (auto& entry : pending)
    {
        entry.bars.ensureStorageAllocated (barCount);

        for (int bar = 0; bar < barCount; ++bar)
        {
            const auto level = barLevel (*entry.audio, bar, samplesPerBar);
            entry.bars.add (level);
            entry.peak = juce::jmax (entry.peak, level);
        }
    }

    {
        const juce::ScopedLock layerScope (layerLock);

        for (auto& entry : pending)
        {
            const auto stillHere = std::find (layers.begin(), layers.end(), entry.layer) != layers.end();

            // A reverse meanwhile flipped the layer: its levels were measured the other way round.
            if (stillHere && &entry.layer->currentBuffer() == entry.audio && entry.layer->barLevels.size() < barCount)
            {
                entry.layer->barLevels.swapWith (entry.bars);
                entry.layer->peakLevel = entry.peak;
            }
        }

        layersChanged = true;
    }

    endLayerRead();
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
