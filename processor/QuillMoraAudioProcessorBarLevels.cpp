/*
 * Measures how loud each bar of a layer is, as one RMS value per bar plus a peak for the whole
 * layer. A posted job fills in layers that hold fewer than barCount levels. The layer being
 * recorded follows recordHead instead: completeRecordingBarLevels() appends the bars the head has
 * passed, and updateRecordingBarLevels() measures again the bars a chunk has written over. Both
 * paths get their values from barLevel() and raise a flag, layersChanged or
 * recordingLevelsChanged, once levels are stored.
 */
#include "processor/QuillMoraAudioProcessor.h"

#include <algorithm>
#include <cmath>

// Averages the RMS of the first two channels, or takes the only one. A bar that would run past the
// end of the buffer counts as silent, so the read stays inside it; callers pass a bar of 0 or
// more.
float QuillMoraAudioProcessor::barLevel (const juce::AudioBuffer<float>& buffer, int bar, int samplesPerBar) const
{
    if (samplesPerBar < 1 || buffer.getNumChannels() == 0 || buffer.hasBeenCleared())
        return 0.0f;

    const auto first = bar * samplesPerBar;

    if (first + samplesPerBar > buffer.getNumSamples())
        return 0.0f;

    auto rms = [&] (int ch) {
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
    // One waiting job stands for any number of requests made before it starts.
    if (! barLevelsPending.exchange (true))
        postJob ([this] { computeBarLevels(); });
}

void QuillMoraAudioProcessor::computeBarLevels()
{
    // Cleared before the layers are looked at: a request that arrives during the measuring then
    // posts another job instead of being lost.
    barLevelsPending = false;

    // Levels of layers that lack some are measured from audio that cannot change meanwhile, outside
    // layerLock, and handed over under it.
    struct Levels
    {
        // The layer may be gone once layerLock is let go, so this pointer is only compared with
        // the list until std::find has confirmed it.
        Layer* layer;
        const juce::AudioBuffer<float>* audio;
        juce::Array<float> bars;
        float peak = 0.0f;
    };

    std::vector<Levels> pending;
    // Reserved before layerLock is taken, so that collecting up to capacity layers does not
    // allocate while it is held.
    pending.reserve ((size_t) LayerList::capacity);
    int samplesPerBar = 0;

    {
        const juce::ScopedLock layerScope (layerLock);
        samplesPerBar = bufferLengthSamples / barCount;

        for (auto* layer : layers)
            if (layer->barLevels.size() < barCount)
                pending.push_back ({ layer, &layer->currentBuffer(), {} });

        // Leaves before beginLayerRead(), which keeps it paired with the endLayerRead() at the
        // end.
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
                // The swap copies nothing, and the old storage is freed with pending, after the
                // lock has been let go.
                entry.layer->barLevels.swapWith (entry.bars);
                entry.layer->peakLevel = entry.peak;
            }
        }

        layersChanged = true;
    }

    endLayerRead();
}

// Expects recordHead to have moved past the count samples just written. With 100 samples per bar,
// going forward, head 250 and count 100 give startBar 1 and headBar 2, so bar 1 is measured;
// reversed, head 150 and count 100 cover 150 to 249 and measure bar 2 only.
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

    // Levels are stored without gaps: a bar either replaces its level or is appended right after
    // the last one.
    auto store = [&] (int bar) {
        if (bar < 0 || bar >= barCount || bar > levels.size())
            return;

        const auto level = barLevel (recordingLayer->currentBuffer(), bar, samplesPerBar);

        if (bar == levels.size())
            levels.add (level);
        else
            levels.set (bar, level);

        // A bar that was written over can become quieter, which a running maximum would not show.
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

    // The number of levels is also the index of the next bar to measure. With 100 samples per bar,
    // head 250 and no levels yet, bars 0 and 1 are added; bar 2 waits until the head reaches 300.
    while (levels.size() < barCount && recordHead >= (levels.size() + 1) * samplesPerBar)
    {
        const auto level = barLevel (recordingLayer->currentBuffer(), levels.size(), samplesPerBar);
        levels.add (level);
        recordingLayer->peakLevel = juce::jmax (recordingLayer->peakLevel, level);
        recordingLevelsChanged = true;
    }
}
