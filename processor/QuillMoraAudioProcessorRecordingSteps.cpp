/*
 * Carries the input into the recording layer chunk by chunk. fillChunk collects block samples in
 * inputChunk until it is full or the pass meets the buffer's edge; the step then measures,
 * compresses, fades and adds the chunk at recordHead and moves the head on. A first take is added
 * to silence, while an overdub first lays down the source layer's matching range and may duck it.
 * Head and partial chunk persist between calls, so chunks do not depend on the host's block size.
 * getInputLevel separately keeps the input history that the pre-roll is read from.
 */
#include "processor/QuillMoraAudioProcessor.h"

#include <cmath>
#include <cstring>

// Returns how many input samples were taken, by which the caller advances. That can be 0 with
// chunkFull set, as after a pre-roll, and the caller then writes the chunk and calls again.
int QuillMoraAudioProcessor::fillChunk (const juce::AudioBuffer<float>& buffer, int startSample, int available, int length,
                                        bool& chunkFull, bool& reachedEnd)
{
    auto count = available;
    const auto room = inputChunk.getNumSamples() - inputChunkFill;

    // With a chunk of 1024 filled to 1000 and 512 samples available, 24 are taken and the chunk is
    // full. Input that fits exactly does not set the flag; the next call finds no room and sets
    // it.
    if (room < count)
    {
        count = room;
        chunkFull = true;
    }

    // Either direction stops exactly at the buffer's edge, and a chunk that ends there is the last
    // one of the pass, so it gets the end fade.
    if (! layersReversed && recordHead + inputChunkFill + count >= length)
    {
        // With a length of 48000 and the head at 47900, an empty chunk takes 100 more samples. The
        // result is negative when the chunk already reaches past the edge, hence the limit in the
        // return value and the trimming in chunkRoom.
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

// Corrects both recordHead and inputChunkFill and returns the latter. Going forwards with a length
// of 1000, a head at 900 and a fill of 512, 100 samples remain. Callers must work out their write
// position after this call, since it can move the head.
int QuillMoraAudioProcessor::chunkRoom (int length)
{
    // The chunk is written before the head going backwards and from the head going forwards; the
    // head stays inside the buffer, so this keeps every write inside it too.
    const auto head = juce::jlimit (0, juce::jmax (0, length), recordHead.load());
    recordHead = head;
    const auto room = layersReversed ? head : length - head;
    inputChunkFill = juce::jlimit (0, juce::jmax (0, room), inputChunkFill);
    return inputChunkFill;
}

// Chunk channels beyond the inputs repeat the last input, so a mono input fills both sides. With
// no inputs, silence is written and the fill count still advances, so the pass keeps its timing.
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

// Takes the RMS of the filled part, averaged over the first two channels, and keeps the newest
// levelLimit values for compressChunk. passPeakLevel is thus the loudest chunk RMS and not a
// sample peak.
float QuillMoraAudioProcessor::processChunkLevel (int levelLimit)
{
    auto rms = [this] (int ch) {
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

// Sets the threshold 3 dB below the mean of the recent chunk levels: a mean of 0.1 is -20 dB and
// gives -23 dB. processChunkLevel must run first, so that this chunk's own level counts.
void QuillMoraAudioProcessor::compressChunk()
{
    float sum = 0.0f;
    for (auto l : inputChunkLevels)
        sum += l;

    const auto mean = inputChunkLevels.empty() ? 0.0f : sum / (float) inputChunkLevels.size();
    // The floor of -100 dB also covers a mean of zero, whose logarithm would be minus infinity.
    const auto levelDb = mean > 0.0f ? juce::jmax (20.0f * std::log10 (mean), -100.0f) : -100.0f;
    recordingThresholdSmoother.setTargetValue (levelDb - 3.0f);

    const auto channels = inputChunk.getNumChannels();

    for (int i = 0; i < inputChunkFill; ++i)
    {
        // The threshold moves sample by sample, since a jump at a chunk boundary could be heard.
        recordingCompressor.setThreshold (recordingThresholdSmoother.getNextValue());

        for (int ch = 0; ch < channels; ++ch)
        {
            auto* data = inputChunk.getWritePointer (ch);
            data[i] = recordingCompressor.processSample (ch, data[i]);
        }
    }

    // A factor of about 1.41, or 3 dB of make-up gain.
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

    // One block can complete several chunks. What is left at its end stays in inputChunk for the
    // next call.
    while (position < numSamples)
    {
        bool full = false;
        const auto count = fillChunk (buffer, position, numSamples - position, length, full, passReachedEnd);

        if (full)
        {
            processChunkLevel (5);
            compressChunk();

            // A layer shorter than a chunk (a restored state) takes only what fits.
            const auto fill = chunkRoom (length);

            // The reversed pass writes backwards from the end, so its fade-in starts at the last sample.
            if ((! reversed && recordHead == 0) || (reversed && recordHead == length - 1))
                inputChunk.applyGainRamp (0, fill, 0.0f, 1.0f);

            // The chunk is in recording order, so it is mirrored to put its newest sample at the
            // lowest index. With the head at 5000 and a fill of 1024 it occupies 3976 to 4999.
            if (reversed)
                for (int ch = 0; ch < inputChunk.getNumChannels(); ++ch)
                    inputChunk.reverse (ch, 0, fill);

            const auto writeStart = reversed ? recordHead - fill : recordHead.load();
            for (int ch = 0; ch < juce::jmin (target.getNumChannels(), inputChunk.getNumChannels()); ++ch)
                target.addFrom (ch, writeStart, inputChunk, ch, 0, fill);

            recordHead = reversed ? recordHead - fill : recordHead + fill;

            if (passReachedEnd)
            {
                // The end fade lasts 10 ms, 480 samples at 48 kHz, or the whole layer if that is
                // shorter.
                const auto fadeLength = juce::jmin ((int) (currentSampleRate.load() / 100.0), length);

                if (! reversed)
                {
                    target.applyGainRamp (juce::jmax (0, recordHead - fadeLength), juce::jmin (fadeLength, recordHead.load()), 1.0f, 0.0f);
                    // Putting the head on the edge makes endRecordingPass treat the pass as
                    // complete and not as an early stop.
                    recordHead = length;
                }
                else
                {
                    // The reversed take ends at the low side, so its closing fade is a ramp that
                    // rises with the index.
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

    // The flag was reset at the top, so a head already on the edge has to raise it again, even for
    // a block without samples.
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
    // The shortest of the three bounds both the reads from the source and the writes to the
    // target.
    const auto length = juce::jmin ((int) bufferLengthSamples, target.getNumSamples(), source.getNumSamples());
    const bool reversed = layersReversed;
    int position = 0;

    while (position < numSamples)
    {
        bool full = false;
        const auto count = fillChunk (buffer, position, numSamples - position, length, full, overdubReachedEnd);

        if (full)
        {
            const auto fill = chunkRoom (length);
            const auto start = reversed ? recordHead - fill : recordHead.load();

            if (passOverdubType != ParameterTable::none && fill > 0)
            {
                const auto gain = passOverdubType == ParameterTable::feedback ? passFeedbackDepth / 100.0f : 1.0f;

                // This copy overwrites, so it has to come before the input is added. The ducking
                // also sits between the two, so that it lowers the source and not the new input.
                for (int ch = 0; ch < juce::jmin (2, target.getNumChannels()); ++ch)
                    target.copyFrom (ch, start, source.getReadPointer (juce::jmin (ch, source.getNumChannels() - 1), start), fill, gain);
            }

            const auto level = processChunkLevel (10);

            if (passOverdubType == ParameterTable::sustain)
            {
                // With a ratio of 3, a level of 0.1 leaves the source at 0.7, and from about 0.33
                // upwards it is silent.
                const auto duck = juce::jmax (0.0f, 1.0f - level * duckingRatio);
                // On a stop the source returns to full gain within this chunk, because
                // endRecordingPass continues it at gain 1 from there.
                const auto duckTarget = stopAtPassEnd ? 1.0f : duck;

                // Later audio lies at lower indices in a reversed pass, so the two ends of the
                // ramp change places.
                if (reversed)
                    target.applyGainRamp (start, fill, duckTarget, duckGain);
                else
                    target.applyGainRamp (start, fill, duckGain, duckTarget);

                duckGain = duck;
            }

            // A chunk with an RMS of 0.001 (-60 dB) or less leaves just the source in the layer.
            // If the whole pass stays that quiet, the layer remains untouched and is not stacked.
            if (level > 0.001f)
            {
                compressChunk();

                // The fades run before the mirroring below, so they follow recording order in both
                // directions. The first audible chunk fades in, wherever in the pass it comes.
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

//==============================================================================
float QuillMoraAudioProcessor::getInputLevel (const juce::AudioBuffer<float>& buffer)
{
    // The history is a sliding window with the newest sample last, the order
    // prerollFromInputHistory relies on. The result is the RMS over the whole window of the
    // loudest channel, so short blocks do not make it jump.
    const auto n = buffer.getNumSamples();
    const auto length = inputHistory.getNumSamples();
    const auto channels = juce::jmin (inputHistory.getNumChannels(), buffer.getNumChannels());
    float level = 0.0f;

    for (int ch = 0; ch < channels; ++ch)
    {
        auto* history = inputHistory.getWritePointer (ch);
        const auto count = juce::jmin (n, length);

        // With a history of 480 and a block of 128, the newest 352 samples move to the front and
        // the block goes in at 352. The ranges overlap, hence memmove.
        if (count < length)
            std::memmove (history, history + count, sizeof (float) * (size_t) (length - count));

        // Of a block longer than the history only the end is used: with 512 samples against 480,
        // copying starts at sample 32.
        std::memcpy (history + (length - count), buffer.getReadPointer (ch) + (n - count), sizeof (float) * (size_t) count);

        double sum = 0.0;
        for (int i = 0; i < length; ++i)
            sum += (double) history[i] * (double) history[i];

        level = juce::jmax (level, (float) std::sqrt (sum / (double) juce::jmax (1, length)));
    }

    return level;
}
