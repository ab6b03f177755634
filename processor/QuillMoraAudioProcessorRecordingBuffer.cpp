#include "processor/QuillMoraAudioProcessor.h"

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
    // Under the lock that a state load takes to drop a pass, so a request it dropped is not set
    // again behind it.
    const juce::ScopedLock layerScope (layerLock);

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

    // Served after this job, once the worker no longer counts the resize as pending.
    if (recordAfterResize)
        postJob ([this] { replayDeferredRecord(); });
}

void QuillMoraAudioProcessor::postResizeJob (bool toSpare, int channels, int length, bool mark)
{
    // Packed so that the job's captures fit in the callable's inline storage: posting from the
    // audio thread must not allocate.
    const auto packed = ((juce::int64) length << 32) | ((juce::int64) channels << 2) | (toSpare ? 2 : 0) | (mark ? 1 : 0);

    ResizingThread::Job job = [this, packed] {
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
            resizingRecordingBuffer = false;

        // A record request may wait for any resize (the spare layer's too): it is served once the
        // resize queue has drained.
        if (recordAfterResize)
            postJob ([this] { replayDeferredRecord(); });
    };

    resizingThread->postResize (channels, length, std::move (job));
}
