/*
 * Plays the layers through voices that read one slice each and hand over to a successor. For a
 * segment of the block, renderVoice predicts where the voice will be at the segment's end, derives
 * the gain from that place in the slice and adds the resampled audio to wetBuffer with a ramp from
 * the previous gain. On nearing its fade-out a voice asks restartLooperVoice for a successor,
 * whose blockOffset sets where in the block it begins. Voices that are done are flagged as
 * finished and stay listed until removeFinishedVoices takes them out.
 */
#include "processor/QuillMoraAudioProcessor.h"

bool QuillMoraAudioProcessor::voiceIsUsedUp (const LooperVoice& voice) const
{
    // A voice ends when its slice is used up in its own reading direction.
    if (linkActive && voice.readsBackwards())
        return voice.position <= (double) voice.start;

    // A slice that starts at 1000 with a length of 4800 is used up at 5799, its last sample.
    return voice.position >= (double) (voice.start + voice.length - 1);
}

void QuillMoraAudioProcessor::removeFinishedVoices()
{
    // The count covers the voices present now, so successors added behind them are not examined in
    // this walk.
    const juce::ScopedLock voiceScope (voiceLock);
    auto remaining = voices.size();

    for (size_t i = 0; i < remaining;)
    {
        auto* voice = voices[i];

        if (voice->finished || voiceIsUsedUp (*voice))
        {
            // A voice that ended without being released gets its successor here, so the loop does
            // not fall silent. This must come before recycling, as the successor is made from this
            // voice.
            if (! voice->released)
                restartLooperVoice (*voice);

            // The next voice moves into this index, so the walk continues without advancing it.
            voices.erase (voices.begin() + (std::ptrdiff_t) i);
            recycleVoice (voice);
            --remaining;
            continue;
        }

        ++i;
    }
}

// The voices are walked by index because renderVoice can start successors, and growth of the
// vector would invalidate iterators.
void QuillMoraAudioProcessor::renderLooperVoices (juce::AudioBuffer<float>&, int segmentStart, int segmentLength, int numChannels)
{
    advanceModulation (NoteTriggered, segmentLength);

    // Voices started during the walk are rendered in the same call, from their block offset on.
    for (size_t i = 0; i < voices.size(); ++i)
        renderVoice (*voices[i], segmentStart, segmentLength, numChannels);

    advanceModulation (Timed, segmentLength);

    applyMovementRequests();
    wanderWalk.advance (segmentLength);
    movementRamp.advance (segmentLength);

    // The editor draws the playhead from this copy; the generators themselves belong to this thread.
    shownMovementPosition = getMovementPosition();
}

void QuillMoraAudioProcessor::renderVoice (LooperVoice& voice, int segmentStart, int segmentLength, int numChannels)
{
    auto windowStart = segmentStart;
    auto count = segmentLength;

    // The voice begins after this segment, so its offset is kept for a later one.
    if (voice.blockOffset > segmentStart + segmentLength)
        return;

    // In a segment from 0 to 512, a voice with offset 200 is rendered from 200 for 312 samples.
    if (segmentStart < voice.blockOffset && voice.blockOffset < segmentStart + segmentLength)
    {
        windowStart = voice.blockOffset;
        count = segmentStart + segmentLength - voice.blockOffset;
    }

    const bool backwards = linkActive && voice.readsBackwards();

    // A muted voice keeps its place in time and can still run out its stop fade, but adds no audio
    // and starts no successor here.
    if (voice.muted)
    {
        voice.position += backwards ? -count : count;
        voice.outputDone += count;
        voice.blockOffset = 0;

        if (voice.stopFadeLeft >= 0)
        {
            voice.stopFadeLeft = juce::jmax (0, voice.stopFadeLeft - count);
            voice.finished = voice.stopFadeLeft == 0;
        }

        return;
    }

    auto gain = voice.gain;
    const auto offset = voice.position - voice.start;

    // The rate follows the glide only while linked; otherwise the voice keeps the rate it started with.
    auto startRate = voice.rate, endRate = voice.rate;
    if (linkActive)
    {
        // This is a copy, so looking ahead does not move the real smoother, which is passed to the
        // interpolator later for the same samples.
        auto ahead = voice.rateSmoothers[0];
        startRate = ahead.getCurrentValue();
        endRate = ahead.skip (count);
    }

    // The average of the two rates gives the distance: 512 samples gliding from 1.0 to 1.5 cover
    // 640 layer samples.
    auto predicted = voice.position + (backwards ? -1.0 : 1.0) * count * (startRate + endRate) * 0.5;

    // The voice's output runs out inside this window, so just the remainder is rendered and the
    // slice's edge is taken as the end position.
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

    // The distance to the fade-out is counted in the layer's samples from the window start; the
    // successor's offset is in output samples of the block, each of which reads `rate` layer samples.
    const auto outputRate = juce::jmax (1.0e-6, startRate);
    // With 300 layer samples to go at a rate of 1.5, the successor starts 200 output samples after
    // the window start. The limit keeps it inside the current block.
    auto successorOffset = [&] (double layerSamples) {
        return juce::jlimit (0, lastBlockSample, windowStart + (int) (juce::jmax (0.0, layerSamples) / outputRate));
    };

    if (offset < fade || rel < fade)
    {
        // The gain belongs to the window's end: 120 samples into a fade of 480 give 0.25, and the
        // ramp from lastGain fills in the way there.
        gain *= (float) juce::jlimit (0.0, 1.0, rel / fade);

        // Read backwards, the low end of the slice is where it fades out: the successor begins
        // where that fade begins.
        if (backwards && ! voice.released)
            if (auto* successor = restartLooperVoice (voice))
                successor->blockOffset = successorOffset (offset - fade);
    }
    else if (offset > fadeOutStart || rel > fadeOutStart)
    {
        // With a length of 4800 and a fade of 480, the fade-out starts at 4320, and a predicted
        // position of 4560 halves the gain.
        gain *= (float) juce::jlimit (0.0, 1.0, 1.0 - (rel - fadeOutStart) / fade);

        if (! backwards && ! voice.released)
            if (auto* successor = restartLooperVoice (voice))
                successor->blockOffset = successorOffset (fadeOutStart - offset);
    }

    // A stopped voice fades out over its stop fade and then ends.
    if (voice.stopFadeLeft >= 0)
    {
        // A negative stopFadeLeft means no stop is under way. With 480 samples left of 480 and a
        // window of 120, the gain factor becomes 0.75.
        voice.stopFadeLeft = juce::jmax (0, voice.stopFadeLeft - count);
        gain *= (float) voice.stopFadeLeft / (float) voice.stopFadeLength;

        if (voice.stopFadeLeft == 0)
            voice.finished = true;
    }

    // The last window still sounds, ramping from lastGain down to zero, so the voice ends without
    // a click.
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

    // Falls back to the other direction's buffer when the wanted one is empty, and flips the
    // voice's flag so that later segments stay with that choice. Null means neither buffer holds
    // audio.
    auto pickBuffer = [&voice] (Layer& l) -> const juce::AudioBuffer<float>* {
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
    // Channel 0 of wetLowBuffer serves as scratch space and is overwritten for each channel, so it
    // must not hold anything still needed.
    auto* scratch = wetLowBuffer.getWritePointer (0) + windowStart;
    int consumed = 0;

    auto renderFrom = [&] (const juce::AudioBuffer<float>& from, int interpolatorOffset, float gainStart, float gainEnd) {
        const auto fromReadable = juce::jmin (from.getNumSamples(), (int) bufferLengthSamples);

        if (readIndex >= fromReadable)
            return;

        // Reading backwards, the samples below the read index are what is left; forwards, those up
        // to the readable end.
        const auto available = backwards ? readIndex : fromReadable - readIndex;

        for (int ch = 0; ch < channels; ++ch)
        {
            const auto sourceChannel = from.getNumChannels() < numChannels ? 0 : ch;
            // The crossfade target uses interpolators 2 and 3, so its resampling state does not
            // mix with that of the first source in 0 and 1.
            const auto index = (size_t) (ch + interpolatorOffset);
            const auto moved = voice.interpolators[index].process (voice.rate, voice.rateSmoothers[index], linkActive, backwards,
                                                                   from.getReadPointer (juce::jmin (sourceChannel, from.getNumChannels() - 1)) + readIndex,
                                                                   scratch, count, available);
            // The position advances by the first channel of the main source alone; counting the
            // other runs too would move it several times.
            if (ch == 0 && interpolatorOffset == 0)
                consumed = moved;

            wetBuffer.addFromWithRamp (ch, windowStart, scratch, count, gainStart, gainEnd);
        }
    };

    // While an older layer is being overdubbed, a voice on a newer one moves over to it, so that
    // what is heard matches what is recorded onto.
    const auto crossfadeToSource = overdubOlderLayer && ! voice.readsRecordingLayer && voice.layerIndex < sourceLayerIndex
                                && juce::isPositiveAndBelow (sourceLayerIndex, layers.size());

    if (crossfadeToSource)
    {
        // Both layers are read from the same position, one fading out while the other fades in
        // over this window.
        renderFrom (*source, 0, voice.lastGain, 0.0f);

        if (const auto* target = pickBuffer (*layers.getUnchecked (sourceLayerIndex)))
            renderFrom (*target, 2, 0.0f, gain);

        // The voice now belongs to the source layer, so the condition fails next time and the
        // crossfade happens once.
        voice.layerIndex = sourceLayerIndex;
    }
    else
    {
        renderFrom (*source, 0, voice.lastGain, gain);
    }

    // The next window's ramp starts from this gain, which keeps the level continuous across
    // segments. The block offset applies to the first window alone and is therefore cleared below.
    voice.lastGain = gain;
    voice.position += consumed;
    voice.outputDone += count;
    voice.blockOffset = 0;
}
