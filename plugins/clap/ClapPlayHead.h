#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "ClapAbi.h"

/** The play head that the processor reads inside a CLAP process call: the host's transport of the
    current block, moved on by the samples of the block that are already processed (the wrapper
    splits a block at its parameter events). Written and read on the audio thread only.
*/
class ClapPlayHead : public juce::AudioPlayHead
{
public:
    void setSampleRate (double newSampleRate);

    /** Takes the transport that holds from `atSample` of the block on; nullptr means the host is
        not giving one (free running). */
    void setTransport (const ClapAbi::TransportEvent* transport, int atSample = 0);

    /** Where the next processed part starts inside the block. */
    void setBlockOffset (int samples);

    juce::Optional<PositionInfo> getPosition() const override;

private:
    double sampleRate = 44100.0;
    bool hasTransport = false;
    ClapAbi::TransportEvent transport {};
    int blockOffset = 0;
    int transportSample = 0;
    juce::int64 samplePosition = 0;
};
