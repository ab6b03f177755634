/*
 * Turns the host's transport event into the position a processor asks for. setTransport copies the
 * event and notes the sample of the block it describes; setBlockOffset then moves the reading
 * point, and getPosition adds the distance between the two. The sample rate has to be set before
 * setTransport, which uses it to work out the sample position.
 */
#include "ClapPlayHead.h"

namespace
{
double fromFixedPoint (std::int64_t value)
{
    return (double) value / (double) ClapAbi::fixedPointFactor;
}
} // namespace

void ClapPlayHead::setSampleRate (double newSampleRate)
{
    // Zero, negative and NaN rates fail this test and leave the old rate, since getPosition
    // divides by it.
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
}

void ClapPlayHead::setTransport (const ClapAbi::TransportEvent* newTransport, int atSample)
{
    hasTransport = newTransport != nullptr;
    transportSample = atSample;

    if (hasTransport)
    {
        // Kept as a copy, so that getPosition does not depend on how long the host's event lives.
        transport = *newTransport;

        // The sample count follows the host's seconds timeline when it gives one.
        if ((transport.flags & ClapAbi::transportHasSecondsTimeline) != 0)
            samplePosition = (juce::int64) std::llround (fromFixedPoint (transport.songPositionSeconds) * sampleRate);
    }

    blockOffset = atSample;
}

void ClapPlayHead::setBlockOffset (int samples)
{
    blockOffset = samples;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlayHead::getPosition() const
{
    if (! hasTransport)
        return {};

    PositionInfo info;
    const auto flags = transport.flags;
    // The transport describes its own sample; later parts of the block are that much further on.
    const auto sinceTransport = blockOffset - transportSample;
    // With the transport at sample 64 and a part starting at 304, 240 samples at 48000 Hz are
    // 0.005 seconds, or 0.01 beats at 120 bpm.
    const auto offsetSeconds = (double) sinceTransport / sampleRate;
    const bool hasTempo = (flags & ClapAbi::transportHasTempo) != 0 && transport.tempo > 0.0;

    if (hasTempo)
        info.setBpm (transport.tempo);

    if ((flags & ClapAbi::transportHasTimeSignature) != 0 && transport.timeSignatureNumerator > 0 && transport.timeSignatureDenominator > 0)
        info.setTimeSignature (TimeSignature { (int) transport.timeSignatureNumerator, (int) transport.timeSignatureDenominator });

    if ((flags & ClapAbi::transportHasBeatsTimeline) != 0)
    {
        // Without a tempo, seconds cannot be turned into beats, so the beat position stays at the
        // event's value.
        const auto beatsPerSecond = hasTempo ? transport.tempo / 60.0 : 0.0;
        info.setPpqPosition (fromFixedPoint (transport.songPositionBeats) + offsetSeconds * beatsPerSecond);
        info.setPpqPositionOfLastBarStart (fromFixedPoint (transport.barStartBeats));
        info.setBarCount (transport.barNumber);
    }

    if ((flags & ClapAbi::transportHasSecondsTimeline) != 0)
    {
        info.setTimeInSeconds (fromFixedPoint (transport.songPositionSeconds) + offsetSeconds);
        info.setTimeInSamples (samplePosition + sinceTransport);
    }

    info.setIsPlaying ((flags & ClapAbi::transportIsPlaying) != 0);
    info.setIsRecording ((flags & ClapAbi::transportIsRecording) != 0);
    info.setIsLooping ((flags & ClapAbi::transportIsLoopActive) != 0);

    // The loop points are given in beats, so an active loop alone is not enough.
    if ((flags & ClapAbi::transportIsLoopActive) != 0 && (flags & ClapAbi::transportHasBeatsTimeline) != 0)
        info.setLoopPoints (LoopPoints { fromFixedPoint (transport.loopStartBeats), fromFixedPoint (transport.loopEndBeats) });

    return info;
}
