/*
 * Runs the playback state machine and the looper voices that follow it. States 0 and 1 play (0
 * while fading in), 2 and 4 fade out towards a stop or a clear, 3 is stopped and 5 is cleared.
 * setPlaybackState first settles the fade counters, then releases or starts voices, then stores
 * the new state and posts its echo. Pitch changes and sample rate changes are applied to the
 * living voices under voiceLock.
 */
#include "processor/QuillMoraAudioProcessor.h"
#include "engine/EngineMath.h"

#include <cmath>

//==============================================================================
// Playback state

void QuillMoraAudioProcessor::setPlaybackState (int newState, bool force)
{
    const int current = playbackState;

    // Repeating a state does nothing unless forced; a forced call also releases the running
    // voices.
    if (newState == current && ! force)
        return;

    if (newState == 0 || newState == 2 || newState == 4)
    {
        const auto fadeRuns = current == 0 || current == 2;
        // A stop that becomes a clear is already fading out, so neither branch below runs and the
        // fade simply carries on.
        const auto sameDirection = current == 2 && newState == 4;

        if (fadeRuns && ! sameDirection)
        {
            // The fade turns round where it is, so the gain never jumps.
            const auto done = (juce::int64) fadeCounter.load();
            // With a length of 4800 and 1200 samples done, the opposite fade starts at 3600. The
            // subtraction is signed so that a counter past the length gives 0 instead of wrapping
            // round.
            fadeCounter = (juce::uint64) juce::jmax ((juce::int64) 0, (juce::int64) fadeLengthSamples.load() - done);
        }
        else if (! fadeRuns)
        {
            const auto sampleRate = currentSampleRate.load();
            // A fade lasts at least 10 ms, 480 samples at 48 kHz, even with the fade time at zero.
            fadeLengthSamples = (int) juce::jmax (sampleRate * 0.01, (double) fadeTimeValue->load() * sampleRate);
            fadeCounter = 0;
        }
    }

    if ((newState == 2 || newState == 3) && recordState != 0)
        suppressPlaybackStart = true;

    // This comes before the switch, so that a forced start stops the old voices before
    // startAllLoopers looks for chains that still run.
    if (newState == 3 || force)
        releaseAllVoices();

    const auto sampleRate = currentSampleRate.load();

    switch (newState)
    {
        case 1:
            // Coming from state 0 the loopers already run and the fade-in has merely ended; from 2
            // upwards they have to be started.
            if (force || current >= 2)
                startAllLoopers();
            playbackState = 1;
            break;

        case 0:
            startAllLoopers();
            recordHoldoffSamples = 0;
            playbackState = 0;
            break;

        case 4:
            // The clear drops a running pass with everything that belongs to it (a stop asked for at
            // its end among them), as when the layers themselves go.
            if (recordState != 0)
                abandonRecordingPass();

            playbackState = 4;
            break;

        case 5:
            clearAllLayers();
            // 2.5 seconds in samples, 120000 at 48 kHz. Starting through state 0 sets the holdoff
            // back to zero.
            recordHoldoffSamples = (int) (sampleRate * 2.5);
            playbackState = 5;
            break;

        case 3:
            recordHoldoffSamples = (int) (sampleRate * 2.5);
            playbackState = 3;
            break;

        default:
            playbackState = 2;
            break;
    }

    postPlayClearEcho();
}

double QuillMoraAudioProcessor::ratioForSemitone (int semitone)
{
    // Twelve semitones double the rate, so 12 gives 2.0 and -12 gives 0.5. The limit keeps the
    // ratio within 0.25 to 4.
    return std::pow (2.0, juce::jlimit (-24, 24, semitone) / 12.0);
}

int QuillMoraAudioProcessor::quantizeSemitone (int s) const
{
    const auto label = currentLabel (*quantizationParameter);

    // Snaps to octaves, with ties going towards zero: 6 gives 0, 7 gives 12, 18 still gives 12 and
    // 19 gives 24. Negative values mirror this.
    if (label == ParameterTable::quantizationLabels[1])
        return s >= 19  ? 24
             : s >= 7   ? 12
             : s >= -6  ? 0
             : s >= -18 ? -12
                        : -24;

    // Snaps to octaves and the fifths between them: 4 gives 0, 5 gives 7, 9 still gives 7 and 10
    // gives 12, mirrored below zero.
    if (label == ParameterTable::quantizationLabels[2])
        return s >= 22  ? 24
             : s >= 17  ? 19
             : s >= 10  ? 12
             : s >= 5   ? 7
             : s >= -4  ? 0
             : s >= -9  ? -7
             : s >= -16 ? -12
             : s >= -21 ? -19
                        : -24;

    return s;
}

void QuillMoraAudioProcessor::applyPitch()
{
    const auto q = quantizeSemitone (juce::roundToInt ((float) semitoneParameter->get()));
    quantizedSemitone = q;
    const auto ratio = ratioForSemitone (q);
    pitchRatio = ratio;

    {
        const juce::ScopedLock voiceScope (voiceLock);
        // Current and target value are set together, so sounding voices jump to the new ratio
        // without a glide.
        for (auto* voice : voices)
            for (auto& smoother : voice->rateSmoothers)
                smoother.setCurrentAndTargetValue (ratio);
    }

    updateLowpassTarget();
    pitchDirty = false;
}

void QuillMoraAudioProcessor::startAllLoopers()
{
    // Loopers start during a first pass, which has no finished layer yet, or when there is content
    // in at least one layer.
    if (! ((contentMode != 0 || recordState == 1) && (! layers.isEmpty() || recordState == 1)))
        return;

    restartMovement (true);

    if (recordState != 1)
    {
        scheduleBarLevels();
        layersChanged = true;
    }

    updateHoldTime();
    holdCounter = 0;

    const juce::ScopedLock voiceScope (voiceLock);

    // The looper indices run from 1 to 7, and the looper number parameter is not consulted here.
    for (int looper = 1; looper <= 7; ++looper)
    {
        // A looper whose chain still runs (a fade turned round, a pass started while playing) keeps
        // it: a second chain would play on for good.
        bool running = false;
        for (auto* voice : voices)
            running = running || (voice->looperIndex == looper && ! voice->released && ! voice->finished);

        if (! running)
            startLooperVoice (looper);
    }
}

void QuillMoraAudioProcessor::releaseAllVoices()
{
    // Stopped chains fade out within the fade time instead of playing their slices to the end, so a
    // stop and a new start never leave more than one fading generation behind.
    const juce::ScopedLock voiceScope (voiceLock);
    // At least one sample, so that a voice is never stopped with a fade of zero length.
    const auto fade = juce::jmax (1, fadeLengthSamples.load());

    for (auto* voice : voices)
        voice->stop (fade);
}

void QuillMoraAudioProcessor::deleteAllVoices()
{
    // Unlike releaseAllVoices this gives the voices no fade: they leave the list at once.
    const juce::ScopedLock voiceScope (voiceLock);
    for (auto* voice : voices)
        recycleVoice (voice);
    voices.clear();
}

void QuillMoraAudioProcessor::rescaleVoicesForRate (double ratio)
{
    const juce::ScopedLock voiceScope (voiceLock);
    // The caller has already rescaled bufferLengthSamples, so the limits below are in samples at
    // the new rate. With ratio 2, a position of 1000 becomes 2000, and none goes past the last
    // sample of the buffer.
    const auto length = bufferLengthSamples.load();

    for (auto* voice : voices)
    {
        voice->position = juce::jlimit (0.0, (double) juce::jmax (0, length - 1), voice->position * ratio);
        voice->anchor = juce::jmax (0, (int) (voice->anchor * ratio));
        voice->start = juce::jmax (0, (int) (voice->start * ratio));
        voice->span = juce::jmin ((int) (voice->span * ratio), length - 1);
        voice->length = juce::jmin ((int) (voice->length * ratio), length - 1);
        voice->fadeLength = (int) (voice->fadeLength * ratio);
    }
}
