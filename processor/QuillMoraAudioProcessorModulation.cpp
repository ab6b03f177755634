#include "processor/QuillMoraAudioProcessor.h"
#include "engine/EngineMath.h"

#include <cmath>

namespace
{
// A glide longer than this is a damaged value from the link, not a musical one.
constexpr double longestSlideSeconds = 60.0;
} // namespace

//==============================================================================
// The modulation chain's part in the block. The block holds the sequencer host's lock from its
// start to its end, so every call here sees a settled chain: no module is swapped or deleted
// while a block runs.

void QuillMoraAudioProcessor::setModulationSampleRate (double sampleRate)
{
    const juce::ScopedLock hostScope (sequencerHost.lock);
    sequencerHost.manager.context.sampleRate = sampleRate;
}

void QuillMoraAudioProcessor::setModulationTempo (double bpm)
{
    sequencerHost.manager.context.tempoBpm = bpm;
}

void QuillMoraAudioProcessor::followTransportWithSequencer (bool playing)
{
    if (! linkActive)
        return;

    const auto syncing = sequencerHost.manager.getPlaybackSyncing();

    if (syncing == PitchSequencerManager::ignoreTransport)
        return;

    if (playing)
        sequencerHost.startSequencer();
    else if (syncing == PitchSequencerManager::followTransportAndReset)
        sequencerHost.stopAndResetSequencer();
    else
        sequencerHost.stopSequencer();
}

void QuillMoraAudioProcessor::applyModuleFromLink()
{
    if (linkActive && sequencerHost.moduleApplied.exchange (false))
        applyLooperPitches();
}

void QuillMoraAudioProcessor::applyPitchSource()
{
    if (linkActive && sequencerHost.hasModules())
    {
        // A new slide time reaches running voices as soon as there are any; a glide in progress
        // ends where it is headed.
        if (sequencerHost.slideTimeChanged && ! voices.empty())
        {
            const auto ramp = slideRampSamples();

            for (auto* voice : voices)
                for (auto& smoother : voice->rateSmoothers)
                    smoother.reset (ramp);

            sequencerHost.slideTimeChanged = false;
        }

        if (sequencerHost.manager.getProgression().progressionType == Static)
            applyLooperPitches();

        pitchFromModules = true;
        return;
    }

    if (pitchDirty || pitchFromModules)
    {
        applyPitch();
        pitchFromModules = false;
    }
}

void QuillMoraAudioProcessor::renderSegments (juce::AudioBuffer<float>& buffer, int numSamples, int numChannels)
{
    int segmentStart = 0;

    // The chain splits the block at its steps whether linked or not, so that its clock and lanes
    // keep time with the audio.
    if (auto* first = sequencerHost.manager.getFirstModule())
    {
        for (const auto offset : first->getStepOffsets (numSamples))
        {
            // Offsets rise and lie inside the block; anything else would make an empty segment.
            if (offset <= segmentStart || offset >= numSamples)
                continue;

            renderLooperVoices (buffer, segmentStart, offset - segmentStart, numChannels);
            segmentStart = offset;
        }
    }

    renderLooperVoices (buffer, segmentStart, numSamples - segmentStart, numChannels);
}

void QuillMoraAudioProcessor::advanceModulation (int progressionType, int numSamples)
{
    if (! sequencerHost.hasModules() || sequencerHost.manager.getProgression().progressionType != progressionType)
    {
        // MIDI that no module takes falls due and goes, segment by segment, so that it cannot
        // crowd out the notes a note-triggered module put in later will need.
        if (progressionType == NoteTriggered)
            sequencerHost.manager.discardDueMidi (numSamples);

        return;
    }

    if (sequencerHost.runProgression (numSamples))
        applyLooperPitches();
}

void QuillMoraAudioProcessor::applyLooperPitches()
{
    std::array<double, SequencerHost::numLoopers> targets {};

    for (int lane = 0; lane < SequencerHost::numLoopers; ++lane)
        targets[(size_t) lane] = ratioForSemitone (sequencerHost.hasModules() ? sequencerHost.getLooperPitch (lane) : 0);

    for (auto* voice : voices)
    {
        const auto lane = juce::jlimit (0, SequencerHost::numLoopers - 1, voice->looperIndex - 1);
        const auto target = targets[(size_t) lane];

        // A smoother without a ramp length jumps to its target; one with a slide time glides.
        for (auto& smoother : voice->rateSmoothers)
            if (! EngineMath::nearlyEqual (smoother.getTargetValue(), target))
                smoother.setTargetValue (target);
    }
}

//==============================================================================
// Voice starts; the caller holds the host lock (voices start only inside the block).

double QuillMoraAudioProcessor::startRateForLooper (int looper)
{
    if (! linkActive || ! sequencerHost.hasModules())
        return pitchRatio;

    sequencerHost.advanceLaneForLooper (looper - 1);
    return ratioForSemitone (sequencerHost.getLooperPitch (looper - 1));
}

int QuillMoraAudioProcessor::reverseModeForLooper (int looper) const
{
    if (! linkActive || ! juce::isPositiveAndBelow (looper - 1, SequencerHost::numLoopers))
        return 0;

    const auto mode = sequencerHost.looperReverseModes[(size_t) (looper - 1)].load();
    return juce::isPositiveAndNotGreaterThan (mode, 2) ? mode : 0;
}

int QuillMoraAudioProcessor::rateRampSamplesForVoiceStart()
{
    if (! linkActive)
        return 0;

    sequencerHost.slideTimeChanged = false;
    return slideRampSamples();
}

int QuillMoraAudioProcessor::slideRampSamples() const
{
    const auto seconds = sequencerHost.slideTimeSeconds.load();

    if (! (seconds > 0.0))
        return 0;

    return (int) std::floor (currentSampleRate.load() * juce::jmin (seconds, longestSlideSeconds));
}

void QuillMoraAudioProcessor::handOverGlide (const LooperVoice& from, LooperVoice& to) const
{
    // Under per-looper progression each slice has its own lane pitch: the successor starts at the
    // rate it was given. Otherwise the glide in progress continues across the slice boundary.
    if (sequencerHost.hasModules() && sequencerHost.manager.getProgression().progressionType == PerLooper)
        return;

    for (size_t i = 0; i < (size_t) LooperVoice::numInterpolators; ++i)
        to.rateSmoothers[i] = from.rateSmoothers[i];
}
