/*
 * Picks the stretch of the buffer each looper voice plays and readies the voice for rendering. A
 * start looks up a reference voice, takes a voice from the preallocated free list, derives rate,
 * slice size, fade and spread, then places the slice, draws its random variations and resets its
 * playback state. While recordState is 1, a separate path keeps slices inside the part recorded so
 * far. Looper 1 follows the movement position; the others sit one spread step from an earlier
 * looper's anchor, so start order matters. Both voice lists are shared under voiceLock.
 */
#include "processor/QuillMoraAudioProcessor.h"
#include "engine/EngineMath.h"
#include "engine/TempoLengths.h"

#include <cmath>
#include <limits>

//==============================================================================
// Looper voices

float QuillMoraAudioProcessor::getLooperGain (int looper) const
{
    const auto amount = looperNumValue->load();

    if (looper == 1)
        return 1.0f;

    if ((float) looper > amount)
        return 0.0f;

    // Fades a pair in as the amount rises towards pairStart + 1. For looper 2, amount 2.0 gives (2
    // - 1) * 0.5 * 0.8 = 0.4, and 3.0 gives the full 0.8.
    auto pairGain = [amount] (float pairStart, float level) {
        return amount < pairStart + 1.0f ? (amount - (pairStart - 1.0f)) * 0.5f * level : level;
    };

    if (looper <= 3)
        return pairGain (2.0f, 0.8f);

    if (looper <= 5)
        return pairGain (4.0f, 0.6f);

    return pairGain (6.0f, 0.4f);
}

// The free size is a percentage of the buffer and ignores rate. The synced size scales with rate,
// because playback later divides by it: a slice at rate 2 covers twice the material in the same
// playing time.
int QuillMoraAudioProcessor::getLooperSizeSamples (double rate, int bufferLength) const
{
    if (! parameterIsOn (*clockedLooperSizeParameter))
        return juce::jmin (bufferLength, (int) (looperSizeValue->load() / 100.0f * (float) bufferLength));

    static constexpr double barFractions[] = { 1.0 / 64, 1.0 / 32, 1.0 / 24, 1.0 / 16, 3.0 / 32, 1.0 / 12, 1.0 / 8, 3.0 / 16,
                                               1.0 / 6, 1.0 / 4, 3.0 / 8, 1.0 / 3, 1.0 / 2, 3.0 / 4, 1.0 };
    const auto bar = std::floor (TempoLengths::barSamples (lastHostBpm.load(), currentSampleRate.load()) * rate);
    // A label that is not found gives index -1, which the clamp turns into the first entry, 1/64
    // bar.
    const auto index = juce::jlimit (0, (int) std::size (barFractions) - 1,
                                     ParameterTable::syncedLooperLabels.indexOf (currentLabel (*looperSizeSyncedParameter)));
    return TempoLengths::toSamples (bar * barFractions[index], bufferLength);
}

double QuillMoraAudioProcessor::getLooperSizeSeconds() const
{
    const auto length = bufferLengthSamples > 0 ? bufferLengthSamples.load() : getBufferLengthSamples();
    const auto sampleRate = currentSampleRate.load();
    return sampleRate > 0.0 ? getLooperSizeSamples (pitchRatio, length) / sampleRate : 0.0;
}

// Distance between neighbouring slices before the spread percentage is applied. With 100000
// samples recorded, a size of 20 % and a count of 3, the slice is 10000 and so is the step. At 100
// % three slices of 50000 no longer fit, so they overlap with a step of (100000 - 50000) / 2 =
// 25000.
int QuillMoraAudioProcessor::getSpreadStep() const
{
    double recorded = bufferLengthSamples;

    // Reversed recording runs from the buffer's end downwards, so the recorded amount is what lies
    // above the head.
    if (recordState == 1)
        recorded = layersReversed ? bufferLengthSamples - recordHead : recordHead.load();

    const auto slice = looperSizeValue->load() / 100.0 * 0.5 * recorded;
    const auto count = EngineMath::oddLooperCount (looperNumValue->load());

    if (recorded > count * slice)
        return (int) slice;

    return (int) ((recorded - slice) / juce::jmax (1, count - 1));
}

LooperVoice* QuillMoraAudioProcessor::acquireVoice()
{
    // Callers may already hold this lock; juce::CriticalSection is re-entrant.
    const juce::ScopedLock voiceScope (voiceLock);

    // The storage made ahead is the limit: with every voice in use a slice does not start.
    if (freeVoices.empty())
        return nullptr;

    auto* voice = freeVoices.back();
    freeVoices.pop_back();
    voice->reset();
    // Appending keeps the list in start order, which referenceVoiceFor relies on to find the
    // newest match.
    voices.push_back (voice);
    return voice;
}

// Takes no lock and leaves the playing list alone, so removing the voice from there is up to the
// caller.
void QuillMoraAudioProcessor::recycleVoice (LooperVoice* voice)
{
    freeVoices.push_back (voice);
}

// Returns nullptr with values untouched when no voice is free. The reference anchor is stored last
// because computeVoiceStart's result overwrites the whole struct.
LooperVoice* QuillMoraAudioProcessor::beginVoiceStart (int looper, VoiceStartValues& values)
{
    // The reference is looked up before the new voice joins the list.
    const auto* reference = referenceVoiceFor (looper);
    const auto referenceAnchor = reference != nullptr ? reference->anchor : 0;
    auto* voice = acquireVoice();

    if (voice != nullptr)
    {
        values = computeVoiceStart (*voice, looper);
        values.referenceAnchor = referenceAnchor;
    }

    return voice;
}

QuillMoraAudioProcessor::VoiceStartValues QuillMoraAudioProcessor::computeVoiceStart (LooperVoice& voice, int looper)
{
    const auto sampleRate = currentSampleRate.load();
    const auto rate = startRateForLooper (looper);

    voice.init (looper, rate, rateRampSamplesForVoiceStart());
    voice.reverseMode = reverseModeForLooper (looper);

    const auto size = getLooperSizeSamples (rate, bufferLengthSamples);
    const auto blur = crossfadeAmountValue->load() / 100.0f;
    // The fade grows to half the slice at 50 % crossfade and stays there, with a floor of 10 ms. A
    // size of 10000 at 25 % gives 0.5 * 0.5 * 10000 = 2500 samples.
    const auto fade = juce::jmax ((int) (juce::jmin (2.0f * blur, 1.0f) * 0.5f * (float) size), (int) (sampleRate * 0.01));
    const auto loopers = looperNumValue->load();
    const auto sides = loopers <= 1.0f ? 0
                     : loopers <= 3.0f ? 1
                     : loopers <= 5.0f ? 2
                                       : 3;
    const auto step = (double) getSpreadStep() * spreadValue->load() / 100.0;

    voice.fadeLength = fade;
    return { rate, size, fade, sides, step };
}

// Loopers 2 and 3 refer to looper 1, 4 to 2 and 5 to 3, so each side chains outwards. Without a
// match the oldest voice in the list serves instead.
const LooperVoice* QuillMoraAudioProcessor::referenceVoiceFor (int looper) const
{
    const auto wanted = juce::jmax (looper - 2, 1);

    for (auto it = voices.rbegin(); it != voices.rend(); ++it)
        if ((*it)->looperIndex == wanted)
            return *it;

    return voices.empty() ? nullptr : voices.front();
}

// Needs start, length and reverseMode to be set already, since the first read position depends on
// them.
void QuillMoraAudioProcessor::finishVoiceStart (LooperVoice& voice)
{
    voice.reversedAtStart = layersReversed;
    voice.position = voice.start;

    // The voice begins at the slice's far end when its direction differs from that of the layers:
    // mode 2 on forward layers, or another non-zero mode on reversed ones.
    if (voice.reverseMode != 0 && layersReversed != (voice.reverseMode == 2))
        voice.position = voice.start + voice.length;

    voice.blockOffset = 0;
    voice.outputDone = 0;
    voice.lastGain = 0.0f;
    voice.finished = false;
    voice.released = false;
}

LooperVoice* QuillMoraAudioProcessor::startLooperVoice (int looper)
{
    if (recordState == 1)
        return startRecordingLooperVoice (looper);

    const juce::ScopedLock voiceScope (voiceLock);
    VoiceStartValues values;
    auto* acquired = beginVoiceStart (looper, values);

    if (acquired == nullptr)
        return nullptr;

    auto& voice = *acquired;
    const auto referenceAnchor = values.referenceAnchor;
    const auto length = bufferLengthSamples.load();
    const auto size = values.sliceSize;
    const auto fade = values.fadeLength;

    voice.span = juce::jmin (fade + juce::jmax (size, 2 * fade), length);
    // Last start that leaves a whole span before the buffer's end. Length 100000, size 20000 and
    // fade 5000 give a span of 25000 and a latest start of 74999.
    const auto latest = juce::jlimit (0, juce::jmax (0, length - 1), length - voice.span - 1);

    if (looper == 1)
    {
        // Keeps room on both sides of looper 1 for the voices spread around it, as far as the
        // buffer allows.
        const auto margin = (int) values.spreadStep * values.sideCount;
        const auto upper = juce::jlimit (0, juce::jmax (0, length - 1), latest - margin);
        const auto lower = juce::jlimit (0, upper, margin);
        const auto wanted = (int) ((double) length * getMovementPosition() - (size / 2) - (fade / 2));
        voice.anchor = juce::jlimit (lower, upper, wanted);
    }
    else
    {
        // Odd loopers step to the right of their reference, even ones to the left.
        const auto candidate = (int) (referenceAnchor + ((looper % 2) == 1 ? values.spreadStep : -values.spreadStep));
        voice.anchor = juce::jlimit (0, latest, candidate);
    }

    // The draws keep this order, so a seeded generator gives the same slices every time.
    const auto driftPercent = driftValue->load();
    const auto driftRange = (int) ((float) voice.span * driftPercent / 100.0f);
    // nextInt needs a range above zero, hence the check.
    auto offset = driftRange != 0 ? voiceRandom.nextInt (driftRange) : 0;
    if (voiceRandom.nextBool())
        offset = -offset;
    auto factor = 1.0f + voiceRandom.nextFloat() * driftPercent / 100.0f;
    if (voiceRandom.nextBool())
        factor = 1.0f / factor;

    // Drift moves the start but not the anchor, so voices that refer to this one do not inherit
    // its random offset.
    voice.start = juce::jlimit (0, latest, voice.anchor + offset);
    // At least two fades long, so that fade-in and fade-out both fit, unless the buffer itself is
    // shorter.
    voice.length = juce::jlimit (juce::jmin (2 * fade, length), juce::jmax (2 * fade, length), (int) ((float) voice.span * factor));
    if (voice.start + voice.length >= length)
        voice.length = length - voice.start - 1;

    voice.outputLength = (int) (voice.length / values.rate);
    voice.gain = getLooperGain (looper);

    const auto randomVolume = currentLabel (*randomTypeParameter) == ParameterTable::randomModeLabels[1];
    if (randomVolume)
        voice.gain = (1.0f - voiceRandom.nextFloat() * randomVolumeValue->load() / 100.0f) * voice.gain;

    voice.muted = std::abs (voice.gain) <= std::numeric_limits<float>::epsilon();
    // Random skipping applies only outside the random volume mode. A muted voice is still started
    // and returned.
    if (! voice.muted && ! randomVolume)
        voice.muted = voiceRandom.nextFloat() < randomSkipValue->load() / 100.0f;

    voice.layerIndex = currentLayerIndex;
    voice.readsRecordingLayer = false;

    if (recordState == 2 && recordingLayer != nullptr && ! recordingLayer->untouched)
    {
        if (! layersReversed)
        {
            const auto head = recordHead - 2 * inputChunk.getNumSamples();
            // The head advances by outputLength while the voice plays, so the slice must end
            // before the head's position at that time. With head 30000, start 20000, length 16000
            // and rate 2, 36000 < 38000 passes. The two chunks taken off the head add a margin.
            voice.readsRecordingLayer = voice.start < head && voice.start + voice.length < voice.outputLength + head;
        }
        else
        {
            // The reversed head moves down, away from the written part above it.
            voice.readsRecordingLayer = recordHead < voice.start;
        }
    }

    finishVoiceStart (voice);
    return &voice;
}

LooperVoice* QuillMoraAudioProcessor::startRecordingLooperVoice (int looper)
{
    const juce::ScopedLock voiceScope (voiceLock);
    VoiceStartValues values;
    auto* acquired = beginVoiceStart (looper, values);

    if (acquired == nullptr)
        return nullptr;

    auto& voice = *acquired;
    const auto referenceAnchor = values.referenceAnchor;
    const auto length = bufferLengthSamples.load();
    const auto head = recordHead.load();
    const bool reversed = layersReversed;
    const auto recorded = reversed ? length - head : head;
    const auto fade = values.fadeLength;

    voice.span = fade + juce::jmax (values.sliceSize, 2 * fade);
    // Negative until more than a full span is recorded, so the clamps below sort their bounds
    // before calling jlimit.
    const auto room = recorded - voice.span - 1;
    int start;

    if (looper == 1)
    {
        const auto margin = (int) values.spreadStep * values.sideCount;
        const auto inner = room - margin;
        const auto low = juce::jlimit (juce::jmin (inner, 0), juce::jmax (inner, 0), margin);
        const auto candidate = (int) (getMovementPosition() * (inner - low) + low);
        start = juce::jlimit (juce::jmin (low, inner), juce::jmax (low, inner), candidate);
    }
    else
    {
        // Makes the reference relative to the recorded part, which begins at the head when
        // reversed; the head is added back for the anchor.
        const auto base = (double) referenceAnchor - (reversed ? head : 0);
        const auto candidate = (int) (base + ((looper % 2) == 1 ? values.spreadStep : -values.spreadStep));
        start = juce::jlimit (juce::jmin (room, 0), juce::jmax (room, 0), candidate);
    }

    voice.anchor = start + (reversed ? head : 0);
    voice.start = juce::jmax (voice.anchor, 0);
    const auto available = reversed ? length - voice.anchor - 1 : head - voice.anchor;
    voice.length = juce::jmin (available, voice.span);
    voice.outputLength = (int) (voice.length / values.rate);
    voice.gain = getLooperGain (looper);

    // Stays silent until a whole span has been recorded; after that the skip chance decides.
    voice.muted = true;
    if (recorded >= voice.span && std::abs (voice.gain) > std::numeric_limits<float>::epsilon())
        voice.muted = ! (voiceRandom.nextFloat() > randomSkipValue->load() / 100.0f);

    voice.layerIndex = currentLayerIndex;
    voice.readsRecordingLayer = true;
    finishVoiceStart (voice);
    return &voice;
}

// The old voice is released even when no successor could start, so the result may be nullptr.
LooperVoice* QuillMoraAudioProcessor::restartLooperVoice (LooperVoice& voice)
{
    auto* successor = startLooperVoice (voice.looperIndex);
    voice.released = true;

    if (successor != nullptr)
        handOverGlide (voice, *successor);

    return successor;
}
